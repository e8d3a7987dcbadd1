// Stereo spectrogram: the audio thread only copies the output into two rings
// of AnalysisShared; all spectral work runs on the editor thread.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/scope.h"
#include "native_editor.h"

namespace zive {

inline constexpr std::size_t lumora_band_count = 96;
inline constexpr std::size_t lumora_long_size = 4096;
inline constexpr std::size_t lumora_short_size = 1024;
inline constexpr std::size_t lumora_history_size = lumora_long_size;

// One band of a frame, three floats in this order; band 0 is the lowest.
// The seam's band record: the analysis writes what the editor draws.
using LumoraBand = ::LumoraBand;
static_assert(sizeof(LumoraBand) == 3 * sizeof(float));

using LumoraFrame = std::array<LumoraBand, lumora_band_count>;

// One per open editor, used only on the editor thread. Holds every buffer an
// analysis needs, so analysing never allocates. About 90 KB: heap-allocate.
struct LumoraAnalyzer {
  LumoraAnalyzer();

  std::array<float, lumora_long_size / 2> long_left{};
  std::array<float, lumora_long_size / 2> long_right{};
  std::array<float, lumora_short_size / 2> short_left{};
  std::array<float, lumora_short_size / 2> short_right{};
  std::array<float, lumora_history_size> history_left{};
  std::array<float, lumora_history_size> history_right{};
  std::array<float, lumora_band_count> smoothed_db{};
  std::vector<std::complex<float>> work;  // the transform's scratch, sized once
};

// [audio-thread] Copies one block of the output (one or two channels, channel
// 0 serving both sides when mono) into the rings when it passes the gate.
// The sample rate is stored on every call. Never blocks or allocates.
void lumora_push(AnalysisShared& shared, std::span<const float* const> channels, std::size_t frames,
                 double sample_rate, bool playing) noexcept;

// [main-thread] Copies the newest samples of both rings into the histories,
// oldest first, so the last history element is the sample written last.
void lumora_copy_history(const AnalysisShared& shared, LumoraAnalyzer& analyzer) noexcept;

// [main-thread] One frame from the analyser's histories; updates smoothed_db.
LumoraFrame lumora_analyze(LumoraAnalyzer& analyzer, float sample_rate) noexcept;

// Hann-windowed magnitude spectrum of the newest n samples, n a power of two:
// out[k] = |X[k]| * 2 / n for k < n / 2. Returns false, leaving out alone,
// when n is not a power of two of at least 2, samples holds fewer than n
// values, out fewer than n / 2, or work fewer than n.
bool magnitude_spectrum(std::span<const float> samples, std::size_t n, std::span<float> out,
                        std::span<std::complex<float>> work) noexcept;
// As above with its own scratch (allocates).
bool magnitude_spectrum(std::span<const float> samples, std::size_t n, std::span<float> out);

// Magnitude of the band low_hz..high_hz in a spectrum of an n-point transform:
// the RMS of the bins it covers, or an interpolation between two bins when the
// band is narrower than a bin. 0 for an unusable spectrum or rate.
float band_magnitude(std::span<const float> spectrum, float sample_rate, std::size_t n, float low_hz,
                     float high_hz) noexcept;

// A band's frequency range at a sample rate, and whether it is read from the
// long (4096-point) or the short (1024-point) transform.
struct LumoraBandRange {
  float low_hz;
  float high_hz;
  bool long_transform;
};
LumoraBandRange lumora_band_range(std::size_t band, float sample_rate) noexcept;

// The band record from the two channel magnitudes; moves smoothed_db on
// (fast attack, slow release).
LumoraBand lumora_band(float left, float right, float& smoothed_db) noexcept;

// Where the spectrogram result goes; usually the editor snapshot's own fields,
// which keep their contents between calls.
struct SpectrogramFields {
  std::uint32_t& valid;
  std::uint32_t& has_data;
  std::span<LumoraBand, lumora_band_count> bands;
};

struct SpectrogramFrame {
  std::uint32_t valid = 0;
  std::uint32_t has_data = 0;
  LumoraFrame bands{};

  SpectrogramFields fields() noexcept { return {valid, has_data, bands}; }
};

// [main-thread] The spectrogram part of a snapshot that analyses and has
// selected the spectrogram. The caller holds the analyser exclusively.
void lumora_snapshot(const AnalysisShared& shared, LumoraAnalyzer& analyzer,
                     SpectrogramFields out) noexcept;

// [main-thread] The whole analysis step of a snapshot: nothing unless
// analysis_wanted, then the spectrogram or the waveform part.
void analysis_snapshot(AnalysisShared& shared, LumoraAnalyzer& analyzer,
                       const AnalysisViewSettings& settings, std::int32_t want_analysis,
                       WaveformFields waveform, SpectrogramFields spectrogram) noexcept;

}  // namespace zive

// Waveform scope: capture on the audio thread, column extraction on the
// editor thread. Both sides meet in AnalysisShared, which also carries the
// spectrogram's input rings (lumora.h).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zive {

inline constexpr std::size_t scope_ring_size = 8192;
inline constexpr std::size_t scope_column_count = 256;
inline constexpr std::uint64_t scope_no_column = ~std::uint64_t{0};

// One per plug-in instance, shared by the plug-in and its open editors.
// Every field is its own atomic word, read and written with relaxed order:
// a reader may see a mix of two blocks, which the views accept. The audio
// thread writes everything except span_bars, which the editor writes.
// Never reset after construction (about 130 KB: allocate it on the heap).
struct AnalysisShared {
  std::array<std::atomic<float>, scope_ring_size> input_ring{};
  std::array<std::atomic<float>, scope_ring_size> output_ring{};
  std::array<std::atomic<float>, scope_ring_size> lumora_left{};
  std::array<std::atomic<float>, scope_ring_size> lumora_right{};
  std::array<std::atomic<float>, scope_column_count> in_min{};
  std::array<std::atomic<float>, scope_column_count> in_max{};
  std::array<std::atomic<float>, scope_column_count> out_min{};
  std::array<std::atomic<float>, scope_column_count> out_max{};
  std::atomic<std::uint64_t> written_total{0};
  std::atomic<std::uint64_t> last_column{scope_no_column};
  std::atomic<std::uint64_t> lumora_write_pos{0};
  std::atomic<float> sweep_phase{0.0f};
  // The one editor-written word sits on its own cache line.
  alignas(64) std::atomic<float> span_bars{1.0f};
  alignas(64) std::atomic<std::uint32_t> latency_samples{0};
  std::atomic<float> level_db{-90.0f};
  std::atomic<float> lumora_sample_rate{48000.0f};
  std::atomic<bool> has_data{false};
  std::atomic<bool> active{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> lumora_fresh{false};
  std::atomic<bool> lumora_active{false};
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// What the host's transport may tell about one block; each field is absent
// when the host does not provide it.
struct HostTransport {
  bool playing = false;
  std::optional<double> tempo;               // beats per minute
  std::optional<double> time_sig_numerator;
  std::optional<double> position_beats;
  std::optional<double> position_seconds;
  std::optional<std::int64_t> position_samples;
};

// The transport arguments of scope_push.
struct ScopeTransport {
  double tempo = 120.0;
  double beats_per_bar = 4.0;
  std::optional<double> position_beats;
  bool playing = false;
};

// [audio-thread] Pure. Fills the gaps the host leaves: tempo 120, 4 beats per
// bar, and a position in beats derived from seconds or samples when the
// tempo is known. Non-finite or non-positive host figures count as absent.
ScopeTransport scope_transport_from_host(const HostTransport& host, double sample_rate) noexcept;

// [audio-thread] Captures one block: meter, gate, rings and the synchronised
// columns. input is the dry first channel aligned with the wet path, output
// channel 0 after the blend; the shorter length counts. Never blocks or
// allocates; linear in the block length.
void scope_push(AnalysisShared& shared, std::span<const float> input, std::span<const float> output,
                double sample_rate, double tempo, double beats_per_bar,
                std::optional<double> position_beats, bool playing,
                std::uint32_t latency_samples) noexcept;

// [main-thread] Editor side. Fills the four 256-column arrays, in the order
// in_min, in_max, out_min, out_max: the stored bar-synchronised columns, or a
// free-running window of the rings with a rising-edge trigger. No heap use.
void scope_pull_columns(const AnalysisShared& shared, bool synchronised, float time_zoom,
                        std::span<float, scope_column_count> in_min,
                        std::span<float, scope_column_count> in_max,
                        std::span<float, scope_column_count> out_min,
                        std::span<float, scope_column_count> out_max) noexcept;

// The persisted view settings a snapshot's analysis depends on.
struct AnalysisViewSettings {
  bool frozen = false;
  bool scope_collapsed = false;
  bool waveform_when_collapsed = false;
  bool lumora_enabled = false;
  bool lumora_mode = false;
  bool sync_bar = false;
  float bar_mult = 1.0f;
  float time_zoom = 1.0f;
};

// Whether a snapshot analyses at all. When false both views keep whatever
// they showed before.
bool analysis_wanted(const AnalysisViewSettings& settings, std::int32_t want_analysis) noexcept;
// Whether the spectrogram, rather than the waveform, is analysed.
bool spectrogram_selected(const AnalysisViewSettings& settings) noexcept;

// Where the waveform result goes; usually the editor snapshot's own fields,
// which keep their contents between calls.
struct WaveformFields {
  std::uint32_t& active;
  std::uint32_t& has_data;
  std::span<float, scope_column_count> in_min;
  std::span<float, scope_column_count> in_max;
  std::span<float, scope_column_count> out_min;
  std::span<float, scope_column_count> out_max;
};

// A standalone home for the waveform result (tests, or a bridge that copies).
struct WaveformFrame {
  std::uint32_t active = 0;
  std::uint32_t has_data = 0;
  float in_min[scope_column_count]{};
  float in_max[scope_column_count]{};
  float out_min[scope_column_count]{};
  float out_max[scope_column_count]{};

  WaveformFields fields() noexcept { return {active, has_data, in_min, in_max, out_min, out_max}; }
};

// [main-thread] The waveform part of a snapshot, for a snapshot that analyses
// and has not selected the spectrogram: publishes span_bars for the audio
// side, reports the gate, and pulls the columns unless the old picture is to
// stay.
void scope_snapshot(AnalysisShared& shared, const AnalysisViewSettings& settings,
                    WaveformFields out) noexcept;

}  // namespace zive

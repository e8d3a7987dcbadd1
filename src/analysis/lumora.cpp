/*
 * Turns the stereo output into 96 logarithmically spaced band records. On the audio thread
 * lumora_push writes blocks that pass a level gate into two rings and flags whether the latest one
 * passed. On the editor thread analysis_snapshot picks one view; for the spectrogram,
 * lumora_snapshot copies the newest ring samples into the analyser and lumora_analyze runs a long
 * and a short transform per channel, reads each band from one of the two sizes and turns it into a
 * record. The threads share only the atomics of AnalysisShared, while smoothed_db carries state
 * from one analysed frame to the next.
 */
#include "analysis/lumora.h"

#include <algorithm>
#include <cmath>

namespace zive {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// Wrapping with a mask works only while the ring size is a power of two.
constexpr std::size_t ring_mask = scope_ring_size - 1;

// Linear peak amplitudes, about -66 dB while playing and -54 dB while stopped, so a stopped
// transport needs a louder signal to keep the view moving.
constexpr float playing_gate = 0.0005f;
constexpr float stopped_gate = 0.002f;
constexpr float magnitude_floor = 1e-7f;  // what silence counts as
constexpr float level_floor_db = -90.0f;
constexpr float level_ceiling_db = 6.0f;
constexpr double band_bottom_hz = 20.0;
constexpr double long_transform_below_hz = 1000.0;

bool finite_positive(float x) noexcept { return std::isfinite(x) && x > 0.0f; }

// Non-finite output would poison every later frame's smoothing.
float ring_sample(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

float channel_peak(const float* x, std::size_t n) noexcept {
  float peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    // The upper bound drops infinities, and NaN fails both comparisons, so a broken sample cannot
    // open the gate by itself.
    if (a <= 3.4e38f && a > peak) peak = a;
  }
  return peak;
}

float hann(std::size_t i, std::size_t n) noexcept {
  constexpr float two_pi = 6.2831855f;
  // Dividing by n - 1 makes the window symmetric, with zero weight at both ends; n must be at
  // least 2.
  return 0.5f * (1.0f - std::cos(two_pi * static_cast<float>(i) / static_cast<float>(n - 1)));
}

template <std::size_t N>
struct HannTable {
  std::array<float, N> w;
  HannTable() noexcept {
    for (std::size_t i = 0; i < N; ++i) w[i] = hann(i, N);
  }
};

// The analyser's two sizes are windowed from tables built once.
const float* hann_table(std::size_t n) noexcept {
  if (n == lumora_long_size) {
    static const HannTable<lumora_long_size> table;
    return table.w.data();
  }
  if (n == lumora_short_size) {
    static const HannTable<lumora_short_size> table;
    return table.w.data();
  }
  // Null tells magnitude_spectrum to compute each weight itself.
  return nullptr;
}

// Mirrors the low bits of i: with bits = 3, 1 (001) becomes 4 (100) and 6 (110) becomes 3 (011).
std::size_t bit_reverse(std::size_t i, unsigned bits) noexcept {
  std::size_t r = 0;
  for (unsigned b = 0; b < bits; ++b) {
    r = (r << 1) | (i & 1);
    i >>= 1;
  }
  return r;
}

// Radix-2 decimation in time, in place on bit-reversed input.
void fft_in_place(std::complex<float>* x, std::size_t n) noexcept {
  // Each pass joins pairs of m/2-point transforms into m-point ones, so n must be a power of two.
  for (std::size_t m = 2; m <= n; m <<= 1) {
    const std::size_t half = m / 2;
    const double angle = -2.0 * 3.14159265358979323846 / static_cast<double>(m);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    // The twiddle is advanced by repeated multiplication, which accumulates rounding error; it is
    // kept in double and narrowed only for use.
    std::complex<double> twiddle(1.0, 0.0);
    for (std::size_t j = 0; j < half; ++j) {
      const std::complex<float> w(static_cast<float>(twiddle.real()),
                                  static_cast<float>(twiddle.imag()));
      for (std::size_t k = j; k < n; k += m) {
        const std::complex<float> t = w * x[k + half];
        const std::complex<float> u = x[k];
        x[k] = u + t;
        x[k + half] = u - t;
      }
      twiddle *= step;
    }
  }
}

}  // namespace

LumoraAnalyzer::LumoraAnalyzer() : work(lumora_long_size) {
  // Starting at the floor makes the first loud frame count as a large rise.
  smoothed_db.fill(level_floor_db);
}

void lumora_push(AnalysisShared& shared, std::span<const float* const> channels, std::size_t frames,
                 double sample_rate, bool playing) noexcept {
  shared.lumora_sample_rate.store(static_cast<float>(sample_rate), relaxed);
  if (frames == 0 || channels.empty() || channels[0] == nullptr) return;

  const float* left = channels[0];
  const float* right = channels.size() >= 2 && channels[1] != nullptr ? channels[1] : left;
  float peak = channel_peak(left, frames);
  if (right != left) peak = std::max(peak, channel_peak(right, frames));

  // A gated block leaves the rings and the write position alone, so the history resumes without a
  // gap of silence when sound returns.
  if (!(peak > (playing ? playing_gate : stopped_gate))) {
    shared.lumora_active.store(false, relaxed);
    return;
  }

  std::size_t pos = static_cast<std::size_t>(shared.lumora_write_pos.load(relaxed) & ring_mask);
  for (std::size_t i = 0; i < frames; ++i) {
    shared.lumora_left[pos].store(ring_sample(left[i]), relaxed);
    shared.lumora_right[pos].store(ring_sample(right[i]), relaxed);
    pos = (pos + 1) & ring_mask;
  }
  // Stored already wrapped, so this is the next slot to write and not a running total.
  shared.lumora_write_pos.store(pos, relaxed);
  // lumora_snapshot needs both flags: fresh says that some block has passed the gate, active that
  // the latest non-empty one did.
  shared.lumora_fresh.store(true, relaxed);
  shared.lumora_active.store(true, relaxed);
}

void lumora_copy_history(const AnalysisShared& shared, LumoraAnalyzer& analyzer) noexcept {
  const std::size_t newest_end =
      static_cast<std::size_t>(shared.lumora_write_pos.load(relaxed) & ring_mask);
  // Adding the ring size first keeps the unsigned subtraction from wrapping below zero. With
  // newest_end = 100 the copy starts at slot 4196, runs to 8191 and goes on from 0 to 99.
  const std::size_t first = (newest_end + scope_ring_size - lumora_history_size) & ring_mask;
  for (std::size_t i = 0; i < lumora_history_size; ++i) {
    const std::size_t slot = (first + i) & ring_mask;
    analyzer.history_left[i] = shared.lumora_left[slot].load(relaxed);
    analyzer.history_right[i] = shared.lumora_right[slot].load(relaxed);
  }
}

bool magnitude_spectrum(std::span<const float> samples, std::size_t n, std::span<float> out,
                        std::span<std::complex<float>> work) noexcept {
  if (n < 2 || (n & (n - 1)) != 0 || samples.size() < n || out.size() < n / 2 || work.size() < n)
    return false;
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;

  // Taking the tail lets one 4096-sample history serve both sizes: the 1024-point transform starts
  // at element 3072.
  const float* x = samples.data() + (samples.size() - n);
  const float* table = hann_table(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float w = table != nullptr ? table[i] : hann(i, n);
    work[bit_reverse(i, bits)] = std::complex<float>(x[i] * w, 0.0f);
  }
  fft_in_place(work.data(), n);

  // The window's own loss is not made up for: a full-scale sine centred on a bin reads about 0.5.
  const float scale = 2.0f / static_cast<float>(n);
  for (std::size_t k = 0; k < n / 2; ++k) {
    const float re = work[k].real();
    const float im = work[k].imag();
    out[k] = std::sqrt(re * re + im * im) * scale;
  }
  return true;
}

bool magnitude_spectrum(std::span<const float> samples, std::size_t n, std::span<float> out) {
  std::vector<std::complex<float>> work(n);
  return magnitude_spectrum(samples, n, out, work);
}

float band_magnitude(std::span<const float> spectrum, float sample_rate, std::size_t n, float low_hz,
                     float high_hz) noexcept {
  const std::size_t nb = n / 2;
  if (nb < 2 || spectrum.size() < nb || !finite_positive(sample_rate) || !std::isfinite(low_hz) ||
      !std::isfinite(high_hz))
    return 0.0f;
  const double last = static_cast<double>(nb - 1);
  const double bin_width = static_cast<double>(sample_rate) / static_cast<double>(n);
  // Clamping to bin 1 keeps the DC bin out of the lowest bands. At 48 kHz a long-transform bin is
  // about 11.7 Hz wide.
  const double lo = std::min(std::max(low_hz / bin_width, 1.0), last);
  const double hi = std::min(std::max(high_hz / bin_width, lo), last);

  if (hi - lo >= 1.0 && std::floor(lo) != std::ceil(hi)) {
    // The edges round outward and partly covered bins count in full: lo = 2.3 and hi = 4.1 average
    // bins 2 to 5.
    const auto first = static_cast<std::size_t>(std::floor(lo));
    const auto end_bin = std::min(static_cast<std::size_t>(std::ceil(hi)), nb - 1);
    double sum = 0.0;
    for (std::size_t k = first; k <= end_bin; ++k)
      sum += static_cast<double>(spectrum[k]) * static_cast<double>(spectrum[k]);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(end_bin - first + 1)));
  }
  // Narrower than a bin: read the spectrum between the two nearest bins.
  const double centre = (lo + hi) / 2.0;
  // The cap keeps r + 1 inside the spectrum. A centre of 2.25 gives three quarters of bin 2 plus a
  // quarter of bin 3.
  const auto r = std::min(static_cast<std::size_t>(std::floor(centre)), nb - 2);
  const double s0 = spectrum[r];
  const double s1 = spectrum[r + 1];
  return static_cast<float>(s0 + (centre - static_cast<double>(r)) * (s1 - s0));
}

LumoraBandRange lumora_band_range(std::size_t band, float sample_rate) noexcept {
  // At 48 kHz the range is 20 Hz to 20 kHz, each band about 7.5 % wider than the one below, and
  // bands 0 to 53 use the long transform. The 1000 Hz minimum below keeps the logarithm positive
  // at very low rates.
  const double top = std::min(0.48 * static_cast<double>(sample_rate), 20000.0);
  const double log_span = std::log(std::max(top, 1000.0) / band_bottom_hz);
  const double bands = static_cast<double>(lumora_band_count);
  const double low = band_bottom_hz * std::exp(log_span * static_cast<double>(band) / bands);
  const double high = band_bottom_hz * std::exp(log_span * static_cast<double>(band + 1) / bands);
  // Long transforms resolve the bass; short ones follow the treble quickly.
  return {static_cast<float>(low), static_cast<float>(high),
          std::sqrt(low * high) < long_transform_below_hz};
}

LumoraBand lumora_band(float left, float right, float& smoothed_db) noexcept {
  // Positive when the right channel is louder, about +6 dB at twice the left. The floor keeps the
  // ratio finite, and two silent channels give 0.
  float balance = 20.0f * std::log10((right + magnitude_floor) / (left + magnitude_floor));
  float level = 20.0f * std::log10(std::sqrt((left * left + right * right) * 0.5f) + magnitude_floor);
  // Must come before the clamp, which would let NaN through into smoothed_db.
  if (std::isnan(level)) level = level_floor_db;
  level = std::clamp(level, level_floor_db, level_ceiling_db);
  if (!std::isfinite(balance)) balance = 0.0f;

  const float old = smoothed_db;
  // Measured against the average before it moves. From -90, a level of -30 gives a rise of 60 and
  // a new average of -63; falling back from -30 to -90 moves it only to -39. The steps are per
  // call, so the speed follows the snapshot rate.
  const float rise = std::max(level - old, 0.0f);
  smoothed_db = level > old ? 0.45f * level + 0.55f * old : 0.15f * level + 0.85f * old;
  return {balance, level, rise};
}

LumoraFrame lumora_analyze(LumoraAnalyzer& analyzer, float sample_rate) noexcept {
  if (!finite_positive(sample_rate)) sample_rate = 8000.0f;
  LumoraFrame frame{};
  if (analyzer.work.size() < lumora_long_size) return frame;

  // The four transforms share one scratch buffer, so they must run one after another.
  magnitude_spectrum(analyzer.history_left, lumora_long_size, analyzer.long_left, analyzer.work);
  magnitude_spectrum(analyzer.history_right, lumora_long_size, analyzer.long_right, analyzer.work);
  magnitude_spectrum(analyzer.history_left, lumora_short_size, analyzer.short_left, analyzer.work);
  magnitude_spectrum(analyzer.history_right, lumora_short_size, analyzer.short_right, analyzer.work);

  for (std::size_t i = 0; i < lumora_band_count; ++i) {
    const LumoraBandRange range = lumora_band_range(i, sample_rate);
    const bool use_long = range.long_transform;
    const std::span<const float> l = use_long ? std::span<const float>(analyzer.long_left)
                                              : std::span<const float>(analyzer.short_left);
    const std::span<const float> r = use_long ? std::span<const float>(analyzer.long_right)
                                              : std::span<const float>(analyzer.short_right);
    const std::size_t n = use_long ? lumora_long_size : lumora_short_size;
    const float lm = band_magnitude(l, sample_rate, n, range.low_hz, range.high_hz);
    const float rm = band_magnitude(r, sample_rate, n, range.low_hz, range.high_hz);
    frame[i] = lumora_band(lm, rm, analyzer.smoothed_db[i]);
  }
  return frame;
}

void lumora_snapshot(const AnalysisShared& shared, LumoraAnalyzer& analyzer,
                     SpectrogramFields out) noexcept {
  lumora_copy_history(shared, analyzer);
  const bool valid = shared.lumora_fresh.load(relaxed) && shared.lumora_active.load(relaxed);
  out.valid = valid ? 1u : 0u;
  // The bands, has_data and smoothed_db keep their last values while the gate is closed.
  if (!valid) return;
  out.has_data = 1;
  float rate = shared.lumora_sample_rate.load(relaxed);
  if (!std::isfinite(rate) || rate < 8000.0f) rate = 8000.0f;
  const LumoraFrame frame = lumora_analyze(analyzer, rate);
  std::copy(frame.begin(), frame.end(), out.bands.begin());
}

void analysis_snapshot(AnalysisShared& shared, LumoraAnalyzer& analyzer,
                       const AnalysisViewSettings& settings, std::int32_t want_analysis,
                       WaveformFields waveform, SpectrogramFields spectrogram) noexcept {
  // Returning here leaves even the valid and active flags of both views as they were.
  if (!analysis_wanted(settings, want_analysis)) return;
  if (spectrogram_selected(settings))
    lumora_snapshot(shared, analyzer, spectrogram);
  else
    scope_snapshot(shared, settings, waveform);
}

}  // namespace zive

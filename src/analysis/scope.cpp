/*
 * Turns blocks of input and output audio into a min/max waveform and a level for a view to draw.
 * scope_push meters each block, decides whether the picture may move, then writes the samples both
 * to rings and to columns laid out along a musical span. On the reading side, scope_snapshot
 * stores the wanted span for the next push and lets scope_pull_columns either copy those columns
 * or build fresh ones from the rings. The two sides meet only in the atomics of AnalysisShared,
 * and the pushing side must be a single thread at a time because its counters are loaded and later
 * stored, not incremented atomically.
 */
#include "analysis/scope.h"

#include <algorithm>
#include <cmath>

namespace zive {
namespace {

// Each value is read and written whole, but relaxed order ties none of them together: a reader may
// see a mix of two blocks. That is enough for a picture, not for publishing other memory.
constexpr auto relaxed = std::memory_order_relaxed;
// Masking replaces the modulo only for a power of two, hence the assert: with size 8 the mask is
// 7, and index 10 lands in slot 2.
constexpr std::size_t ring_mask = scope_ring_size - 1;
static_assert((scope_ring_size & ring_mask) == 0);

// Linear peaks, not decibels. The limits are higher while stopped: an input peak of 0.001 moves
// the picture during playback, but not when stopped with the output at or below 0.005.
constexpr float silence_peak = 0.0005f;
constexpr float stopped_input_peak = 0.002f;
constexpr float stopped_output_peak = 0.005f;
constexpr float stop_tail_input_peak = 0.005f;
constexpr float trigger_level = 0.005f;
constexpr float trace_limit = 1.5f;

// A NaN setting falls back; infinities clamp like any other value.
float clamp_setting(float value, float lo, float hi, float fallback) noexcept {
  // std::clamp would hand a NaN straight back, since comparisons with it are false.
  if (std::isnan(value)) return fallback;
  return std::clamp(value, lo, hi);
}

// Floating remainder made non-negative.
double wrap_phase(double x, double span) noexcept {
  double r = std::fmod(x, span);
  // fmod keeps the sign of x: -0.5 over a span of 4 gives -0.5, then 3.5. A tiny negative
  // remainder can round up to span itself, so callers must cope with a result equal to span.
  if (r < 0.0) r += std::fabs(span);
  return r;
}

// The rings and columns take NaN as silence so the view never draws one.
float trace_sample(float x) noexcept {
  if (std::isnan(x)) return 0.0f;
  return std::clamp(x, -trace_limit, trace_limit);
}

// n must not exceed samples.size(); scope_push passes the shorter of its two lengths.
float block_peak(std::span<const float> samples, std::size_t n) noexcept {
  float peak = 0.0f;
  for (std::size_t j = 0; j < n; ++j) {
    const float a = std::fabs(samples[j]);
    // Non-finite samples are skipped: an infinity would pin the meter forever.
    if (a <= 3.4e38f && a > peak) peak = a;
  }
  return peak;
}

bool positive_finite(double x) noexcept { return std::isfinite(x) && x > 0.0; }

}  // namespace

ScopeTransport scope_transport_from_host(const HostTransport& host, double sample_rate) noexcept {
  ScopeTransport t;
  t.playing = host.playing;
  // Seconds and samples convert to beats only with a tempo the host really gave; the default in
  // t.tempo is not used for that.
  const bool tempo_known = host.tempo && positive_finite(*host.tempo);
  if (tempo_known) t.tempo = *host.tempo;
  if (host.time_sig_numerator && std::isfinite(*host.time_sig_numerator))
    t.beats_per_bar = std::max(*host.time_sig_numerator, 1.0);
  // Beats win, then seconds, then samples. At 120 BPM, 3 seconds become 6 beats, and 96000 samples
  // at 48 kHz become 4. With no usable source the position keeps its default.
  if (host.position_beats && std::isfinite(*host.position_beats)) {
    t.position_beats = *host.position_beats;
  } else if (tempo_known && host.position_seconds && std::isfinite(*host.position_seconds)) {
    t.position_beats = *host.position_seconds * t.tempo / 60.0;
  } else if (tempo_known && host.position_samples && positive_finite(sample_rate)) {
    t.position_beats = static_cast<double>(*host.position_samples) / sample_rate * t.tempo / 60.0;
  }
  return t;
}

void scope_push(AnalysisShared& shared, std::span<const float> input, std::span<const float> output,
                double sample_rate, double tempo, double beats_per_bar,
                std::optional<double> position_beats, bool playing,
                std::uint32_t latency_samples) noexcept {
  const std::size_t n = std::min(input.size(), output.size());
  if (n == 0) return;

  // The latency shifts where samples fall in the sweep, so columns drawn with the old value no
  // longer line up. This runs before the silence test, so a quiet block clears them too.
  if (latency_samples != shared.latency_samples.load(relaxed)) {
    shared.latency_samples.store(latency_samples, relaxed);
    for (std::size_t c = 0; c < scope_column_count; ++c) {
      shared.in_min[c].store(0.0f, relaxed);
      shared.in_max[c].store(0.0f, relaxed);
      shared.out_min[c].store(0.0f, relaxed);
      shared.out_max[c].store(0.0f, relaxed);
    }
    // Forgetting the column makes the next drawn sample start one afresh instead of merging with
    // the zeros just stored.
    shared.last_column.store(scope_no_column, relaxed);
  }

  const float pk_in = block_peak(input, n);
  const float pk_out = block_peak(output, n);

  // Instant rise, per-block fall.
  const float m = pk_out > 0.00001f ? 20.0f * std::log10(pk_out) : -90.0f;
  const float level = shared.level_db.load(relaxed);
  // The fall is 12% of the distance per block, so its speed depends on block size: from -10
  // towards -90 the next value is -19.6.
  shared.level_db.store(level < m ? m : 0.12f * m + 0.88f * level, relaxed);

  // Recorded before the early return below, so that silent blocks also update the transport state.
  const bool was_playing = shared.playing.exchange(playing, relaxed);

  const bool silent = pk_in <= silence_peak && pk_out <= silence_peak;
  const bool stopped_quiet = !playing && pk_in <= stopped_input_peak && pk_out <= stopped_output_peak;
  // Right after a stop the output may still ring out (the latency engine's
  // tail); only a live input keeps the picture moving.
  const bool stop_tail = !playing && was_playing && pk_in <= stop_tail_input_peak;
  // Returning here leaves rings, columns and sweep phase as they were, which freezes the last
  // picture; has_data stays set.
  if (silent || stopped_quiet || stop_tail) {
    shared.active.store(false, relaxed);
    return;
  }
  shared.has_data.store(true, relaxed);
  shared.active.store(true, relaxed);

  if (!std::isfinite(beats_per_bar)) beats_per_bar = 4.0;
  if (!std::isfinite(tempo)) tempo = 120.0;
  if (!std::isfinite(sample_rate)) sample_rate = 48000.0;
  const double bars = clamp_setting(shared.span_bars.load(relaxed), 0.25f, 4.0f, 1.0f);
  // At least 1 beat times 0.25 bars, so the span is never below 0.25 and can be divided by.
  const double span = std::max(beats_per_bar, 1.0) * bars;
  // Beats per sample: 120 BPM at 48 kHz gives 1/24000.
  const double bps = std::clamp(tempo, 20.0, 400.0) / 60.0 / std::max(sample_rate, 8000.0);

  double start;
  if (playing && position_beats && std::isfinite(*position_beats)) {
    // At that rate, position 9.5 with 2400 samples of latency starts at 9.4, which is phase 1.4 in
    // a span of 4. Without a host position the sweep runs on from the stored phase instead.
    start = *position_beats - static_cast<double>(latency_samples) * bps;
    shared.sweep_phase.store(static_cast<float>(wrap_phase(start, span)), relaxed);
  } else {
    start = shared.sweep_phase.load(relaxed);
    shared.sweep_phase.store(
        static_cast<float>(wrap_phase(start + static_cast<double>(n) * bps, span)), relaxed);
  }

  const std::uint64_t written = shared.written_total.load(relaxed);
  const double base = wrap_phase(start, span);
  // A column can straddle two blocks. Resuming the last one merges with its stored extremes rather
  // than losing the part already drawn.
  std::uint64_t column = shared.last_column.load(relaxed);
  bool held = false;  // whether the locals below hold `column`'s values
  float imin = 0, imax = 0, omin = 0, omax = 0;
  // Call only while held is true: by then column is an index computed in the loop, never the
  // scope_no_column marker.
  auto flush = [&] {
    shared.in_min[column].store(imin, relaxed);
    shared.in_max[column].store(imax, relaxed);
    shared.out_min[column].store(omin, relaxed);
    shared.out_max[column].store(omax, relaxed);
  };

  for (std::size_t j = 0; j < n; ++j) {
    const float xi = trace_sample(input[j]);
    const float xo = trace_sample(output[j]);
    const std::size_t slot = static_cast<std::size_t>((written + j) & ring_mask);
    shared.input_ring[slot].store(xi, relaxed);
    shared.output_ring[slot].store(xo, relaxed);

    // Computed from j rather than summed step by step, so rounding errors do not build up over the
    // block.
    double phase = base + static_cast<double>(j) * bps;
    if (phase >= span) phase = wrap_phase(phase, span);
    const double p = phase / span * static_cast<double>(scope_column_count);
    std::uint64_t c = p > 0.0 ? static_cast<std::uint64_t>(p) : 0;
    // A phase rounded up to span would give an index one past the end.
    c = std::min<std::uint64_t>(c, scope_column_count - 1);

    // Entering a column discards what the previous sweep left there; staying in it widens the
    // extremes. Stores happen once per visit, not per sample.
    if (c != column) {
      if (held) flush();
      column = c;
      imin = imax = xi;
      omin = omax = xo;
      held = true;
    } else {
      if (!held) {
        imin = shared.in_min[c].load(relaxed);
        imax = shared.in_max[c].load(relaxed);
        omin = shared.out_min[c].load(relaxed);
        omax = shared.out_max[c].load(relaxed);
        held = true;
      }
      imin = std::min(imin, xi);
      imax = std::max(imax, xi);
      omin = std::min(omin, xo);
      omax = std::max(omax, xo);
    }
  }
  if (held) flush();
  shared.written_total.store(written + n, relaxed);
  shared.last_column.store(column, relaxed);
}

void scope_pull_columns(const AnalysisShared& shared, bool synchronised, float time_zoom,
                        std::span<float, scope_column_count> in_min,
                        std::span<float, scope_column_count> in_max,
                        std::span<float, scope_column_count> out_min,
                        std::span<float, scope_column_count> out_max) noexcept {
  if (synchronised) {
    for (std::size_t c = 0; c < scope_column_count; ++c) {
      in_min[c] = shared.in_min[c].load(relaxed);
      in_max[c] = shared.in_max[c].load(relaxed);
      out_min[c] = shared.out_min[c].load(relaxed);
      out_max[c] = shared.out_max[c].load(relaxed);
    }
    return;
  }

  // Oldest first, so index ring_size - 1 is the newest sample.
  std::array<float, scope_ring_size> a;
  std::array<float, scope_ring_size> b;
  // The next slot to be written is also the one holding the oldest sample.
  const std::size_t oldest =
      static_cast<std::size_t>(shared.written_total.load(relaxed) & ring_mask);
  for (std::size_t i = 0; i < scope_ring_size; ++i) {
    const std::size_t slot = (oldest + i) & ring_mask;
    a[i] = shared.input_ring[slot].load(relaxed);
    b[i] = shared.output_ring[slot].load(relaxed);
  }

  const float zoom = clamp_setting(time_zoom, 0.25f, 4.0f, 1.0f);
  // Zoom 1 shows 1024 samples and zoom 4 shows 256. The upper limit leaves at least 256 older
  // samples to search for an edge; the lower one keeps a[j + 3] inside the array.
  const auto span = static_cast<std::size_t>(
      std::clamp(std::lround(1024.0f / zoom), 256L, static_cast<long>(scope_ring_size - 256)));
  const std::size_t latest = scope_ring_size - span;

  std::size_t start = latest;
  bool found = false;
  // Walks back from the latest start that still leaves a full span, so the newest edge wins. The
  // look a few samples ahead rejects crossings that do not rise past trigger_level.
  for (std::size_t j = latest; j >= 2 && !found; --j) {
    if (a[j - 2] <= 0.0f && a[j - 1] > 0.0f && a[j + 3] > trigger_level) {
      start = j - 1;
      found = true;
    }
  }
  // A quiet input gives no trustworthy edge; follow the output instead.
  for (std::size_t j = latest; j >= 2 && !found; --j) {
    if (b[j - 2] <= 0.0f && b[j - 1] > 0.0f) {
      // The first sample above zero becomes the left edge. If neither signal has an edge, start
      // stays at latest and the view shows the newest samples.
      start = j - 1;
      found = true;
    }
  }

  for (std::size_t c = 0; c < scope_column_count; ++c) {
    const std::size_t lo = start + c * span / scope_column_count;
    std::size_t hi = start + (c + 1) * span / scope_column_count;
    // When span is smaller than the column count, lo and hi can coincide; each column still takes
    // one sample, so neighbours repeat it.
    hi = std::min(std::max(hi, lo + 1), scope_ring_size);
    float imin = a[lo], imax = a[lo], omin = b[lo], omax = b[lo];
    for (std::size_t k = lo + 1; k < hi; ++k) {
      imin = std::min(imin, a[k]);
      imax = std::max(imax, a[k]);
      omin = std::min(omin, b[k]);
      omax = std::max(omax, b[k]);
    }
    in_min[c] = imin;
    in_max[c] = imax;
    out_min[c] = omin;
    out_max[c] = omax;
  }
}

// Freezing overrides the other settings; a collapsed scope still counts if its waveform is to be
// shown.
bool analysis_wanted(const AnalysisViewSettings& settings, std::int32_t want_analysis) noexcept {
  if (want_analysis == 0 || settings.frozen) return false;
  return !(settings.scope_collapsed && !settings.waveform_when_collapsed);
}

bool spectrogram_selected(const AnalysisViewSettings& settings) noexcept {
  return settings.lumora_enabled && settings.lumora_mode;
}

void scope_snapshot(AnalysisShared& shared, const AnalysisViewSettings& settings,
                    WaveformFields out) noexcept {
  // A collapsed scope sweeps a quarter bar, one beat in 4/4, whatever bar_mult says. It is stored
  // even when nothing is active, ready for the next drawn block.
  const float bars = settings.scope_collapsed ? 0.25f
                                              : clamp_setting(settings.bar_mult, 0.25f, 4.0f, 1.0f);
  shared.span_bars.store(bars, relaxed);

  const bool active = shared.active.load(relaxed);
  out.active = active ? 1u : 0u;
  // While inactive, a view that already has a picture keeps it. One without gets a single pull of
  // the last picture, provided something was ever drawn.
  if (!active && (out.has_data != 0 || !shared.has_data.load(relaxed))) return;

  out.has_data = 1;
  scope_pull_columns(shared, settings.sync_bar || settings.scope_collapsed,
                     clamp_setting(settings.time_zoom, 0.25f, 4.0f, 1.0f), out.in_min, out.in_max,
                     out.out_min, out.out_max);
}

}  // namespace zive

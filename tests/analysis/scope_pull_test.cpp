// Editor side of the scope: free-running windows, the trigger and its
// fallbacks, the synchronised copy and the waveform part of a snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "scope_fixture.h"

namespace zive::test {
namespace {

// Positive everywhere, so neither trace has a rising zero crossing; the
// value identifies the stream index.
float ramp(std::size_t k) { return float(k + 1) / 16384.0f; }

struct SpanCase {
  float time_zoom;
  std::size_t span;
};

TEST(ScopeFreeRunning, WindowLengthFollowsTimeZoom) {
  const SpanCase cases[] = {
      {1.0f, 1024},   {4.0f, 256},   {0.25f, 4096}, {2.0f, 512},
      {0.3f, 3413},   {0.35f, 2926}, {0.1f, 4096},  {10.0f, 256},  {-3.0f, 4096},
      {std::numeric_limits<float>::infinity(), 256},
      {std::numeric_limits<float>::quiet_NaN(), 1024},
  };
  constexpr std::size_t total = 10000;  // not a multiple of the ring: checks time order
  auto s = make_shared_block();
  stream(*s, total, ramp, [](std::size_t k) { return ramp(k) / 2; });
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.time_zoom);
    const Columns col = pull(*s, false, c.time_zoom);
    const std::size_t first = total - c.span;  // no trigger: the newest span samples
    for (std::size_t i = 0; i < 256; ++i) {
      const std::size_t lo = first + i * c.span / 256;
      const std::size_t hi = std::max(first + (i + 1) * c.span / 256, lo + 1);
      ASSERT_EQ(col.in_min[i], ramp(lo)) << i;
      ASSERT_EQ(col.in_max[i], ramp(hi - 1)) << i;
      ASSERT_EQ(col.out_min[i], ramp(lo) / 2) << i;
      ASSERT_EQ(col.out_max[i], ramp(hi - 1) / 2) << i;
    }
    EXPECT_EQ(col.in_max[255], ramp(total - 1)) << "window ends at the newest sample";
  }
}

float sine(std::size_t k, double amplitude, double period, double zero_at) {
  // Half a sample of phase keeps every crossing strictly between samples.
  return float(amplitude * std::sin(2.0 * std::numbers::pi * (double(k) - zero_at + 0.5) / period));
}

struct TriggerCase {
  const char* name;
  float (*in)(std::size_t);
  float (*out)(std::size_t);
  std::size_t expected_start;
};

// 8192 samples pushed, so ring index equals stream index. Window 1024, so
// the latest start is 7168 and the scan begins at j = 7168.
const TriggerCase trigger_cases[] = {
    // Rising input crossings at 50 + 300 m; the latest one at or before 7167.
    {"input edge", [](std::size_t k) { return sine(k, 0.5, 300, 50); },
     [](std::size_t k) { return ramp(k); }, 6950},
    // Input crosses but never exceeds 0.005: the output's edges at 100 + 256 m.
    {"quiet input falls back to the output",
     [](std::size_t k) { return sine(k, 0.004, 300, 50); },
     [](std::size_t k) { return sine(k, 0.5, 256, 100); }, 7012},
    // A falling-only input (negative ramp) and a rising output edge.
    {"input without rising edge", [](std::size_t k) { return -ramp(k); },
     [](std::size_t k) { return sine(k, 0.3, 1000, 1000); }, 7000},
    {"no edge at all gives the newest samples", [](std::size_t k) { return ramp(k); },
     [](std::size_t k) { return ramp(k) / 2; }, 7168},
};

TEST(ScopeFreeRunning, TriggerAndItsFallbacks) {
  for (const TriggerCase& c : trigger_cases) {
    SCOPED_TRACE(c.name);
    auto s = make_shared_block();
    stream(*s, scope_ring_size, c.in, c.out);
    const Columns col = pull(*s, false, 1.0f);
    for (std::size_t i : {0u, 1u, 128u, 255u}) {
      SCOPED_TRACE(i);
      float imin = 9, imax = -9, omin = 9, omax = -9;
      for (std::size_t k = c.expected_start + 4 * i; k < c.expected_start + 4 * i + 4; ++k) {
        imin = std::min(imin, c.in(k));
        imax = std::max(imax, c.in(k));
        omin = std::min(omin, c.out(k));
        omax = std::max(omax, c.out(k));
      }
      EXPECT_EQ(col.in_min[i], imin);
      EXPECT_EQ(col.in_max[i], imax);
      EXPECT_EQ(col.out_min[i], omin);
      EXPECT_EQ(col.out_max[i], omax);
    }
  }
}

TEST(ScopeFreeRunning, SynchronisedPullCopiesTheStoredColumns) {
  auto s = make_shared_block();
  for (std::size_t c = 0; c < 256; ++c) {
    s->in_min[c].store(-0.001f * float(c));
    s->in_max[c].store(0.002f * float(c));
    s->out_min[c].store(-0.003f * float(c));
    s->out_max[c].store(0.004f * float(c));
  }
  stream(*s, 2000, ramp, ramp);  // the rings must play no part
  // Sweeping also rewrote the columns it passed; take the stored ones as truth.
  float expect[4][256];
  for (std::size_t c = 0; c < 256; ++c) {
    expect[0][c] = s->in_min[c].load();
    expect[1][c] = s->in_max[c].load();
    expect[2][c] = s->out_min[c].load();
    expect[3][c] = s->out_max[c].load();
  }
  const Columns col = pull(*s, true, 0.25f);
  for (std::size_t c = 0; c < 256; ++c) {
    ASSERT_EQ(col.in_min[c], expect[0][c]);
    ASSERT_EQ(col.in_max[c], expect[1][c]);
    ASSERT_EQ(col.out_min[c], expect[2][c]);
    ASSERT_EQ(col.out_max[c], expect[3][c]);
  }
  EXPECT_EQ(col.in_max[200], 0.002f * 200) << "a column the sweep never reached keeps its value";
}

constexpr float untouched = 7.0f;

WaveformFrame sentinel_frame() {
  WaveformFrame f;
  std::fill(std::begin(f.in_min), std::end(f.in_min), untouched);
  std::fill(std::begin(f.in_max), std::end(f.in_max), untouched);
  std::fill(std::begin(f.out_min), std::end(f.out_min), untouched);
  std::fill(std::begin(f.out_max), std::end(f.out_max), untouched);
  return f;
}

TEST(ScopeSnapshot, PublishesSpanBars) {
  struct Case {
    bool collapsed;
    float bar_mult;
    float span_bars;
  };
  const Case cases[] = {{false, 2.0f, 2.0f},  {false, 10.0f, 4.0f}, {false, 0.1f, 0.25f},
                        {true, 2.0f, 0.25f},  {false, std::numeric_limits<float>::quiet_NaN(), 1.0f},
                        {false, -std::numeric_limits<float>::infinity(), 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar_mult);
    auto s = make_shared_block();
    WaveformFrame f;
    scope_snapshot(*s, {.scope_collapsed = c.collapsed, .bar_mult = c.bar_mult}, f.fields());
    EXPECT_EQ(s->span_bars.load(), c.span_bars);
  }
}

TEST(ScopeSnapshot, KeepsTheOldPictureWhileTheGateIsShut) {
  auto s = make_shared_block();
  WaveformFrame f = sentinel_frame();

  // Nothing ever captured: nothing to show.
  scope_snapshot(*s, {}, f.fields());
  EXPECT_EQ(f.active, 0u);
  EXPECT_EQ(f.has_data, 0u);
  EXPECT_EQ(f.in_min[0], untouched);

  // Captured, then silence: a fresh view still shows the latest picture...
  Block b{std::vector<float>(750), std::vector<float>(750)};
  for (std::size_t j = 0; j < 750; ++j) b.in[j] = b.out[j] = 0.001f * float(j + 1);
  push(*s, b, {.position = 2.0});
  push(*s, constant_block(64, 0.0f, 0.0f));
  ASSERT_FALSE(s->active.load());
  scope_snapshot(*s, {.sync_bar = true}, f.fields());
  EXPECT_EQ(f.active, 0u);
  EXPECT_EQ(f.has_data, 1u);
  EXPECT_EQ(f.in_max[129], 0.001f * float(750));
  EXPECT_EQ(f.in_min[0], 0.0f);

  // ...and a view that already has one keeps it.
  f.in_max[129] = untouched;
  scope_snapshot(*s, {.sync_bar = true}, f.fields());
  EXPECT_EQ(f.in_max[129], untouched);
}

TEST(ScopeSnapshot, ChoosesSynchronisedOrFreeRunning) {
  struct Case {
    const char* name;
    AnalysisViewSettings settings;
    bool synchronised;
  };
  const Case cases[] = {
      {"sync_bar", {.sync_bar = true}, true},
      {"collapsed forces sync", {.scope_collapsed = true, .waveform_when_collapsed = true}, true},
      {"free-running", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_shared_block();
    Block b{std::vector<float>(750), std::vector<float>(750)};
    for (std::size_t j = 0; j < 750; ++j) b.in[j] = b.out[j] = 0.001f * float(j + 1);
    push(*s, b, {.position = 2.0});
    WaveformFrame f = sentinel_frame();
    scope_snapshot(*s, c.settings, f.fields());
    EXPECT_EQ(f.active, 1u);
    EXPECT_EQ(f.has_data, 1u);
    // Synchronised: column 255 was never written. Free-running (no edge in
    // reach): the window is the newest 1024 samples, the ramp's last 750
    // starting at ring index 7442.
    EXPECT_EQ(f.in_max[255], c.synchronised ? 0.0f : 0.001f * float(750));
    EXPECT_EQ(f.in_max[129], c.synchronised ? 0.001f * float(750) : 0.001f * float(246));
  }
}

}  // namespace
}  // namespace zive::test

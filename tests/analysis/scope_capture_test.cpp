// Capture on the audio side: gate, meter, transport placement of the
// synchronised columns, and the transport derivation the caller uses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scope_fixture.h"

namespace zive::test {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// was_playing is the transport state the previous block left behind; the rule for a stopped block
// depends on it.
struct GateCase {
  const char* name;
  float pk_in;
  float pk_out;
  bool was_playing;
  bool playing;
  bool captured;
};

// While playing, either peak strictly above 0.0005 opens the gate. While stopped, it takes input
// above 0.002 or output above 0.005. The first stopped block after playing is judged on input
// alone, which must exceed 0.005, so output as loud as 0.5 does not get it captured; one block
// later the ordinary stopped rule is back.
const GateCase gate_cases[] = {
    {"silence while playing", 0.0005f, 0.0005f, true, true, false},
    {"silence while stopped", 0.0005f, 0.0005f, false, false, false},
    {"input just above silence while playing", 0.0006f, 0.0f, true, true, true},
    {"output alone above silence while playing", 0.0f, 0.0006f, true, true, true},
    {"quiet block while stopped", 0.001f, 0.004f, false, false, false},
    {"same quiet block while playing", 0.001f, 0.004f, false, true, true},
    {"stopped, input above 0.002", 0.0021f, 0.004f, false, false, true},
    {"stopped, output above 0.005", 0.001f, 0.0051f, false, false, true},
    {"first stopped block, loud output, input 0.005", 0.005f, 0.5f, true, false, false},
    {"first stopped block, input above 0.005", 0.0051f, 0.0f, true, false, true},
    {"later stopped block, input 0.004, loud output", 0.004f, 0.5f, false, false, true},
};

TEST(ScopeGate, RulesDecideWhichBlocksAreCaptured) {
  for (const GateCase& c : gate_cases) {
    SCOPED_TRACE(c.name);
    auto s = make_shared_block();
    // A rejected block still records the transport state: this sets was_playing.
    push(*s, constant_block(64, 0.0f, 0.0f), {.playing = c.was_playing});
    ASSERT_EQ(s->playing.load(), c.was_playing);
    ASSERT_EQ(s->written_total.load(), 0u);

    Block b = constant_block(64, c.pk_in, -c.pk_out);
    b.in[10] = -c.pk_in;  // peaks are absolute values
    push(*s, b, {.playing = c.playing});
    EXPECT_EQ(s->active.load(), c.captured);
    EXPECT_EQ(s->has_data.load(), c.captured);
    EXPECT_EQ(s->written_total.load(), c.captured ? 64u : 0u);
    EXPECT_EQ(s->input_ring[0].load(), c.captured ? c.pk_in : 0.0f);
    EXPECT_EQ(s->output_ring[0].load(), c.captured ? -c.pk_out : 0.0f);
    EXPECT_EQ(s->playing.load(), c.playing);
  }
}

TEST(ScopeGate, SilenceMovesOnlyTheMeterAndTransport) {
  auto s = make_shared_block();
  push(*s, constant_block(480, 0.3f, 0.5f), {.playing = false});
  ASSERT_TRUE(s->active.load());
  // State after a captured block, kept to show that the rejected one below moves neither position,
  // phase nor columns.
  const auto written = s->written_total.load();
  const float phase = s->sweep_phase.load();
  const auto last = s->last_column.load();
  const float column = s->out_max[last].load();
  const float loud_db = s->level_db.load();
  EXPECT_NEAR(loud_db, -6.0206f, 1e-3f);

  // Both peaks lie below 0.0005, so this block is rejected even while playing.
  push(*s, constant_block(480, 0.0001f, -0.0004f), {.playing = true});
  EXPECT_FALSE(s->active.load());
  EXPECT_TRUE(s->has_data.load()) << "has_data is never cleared";
  EXPECT_TRUE(s->playing.load());
  EXPECT_EQ(s->written_total.load(), written);
  EXPECT_EQ(s->sweep_phase.load(), phase);
  EXPECT_EQ(s->last_column.load(), last);
  EXPECT_EQ(s->out_max[last].load(), column);
  EXPECT_EQ(s->input_ring[written % scope_ring_size].load(), 0.0f);
  // The meter follows the rejected block's own peak, 20 log10(0.0004).
  EXPECT_NEAR(s->level_db.load(), 0.12f * -67.9588f + 0.88f * loud_db, 1e-3f);

  push(*s, constant_block(480, 0.0f, 0.0f), {.playing = false});
  EXPECT_FALSE(s->playing.load());
}

TEST(ScopeMeter, RisesAtOnceAndFallsPerBlock) {
  struct Step {
    float peak;
    float expected_db;
  };
  // 0.12 / 0.88 fall towards each block's peak, instant rise above it.
  const Step steps[] = {
      {0.5f, -6.0206f},    // rise from -90
      {0.25f, -6.7431f},   // 0.12 * -12.0412 + 0.88 * -6.0206
      {1.0f, 0.0f},        // rise
      {0.000005f, -10.8f}, // below 1e-5 counts as -90
      {0.0f, -20.304f},
  };
  // One shared block serves the steps in order, so each expected level builds on the one before:
  // the fourth is 0.12 * -90 + 0.88 * 0 = -10.8, the fifth 0.12 * -90 + 0.88 * -10.8 = -20.304.
  auto s = make_shared_block();
  EXPECT_EQ(s->level_db.load(), -90.0f);
  for (const Step& st : steps) {
    SCOPED_TRACE(st.peak);
    // The constant 0.1 input does not enter the meter, which follows the output peak, here a
    // single negative sample.
    Block b = constant_block(32, 0.1f, 0.0f);
    b.out[7] = -st.peak;
    push(*s, b);
    EXPECT_NEAR(s->level_db.load(), st.expected_db, 2e-3f);
  }
}

TEST(ScopeMeter, IgnoresNonFiniteSamples) {
  auto s = make_shared_block();
  Block b = constant_block(16, 0.1f, 0.25f);
  b.out[3] = std::numeric_limits<float>::quiet_NaN();
  b.out[4] = std::numeric_limits<float>::infinity();
  b.in[5] = std::numeric_limits<float>::quiet_NaN();
  push(*s, b);
  // The peak comes from the finite samples: 20 log10(0.25) = -12.04. A NaN let into the meter
  // would stay there, since the next fall multiplies the old level by 0.88.
  EXPECT_NEAR(s->level_db.load(), -12.0412f, 1e-3f);
  // The traces never carry a NaN; infinities clamp like any other sample.
  EXPECT_EQ(s->output_ring[3].load(), 0.0f);
  EXPECT_EQ(s->output_ring[4].load(), 1.5f);
  EXPECT_EQ(s->input_ring[5].load(), 0.0f);
  push(*s, constant_block(16, 0.1f, 0.0f));
  EXPECT_LT(s->level_db.load(), -12.0f) << "meter must keep falling after a bad block";
}

TEST(ScopeRings, ClampTracesAndWrap) {
  auto s = make_shared_block();
  Block b{{2.0f, -2.0f, 1.4f}, {-7.0f, 0.5f, 1.6f, 9.0f}};  // shorter length counts
  push(*s, b);
  EXPECT_EQ(s->written_total.load(), 3u);
  // Traces are held to -1.5..1.5. The fourth output sample has no input partner and is dropped, so
  // output slot 3 stays zero.
  EXPECT_EQ(s->input_ring[0].load(), 1.5f);
  EXPECT_EQ(s->input_ring[1].load(), -1.5f);
  EXPECT_EQ(s->input_ring[2].load(), 1.4f);
  EXPECT_EQ(s->output_ring[0].load(), -1.5f);
  EXPECT_EQ(s->output_ring[2].load(), 1.5f);
  EXPECT_EQ(s->output_ring[3].load(), 0.0f);

  const std::size_t before = s->written_total.load();
  push(*s, Block{{}, {0.5f}});
  EXPECT_EQ(s->written_total.load(), before) << "an empty block does nothing";

  stream(*s, 8192 + 100 - 3, [](std::size_t k) { return 0.25f + 1e-5f * float(k % 1000); },
         [](std::size_t) { return 0.5f; });
  EXPECT_EQ(s->written_total.load(), 8192u + 100u);
  // Sample 8195 of the stream (index 8192 of the second stream) sits at slot 3.
  EXPECT_EQ(s->input_ring[3].load(), 0.25f + 1e-5f * float(8192 % 1000));
}

// 120 BPM, 48 kHz: 1/24000 beat per sample.
struct PlacementCase {
  const char* name;
  double position;
  std::uint32_t latency;
  double beats_per_bar;
  float span_bars;
  std::uint64_t first_column;
};

// The column is floor(256 * phase / window), where the window is beats_per_bar * span_bars beats
// and the phase is the position less the latency, wrapped into it. Beat 2 of 3 gives 170.67, so
// 170; -1 wraps to 3 of 4, so 192. In a 4-beat window a column is 375 samples wide, so 187 samples
// of latency move 128.0 back to about 127.5. The span is held to 0.25..4 bars: 0.1 makes a 1-beat
// window, 9 a 16-beat one.
const PlacementCase placement_cases[] = {
    {"4/4 one bar, beat 2", 2.0, 0, 4.0, 1.0f, 128},
    {"half a column of latency pulls the start back", 2.0, 187, 4.0, 1.0f, 127},
    {"bar start", 0.0, 0, 4.0, 1.0f, 0},
    {"end of the bar", 3.99, 0, 4.0, 1.0f, 255},
    {"negative position wraps", -1.0, 0, 4.0, 1.0f, 192},
    {"second bar", 6.0, 0, 4.0, 1.0f, 128},
    {"two bars", 2.0, 0, 4.0, 2.0f, 64},
    {"span_bars below range", 0.5, 0, 4.0, 0.1f, 128},
    {"span_bars above range", 4.0, 0, 4.0, 9.0f, 64},
    {"3/4", 2.0, 0, 3.0, 1.0f, 170},
    {"numerator 0 counts as 1", 2.5, 0, 0.0, 1.0f, 128},
};

TEST(ScopeSync, HostPositionPlacesTheFirstSample) {
  for (const PlacementCase& c : placement_cases) {
    SCOPED_TRACE(c.name);
    auto s = make_shared_block();
    s->span_bars.store(c.span_bars);
    Block b = constant_block(8, 0.0f, 0.0f);
    // Eight rising samples fit inside one column in these cases, so its input minimum is the first
    // sample, 0.01, and its maximum the last, 0.08; the negated output swaps the two.
    for (std::size_t j = 0; j < b.in.size(); ++j) {
      b.in[j] = 0.01f * float(j + 1);
      b.out[j] = -b.in[j];
    }
    push(*s, b, {.beats_per_bar = c.beats_per_bar, .position = c.position, .latency = c.latency});
    EXPECT_EQ(s->in_min[c.first_column].load(), 0.01f);
    EXPECT_EQ(s->in_max[c.first_column].load(), 0.08f);
    EXPECT_EQ(s->out_min[c.first_column].load(), -0.08f);
    EXPECT_EQ(s->out_max[c.first_column].load(), -0.01f);
    EXPECT_EQ(s->last_column.load(), c.first_column);
  }
}

TEST(ScopeSync, ColumnsSpan375SamplesAt120BpmAnd48k) {
  auto s = make_shared_block();
  Block b{std::vector<float>(750), std::vector<float>(750)};
  // A 4-beat bar is 96000 samples, and 96000 / 256 = 375. The ramp makes a column's limits its own
  // first and last samples, so a boundary off by one sample changes a checked value.
  for (std::size_t j = 0; j < 750; ++j) {
    b.in[j] = 0.001f * float(j + 1);
    b.out[j] = -b.in[j];
  }
  push(*s, b, {.position = 2.0});
  EXPECT_EQ(s->in_min[128].load(), 0.001f);
  EXPECT_EQ(s->in_max[128].load(), 0.001f * 375);
  EXPECT_EQ(s->in_min[129].load(), 0.001f * 376);
  EXPECT_EQ(s->in_max[129].load(), 0.001f * 750);
  EXPECT_EQ(s->out_min[129].load(), -0.001f * 750);
  EXPECT_EQ(s->out_max[129].load(), -0.001f * 376);
  for (std::size_t c : {127u, 130u}) {
    EXPECT_EQ(s->in_min[c].load(), 0.0f);
    EXPECT_EQ(s->in_max[c].load(), 0.0f);
  }
  EXPECT_EQ(s->last_column.load(), 129u);
  EXPECT_EQ(s->sweep_phase.load(), 2.0f) << "synchronised blocks store their start phase";
}

TEST(ScopeSync, WindowWrapsInsideABlock) {
  auto s = make_shared_block();
  Block b{std::vector<float>(200), std::vector<float>(200)};
  for (std::size_t j = 0; j < 200; ++j) b.in[j] = b.out[j] = 0.001f * float(j + 1);
  // 100 samples before the bar line, 100 after it.
  push(*s, b, {.position = 4.0 - 100.0 / 24000.0 + 1e-9});
  // The added 1e-9 beat puts sample 100 just past the bar line; without it, rounding could leave
  // that sample in column 255 and shift the limits of both columns.
  EXPECT_EQ(s->in_min[255].load(), 0.001f);
  EXPECT_EQ(s->in_max[255].load(), 0.001f * 100);
  EXPECT_EQ(s->in_min[0].load(), 0.001f * 101);
  EXPECT_EQ(s->in_max[0].load(), 0.001f * 200);
  EXPECT_EQ(s->last_column.load(), 0u);
}

TEST(ScopeSync, ColumnWidensAcrossBlocksAndResetsOnNextSweep) {
  auto s = make_shared_block();
  push(*s, constant_block(100, 0.2f, 0.1f), {.position = 2.0});
  // 200 samples fit in the 375 of column 128, so the second block lands in the same column and
  // widens its limits.
  push(*s, constant_block(100, -0.3f, 0.4f), {.position = 2.0 + 100.0 / 24000.0});
  EXPECT_EQ(s->in_min[128].load(), -0.3f);
  EXPECT_EQ(s->in_max[128].load(), 0.2f);
  EXPECT_EQ(s->out_min[128].load(), 0.1f);
  EXPECT_EQ(s->out_max[128].load(), 0.4f);
  // The next bar's pass through column 128 starts the column afresh.
  push(*s, constant_block(10, 0.05f, 0.06f), {.position = 1.99});
  // The block at 1.99 falls in column 127, so the one at beat 6, which is beat 2 of the next bar,
  // enters column 128 anew instead of widening it.
  push(*s, constant_block(10, 0.07f, 0.08f), {.position = 6.0});
  EXPECT_EQ(s->in_min[128].load(), 0.07f);
  EXPECT_EQ(s->in_max[128].load(), 0.07f);
}

TEST(ScopeSweep, FreeRunningPhaseAdvancesByTheBlock) {
  struct SweepCase {
    std::size_t samples;
    double tempo;
    double expected_phase;
  };
  // The phase is samples / 48000 * tempo / 60 beats, reduced modulo the 4-beat window: held at 400
  // BPM, one second gives 6.667 - 4 = 2.667.
  const SweepCase cases[] = {
      {24000, 120.0, 1.0},     // one beat
      {240000, 120.0, 2.0},    // 10 beats wrap in a 4-beat window
      {48000, 60.0, 1.0},
      {48000, 1000.0, 2.6667}, // tempo held at 400: 6.667 beats
      {48000, 5.0, 0.3333},    // tempo held at 20
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.tempo);
    auto s = make_shared_block();
    // The lengths are multiples of 480, so the loop feeds exactly that many samples; each block
    // continues from the phase the last one left.
    for (std::size_t k = 0; k < c.samples; k += 480)
      push(*s, constant_block(480, 0.3f, 0.3f), {.tempo = c.tempo, .playing = false});
    EXPECT_NEAR(s->sweep_phase.load(), c.expected_phase, 1e-3);
  }
}

TEST(ScopeSync, LatencyChangeZeroesAllColumns) {
  auto s = make_shared_block();
  // Two seconds of free-running capture sweep all 256 columns once.
  for (std::size_t k = 0; k < 96000; k += 480)
    push(*s, constant_block(480, 0.5f, -0.25f), {.playing = false});
  // A full set of nonzero columns is needed first, or the zero count below would hold without a
  // clear.
  for (std::size_t c = 0; c < 256; ++c) {
    ASSERT_EQ(s->in_max[c].load(), 0.5f) << c;
    ASSERT_EQ(s->out_min[c].load(), -0.25f) << c;
  }
  // Same latency: nothing cleared.
  push(*s, constant_block(16, 0.0f, 0.0f), {.latency = 0});
  EXPECT_EQ(s->in_max[100].load(), 0.5f);

  // The clear happens before the gate, so even a rejected block clears.
  push(*s, constant_block(16, 0.0f, 0.0f), {.latency = 512});
  EXPECT_EQ(s->latency_samples.load(), 512u);
  // The column index is reset together with the columns, so it no longer points at one that was
  // cleared.
  EXPECT_EQ(s->last_column.load(), scope_no_column);
  int nonzero = 0;
  for (std::size_t c = 0; c < 256; ++c)
    nonzero += (s->in_min[c].load() != 0) + (s->in_max[c].load() != 0) +
               (s->out_min[c].load() != 0) + (s->out_max[c].load() != 0);
  EXPECT_EQ(nonzero, 0);

  // Refill, then a captured block at a new latency keeps only its own column.
  for (std::size_t k = 0; k < 96000; k += 480)
    push(*s, constant_block(480, 0.5f, -0.25f), {.playing = false, .latency = 512});
  // The 64 samples of latency cancel the 64 samples added to the position, so the block starts at
  // beat 2, column 128. Its 16 samples stay there, and the minimum and maximum of input and output
  // are the 4 nonzero values counted below.
  push(*s, constant_block(16, 0.1f, 0.1f), {.position = 2.0 + 64.0 / 24000.0, .latency = 64});
  nonzero = 0;
  for (std::size_t c = 0; c < 256; ++c)
    nonzero += (s->in_min[c].load() != 0) + (s->in_max[c].load() != 0) +
               (s->out_min[c].load() != 0) + (s->out_max[c].load() != 0);
  EXPECT_EQ(nonzero, 4);
  EXPECT_EQ(s->in_max[128].load(), 0.1f);
}

TEST(ScopeSync, NonFiniteTransportFallsBackSafely) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto s = make_shared_block();
  // Bad values enter through the rate, tempo, bar length and position, first as NaN or infinity,
  // then as negative or huge numbers. At 1e300 beats the per-sample step is lost in rounding, yet
  // the column index must stay below 256.
  push(*s, constant_block(64, 0.2f, 0.2f),
       {.sample_rate = nan, .tempo = inf, .beats_per_bar = nan, .position = nan});
  push(*s, constant_block(64, 0.2f, 0.2f), {.sample_rate = -1.0, .tempo = -5.0, .position = 1e300});
  EXPECT_TRUE(std::isfinite(s->sweep_phase.load()));
  EXPECT_LT(s->last_column.load(), 256u);
}

struct TransportCase {
  const char* name;
  HostTransport host;
  double sample_rate;
  double tempo;
  double beats_per_bar;
  std::optional<double> position;
};

TEST(ScopeTransportDerivation, FillsWhatTheHostLeavesOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Beats are taken first, then seconds, then samples. Seconds convert as 2.0 * 120 / 60 = 4
  // beats, and samples as 96000 / 48000 * 90 / 60 = 3. The default tempo of 120 fills the tempo
  // field but is not used to convert: with a missing, NaN or zero host tempo, seconds and samples
  // leave the position empty. A numerator below 1 becomes 1, while NaN gives the default 4.
  const TransportCase cases[] = {
      {"nothing given", {}, 48000, 120, 4, std::nullopt},
      {"all given", {.playing = true, .tempo = 90, .time_sig_numerator = 3, .position_beats = 5.5},
       48000, 90, 3, 5.5},
      {"numerator 0 raised to 1", {.time_sig_numerator = 0}, 48000, 120, 1, std::nullopt},
      {"negative numerator raised to 1", {.time_sig_numerator = -2}, 48000, 120, 1, std::nullopt},
      {"NaN numerator", {.time_sig_numerator = nan}, 48000, 120, 4, std::nullopt},
      {"seconds with tempo", {.tempo = 120, .position_seconds = 2.0}, 48000, 120, 4, 4.0},
      {"seconds without tempo", {.position_seconds = 2.0}, 48000, 120, 4, std::nullopt},
      {"samples with tempo", {.tempo = 90, .position_samples = 96000}, 48000, 90, 4, 3.0},
      {"samples without tempo", {.position_samples = 96000}, 48000, 120, 4, std::nullopt},
      {"samples at no sample rate", {.tempo = 90, .position_samples = 96000}, 0, 90, 4, std::nullopt},
      {"beats win over seconds", {.tempo = 120, .position_beats = 1.0, .position_seconds = 9.0},
       48000, 120, 4, 1.0},
      {"seconds win over samples", {.tempo = 60, .position_seconds = 3.0, .position_samples = 1},
       48000, 60, 4, 3.0},
      {"NaN tempo is unknown", {.tempo = nan, .position_seconds = 2.0}, 48000, 120, 4, std::nullopt},
      {"zero tempo is unknown", {.tempo = 0.0, .position_seconds = 2.0}, 48000, 120, 4, std::nullopt},
      {"NaN beats fall through to seconds",
       {.tempo = 120, .position_beats = nan, .position_seconds = 1.0}, 48000, 120, 4, 2.0},
  };
  for (const TransportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopeTransport t = scope_transport_from_host(c.host, c.sample_rate);
    EXPECT_EQ(t.playing, c.host.playing);
    EXPECT_DOUBLE_EQ(t.tempo, c.tempo);
    EXPECT_DOUBLE_EQ(t.beats_per_bar, c.beats_per_bar);
    // Fatal on a mismatch, so the dereference below is reached when both sides hold a value.
    ASSERT_EQ(t.position_beats.has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_NEAR(*t.position_beats, *c.position, 1e-12);
    }
  }
}

}  // namespace
}  // namespace zive::test

// The capture paths run on the audio thread and must never allocate; the
// editor-side reductions are written not to either. This binary replaces the
// global allocation functions and counts calls made while a section is armed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "analysis/lumora.h"

namespace zive {
namespace {

// Counts on this thread only: the capture paths never start another.
template <class F>
int allocations_in(F&& f) {
  test::start_counting_allocations(test::CountOn::this_thread);
  f();
  return static_cast<int>(test::stop_counting_allocations());
}

TEST(AnalysisRealtime, CounterSeesAllocations) {
  // Without this the zero counts below would prove nothing.
  EXPECT_EQ(allocations_in([] { std::vector<float> v(100); v[0] = 1; }), 1);
}

TEST(AnalysisRealtime, NoPathAllocates) {
  auto shared = std::make_unique<AnalysisShared>();
  auto analyzer = std::make_unique<LumoraAnalyzer>();
  std::vector<float> left(512), right(512);
  for (std::size_t i = 0; i < 512; ++i) {
    left[i] = 0.5f * std::sin(0.07f * float(i));
    right[i] = 0.4f * std::sin(0.05f * float(i));
  }
  const float* ch[] = {left.data(), right.data()};
  WaveformFrame wf;
  SpectrogramFrame sf;

  struct Case {
    const char* name;
    void (*run)(AnalysisShared&, LumoraAnalyzer&, const float* const*, WaveformFrame&, SpectrogramFrame&);
  };
  const Case cases[] = {
      {"scope_push synchronised",
       [](AnalysisShared& s, LumoraAnalyzer&, const float* const* c, WaveformFrame&, SpectrogramFrame&) {
         scope_push(s, {c[0], 512}, {c[1], 512}, 48000.0, 120.0, 4.0, 1.5, true, 0);
       }},
      {"scope_push free-running with latency change",
       [](AnalysisShared& s, LumoraAnalyzer&, const float* const* c, WaveformFrame&, SpectrogramFrame&) {
         scope_push(s, {c[0], 512}, {c[1], 512}, 48000.0, 120.0, 4.0, std::nullopt, false, 512);
       }},
      {"lumora_push",
       [](AnalysisShared& s, LumoraAnalyzer&, const float* const* c, WaveformFrame&, SpectrogramFrame&) {
         lumora_push(s, {c, 2}, 512, 48000.0, true);
       }},
      {"waveform snapshot, free-running",
       [](AnalysisShared& s, LumoraAnalyzer& a, const float* const*, WaveformFrame& w, SpectrogramFrame& f) {
         analysis_snapshot(s, a, {}, 1, w.fields(), f.fields());
       }},
      {"waveform snapshot, synchronised",
       [](AnalysisShared& s, LumoraAnalyzer& a, const float* const*, WaveformFrame& w, SpectrogramFrame& f) {
         analysis_snapshot(s, a, {.sync_bar = true}, 1, w.fields(), f.fields());
       }},
      {"spectrogram snapshot",
       [](AnalysisShared& s, LumoraAnalyzer& a, const float* const*, WaveformFrame& w, SpectrogramFrame& f) {
         analysis_snapshot(s, a, {.lumora_enabled = true, .lumora_mode = true}, 1, w.fields(), f.fields());
       }},
  };
  // Warm up once: first use of the window tables may build them.
  for (const Case& c : cases) c.run(*shared, *analyzer, ch, wf, sf);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allocations_in([&] { c.run(*shared, *analyzer, ch, wf, sf); }), 0);
  }
  EXPECT_EQ(sf.valid, 1u);
  EXPECT_EQ(wf.has_data, 1u);
}

}  // namespace
}  // namespace zive

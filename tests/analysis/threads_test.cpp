// The audio side pushing while editors pull: every pulled value stays a
// clean, in-range number, and (under the thread sanitizer) no access races.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/lumora.h"

namespace zive {
namespace {

// One writer thread sends 3000 blocks of 512 samples through lumora_push and scope_push while two
// editor threads call analysis_snapshot on the same AnalysisShared. Each editor has its own
// analyzer and frames, so the threads meet only in that shared object and the done flag, which the
// writer sets after its last push. The test joins all three before reading the shared object and
// letting it go.
TEST(AnalysisThreads, AudioPushesWhileEditorsPull) {
  auto s = std::make_unique<AnalysisShared>();
  std::atomic<bool> done{false};
  constexpr int blocks = 3000;

  std::thread audio([&] {
    std::vector<float> left(512), right(512), dry(512);
    double phase = 0;
    for (int b = 0; b < blocks; ++b) {
      for (std::size_t i = 0; i < 512; ++i) {
        phase += 0.031;
        // Loud, then silent, stretches; some samples out of the trace range.
        const float gain = (b / 50) % 3 == 2 ? 0.0f : 1.8f;
        left[i] = gain * float(std::sin(phase));
        right[i] = 0.5f * gain * float(std::sin(1.3 * phase));
        dry[i] = 0.7f * gain * float(std::sin(phase));
      }
      // Gain, transport and latency switch every 50, 200 and 700 blocks, so their states meet in
      // changing combinations: block 700 is silent, stopped and at latency 512.
      const bool playing = (b / 200) % 2 == 0;
      const std::uint32_t latency = (b / 700) % 2 == 0 ? 0u : 512u;
      const float* ch[] = {left.data(), right.data()};
      lumora_push(*s, ch, 512, 48000.0, playing);
      scope_push(*s, dry, left, 48000.0, 128.0, 4.0, playing ? std::optional<double>(b * 0.0267) : std::nullopt,
                 playing, latency);
    }
    done.store(true);
  });

  auto editor = [&](int which) {
    auto a = std::make_unique<LumoraAnalyzer>();
    WaveformFrame wf;
    SpectrogramFrame sf;
    int pulls = 0;
    bool clean = true;
    // The floor of 20 pulls makes an editor that starts late still run through its settings after
    // the audio thread has finished.
    while (!done.load() || pulls < 20) {
      AnalysisViewSettings v;
      // which shifts the pattern between the editors: on pull 0 editor 0 asks for sync_bar while
      // editor 1 asks for the lumora view.
      v.sync_bar = (pulls + which) % 3 == 0;
      v.lumora_enabled = v.lumora_mode = (pulls + which) % 4 == 1;
      v.bar_mult = 0.25f * float(1 + pulls % 16);
      v.time_zoom = 0.25f * float(1 + pulls % 16);
      analysis_snapshot(*s, *a, v, 1, wf.fields(), sf.fields());
      for (std::size_t c = 0; c < 256; ++c) {
        for (float x : {wf.in_min[c], wf.in_max[c], wf.out_min[c], wf.out_max[c]})
          clean = clean && std::isfinite(x) && std::fabs(x) <= 1.5f;
      }
      for (const LumoraBand& b : sf.bands) {
        clean = clean && std::isfinite(b.balance_db) && b.level_db >= -90.0f && b.level_db <= 6.0f &&
                b.rise_db >= 0.0f;
      }
      clean = clean && std::isfinite(s->level_db.load());
      ++pulls;
    }
    // clean stays false after one bad value, so a failure is reported once per editor, not per
    // sample.
    EXPECT_TRUE(clean) << "editor " << which;
    EXPECT_EQ(wf.has_data, 1u);
    EXPECT_EQ(sf.has_data, 1u);
  };
  std::thread editor_a(editor, 0);
  std::thread editor_b(editor, 1);
  audio.join();
  editor_a.join();
  editor_b.join();
  EXPECT_EQ(s->written_total.load() > 0, true);
}

}  // namespace
}  // namespace zive

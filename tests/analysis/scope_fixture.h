// Shared helpers for the scope tests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/scope.h"

namespace zive::test {

// Feeds sample blocks into a heap-allocated AnalysisShared and reads the reduced traces back as
// plain arrays. stream cuts two generated traces into Blocks and hands them to push, which calls
// scope_push with the PushArgs defaults unless told otherwise. pull then has 256 minimum and
// maximum columns per trace filled from the same object.
inline std::unique_ptr<AnalysisShared> make_shared_block() { return std::make_unique<AnalysisShared>(); }

struct Block {
  std::vector<float> in;
  std::vector<float> out;
};

inline Block constant_block(std::size_t n, float in, float out) {
  return {std::vector<float>(n, in), std::vector<float>(n, out)};
}

struct PushArgs {
  double sample_rate = 48000.0;
  double tempo = 120.0;
  double beats_per_bar = 4.0;
  std::optional<double> position;
  bool playing = true;
  std::uint32_t latency = 0;
};

inline void push(AnalysisShared& s, const Block& b, const PushArgs& a = {}) {
  scope_push(s, b.in, b.out, a.sample_rate, a.tempo, a.beats_per_bar, a.position, a.playing, a.latency);
}

// Streams `total` samples of two generated traces in blocks, transport
// playing without a position (free-running sweep).
inline void stream(AnalysisShared& s, std::size_t total, const std::function<float(std::size_t)>& in,
                   const std::function<float(std::size_t)>& out, std::size_t block = 512) {
  for (std::size_t k0 = 0; k0 < total; k0 += block) {
    // The last block shrinks to what is left: a total of 2000 with block 512 gives 512, 512, 512
    // and 464. block must be above 0, or k0 would not advance.
    const std::size_t n = std::min(block, total - k0);
    Block b{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t j = 0; j < n; ++j) {
      b.in[j] = in(k0 + j);
      b.out[j] = out(k0 + j);
    }
    push(s, b);
  }
}

struct Columns {
  float in_min[256]{}, in_max[256]{}, out_min[256]{}, out_max[256]{};
};

inline Columns pull(const AnalysisShared& s, bool synchronised, float time_zoom) {
  Columns c;
  scope_pull_columns(s, synchronised, time_zoom, c.in_min, c.in_max, c.out_min, c.out_max);
  return c;
}

}  // namespace zive::test

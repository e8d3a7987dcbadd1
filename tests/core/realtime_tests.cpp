// Realtime behaviour: nothing allocates after prepare, and a stream of NaN
// or infinities costs what silence costs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using core_test::CorePtr;
using core_test::make_prepared;

TEST(CoreRealtime, NothingAllocatesAfterPrepare) {
  CorePtr a = make_prepared(48000.0);
  CorePtr b = make_prepared(48000.0);
  ASSERT_TRUE(a && b);
  std::vector<float> left = core_test::plucked_string(48000.0, 110.0, 4800);
  std::vector<float> right = left;
  std::vector<float> dry(left.size());
  std::vector<float> nan(64, std::numeric_limits<float>::quiet_NaN());
  const long before = allocations.load();
  for (size_t k = 0; k < left.size(); k += 64) {
    // Every kind of call the audio thread makes, including a glide rebuild.
    rat_core_set_distortion(a.get(), k % 128 ? 0.9f : 0.2f);
    rat_core_set_filter(b.get(), 0.3f);
    rat_core_set_volume(a.get(), 0.7f);
    rat_core_set_input_gain_db(b.get(), 6.0f);
    rat_core_set_bypass(a.get(), (k / 64) % 7 == 3);
    rat_core_process_dry(a.get(), left.data() + k, dry.data() + k, 64);
    rat_core_process_dry(b.get(), right.data() + k, dry.data() + k, 64);
    rat_core_process_stereo(a.get(), b.get(), left.data() + k, right.data() + k, 64);
  }
  rat_core_copy_state(b.get(), a.get());
  rat_core_reset(a.get());
  rat_core_process_stereo(a.get(), b.get(), nan.data(), nan.data(), 64);
  EXPECT_EQ(allocations.load() - before, 0);
}

// What the circuit does for 0.1 s of one constant value, driven as the shell
// drives a pair: its steps, Newton iterations, rebuilds and recoveries.
struct PairCounters {
  CircuitCounters left;
  CircuitCounters right;
};

PairCounters counters_for(float value) {
  CorePtr a = make_prepared(48000.0, 1.0f, 0.0f, 1.0f);
  CorePtr b = make_prepared(48000.0, 1.0f, 0.0f, 1.0f);
  std::vector<float> left(4800, value), right(4800, value);
  for (size_t k = 0; k < left.size(); k += 64) {
    rat_core_process_dry(a.get(), left.data() + k, left.data() + k, 64);
    rat_core_process_stereo(a.get(), b.get(), left.data() + k, right.data() + k, 64);
  }
  for (float v : left) EXPECT_TRUE(std::isfinite(v));
  for (float v : right) EXPECT_TRUE(std::isfinite(v));
  return {a->circuit.counters, b->circuit.counters};
}

// A non-finite sample is silence on entry, so it costs what silence costs:
// the same circuit steps and Newton iterations, no recovery, no rebuild.
// These counts do not depend on the machine's load; core_bench's
// constant_input times the same runs.
TEST(CoreRealtime, NonFiniteBlockCostsNoMoreThanSilence) {
  const std::vector<std::pair<const char*, uint64_t CircuitCounters::*>> counts = {
      {"steps", &CircuitCounters::steps},
      {"group iterations", &CircuitCounters::group_iterations},
      {"JFET iterations", &CircuitCounters::jfet_iterations},
      {"step rebuilds", &CircuitCounters::step_rebuilds},
      {"DC rebuilds", &CircuitCounters::dc_rebuilds},
      {"DC solves", &CircuitCounters::dc_solves},
      {"DC failures", &CircuitCounters::dc_failures},
      {"recoveries", &CircuitCounters::recoveries},
  };
  const PairCounters silence = counters_for(0.0f);
  ASSERT_GT(silence.left.steps, 4800u);
  ASSERT_GT(silence.left.group_iterations, 0u);
  const float inf = std::numeric_limits<float>::infinity();
  for (float value : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    const PairCounters hostile = counters_for(value);
    for (const auto& [name, count] : counts) {
      EXPECT_EQ(hostile.left.*count, silence.left.*count) << value << ", left circuit: " << name;
      EXPECT_EQ(hostile.right.*count, silence.right.*count) << value << ", right circuit: " << name;
    }
  }
}

}  // namespace

// Fixed-work driver for instruction-count profiling (callgrind) of one
// stereo pair driven as the shell drives it. Prints the circuit steps, the
// Newton iterations and a hash of every output bit, so that a change to the
// step can be checked for identical output at a glance.
//   core_profile [sample rate] [frames] [best|baseline]
// (the instruction set of the step and oversampler kernels)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core_state.h"
#include "rat_core_fixtures.h"

int main(int argc, char** argv) {
  const double fs = argc > 1 ? std::atof(argv[1]) : 48000.0;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 4800;
  if (!(fs > 0.0) || frames <= 0) return 2;
  core_test::CorePtr left = core_test::make_prepared(fs, 0.78f, 0.70f, 0.87f);
  core_test::CorePtr right = core_test::make_prepared(fs, 0.78f, 0.70f, 0.87f);
  if (!left || !right) return 1;
  const bool baseline = argc > 3 && std::strcmp(argv[3], "baseline") == 0;
  const Isa isa = baseline ? Isa::baseline : isa_best();
  for (RatCore* core : {left.get(), right.get()}) {
    core->circuit.isa = isa;
    core->chain.oversampler.isa = isa;
    core->chain.dry_oversampler.isa = isa;
  }
  const std::vector<float> left_in = core_test::plucked_string(fs, 110.0, frames + 64, 1);
  const std::vector<float> right_in = core_test::plucked_string(fs, 164.8, frames + 64, 2);
  const CircuitCounters before = left->circuit.counters;
  float l[64], r[64], dl[64], dr[64];
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const float* x) {
    for (int k = 0; k < 64; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &x[k], sizeof bits);
      hash = (hash ^ bits) * 1099511628211ull;
    }
  };
  for (int position = 0; position + 64 <= frames; position += 64) {
    std::memcpy(l, &left_in[static_cast<size_t>(position)], sizeof l);
    std::memcpy(r, &right_in[static_cast<size_t>(position)], sizeof r);
    rat_core_process_dry(left.get(), l, dl, 64);
    rat_core_process_dry(right.get(), r, dr, 64);
    rat_core_process_stereo(left.get(), right.get(), l, r, 64);
    mix(l);
    mix(r);
    mix(dl);
    mix(dr);
  }
  const CircuitCounters& after = left->circuit.counters;
  const double steps = static_cast<double>(after.steps - before.steps);
  std::printf("%s steps %" PRIu64 " group/step %.4f jfet/step %.4f hash %016" PRIx64 "\n",
              isa_name(isa), after.steps - before.steps,
              static_cast<double>(after.group_iterations - before.group_iterations) / steps,
              static_cast<double>(after.jfet_iterations - before.jfet_iterations) / steps, hash);
  return 0;
}

// The circuit step for every x86-64 processor (SSE2): the reference
// rounding, no fused multiply-add, and the one-circuit step for every
// build.
#include "lanes_sse2.h"
#include "step_kernel.h"
#include "step_kernels.h"

namespace {

using Pair = isa_sse2::Lanes2;
typedef double Columns2 __attribute__((vector_size(16)));

// Each entry is one flat function, so that the whole step, Newton loops
// included, is scheduled together.
__attribute__((flatten)) double step(Circuit& c, double input_voltage) noexcept {
  return step_kernel::step_one<Columns2>(c, input_voltage);
}

__attribute__((flatten)) void step_pair(Circuit& a, Circuit& b, double* va, double* vb,
                                        int count) noexcept {
  step_kernel::step_pair_run<Pair, Columns2>(a, b, va, vb, count);
}

}  // namespace

double step_one_circuit(Circuit& c, double input_voltage) noexcept { return step(c, input_voltage); }

const StepKernels step_kernels_baseline = {&step, &step_pair};

// The stereo pair's circuit step for processors with AVX2 and FMA,
// compiled with those flags and free contraction into fused multiply-adds;
// the diodes take exp(-x) from exp(x)'s polynomial instead of a division.
// Its rounding differs from the reference step's in the last bits (the
// tests bound the difference). One circuit alone takes the baseline step.
#include "lanes_avx2.h"
#include "step_kernel.h"
#include "step_kernels.h"

namespace {

using Pair = isa_avx2::Lanes2;
// The linear passes four states at a time. Windows builds keep to 16-byte
// vectors: that compiler does not realign the stack for spilled 32-byte
// registers.
#ifdef _WIN32
typedef double Columns __attribute__((vector_size(16)));
#else
typedef double Columns __attribute__((vector_size(32)));
#endif

__attribute__((flatten)) void step_pair(Circuit& a, Circuit& b, double* va, double* vb,
                                        int count) noexcept {
  step_kernel::step_pair_run<Pair, Columns>(a, b, va, vb, count);
}

}  // namespace

const StepKernels step_kernels_avx2_fma = {&step_one_circuit, &step_pair};

// The circuit step's kernels, one table per instruction set, each built in
// its own source file with that set's flags; step_kernels() is the one
// place that picks a table at run time.
#ifndef RAT_STEP_KERNELS_H
#define RAT_STEP_KERNELS_H

#include "circuit.h"
#include "isa.h"

struct StepKernels {
  // One circuit alone.
  double (*step)(Circuit& c, double input_voltage) noexcept;
  // Two independent circuits side by side, count steps in a row.
  void (*step_pair)(Circuit& a, Circuit& b, double* va, double* vb, int count) noexcept;
};

extern const StepKernels step_kernels_baseline;  // x86-64, bit for bit the reference rounding
#if RAT_AVX2_KERNELS
extern const StepKernels step_kernels_avx2_fma;  // fused multiply-adds, paired exp
#endif

const StepKernels& step_kernels(Isa isa) noexcept;

// The baseline build's one-circuit step, which every table uses.
double step_one_circuit(Circuit& c, double input_voltage) noexcept;

#endif

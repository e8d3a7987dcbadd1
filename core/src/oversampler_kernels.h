// The oversampler's stage kernels, one table per instruction set, each
// built in its own source file with that set's flags;
// oversampler_kernels() is the one place that picks a table at run time.
#ifndef RAT_OVERSAMPLER_KERNELS_H
#define RAT_OVERSAMPLER_KERNELS_H

#include "isa.h"
#include "oversampler.h"

// count inputs through one stage in time order (see stage_body).
using StageKernel = void (*)(HalfbandStage& stage, const double* in, int count,
                             double* out) noexcept;
// The same stage of two oversamplers with equal coefficient counts at once.
using StagePairKernel = void (*)(HalfbandStage& a, HalfbandStage& b, const double* in_a,
                                 const double* in_b, int count, double* out_a,
                                 double* out_b) noexcept;

// Indexed by a stage's coefficient count, 0 .. halfband_max_coefficients.
struct OversamplerKernels {
  const StageKernel* up;
  const StageKernel* down;
  const StagePairKernel* up_pair;  // null: a pair runs as two oversamplers
  const StagePairKernel* down_pair;
};

extern const OversamplerKernels oversampler_kernels_baseline;
#if RAT_AVX2_KERNELS
extern const OversamplerKernels oversampler_kernels_avx2_fma;
#endif

const OversamplerKernels& oversampler_kernels(Isa isa) noexcept;

#endif

// The oversampler's stage kernels for every x86-64 processor (SSE2).
#include "oversampler_kernel.h"

namespace {

struct Baseline {};

constexpr auto up = oversampler_kernel::make_kernels<true, Baseline>(
    std::make_integer_sequence<int, halfband_max_coefficients + 1>{});
constexpr auto down = oversampler_kernel::make_kernels<false, Baseline>(
    std::make_integer_sequence<int, halfband_max_coefficients + 1>{});

}  // namespace

const OversamplerKernels oversampler_kernels_baseline = {up.data(), down.data(), nullptr, nullptr};

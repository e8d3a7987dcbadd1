// The half-band oversampler's processing: blocks through the stages with
// the kernels of the chosen instruction set.
#include <algorithm>

#include "oversampler.h"
#include "oversampler_kernels.h"

namespace {

// The kernel tables are indexed by coefficient count, from 0 to halfband_max_coefficients
// inclusive; the clamp keeps the index in that range.
inline int kernel_index(const HalfbandStage& stage) noexcept {
  return std::clamp(stage.coefficients, 0, halfband_max_coefficients);
}

// Both run through the pair kernels: the same instruction set, stages and
// coefficient counts (the coefficients themselves may differ).
bool pair_runs_together(const HalfbandOversampler& a, const HalfbandOversampler& b) noexcept {
  // The resolved sets are compared, so a baseline request and an AVX2 request that falls back to
  // the baseline still match.
  if (isa_usable(a.isa) != isa_usable(b.isa) || a.stages != b.stages || a.factor != b.factor) {
    return false;
  }
  int differ = 0;
  for (int i = 0; i < oversampler_max_stages; ++i) {
    if (i < a.stages) {
      // XOR gives 0 only for equal counts (6 ^ 6 is 0, 6 ^ 4 is 2), and the OR keeps a difference
      // once found.
      differ |= (a.up[i].coefficients ^ b.up[i].coefficients) |
                (a.down[i].coefficients ^ b.down[i].coefficients);
    }
  }
  return differ == 0;
}

}  // namespace

const OversamplerKernels& oversampler_kernels(Isa isa) noexcept {
#if RAT_AVX2_KERNELS
  if (isa_usable(isa) == Isa::avx2_fma) return oversampler_kernels_avx2_fma;
#else
  (void)isa;
#endif
  return oversampler_kernels_baseline;
}

// Runs the stages from the lowest rate up, each doubling the count: 8 samples through 3 stages
// become 16, 32 and 64. out must hold n times 2 to the stage count, and n may not exceed
// oversampler_max_block, by which the scratch is sized.
void oversampler_up_block(HalfbandOversampler& os, const double* x, int n,
                          double* out) noexcept {
  if (os.stages <= 0) {
    for (int j = 0; j < n; ++j) out[j] = x[j];
    return;
  }
  const OversamplerKernels& k = oversampler_kernels(os.isa);
  // Stages alternate between two scratch buffers; the last writes to out.
  double scratch[2][oversampler_max_block * oversampler_max_factor / 2];
  const double* source = x;
  int count = n;
  for (int i = 0; i < os.stages; ++i) {
    // Stage i reads the buffer that stage i - 1 wrote and fills the other one, so its input is not
    // overwritten. The full-rate result goes straight to out, which is why half the largest output
    // is enough for a buffer.
    double* target = i == os.stages - 1 ? out : scratch[i % 2];
    k.up[kernel_index(os.up[i])](os.up[i], source, count, target);
    source = target;
    count *= 2;
  }
}

void oversampler_down_block(HalfbandOversampler& os, const double* in, int n,
                            double* out) noexcept {
  if (os.stages <= 0) {
    for (int j = 0; j < n; ++j) out[j] = in[j];
    return;
  }
  const OversamplerKernels& k = oversampler_kernels(os.isa);
  // After the first stage the values halve in place; the last stage writes
  // to out.
  double values[oversampler_max_block * oversampler_max_factor / 2];
  const double* source = in;
  // factor has to equal 2 to the stage count for the halvings to end at n: 8 * 8 = 64 goes to 32,
  // 16 and 8.
  int count = n * os.factor;
  // Stages run in the reverse order of the way up, highest rate first. With three or more, the
  // middle ones get values as both source and target, so the down kernels have to work in place.
  for (int i = os.stages - 1; i >= 0; --i) {
    count /= 2;
    double* target = i == 0 ? out : values;
    k.down[kernel_index(os.down[i])](os.down[i], source, count, target);
    source = target;
  }
}

void oversampler_up(HalfbandOversampler& os, double x,
                    double (&out)[oversampler_max_factor]) noexcept {
  oversampler_up_block(os, &x, 1, out);
}

double oversampler_down(HalfbandOversampler& os,
                        const double (&in)[oversampler_max_factor]) noexcept {
  double y;
  oversampler_down_block(os, in, 1, &y);
  return y;
}

void oversampler_up_block_pair(HalfbandOversampler& a, HalfbandOversampler& b, const double* xa,
                               const double* xb, int n, double* out_a, double* out_b) noexcept {
  const OversamplerKernels& k = oversampler_kernels(a.isa);
  // With no stages the loop below would write nothing, so that case is left to the single calls,
  // which copy the input. The same happens when the table has no pair kernels or the two sides
  // differ in shape.
  if (k.up_pair != nullptr && a.stages > 0 && pair_runs_together(a, b)) {
    double scratch_a[2][oversampler_max_block * oversampler_max_factor / 2];
    double scratch_b[2][oversampler_max_block * oversampler_max_factor / 2];
    const double* source_a = xa;
    const double* source_b = xb;
    int count = n;
    for (int i = 0; i < a.stages; ++i) {
      const bool last = i == a.stages - 1;
      double* target_a = last ? out_a : scratch_a[i % 2];
      double* target_b = last ? out_b : scratch_b[i % 2];
      // The count of side a picks the kernel for both, which holds because pair_runs_together
      // found the counts equal.
      k.up_pair[kernel_index(a.up[i])](a.up[i], b.up[i], source_a, source_b, count, target_a,
                                             target_b);
      source_a = target_a;
      source_b = target_b;
      count *= 2;
    }
    return;
  }
  // From here each side uses its own instruction set, stages and kernels.
  oversampler_up_block(a, xa, n, out_a);
  oversampler_up_block(b, xb, n, out_b);
}

void oversampler_down_block_pair(HalfbandOversampler& a, HalfbandOversampler& b,
                                 const double* in_a, const double* in_b, int n, double* out_a,
                                 double* out_b) noexcept {
  const OversamplerKernels& k = oversampler_kernels(a.isa);
  if (k.down_pair != nullptr && a.stages > 0 && pair_runs_together(a, b)) {
    double values_a[oversampler_max_block * oversampler_max_factor / 2];
    double values_b[oversampler_max_block * oversampler_max_factor / 2];
    const double* source_a = in_a;
    const double* source_b = in_b;
    // Side a's factor and stage count stand for both sides, since the pair check compared them.
    int count = n * a.factor;
    for (int i = a.stages - 1; i >= 0; --i) {
      count /= 2;
      double* target_a = i == 0 ? out_a : values_a;
      double* target_b = i == 0 ? out_b : values_b;
      k.down_pair[kernel_index(a.down[i])](a.down[i], b.down[i], source_a, source_b, count,
                                                 target_a, target_b);
      source_a = target_a;
      source_b = target_b;
    }
    return;
  }
  oversampler_down_block(a, in_a, n, out_a);
  oversampler_down_block(b, in_b, n, out_b);
}


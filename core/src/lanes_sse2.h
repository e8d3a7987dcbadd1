// Two lanes for the baseline x86-64 build (SSE2): the stereo pair's
// circuits side by side in one register. Include only from the baseline
// kernel files; the types live in their own namespace so that nothing built
// here can stand in for the wider build's code at link time.
#ifndef RAT_LANES_SSE2_H
#define RAT_LANES_SSE2_H

#include <emmintrin.h>

#include "lanes.h"

namespace isa_sse2 {

typedef double VectorPair __attribute__((vector_size(16)));
typedef long long BitsPair __attribute__((vector_size(16)));
constexpr long long sign_bit = static_cast<long long>(0x8000000000000000ull);

struct Lanes2 {
  VectorPair v;
};
struct Mask2 {
  BitsPair m;
};

RAT_PAIR_LANE_COMMON(Lanes2, Mask2, VectorPair, BitsPair)

// No blend instruction here: and, and-not, or.
inline Lanes2 choose(Mask2 m, Lanes2 yes, Lanes2 no) noexcept {
  return {(VectorPair)(((BitsPair)yes.v & m.m) | ((BitsPair)no.v & ~m.m))};
}
inline bool any_lane(Mask2 m) noexcept { return _mm_movemask_pd((__m128d)m.m) != 0; }
inline bool all_lanes(Mask2 m) noexcept { return _mm_movemask_pd((__m128d)m.m) == 3; }
// The processor's maximum returns its second operand unless the first is
// greater: std::max(a, b) with the operands swapped, NaN included.
inline Lanes2 lanes_max(Lanes2 a, Lanes2 b) noexcept { return {_mm_max_pd(b.v, a.v)}; }
inline Lanes2 lanes_clamp(Lanes2 x, double lo, double hi) noexcept {
  return {_mm_min_pd(_mm_set1_pd(hi), _mm_max_pd(_mm_set1_pd(lo), x.v))};
}
inline Lanes2 lanes_load(const double* p, Lanes2) noexcept { return {_mm_loadu_pd(p)}; }

}  // namespace isa_sse2

template <>
struct LaneTraits<isa_sse2::Lanes2> {
  static constexpr int width = 2;
  static constexpr bool exact = true;
};

#endif

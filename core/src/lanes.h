// The vocabulary the device laws and the Newton solvers are written in. A
// lane type is `double` (one circuit) or the two-lane type of an
// instruction set (both circuits of a stereo pair, one per lane), whose
// header (lanes_sse2.h, lanes_avx2.h) gives the same functions. Every
// function keeps the rounding of the scalar operation it stands for; a
// branch of the scalar code becomes a per-lane choice.
#ifndef RAT_LANES_H
#define RAT_LANES_H

#include <cmath>
#include <cstdint>
#include <cstring>

// width: lanes per value; exact: every operation rounds as the reference
// step's (otherwise the build contracts into fused multiply-adds, takes
// exp(-x) from exp(x)'s polynomial instead of a division, forms tanh from
// the same parts, and carries the next step's prediction through the step).
template <class L>
struct LaneTraits;
template <>
struct LaneTraits<double> {
  static constexpr int width = 1;
  static constexpr bool exact = true;
};
template <class L>
inline constexpr int lane_width = LaneTraits<L>::width;
template <class L>
using MaskOf = decltype(L{} < L{});

// One lane: masks are plain truth values.
inline bool lanes_and(bool a, bool b) noexcept { return a && b; }
inline bool lanes_or(bool a, bool b) noexcept { return a || b; }
inline bool lanes_not(bool a) noexcept { return !a; }
inline bool lanes_and_not(bool a, bool b) noexcept { return a && !b; }
inline bool any_lane(bool m) noexcept { return m; }
inline bool all_lanes(bool m) noexcept { return m; }
inline bool lane(bool m, int) noexcept { return m; }
inline bool lanes_mask(const bool (&m)[1], bool) noexcept { return m[0]; }
inline double choose(bool m, double yes, double no) noexcept { return m ? yes : no; }
inline double lane(double v, int) noexcept { return v; }
inline void set_lane(double& v, int, double x) noexcept { v = x; }
inline double lanes_abs(double x) noexcept { return std::fabs(x); }
inline double lanes_copysign(double magnitude, double sign) noexcept {
  return std::copysign(magnitude, sign);
}
inline bool lanes_isnan(double x) noexcept { return x != x; }
// std::max(a, b) and std::clamp(x, lo, hi), comparison for comparison.
inline double lanes_max(double a, double b) noexcept { return a < b ? b : a; }
inline double lanes_clamp(double x, double lo, double hi) noexcept {
  return x < lo ? lo : hi < x ? hi : x;
}
inline double lanes_load(const double* p, double) noexcept { return *p; }
inline double lanes_splat(double x, double) noexcept { return x; }
// 2^k for the shifted value of exp's range reduction, whose low bits hold k.
inline double lanes_pow2(double shifted, double shifter, int64_t bias) noexcept {
  uint64_t shifted_bits;
  uint64_t shifter_bits;
  std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
  std::memcpy(&shifter_bits, &shifter, sizeof shifter_bits);
  const uint64_t bits = (shifted_bits - shifter_bits + static_cast<uint64_t>(bias)) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale;
}
// 2^-k from the same shifted value.
inline double lanes_pow2_negative(double shifted, double shifter, int64_t bias) noexcept {
  uint64_t shifted_bits;
  uint64_t shifter_bits;
  std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
  std::memcpy(&shifter_bits, &shifter, sizeof shifter_bits);
  const uint64_t bits = (static_cast<uint64_t>(bias) - (shifted_bits - shifter_bits)) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale;
}

// Loads one value per lane from consecutive doubles.
template <class L>
inline L load_lanes(const double* p) noexcept {
  return lanes_load(p, L{});
}
// A mask from one truth value per lane.
template <class M, int W>
inline M mask_of(const bool (&m)[W]) noexcept {
  return lanes_mask(m, M{});
}
// The same value in every lane.
template <class L>
inline L splat(double x) noexcept {
  return lanes_splat(x, L{});
}

// The operators and helpers every two-lane type shares; V is a 16-byte
// vector of doubles, B the same size of 64-bit integers. Choose, any and
// the comparisons' instructions are left to the instruction set's header.
#define RAT_PAIR_LANE_COMMON(L, M, V, B)                                                      \
  inline L operator+(L a, L b) noexcept { return {a.v + b.v}; }                             \
  inline L operator-(L a, L b) noexcept { return {a.v - b.v}; }                             \
  inline L operator*(L a, L b) noexcept { return {a.v * b.v}; }                             \
  inline L operator/(L a, L b) noexcept { return {a.v / b.v}; }                             \
  inline L operator+(L a, double b) noexcept { return {a.v + b}; }                          \
  inline L operator-(L a, double b) noexcept { return {a.v - b}; }                          \
  inline L operator*(L a, double b) noexcept { return {a.v * b}; }                          \
  inline L operator/(L a, double b) noexcept { return {a.v / b}; }                          \
  inline L operator+(double a, L b) noexcept { return {a + b.v}; }                          \
  inline L operator-(double a, L b) noexcept { return {a - b.v}; }                          \
  inline L operator*(double a, L b) noexcept { return {a * b.v}; }                          \
  inline L operator/(double a, L b) noexcept { return {a / b.v}; }                          \
  inline L operator-(L a) noexcept { return {-a.v}; }                                       \
  inline L& operator+=(L& a, L b) noexcept { return a = a + b; }                            \
  inline L& operator-=(L& a, L b) noexcept { return a = a - b; }                            \
  inline M operator<(L a, L b) noexcept { return {(B)(a.v < b.v)}; }                         \
  inline M operator<=(L a, L b) noexcept { return {(B)(a.v <= b.v)}; }                       \
  inline M operator>(L a, L b) noexcept { return {(B)(a.v > b.v)}; }                         \
  inline M operator>=(L a, L b) noexcept { return {(B)(a.v >= b.v)}; }                       \
  inline M operator==(L a, L b) noexcept { return {(B)(a.v == b.v)}; }                       \
  inline M operator<(L a, double b) noexcept { return a < L{V{b, b}}; }                     \
  inline M operator<=(L a, double b) noexcept { return a <= L{V{b, b}}; }                   \
  inline M operator>(L a, double b) noexcept { return a > L{V{b, b}}; }                     \
  inline M operator>=(L a, double b) noexcept { return a >= L{V{b, b}}; }                   \
  inline M operator==(L a, double b) noexcept { return a == L{V{b, b}}; }                   \
  inline M lanes_and(M a, M b) noexcept { return {a.m & b.m}; }                              \
  inline M lanes_or(M a, M b) noexcept { return {a.m | b.m}; }                               \
  inline M lanes_not(M a) noexcept { return {~a.m}; }                                        \
  inline M lanes_and_not(M a, M b) noexcept { return {a.m & ~b.m}; }                        \
  inline bool lane(M m, int i) noexcept { return m.m[i] != 0; }                              \
  inline M lanes_mask(const bool (&m)[2], M) noexcept {                                     \
    return {B{m[0] ? -1LL : 0LL, m[1] ? -1LL : 0LL}};                                        \
  }                                                                                         \
  inline double lane(L v, int i) noexcept { return v.v[i]; }                                 \
  inline L lanes_splat(double x, L) noexcept { return {V{x, x}}; }                           \
  inline void set_lane(L& v, int i, double x) noexcept { v.v[i] = x; }                       \
  inline L lanes_abs(L x) noexcept { return {(V)((B)x.v & ~B{sign_bit, sign_bit})}; }       \
  inline L lanes_copysign(L magnitude, L sign) noexcept {                                   \
    return {(V)(((B)magnitude.v & ~B{sign_bit, sign_bit}) | ((B)sign.v & B{sign_bit, sign_bit}))}; \
  }                                                                                         \
  inline M lanes_isnan(L x) noexcept { return {(B)(x.v != x.v)}; }                           \
  inline L lanes_pow2(L shifted, double shifter, int64_t bias) noexcept {                    \
    const B s = (B)V{shifter, shifter};                                                      \
    return {(V)(((B)shifted.v - s + bias) << 52)};                                           \
  }                                                                                         \
  inline L lanes_pow2_negative(L shifted, double shifter, int64_t bias) noexcept {           \
    const B s = (B)V{shifter, shifter};                                                      \
    return {(V)((bias - ((B)shifted.v - s)) << 52)};                                         \
  }

#endif

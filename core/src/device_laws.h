// Nonlinear devices of the pedal: op-amp input and output stages, the
// antiparallel clipping diodes and the buffer JFET. Closed forms with their
// derivatives, written once over a lane type (lanes.h): one circuit as
// `double`, the two circuits of a stereo pair as a two-lane value. A region
// of a law is evaluated only when some lane is in it.
#ifndef RAT_DEVICE_LAWS_H
#define RAT_DEVICE_LAWS_H

#include "device_constants.h"
#include "lanes.h"

template <class L>
using DeviceLanesOf = DeviceLanes<lane_width<L>>;

template <class L>
inline L device_lane(const DeviceLanesOf<L>& k, DeviceLane i) noexcept {
  return load_lanes<L>(k.value[i]);
}

inline constexpr double exp_log2e = 1.4426950408889634;
inline constexpr double exp_ln2_hi = 6.93147180369123816490e-01;  // 32 significant bits
inline constexpr double exp_ln2_lo = 1.90821492927058770002e-10;
inline constexpr double exp_ln2 = 6.93147180559945309417e-01;
inline constexpr double exp_shifter = 6755399441055744.0;  // 1.5 * 2^52: rounds to integer

// exp for 0 <= x <= 700, within two ulp. Range reduction by ln 2, a
// degree-13 Taylor polynomial on |r| <= ln2/2 (by Estrin's scheme: a
// shallow tree instead of a 13-deep Horner chain, for the Newton loop's
// latency), then the power of two put into the exponent field.
template <class L>
inline L exp_nonnegative(L x) noexcept {
  const L shifted = x * exp_log2e + exp_shifter;
  const L kd = shifted - exp_shifter;
  const L r = (x - kd * exp_ln2_hi) - kd * exp_ln2_lo;
  const L r2 = r * r;
  const L r4 = r2 * r2;
  const L r8 = r4 * r4;
  const L e01 = 1.0 + r;
  const L e23 = 0.5 + r * (1.0 / 6.0);
  const L e45 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const L e67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const L e89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const L e1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
  const L e1213 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const L low = (e01 + r2 * e23) + r4 * (e45 + r2 * e67);
  const L high = (e89 + r2 * e1011) + r4 * e1213;
  const L p = low + r8 * high;
  return p * lanes_pow2(shifted, exp_shifter, 1023);
}

// exp(x) and exp(-x) for 0 <= x <= 700 from one polynomial and no
// division: x = k ln2 + r, and the even and odd parts of a degree-11
// Taylor polynomial on |r| <= ln2/2 (truncation below 1e-14 relative) give
// exp(x) = (even + r odd) 2^k and exp(-x) = (even - r odd) 2^-k. The
// powers of two are ready long before the polynomial, so a caller scales
// the parts first and ends in one fused multiply-add.
template <class L>
struct ExpParts {
  L even, odd, r, up, down;  // up = 2^k, down = 2^-k
};

template <class L>
inline ExpParts<L> exp_parts(L x) noexcept {
  const L shifted = x * exp_log2e + exp_shifter;
  const L kd = shifted - exp_shifter;
  ExpParts<L> e;
  // With fused multiply-adds one step of the reduction is exact enough.
  e.r = LaneTraits<L>::exact ? (x - kd * exp_ln2_hi) - kd * exp_ln2_lo : x - kd * exp_ln2;
  const L s = e.r * e.r;
  const L s2 = s * s;
  e.even = (1.0 + s * 0.5) + s2 * ((1.0 / 24.0 + s * (1.0 / 720.0)) +
                                   s2 * (1.0 / 40320.0 + s * (1.0 / 3628800.0)));
  e.odd = (1.0 + s * (1.0 / 6.0)) + s2 * ((1.0 / 120.0 + s * (1.0 / 5040.0)) +
                                          s2 * (1.0 / 362880.0 + s * (1.0 / 39916800.0)));
  e.up = lanes_pow2(shifted, exp_shifter, 1023);
  e.down = lanes_pow2_negative(shifted, exp_shifter, 1023);
  return e;
}

// tanh to a few ulp without the library's expm1: an odd Taylor polynomial
// near zero, where the op-amp input sits almost always, and one exp
// elsewhere.
template <class L>
inline L tanh_fast(L x) noexcept {
  const L ax = lanes_abs(x);
  const auto small = ax < 0.0625;
  L t_small = x;
  L t_large = x;
  if (any_lane(small)) {
    const L x2 = x * x;
    const L x4 = x2 * x2;
    if constexpr (LaneTraits<L>::exact) {
      const L p = (-1.0 / 3.0 + x2 * (2.0 / 15.0)) +
                  x4 * ((-17.0 / 315.0 + x2 * (62.0 / 2835.0)) +
                        x4 * (-1382.0 / 155925.0 + x2 * (21844.0 / 6081075.0)));
      t_small = x + x * x2 * p;
    } else {
      // Through x^9: below 1e-14 relative for |x| < 1/16, one level less.
      const L p = (-1.0 / 3.0 + x2 * (2.0 / 15.0)) +
                  x4 * (-17.0 / 315.0 + x2 * (62.0 / 2835.0));
      t_small = x + x * x2 * p;
    }
  }
  if (!all_lanes(small)) {
    if constexpr (LaneTraits<L>::exact) {
      const L t = 1.0 - 2.0 / (exp_nonnegative(2.0 * ax) + 1.0);
      t_large = lanes_copysign(t, x);
    } else {
      // (e^a - e^-a) / (e^a + e^-a) from exp's parts, as the diodes take
      // them: a shorter chain to the division than exp(2a)'s polynomial
      // and its sum, and no cancellation near the small branch's edge.
      const ExpParts<L> e = exp_parts(ax);
      const L sum = e.up + e.down, difference = e.up - e.down;
      const L numerator = e.even * difference + e.odd * (e.r * sum);
      const L denominator = e.even * sum + e.odd * (e.r * difference);
      t_large = lanes_copysign(numerator / denominator, x);
    }
  }
  return choose(small, t_small, t_large);
}

template <class L>
struct SoftRampOf {
  L value;
  L slope;
};

// 0 below -h, the identity above +h, a parabola joining both with
// matching slopes in between; h given with its products 2h and 4h.
template <class L>
inline SoftRampOf<L> soft_ramp(L excess, L h, L two_h, L four_h) noexcept {
  const auto below = excess <= -h;
  const auto above = excess >= h;
  const L zero = splat<L>(0.0);
  SoftRampOf<L> r{choose(above, excess, zero), choose(above, splat<L>(1.0), zero)};
  // Tested and chosen by the outside mask: no negation on the way.
  const auto outside = lanes_or(below, above);
  if (!all_lanes(outside)) {
    const L e = excess + h;
    r.value = choose(outside, r.value, e * e / four_h);
    r.slope = choose(outside, r.slope, e / two_h);
  }
  return r;
}

// Transconductor into the internal node "y", saturating at the slew
// current; the internal node is softly clamped so the compensation
// capacitor cannot wind up beyond the output limits.
template <class L>
struct OpampInput {
  L current;  // Iy
  L d_vd;     // dIy/dVd
  L d_vy;     // dIy/dVy
};

template <class L>
inline OpampInput<L> opamp_input_stage(const DeviceLanesOf<L>& k, L vd, L vy) noexcept {
  const L h = splat<L>(0.02), two_h = splat<L>(2.0 * 0.02), four_h = splat<L>(4.0 * 0.02);
  const L x = vd * device_lane<L>(k, dl_inv_two_vs);
  const auto high = x > 20.0;
  const auto low = x < -20.0;
  L t = choose(high, splat<L>(1.0), splat<L>(-1.0));
  const auto outside = lanes_or(high, low);
  if (!all_lanes(outside)) t = choose(outside, t, tanh_fast(x));
  const SoftRampOf<L> upper = soft_ramp(vy - device_lane<L>(k, dl_clamp_high), h, two_h, four_h);
  const SoftRampOf<L> lower = soft_ramp(device_lane<L>(k, dl_clamp_low) - vy, h, two_h, four_h);
  const L asymmetry = device_lane<L>(k, dl_asymmetry);
  const L clamp_conductance = device_lane<L>(k, dl_clamp_conductance);
  OpampInput<L> r;
  r.current = device_lane<L>(k, dl_imax) * t * (1.0 + asymmetry * t) -
              (upper.value - lower.value) * clamp_conductance;
  if constexpr (LaneTraits<L>::exact) {
    r.d_vd = (1.0 - t * t) * device_lane<L>(k, dl_gm) * (1.0 + 2.0 * asymmetry * t);
  } else {
    // Both factors at once, one product after t.
    const L gm = device_lane<L>(k, dl_gm);
    r.d_vd = (1.0 - t * t) * (gm + (2.0 * asymmetry * gm) * t);
  }
  r.d_vy = -(upper.slope + lower.slope) * clamp_conductance;
  return r;
}

// Soft-limited follower of the internal node as a Norton source; its
// parallel resistor Rout is a netlist element. The small residual slope
// keeps the Jacobian regular in saturation.
template <class L>
struct OpampOutput {
  L current;  // Io
  L d_vy;     // dIo/dVy
};

template <class L>
inline OpampOutput<L> opamp_output_stage(const DeviceLanesOf<L>& k, L vy) noexcept {
  const L vlo = device_lane<L>(k, dl_vlo), vhi = device_lane<L>(k, dl_vhi);
  const L knee = device_lane<L>(k, dl_knee), two_knee = device_lane<L>(k, dl_two_knee);
  const L four_knee = device_lane<L>(k, dl_four_knee), inv_rout = device_lane<L>(k, dl_inv_rout);
  const SoftRampOf<L> lower = soft_ramp(vy - vlo, knee, two_knee, four_knee);
  const SoftRampOf<L> upper = soft_ramp(vy - vhi, knee, two_knee, four_knee);
  const L vout = vlo + lower.value - upper.value + 1e-4 * (vy - device_lane<L>(k, dl_middle));
  return {vout * inv_rout, (lower.slope - upper.slope + 1e-4) * inv_rout};
}

// Antiparallel pair, 2 Is sinh(Vj / nVt), continued as a straight line
// beyond 80 nVt so that it cannot overflow.
template <class L>
struct DiodeCurrent {
  L current;  // Ij, out of the junction node
  L d_vj;     // dIj/dVj
};

inline constexpr double diode_exp_limit = 5.54062238439351e34;  // exp(80)

template <class L>
inline DiodeCurrent<L> clipping_diodes(const DeviceLanesOf<L>& k, L vj) noexcept {
  const L u = lanes_abs(vj) * device_lane<L>(k, dl_inv_nvt);
  const auto bounded = u < 80.0;  // NaN takes the line, as the limit's branch
  const L sign = choose(vj < 0.0, splat<L>(-1.0), splat<L>(1.0));
  const L is = device_lane<L>(k, dl_is), is_over_nvt = device_lane<L>(k, dl_is_over_nvt);
  if constexpr (!LaneTraits<L>::exact) {
    // exp(u) - exp(-u) and exp(u) + exp(-u) straight from exp's parts: no
    // division, and no cancellation near zero.
    const ExpParts<L> x = exp_parts(u);
    const L sum = x.up + x.down, difference = x.up - x.down;
    const L sign_is = sign * is;
    DiodeCurrent<L> d{x.even * (sign_is * difference) + x.odd * (sign_is * x.r * sum),
                      x.even * (is_over_nvt * sum) + x.odd * (is_over_nvt * x.r * difference)};
    if (!all_lanes(bounded)) {
      const L limit = splat<L>(diode_exp_limit);
      const L inv_limit = splat<L>(1.0 / diode_exp_limit);
      d.current = choose(bounded, d.current, sign_is * ((u + 1.0 - 80.0) * limit - inv_limit));
      d.d_vj = choose(bounded, d.d_vj, (limit + inv_limit) * is_over_nvt);
    }
    return d;
  } else {
    L e = exp_nonnegative(u);
    L f = e;
    if (!all_lanes(bounded)) {
      const L limit = splat<L>(diode_exp_limit);
      e = choose(bounded, e, limit);
      f = choose(bounded, f, (u + 1.0 - 80.0) * limit);
    }
    const L inv_e = 1.0 / e;
    return {sign * is * (f - inv_e), (e + inv_e) * is_over_nvt};
  }
}

// Square law with channel-length modulation; no reverse conduction.
template <class L>
struct JfetCurrent {
  L current;  // Id, into the source node
  L d_vgs;    // dId/dVgs
  L d_vds;    // dId/dVds
};

template <class L>
inline JfetCurrent<L> buffer_jfet(const DeviceLanesOf<L>& k, L vgs, L vds) noexcept {
  const L beta = device_lane<L>(k, dl_beta), lambda = device_lane<L>(k, dl_lambda);
  const L two_beta = device_lane<L>(k, dl_two_beta);
  const L vov = vgs - device_lane<L>(k, dl_vto);
  const auto off = lanes_or(vov <= 0.0, vds < 0.0);
  const L m = 1.0 + lambda * vds;
  const auto saturated = vov <= vds;
  const L sat_square = beta * vov * vov;
  const L tri_product = beta * vds * (2.0 * vov - vds);
  const L zero = splat<L>(0.0);
  JfetCurrent<L> r;
  r.current = choose(off, zero, choose(saturated, sat_square * m, tri_product * m));
  r.d_vgs = choose(off, zero, choose(saturated, two_beta * vov * m, two_beta * vds * m));
  r.d_vds = choose(off, zero,
                   choose(saturated, sat_square * lambda,
                          (2.0 * vov - 2.0 * vds) * beta * m + tri_product * lambda));
  return r;
}

#endif

#include "circuit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int pedal_ports = 5;
constexpr int pedal_currents = 4;
constexpr int pedal_sources = 2;

// Large diode steps are compressed logarithmically, the usual guard against
// exp overshoot in Newton on a junction.
double limit_diode_step(double step, double vj, double nvt) noexcept {
  const double limit = 2.0 * nvt;
  const double magnitude = std::fabs(step);
  if (magnitude > limit && std::fabs(vj + step) > 0.3) {
    return std::copysign(limit * (1.0 + std::log(magnitude / limit)), step);
  }
  return step;
}

// Newton on the op-amp and diode ports (Vd, Vy, Vj) with a closed-form 3x3
// solve, one iteration per call so that two channels can run side by side.
// Two attempts: from the extrapolated start with a loose tolerance, then
// from the last step's voltages with a tight one. `current` holds Iy, Io, Ij:
// carried to the final v on success, from the last evaluation otherwise.
struct GroupSolver {
  double v[3];
  double current[3] = {};
  double q[3];
  int count = 0;
  int total = 0;  // iterations of both attempts
  bool second_attempt = false;
  bool done = false;

  void start(const CircuitState& s, const DkMatrices& m, const double* p) noexcept {
    for (int k = 0; k < 3; ++k) {
      q[k] = p[k] + m.f[k][3] * s.i[3];  // the JFET's pull lags one step
      v[k] = 2.0 * s.v_last[k] - s.v_prev[k];
    }
  }

  int limit() const noexcept { return second_attempt ? 200 : 60; }
  double tolerance() const noexcept { return second_attempt ? 1e-7 : 3e-5; }

  // outcome of one iteration: 0 go on, 1 converged, -1 failed.
  void conclude(int outcome, const CircuitState& s) noexcept {
    if (outcome == 0) return;
    total += count;
    if (outcome < 0 && !second_attempt) {
      second_attempt = true;
      count = 0;
      for (int k = 0; k < 3; ++k) v[k] = s.v_last[k];
      return;
    }
    done = true;  // converged, or keeps its last iterate
  }

  void iterate(const DeviceConstants& dev, const DkMatrices& m,
                                      const CircuitState& s) noexcept {
    conclude(iteration(dev, m), s);
  }

  int iteration(const DeviceConstants& dev, const DkMatrices& m) noexcept {
    if (count >= limit()) return -1;
    const double f00 = m.f[0][0], f01 = m.f[0][1], f02 = m.f[0][2];
    const double f10 = m.f[1][0], f11 = m.f[1][1], f12 = m.f[1][2];
    const double f20 = m.f[2][0], f21 = m.f[2][1], f22 = m.f[2][2];
    const OpampInputStage in = opamp_input_stage(dev, v[0], v[1]);
    const OpampOutputStage out = opamp_output_stage(dev, v[1]);
    const DiodePair diode = clipping_diodes(dev, v[2]);
    current[0] = in.current;
    current[1] = out.current;
    current[2] = diode.current;
    const double gd = in.d_vd, gy = in.d_vy, go = out.d_vy, gj = diode.d_vj;

    const double r0 = f00 * in.current + f01 * out.current + f02 * diode.current + q[0] - v[0];
    const double r1 = f10 * in.current + f11 * out.current + f12 * diode.current + q[1] - v[1];
    const double r2 = f20 * in.current + f21 * out.current + f22 * diode.current + q[2] - v[2];

    const double j00 = 1.0 - f00 * gd, j01 = -(f00 * gy + f01 * go), j02 = -f02 * gj;
    const double j10 = -f10 * gd, j11 = 1.0 - (f10 * gy + f11 * go), j12 = -f12 * gj;
    const double j20 = -f20 * gd, j21 = -(f20 * gy + f21 * go), j22 = 1.0 - f22 * gj;

    const double c0 = j11 * j22 - j12 * j21;
    const double c1 = j10 * j22 - j12 * j20;
    const double c2 = j10 * j21 - j11 * j20;
    const double det = j00 * c0 - j01 * c1 + j02 * c2;
    if (det == 0.0) return -1;
    const double inv = 1.0 / det;
    const double d0 = (r0 * c0 - j01 * (r1 * j22 - j12 * r2) + j02 * (r1 * j21 - j11 * r2)) * inv;
    const double d1 = (j00 * (r1 * j22 - j12 * r2) - r0 * c1 + j02 * (j10 * r2 - r1 * j20)) * inv;
    const double d2 = (j00 * (j11 * r2 - r1 * j21) - j01 * (j10 * r2 - r1 * j20) + r0 * c2) * inv;
    return finish(d0, d1, d2, gd, gy, go, gj, dev.nvt);
  }

  // After the linear solve: step limits, update, convergence.
  int finish(double d0, double d1, double d2, double gd, double gy, double go, double gj,
             double nvt) noexcept {
    d2 = limit_diode_step(d2, v[2], nvt);
    d0 = std::clamp(d0, -1.0, 1.0);
    d1 = std::clamp(d1, -2.0, 2.0);
    v[0] += d0;
    v[1] += d1;
    v[2] += d2;
    ++count;
    if (std::isnan(d0) || std::isnan(d1) || std::isnan(d2)) return -1;
    if (std::max({std::fabs(d0), std::fabs(d1), std::fabs(d2)}) < tolerance()) {
      current[0] += gd * d0 + gy * d1;
      current[1] += go * d1;
      current[2] += gj * d2;
      return 1;
    }
    return 0;
  }
};

// Newton on the JFET ports (Vgs, Vds) with a closed-form 2x2 solve; the
// buffer sees this step's op-amp and diode currents.
struct JfetSolver {
  double v[2];
  double q[2];
  double current = 0.0;
  int count = 0;
  bool done = false;

  void start(const CircuitState& s, const DkMatrices& m, const double* p,
             const double (&group_current)[3]) noexcept {
    for (int k = 0; k < 2; ++k) {
      q[k] = p[3 + k] + m.f[3 + k][0] * group_current[0] + m.f[3 + k][1] * group_current[1] +
             m.f[3 + k][2] * group_current[2];
      v[k] = s.v_last[3 + k];
    }
  }

  void iterate(const DeviceConstants& dev, const DkMatrices& m) noexcept {
    constexpr int limit = 60;
    constexpr double tolerance = 1e-4;
    if (count >= limit) {
      done = true;
      return;
    }
    const double f3 = m.f[3][3], f4 = m.f[4][3];
    const JfetDrain jfet = buffer_jfet(dev, v[0], v[1]);
    current = jfet.current;
    const double r0 = f3 * jfet.current + q[0] - v[0];
    const double r1 = f4 * jfet.current + q[1] - v[1];
    const double j00 = 1.0 - f3 * jfet.d_vgs, j01 = -f3 * jfet.d_vds;
    const double j10 = -f4 * jfet.d_vgs, j11 = 1.0 - f4 * jfet.d_vds;
    const double det = j00 * j11 - j01 * j10;
    if (det == 0.0) {
      done = true;
      return;
    }
    const double inv = 1.0 / det;
    const double d0 = std::clamp((r0 * j11 - j01 * r1) * inv, -1.0, 1.0);
    const double d1 = std::clamp((j00 * r1 - r0 * j10) * inv, -1.0, 1.0);
    v[0] += d0;
    v[1] += d1;
    ++count;
    if (std::isnan(d0) || std::isnan(d1)) {
      done = true;
      return;
    }
    if (std::max(std::fabs(d0), std::fabs(d1)) < tolerance) {
      current += jfet.d_vgs * d0 + jfet.d_vds * d1;
      done = true;
    }
  }
};

// Register-wide groups of lanes for the unrolled linear passes. Each lane
// takes exactly the products and sums, in the same order, that the scalar
// loops of the general step take, so the bits agree; no fused multiply-add
// is ever formed (no build enables one).
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));

// Loads and stores through an alias with the alignment of a double: the
// columns and the state are only 16-byte aligned.
template <typename V>
struct UnalignedLanes;
template <>
struct UnalignedLanes<Lanes2> {
  typedef Lanes2 type __attribute__((aligned(8), may_alias));
};
template <>
struct UnalignedLanes<Lanes4> {
  typedef Lanes4 type __attribute__((aligned(8), may_alias));
};

template <typename V>
inline const typename UnalignedLanes<V>::type& lanes_at(const double* p) noexcept {
  return *reinterpret_cast<const typename UnalignedLanes<V>::type*>(p);
}

template <typename V>
inline typename UnalignedLanes<V>::type& lanes_at(double* p) noexcept {
  return *reinterpret_cast<typename UnalignedLanes<V>::type*>(p);
}


// Lane helpers for running both channels' Newton iterations in one
// register; each keeps the rounding of the scalar operation it stands for.
typedef unsigned long long Bits2 __attribute__((vector_size(16)));

inline Lanes2 lanes_of(double a, double b) noexcept { return Lanes2{a, b}; }
inline bool any(Bits2 m) noexcept { return (m[0] | m[1]) != 0; }
inline Bits2 bits_of(Lanes2 x) noexcept { return (Bits2)x; }  // same bits
inline Lanes2 lanes_from_bits(Bits2 b) noexcept { return (Lanes2)b; }
inline Bits2 as_mask(decltype(Lanes2{} < Lanes2{}) m) noexcept { return (Bits2)m; }
inline Lanes2 choose(Bits2 m, Lanes2 yes, Lanes2 no) noexcept {
  typedef decltype(Lanes2{} < Lanes2{}) Condition;
  return (Condition)m ? yes : no;  // a blend where the processor has one
}
constexpr unsigned long long sign_bit = 0x8000000000000000ull;
inline Lanes2 lanes_fabs(Lanes2 x) noexcept { return lanes_from_bits(bits_of(x) & ~sign_bit); }
inline Lanes2 lanes_copysign(Lanes2 magnitude, Lanes2 sign) noexcept {
  return lanes_from_bits((bits_of(magnitude) & ~sign_bit) | (bits_of(sign) & sign_bit));
}
inline Bits2 lanes_isnan(Lanes2 x) noexcept { return as_mask(x != x); }
// std::max(a, b): a < b ? b : a. The processor's maximum returns its second
// operand unless the first is greater, which is exactly that (NaN included).
inline Lanes2 lanes_max(Lanes2 a, Lanes2 b) noexcept {
#if defined(__SSE2__)
  return _mm_max_pd(b, a);
#else
  return choose(as_mask(a < b), b, a);
#endif
}
// std::clamp's comparisons: x < lo ? lo : hi < x ? hi : x; NaN passes
// through. The processor's maximum and minimum take those comparisons.
inline Lanes2 lanes_clamp(Lanes2 x, double lo, double hi) noexcept {
  const Lanes2 low = lanes_of(lo, lo);
  const Lanes2 high = lanes_of(hi, hi);
#if defined(__SSE2__)
  return _mm_min_pd(high, _mm_max_pd(low, x));
#else
  const Lanes2 m = choose(as_mask(x < low), low, x);
  return choose(as_mask(high < m), high, m);
#endif
}

inline Lanes2 lanes_exp_nonnegative(Lanes2 x) noexcept {
  constexpr double log2e = 1.4426950408889634;
  constexpr double ln2_hi = 6.93147180369123816490e-01;
  constexpr double ln2_lo = 1.90821492927058770002e-10;
  constexpr double shifter = 6755399441055744.0;
  const Lanes2 shifted = x * log2e + shifter;
  const Lanes2 kd = shifted - shifter;
  const Lanes2 r = (x - kd * ln2_hi) - kd * ln2_lo;
  const Lanes2 r2 = r * r;
  const Lanes2 r4 = r2 * r2;
  const Lanes2 r8 = r4 * r4;
  const Lanes2 e01 = 1.0 + r;
  const Lanes2 e23 = 0.5 + r * (1.0 / 6.0);
  const Lanes2 e45 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const Lanes2 e67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const Lanes2 e89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const Lanes2 e1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
  const Lanes2 e1213 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const Lanes2 low = (e01 + r2 * e23) + r4 * (e45 + r2 * e67);
  const Lanes2 high = (e89 + r2 * e1011) + r4 * e1213;
  const Lanes2 p = low + r8 * high;
  const Lanes2 shifter_lanes = lanes_of(shifter, shifter);
  const Bits2 bits = (bits_of(shifted) - bits_of(shifter_lanes) + 1023) << 52;
  return p * lanes_from_bits(bits);
}

inline Lanes2 lanes_tanh(Lanes2 x) noexcept {
  const Lanes2 ax = lanes_fabs(x);
  const Bits2 small = as_mask(ax < 0.0625);
  Lanes2 t_small = x;
  Lanes2 t_large = x;
  if (any(small)) {
    const Lanes2 x2 = x * x;
    const Lanes2 x4 = x2 * x2;
    const Lanes2 p = (-1.0 / 3.0 + x2 * (2.0 / 15.0)) +
                     x4 * ((-17.0 / 315.0 + x2 * (62.0 / 2835.0)) +
                           x4 * (-1382.0 / 155925.0 + x2 * (21844.0 / 6081075.0)));
    t_small = x + x * x2 * p;
  }
  if (any(~small)) {
    const Lanes2 t = 1.0 - 2.0 / (lanes_exp_nonnegative(2.0 * ax) + 1.0);
    t_large = lanes_copysign(t, x);
  }
  return choose(small, t_small, t_large);
}

struct LanesRamp {
  Lanes2 value;
  Lanes2 slope;
};

// soft_ramp with h given with its products 2h and 4h.
inline LanesRamp lanes_soft_ramp(Lanes2 excess, Lanes2 h, Lanes2 two_h, Lanes2 four_h) noexcept {
  const Bits2 below = as_mask(excess <= -h);
  const Bits2 above = as_mask(excess >= h);
  const Lanes2 zero = {0.0, 0.0};
  const Lanes2 one = {1.0, 1.0};
  LanesRamp r{choose(above, excess, zero), choose(above, one, zero)};
  const Bits2 middle = ~(below | above);
  if (any(middle)) {
    const Lanes2 e = excess + h;
    r.value = choose(middle, e * e / four_h, r.value);
    r.slope = choose(middle, e / two_h, r.slope);
  }
  return r;
}

// Indices into PairLanes::device.
enum PairDevice {
  pd_inv_two_vs, pd_clamp_high, pd_clamp_low, pd_imax, pd_asymmetry, pd_gm,
  pd_clamp_conductance, pd_vlo, pd_vhi, pd_knee, pd_two_knee, pd_four_knee, pd_middle,
  pd_inv_rout, pd_inv_nvt, pd_is, pd_is_over_nvt, pd_nvt, pd_two_nvt,
  pd_vto, pd_beta, pd_lambda, pd_two_beta, pd_count
};
static_assert(pd_count <= pair_device_lanes);

std::atomic<uint64_t> next_matrix_stamp{1};

void fill_pair_lanes(PairLanes& p, const Circuit& a, const Circuit& b) noexcept {
  const DkMatrices* m[2] = {&a.step_matrices, &b.step_matrices};
  const DeviceConstants* d[2] = {&a.devices, &b.devices};
  for (int lane = 0; lane < 2; ++lane) {
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 4; ++c) p.f[r][c][lane] = m[lane]->f[r][c];
    }
    const DeviceConstants& c = *d[lane];
    auto set = [&](PairDevice i, double value) { p.device[i][lane] = value; };
    // Each value formed exactly as the scalar device functions form it.
    set(pd_inv_two_vs, c.inv_two_vs);
    set(pd_clamp_high, c.clamp_margin + c.vhi);
    set(pd_clamp_low, c.vlo - c.clamp_margin);
    set(pd_imax, c.imax);
    set(pd_asymmetry, c.asymmetry);
    set(pd_gm, c.gm);
    set(pd_clamp_conductance, c.clamp_conductance);
    set(pd_vlo, c.vlo);
    set(pd_vhi, c.vhi);
    set(pd_knee, c.knee);
    set(pd_two_knee, 2.0 * c.knee);
    set(pd_four_knee, 4.0 * c.knee);
    set(pd_middle, (c.vlo + c.vhi) * 0.5);
    set(pd_inv_rout, c.inv_rout);
    set(pd_inv_nvt, c.inv_nvt);
    set(pd_is, c.is);
    set(pd_is_over_nvt, c.is_over_nvt);
    set(pd_nvt, c.nvt);
    set(pd_two_nvt, 2.0 * c.nvt);
    set(pd_vto, c.vto);
    set(pd_beta, c.beta);
    set(pd_lambda, c.lambda);
    set(pd_two_beta, 2.0 * c.beta);
  }
  p.stamp_a = a.matrix_stamp;
  p.stamp_b = b.matrix_stamp;
}

inline const PairLanes& pair_lanes_for(Circuit& a, const Circuit& b) noexcept {
  PairLanes& p = a.pair_lanes;
  if (p.stamp_a != a.matrix_stamp || p.stamp_b != b.matrix_stamp) fill_pair_lanes(p, a, b);
  return p;
}

inline Lanes2 lane_pair(const double (&pair)[2]) noexcept { return lanes_at<Lanes2>(pair); }

// What the pair step hands back per channel: the group's and the JFET's
// final voltages and currents, and their iteration counts.
struct PairOutcome {
  double v[5];
  double current[4];
  int group_iterations;
  int jfet_iterations;
};

// The op-amp and diode group's part of one iteration that needs only the
// port voltages: the devices, the Jacobian with its cofactors and inverse
// determinant, and the residuals' current terms (F times the currents,
// summed in the residual's order).
struct GroupEval {
  Lanes2 iy, io, ij, gd, gy, go, gj;
  Lanes2 s0, s1, s2;
  Lanes2 j00, j01, j02, j10, j11, j12, j20, j21, j22;
  Lanes2 c0, c1, c2, inv;
  Bits2 singular;
};

inline GroupEval group_evaluate(const PairLanes& k, const Lanes2 (&v)[3]) noexcept {
  auto dev = [&k](PairDevice i) { return lane_pair(k.device[i]); };
  auto fm = [&k](int r, int c) { return lane_pair(k.f[r][c]); };
  const Lanes2 h = {0.02, 0.02}, two_h = {2.0 * 0.02, 2.0 * 0.02}, four_h = {4.0 * 0.02, 4.0 * 0.02};
  GroupEval e;
  // Op-amp input stage.
  const Lanes2 x = v[0] * dev(pd_inv_two_vs);
  Lanes2 t = lanes_tanh(x);
  t = choose(as_mask(x < -20.0), lanes_of(-1.0, -1.0), t);
  t = choose(as_mask(x > 20.0), lanes_of(1.0, 1.0), t);
  const LanesRamp upper = lanes_soft_ramp(v[1] - dev(pd_clamp_high), h, two_h, four_h);
  const LanesRamp lower = lanes_soft_ramp(dev(pd_clamp_low) - v[1], h, two_h, four_h);
  const Lanes2 asymmetry = dev(pd_asymmetry), clamp_conductance = dev(pd_clamp_conductance);
  e.iy = dev(pd_imax) * t * (1.0 + asymmetry * t) - (upper.value - lower.value) * clamp_conductance;
  e.gd = (1.0 - t * t) * dev(pd_gm) * (1.0 + 2.0 * asymmetry * t);
  e.gy = -(upper.slope + lower.slope) * clamp_conductance;
  // Op-amp output stage.
  const LanesRamp out_lower =
      lanes_soft_ramp(v[1] - dev(pd_vlo), dev(pd_knee), dev(pd_two_knee), dev(pd_four_knee));
  const LanesRamp out_upper =
      lanes_soft_ramp(v[1] - dev(pd_vhi), dev(pd_knee), dev(pd_two_knee), dev(pd_four_knee));
  const Lanes2 vout = dev(pd_vlo) + out_lower.value - out_upper.value + 1e-4 * (v[1] - dev(pd_middle));
  e.io = vout * dev(pd_inv_rout);
  e.go = (out_lower.slope - out_upper.slope + 1e-4) * dev(pd_inv_rout);
  // Clipping diodes.
  const Lanes2 u = lanes_fabs(v[2]) * dev(pd_inv_nvt);
  const Bits2 linear = as_mask(!(u < 80.0));
  Lanes2 ex = lanes_exp_nonnegative(u);
  Lanes2 fd = ex;
  if (any(linear)) {
    const Lanes2 limit = {diode_exp_limit, diode_exp_limit};
    ex = choose(linear, limit, ex);
    fd = choose(linear, (u + 1.0 - 80.0) * limit, fd);
  }
  const Lanes2 sign = choose(as_mask(v[2] < 0.0), lanes_of(-1.0, -1.0), lanes_of(1.0, 1.0));
  const Lanes2 inv_e = 1.0 / ex;
  e.ij = sign * dev(pd_is) * (fd - inv_e);
  e.gj = (ex + inv_e) * dev(pd_is_over_nvt);

  e.s0 = fm(0, 0) * e.iy + fm(0, 1) * e.io + fm(0, 2) * e.ij;
  e.s1 = fm(1, 0) * e.iy + fm(1, 1) * e.io + fm(1, 2) * e.ij;
  e.s2 = fm(2, 0) * e.iy + fm(2, 1) * e.io + fm(2, 2) * e.ij;
  e.j00 = 1.0 - fm(0, 0) * e.gd;
  e.j01 = -(fm(0, 0) * e.gy + fm(0, 1) * e.go);
  e.j02 = -fm(0, 2) * e.gj;
  e.j10 = -fm(1, 0) * e.gd;
  e.j11 = 1.0 - (fm(1, 0) * e.gy + fm(1, 1) * e.go);
  e.j12 = -fm(1, 2) * e.gj;
  e.j20 = -fm(2, 0) * e.gd;
  e.j21 = -(fm(2, 0) * e.gy + fm(2, 1) * e.go);
  e.j22 = 1.0 - fm(2, 2) * e.gj;
  e.c0 = e.j11 * e.j22 - e.j12 * e.j21;
  e.c1 = e.j10 * e.j22 - e.j12 * e.j20;
  e.c2 = e.j10 * e.j21 - e.j11 * e.j20;
  const Lanes2 det = e.j00 * e.c0 - e.j01 * e.c1 + e.j02 * e.c2;
  e.singular = as_mask(det == 0.0);
  e.inv = 1.0 / det;
  return e;
}

// The op-amp and diode group of both channels in the two lanes of one
// register, until both are done: every lane takes exactly the operations,
// in the same order, of GroupSolver (start, iteration, conclude) and the
// device functions it calls, each branch of those turned into a per-lane
// choice (a region's formula is evaluated only when some lane is in it). A
// lane that is done is carried along unchanged.
void solve_group_pair(const PairLanes& k, const CircuitState* const (&s)[2],
                      const double* const (&p)[2], PairOutcome (&out)[2]) noexcept {
  const Lanes2 i3 = {s[0]->i[3], s[1]->i[3]};
  Lanes2 v[3], current[3], q[3];
  for (int r = 0; r < 3; ++r) {
    q[r] = Lanes2{p[0][r], p[1][r]} + lane_pair(k.f[r][3]) * i3;  // the JFET's pull lags one step
    v[r] = 2.0 * Lanes2{s[0]->v_last[r], s[1]->v_last[r]} -
           Lanes2{s[0]->v_prev[r], s[1]->v_prev[r]};
    current[r] = Lanes2{0.0, 0.0};
  }
  int count[2] = {0, 0};
  int total[2] = {0, 0};
  bool second[2] = {false, false};
  Lanes2 tolerance = {3e-5, 3e-5};
  Bits2 done = {0, 0};
  const Lanes2 two_nvt = lane_pair(k.device[pd_two_nvt]);

  // One lane's outcome (1 converged, -1 failed), as GroupSolver::conclude
  // takes it. A lane that is done hands its results over here; its
  // voltages stay frozen afterwards, its currents are no longer looked at.
  auto conclude = [&](int lane, int outcome) {
    total[lane] += count[lane];
    if (outcome < 0 && !second[lane]) {
      second[lane] = true;
      count[lane] = 0;
      tolerance[lane] = 1e-7;
      for (int r = 0; r < 3; ++r) v[r][lane] = s[lane]->v_last[r];
      return;
    }
    done[lane] = ~0ull;
    for (int r = 0; r < 3; ++r) {
      out[lane].v[r] = v[r][lane];
      out[lane].current[r] = current[r][lane];
    }
    out[lane].group_iterations = total[lane];
  };

  for (;;) {
    // A lane out of iterations fails without evaluating.
    for (int lane = 0; lane < 2; ++lane) {
      if (done[lane] == 0 && count[lane] >= (second[lane] ? 200 : 60)) conclude(lane, -1);
    }
    if ((done[0] & done[1]) != 0) break;

    const GroupEval e = group_evaluate(k, v);
    current[0] = e.iy;
    current[1] = e.io;
    current[2] = e.ij;
    const Lanes2 r0 = e.s0 + q[0] - v[0];
    const Lanes2 r1 = e.s1 + q[1] - v[1];
    const Lanes2 r2 = e.s2 + q[2] - v[2];
    const Bits2 singular = e.singular & ~done;
    const Lanes2 d0 =
        (r0 * e.c0 - e.j01 * (r1 * e.j22 - e.j12 * r2) + e.j02 * (r1 * e.j21 - e.j11 * r2)) * e.inv;
    const Lanes2 d1 =
        (e.j00 * (r1 * e.j22 - e.j12 * r2) - r0 * e.c1 + e.j02 * (e.j10 * r2 - r1 * e.j20)) * e.inv;
    Lanes2 d2 =
        (e.j00 * (e.j11 * r2 - r1 * e.j21) - e.j01 * (e.j10 * r2 - r1 * e.j20) + r0 * e.c2) * e.inv;

    // GroupSolver::finish: the diode step limit (rare: lane by lane, as the
    // scalar code), the clamps, the update and the convergence test.
    const Bits2 compress =
        as_mask(lanes_fabs(d2) > two_nvt) & as_mask(lanes_fabs(v[2] + d2) > 0.3) & ~done;
    if (any(compress)) {
      for (int lane = 0; lane < 2; ++lane) {
        if (compress[lane] != 0) {
          d2[lane] = limit_diode_step(d2[lane], v[2][lane], k.device[pd_nvt][lane]);
        }
      }
    }
    const Lanes2 s0 = lanes_clamp(d0, -1.0, 1.0);
    const Lanes2 s1 = lanes_clamp(d1, -2.0, 2.0);
    const Bits2 frozen = singular | done;
    v[0] = choose(frozen, v[0], v[0] + s0);
    v[1] = choose(frozen, v[1], v[1] + s1);
    v[2] = choose(frozen, v[2], v[2] + d2);
    const Bits2 nan = (lanes_isnan(s0) | lanes_isnan(s1) | lanes_isnan(d2)) & ~frozen;
    const Lanes2 largest = lanes_max(lanes_max(lanes_fabs(s0), lanes_fabs(s1)), lanes_fabs(d2));
    const Bits2 converged = as_mask(largest < tolerance) & ~nan & ~frozen;
    const Bits2 ended = singular | nan | converged;
    if (!any(ended)) {
      count[0] += done[0] == 0 ? 1 : 0;
      count[1] += done[1] == 0 ? 1 : 0;
      continue;
    }
    current[0] = choose(converged, current[0] + (e.gd * s0 + e.gy * s1), current[0]);
    current[1] = choose(converged, current[1] + e.go * s1, current[1]);
    current[2] = choose(converged, current[2] + e.gj * d2, current[2]);
    for (int lane = 0; lane < 2; ++lane) {
      if (done[lane] != 0) continue;
      int outcome = -1;
      if (singular[lane] == 0) {
        ++count[lane];
        outcome = nan[lane] != 0 ? -1 : converged[lane] != 0 ? 1 : 0;
      }
      if (outcome != 0) conclude(lane, outcome);
    }
    if ((done[0] & done[1]) != 0) break;
  }
}

// The JFET's part of one iteration that needs only the port voltages:
// buffer_jfet, the Jacobian and its inverse determinant, and the products
// of the residuals that do not involve the prediction.
struct JfetEval {
  Lanes2 id, gs, gd;
  Lanes2 j00, j01, j10, j11, inv;
  Lanes2 f3_id, f4_id;
  Bits2 singular;
};

inline JfetEval jfet_evaluate(const PairLanes& k, Lanes2 v0, Lanes2 v1) noexcept {
  const Lanes2 vto = lane_pair(k.device[pd_vto]), beta = lane_pair(k.device[pd_beta]);
  const Lanes2 lambda = lane_pair(k.device[pd_lambda]), two_beta = lane_pair(k.device[pd_two_beta]);
  const Lanes2 f3 = lane_pair(k.f[3][3]), f4 = lane_pair(k.f[4][3]);
  const Lanes2 zero = {0.0, 0.0};
  // buffer_jfet: off, saturated or triode.
  const Lanes2 vov = v0 - vto;
  const Bits2 off = as_mask(vov <= 0.0) | as_mask(v1 < 0.0);
  const Lanes2 m = 1.0 + lambda * v1;
  const Bits2 saturated = as_mask(vov <= v1);
  const Lanes2 sat_square = beta * vov * vov;
  const Lanes2 tri_product = beta * v1 * (2.0 * vov - v1);
  JfetEval e;
  e.id = choose(saturated, sat_square * m, tri_product * m);
  e.gs = choose(saturated, two_beta * vov * m, two_beta * v1 * m);
  e.gd = choose(saturated, sat_square * lambda,
                (2.0 * vov - 2.0 * v1) * beta * m + tri_product * lambda);
  e.id = choose(off, zero, e.id);
  e.gs = choose(off, zero, e.gs);
  e.gd = choose(off, zero, e.gd);
  e.j00 = 1.0 - f3 * e.gs;
  e.j01 = -f3 * e.gd;
  e.j10 = -f4 * e.gs;
  e.j11 = 1.0 - f4 * e.gd;
  const Lanes2 det = e.j00 * e.j11 - e.j01 * e.j10;
  e.singular = as_mask(det == 0.0);
  e.inv = 1.0 / det;
  e.f3_id = f3 * e.id;
  e.f4_id = f4 * e.id;
  return e;
}

// The JFET buffer of both channels in lanes, as solve_group_pair does for
// the group: JfetSolver (start, iterate) and buffer_jfet lane by lane, the
// device's regions as per-lane choices.
void solve_jfet_pair(const PairLanes& k, const CircuitState* const (&s)[2],
                     const double* const (&p)[2], PairOutcome (&out)[2]) noexcept {
  constexpr int limit = 60;
  const Lanes2 tolerance = {1e-4, 1e-4};
  const Lanes2 g0 = {out[0].current[0], out[1].current[0]};
  const Lanes2 g1 = {out[0].current[1], out[1].current[1]};
  const Lanes2 g2 = {out[0].current[2], out[1].current[2]};
  // The buffer sees this step's op-amp and diode currents.
  const Lanes2 q0 = Lanes2{p[0][3], p[1][3]} + lane_pair(k.f[3][0]) * g0 +
                    lane_pair(k.f[3][1]) * g1 + lane_pair(k.f[3][2]) * g2;
  const Lanes2 q1 = Lanes2{p[0][4], p[1][4]} + lane_pair(k.f[4][0]) * g0 +
                    lane_pair(k.f[4][1]) * g1 + lane_pair(k.f[4][2]) * g2;
  Lanes2 v0 = {s[0]->v_last[3], s[1]->v_last[3]};
  Lanes2 v1 = {s[0]->v_last[4], s[1]->v_last[4]};
  Lanes2 current = {0.0, 0.0};
  int count[2] = {0, 0};
  Bits2 done = {0, 0};
  for (;;) {
    for (int lane = 0; lane < 2; ++lane) {
      if (count[lane] >= limit) done[lane] = ~0ull;
    }
    if ((done[0] & done[1]) != 0) break;

    const JfetEval e = jfet_evaluate(k, v0, v1);
    const Lanes2 r0 = e.f3_id + q0 - v0;
    const Lanes2 r1 = e.f4_id + q1 - v1;
    const Bits2 singular = e.singular & ~done;
    const Lanes2 d0 = lanes_clamp((r0 * e.j11 - e.j01 * r1) * e.inv, -1.0, 1.0);
    const Lanes2 d1 = lanes_clamp((e.j00 * r1 - r0 * e.j10) * e.inv, -1.0, 1.0);
    const Bits2 frozen = singular | done;
    v0 = choose(frozen, v0, v0 + d0);
    v1 = choose(frozen, v1, v1 + d1);
    const Bits2 nan = (lanes_isnan(d0) | lanes_isnan(d1)) & ~frozen;
    const Lanes2 largest = lanes_max(lanes_fabs(d0), lanes_fabs(d1));
    const Bits2 converged = as_mask(largest < tolerance) & ~nan & ~frozen;
    current = choose(done, current, choose(converged, e.id + (e.gs * d0 + e.gd * d1), e.id));
    for (int lane = 0; lane < 2; ++lane) {
      if (frozen[lane] == 0) ++count[lane];
    }
    done |= singular | nan | converged;
    if ((done[0] & done[1]) != 0) break;
  }
  for (int lane = 0; lane < 2; ++lane) {
    out[lane].v[3] = v0[lane];
    out[lane].v[4] = v1[lane];
    out[lane].current[3] = current[lane];
    out[lane].jfet_iterations = count[lane];
  }
}

// All five ports at DC (or any fixed sources): Newton with Gaussian
// elimination. `ev` ends as the devices at the final v.
bool solve_dc(const DkMatrices& m, const DeviceConstants& dev, const double (&u)[2],
              double (&v)[5], DeviceEvaluation& ev) noexcept {
  constexpr int limit = 300;
  constexpr double tolerance = 1e-11;
  double p[pedal_ports];
  for (int k = 0; k < pedal_ports; ++k) p[k] = m.e[k][0] * u[0] + m.e[k][1] * u[1];
  int count = 0;
  for (;;) {
    ev = evaluate_devices(dev, v);
    // Device derivative matrix, currents by ports.
    double g[pedal_currents][pedal_ports] = {};
    g[0][0] = ev.diy_dvd;
    g[0][1] = ev.diy_dvy;
    g[1][1] = ev.dio_dvy;
    g[2][2] = ev.dij_dvj;
    g[3][3] = ev.did_dvgs;
    g[3][4] = ev.did_dvds;

    double j[pedal_ports][pedal_ports + 1];
    for (int k = 0; k < pedal_ports; ++k) {
      double r = p[k] - v[k];
      for (int c = 0; c < pedal_currents; ++c) r += m.f[k][c] * ev.current[c];
      for (int c = 0; c < pedal_ports; ++c) {
        double fg = 0.0;
        for (int s = 0; s < pedal_currents; ++s) fg += m.f[k][s] * g[s][c];
        j[k][c] = (k == c ? 1.0 : 0.0) - fg;
      }
      j[k][pedal_ports] = r;
    }
    for (int col = 0; col < pedal_ports; ++col) {
      int pivot = col;
      for (int r = col + 1; r < pedal_ports; ++r) {
        if (std::fabs(j[r][col]) > std::fabs(j[pivot][col])) pivot = r;
      }
      if (j[pivot][col] == 0.0) return false;
      if (pivot != col) {
        for (int c = 0; c <= pedal_ports; ++c) std::swap(j[col][c], j[pivot][c]);
      }
      for (int r = col + 1; r < pedal_ports; ++r) {
        const double factor = j[r][col] / j[col][col];
        if (factor == 0.0) continue;
        for (int c = col; c <= pedal_ports; ++c) j[r][c] -= factor * j[col][c];
      }
    }
    double d[pedal_ports];
    for (int r = pedal_ports - 1; r >= 0; --r) {
      double s = j[r][pedal_ports];
      for (int c = r + 1; c < pedal_ports; ++c) s -= j[r][c] * d[c];
      d[r] = s / j[r][r];
    }
    d[2] = limit_diode_step(d[2], v[2], dev.nvt);
    d[0] = std::clamp(d[0], -1.0, 1.0);
    d[1] = std::clamp(d[1], -2.0, 2.0);
    d[3] = std::clamp(d[3], -1.0, 1.0);
    d[4] = std::clamp(d[4], -1.0, 1.0);
    double largest = 0.0;
    bool nan = false;
    for (int k = 0; k < pedal_ports; ++k) {
      v[k] += d[k];
      nan = nan || std::isnan(d[k]);
      largest = std::max(largest, std::fabs(d[k]));
    }
    if (nan) return false;
    ++count;
    if (largest < tolerance) {
      ev = evaluate_devices(dev, v);
      return true;
    }
    if (count >= limit) {
      ev = evaluate_devices(dev, v);
      return false;
    }
  }
}

// The linear parts of one step: the prediction of the ports (lane 5: the
// wiper's linear part), which the Newton solves wait for, and the next
// state's part that does not depend on the currents, which they do not.
struct StepWork {
  alignas(16) double p[step_port_stride];
  alignas(16) double next[dk_max_states];
};

// V = double selects the scalar loops sized at run time (Fixed = 0);
// otherwise the state count Fixed is known at compile time and the
// accumulators stay in registers through the whole pass over x.
template <int Fixed, typename V>
inline void linear_predict(const StepColumns& col, const double* x, int states, double u0,
                           double u1, double* p_out) noexcept {
  if constexpr (Fixed == 0) {
    const int n = states;
    for (int k = 0; k < step_port_lanes; ++k) p_out[k] = col.e[0][k] * u0 + col.e[1][k] * u1;
    for (int l = 0; l < n; ++l) {
      const double xl = x[l];
      for (int k = 0; k < step_port_lanes; ++k) p_out[k] += col.d[l][k] * xl;
    }
  } else {
    constexpr int width = sizeof(V) / sizeof(double);
    static_assert(Fixed % width == 0 && Fixed <= dk_max_states);
    constexpr int port_groups = (step_port_lanes + width - 1) / width;
    static_assert(port_groups * width <= step_port_stride);
    V p[port_groups];
#pragma GCC unroll 8
    for (int k = 0; k < port_groups; ++k) {
      p[k] = lanes_at<V>(&col.e[0][k * width]) * u0 + lanes_at<V>(&col.e[1][k * width]) * u1;
    }
#pragma GCC unroll 24
    for (int l = 0; l < Fixed; ++l) {
      const double xl = x[l];
#pragma GCC unroll 8
      for (int k = 0; k < port_groups; ++k) p[k] += lanes_at<V>(&col.d[l][k * width]) * xl;
    }
#pragma GCC unroll 8
    for (int k = 0; k < port_groups; ++k) lanes_at<V>(&p_out[k * width]) = p[k];
  }
}

// next = A x + B u, each sum in the order of the general loops.
template <int Fixed, typename V>
inline void linear_advance(const StepColumns& col, const double* x, int states, double u0,
                           double u1, double* next_out) noexcept {
  if constexpr (Fixed == 0) {
    const int n = states;
    for (int k = 0; k < n; ++k) next_out[k] = col.b[0][k] * u0 + col.b[1][k] * u1;
    for (int l = 0; l < n; ++l) {
      const double xl = x[l];
      for (int k = 0; k < n; ++k) next_out[k] += col.a[l][k] * xl;
    }
  } else {
    constexpr int width = sizeof(V) / sizeof(double);
    constexpr int state_groups = Fixed / width;
    V next[state_groups];
#pragma GCC unroll 24
    for (int k = 0; k < state_groups; ++k) {
      next[k] = lanes_at<V>(&col.b[0][k * width]) * u0 + lanes_at<V>(&col.b[1][k * width]) * u1;
    }
#pragma GCC unroll 24
    for (int l = 0; l < Fixed; ++l) {
      const double xl = x[l];
#pragma GCC unroll 24
      for (int k = 0; k < state_groups; ++k) next[k] += lanes_at<V>(&col.a[l][k * width]) * xl;
    }
#pragma GCC unroll 24
    for (int k = 0; k < state_groups; ++k) lanes_at<V>(&next_out[k * width]) = next[k];
  }
}

// x = next + Ci i, the currents in order.
template <int Fixed, typename V>
inline void linear_end(const StepColumns& col, const double* next, int states,
                       const double (&current)[pedal_currents], double* x) noexcept {
  if constexpr (Fixed == 0) {
    const int n = states;
    for (int k = 0; k < n; ++k) x[k] = next[k];
    for (int j = 0; j < pedal_currents; ++j) {
      const double ij = current[j];
      for (int k = 0; k < n; ++k) x[k] += col.ci[j][k] * ij;
    }
  } else {
    constexpr int width = sizeof(V) / sizeof(double);
    constexpr int state_groups = Fixed / width;
#pragma GCC unroll 24
    for (int k = 0; k < state_groups; ++k) {
      V s = lanes_at<V>(next + k * width);
#pragma GCC unroll 8
      for (int j = 0; j < pedal_currents; ++j) s += lanes_at<V>(&col.ci[j][k * width]) * current[j];
      lanes_at<V>(x + k * width) = s;
    }
  }
}

template <int Fixed, typename V>
inline void step_begin(Circuit& c, double input_voltage, StepWork& w) noexcept {
  c.glide_controls();
  CircuitState& s = c.state;
  s.u[0] = input_voltage;
  s.u[1] = c.components.battery_voltage;
  linear_predict<Fixed, V>(c.columns, s.x, c.step_matrices.states, s.u[0], s.u[1], w.p);
}

// Placed after the op-amp group's solve, so that it runs while the JFET's
// iterations wait on their own results.
template <int Fixed, typename V>
inline void step_advance(Circuit& c, StepWork& w) noexcept {
  const CircuitState& s = c.state;
  linear_advance<Fixed, V>(c.columns, s.x, c.step_matrices.states, s.u[0], s.u[1], w.next);
}

template <int Fixed, typename V>
inline double step_end(Circuit& c, StepWork& w, const PairOutcome& o) noexcept {
  const DkMatrices& m = c.step_matrices;
  CircuitState& s = c.state;
  c.counters.group_iterations += static_cast<uint64_t>(o.group_iterations);
  c.counters.jfet_iterations += static_cast<uint64_t>(o.jfet_iterations);

  const double(&current)[pedal_currents] = o.current;
  const double y = w.p[step_output_lane] + m.f_out[0][0] * current[0] +
                   m.f_out[0][1] * current[1] + m.f_out[0][2] * current[2] +
                   m.f_out[0][3] * current[3];
  linear_end<Fixed, V>(c.columns, w.next, m.states, current, s.x);
  for (int k = 0; k < 3; ++k) {
    s.v_prev[k] = s.v_last[k];
    s.v_last[k] = o.v[k];
  }
  s.v_last[3] = o.v[3];
  s.v_last[4] = o.v[4];
  for (int k = 0; k < pedal_currents; ++k) s.i[k] = current[k];
  ++c.counters.steps;

  if (!std::isfinite(y)) {
    // Freeze the glide where it stands and restart from the operating point.
    for (int k = 0; k < 3; ++k) c.target[k] = c.smoothed[k];
    ++c.counters.recoveries;
    c.solve_dc_operating_point();
    return 0.0;
  }
  return y;
}

inline PairOutcome outcome_of(const GroupSolver& group, const JfetSolver& jfet) noexcept {
  return {{group.v[0], group.v[1], group.v[2], jfet.v[0], jfet.v[1]},
          {group.current[0], group.current[1], group.current[2], jfet.current},
          group.total,
          jfet.count};
}

template <int Fixed, typename V>
inline double step_impl(Circuit& c, double input_voltage) noexcept {
  StepWork w;
  step_begin<Fixed, V>(c, input_voltage, w);
  GroupSolver group;
  group.start(c.state, c.step_matrices, w.p);
  while (!group.done) group.iterate(c.devices, c.step_matrices, c.state);
  step_advance<Fixed, V>(c, w);
  JfetSolver jfet;
  jfet.start(c.state, c.step_matrices, w.p, group.current);
  while (!jfet.done) jfet.iterate(c.devices, c.step_matrices);
  return step_end<Fixed, V>(c, w, outcome_of(group, jfet));
}

// Two independent circuits in lockstep: the Newton iterations of one overlap
// the other's in the processor, and each follows exactly its own arithmetic.
// With GroupLanes (JfetLanes) both channels' op-amp group (JFET) iterations
// share the lanes of one register; otherwise they alternate in scalar code.
template <int Fixed, typename V, bool GroupLanes, bool JfetLanes>
inline void step_pair_impl(Circuit& a, Circuit& b, double& va, double& vb) noexcept {
  static_assert(GroupLanes || !JfetLanes);
  StepWork wa;
  StepWork wb;
  step_begin<Fixed, V>(a, va, wa);
  step_begin<Fixed, V>(b, vb, wb);
  PairOutcome out[2] = {};
  const CircuitState* const states[2] = {&a.state, &b.state};
  const double* const predictions[2] = {wa.p, wb.p};
  // After the glides: a rebuild there renews the stamps.
  const PairLanes* constants = nullptr;
  if constexpr (GroupLanes) {
    constants = &pair_lanes_for(a, b);
    solve_group_pair(*constants, states, predictions, out);
  } else {
    GroupSolver ga;
    GroupSolver gb;
    ga.start(a.state, a.step_matrices, wa.p);
    gb.start(b.state, b.step_matrices, wb.p);
    while (!ga.done && !gb.done) {
      ga.iterate(a.devices, a.step_matrices, a.state);
      gb.iterate(b.devices, b.step_matrices, b.state);
    }
    while (!ga.done) ga.iterate(a.devices, a.step_matrices, a.state);
    while (!gb.done) gb.iterate(b.devices, b.step_matrices, b.state);
    out[0] = outcome_of(ga, JfetSolver{});
    out[1] = outcome_of(gb, JfetSolver{});
  }
  step_advance<Fixed, V>(a, wa);
  step_advance<Fixed, V>(b, wb);
  if constexpr (JfetLanes) {
    solve_jfet_pair(*constants, states, predictions, out);
  } else {
    JfetSolver ja;
    JfetSolver jb;
    ja.start(a.state, a.step_matrices, wa.p, {out[0].current[0], out[0].current[1], out[0].current[2]});
    jb.start(b.state, b.step_matrices, wb.p, {out[1].current[0], out[1].current[1], out[1].current[2]});
    while (!ja.done && !jb.done) {
      ja.iterate(a.devices, a.step_matrices);
      jb.iterate(b.devices, b.step_matrices);
    }
    while (!ja.done) ja.iterate(a.devices, a.step_matrices);
    while (!jb.done) jb.iterate(b.devices, b.step_matrices);
    for (int lane = 0; lane < 2; ++lane) {
      const JfetSolver& j = lane == 0 ? ja : jb;
      out[lane].v[3] = j.v[0];
      out[lane].v[4] = j.v[1];
      out[lane].current[3] = j.current;
      out[lane].jfet_iterations = j.count;
    }
  }
  va = step_end<Fixed, V>(a, wa, out[0]);
  vb = step_end<Fixed, V>(b, wb, out[1]);
}

constexpr int pedal_states = 12;
#ifndef RAT_GROUP_LANES
#define RAT_GROUP_LANES true
#endif
// The JFET in lanes pays only in the AVX2 build: the baseline one has no
// blend instruction, and its three-instruction choices cost more than the
// paired arithmetic saves.
#ifndef RAT_JFET_LANES
#define RAT_JFET_LANES true
#endif

// The entry points, each compiled as one flat function so that the whole
// step, Newton loops included, is scheduled together.
#define RAT_FLAT __attribute__((flatten))

RAT_FLAT double step_general_entry(Circuit& c, double v) noexcept {
  return step_impl<0, double>(c, v);
}
RAT_FLAT double step_unrolled_entry(Circuit& c, double v) noexcept {
  return step_impl<pedal_states, Lanes2>(c, v);
}
RAT_FLAT void step_pair_unrolled_entry(Circuit& a, Circuit& b, double* va, double* vb,
                                       int count) noexcept {
  for (int k = 0; k < count; ++k) {
    step_pair_impl<pedal_states, Lanes2, RAT_GROUP_LANES, false>(a, b, va[k], vb[k]);
  }
}

// The same step built for processors with AVX2, chosen at run time. AVX2
// alone (no FMA) only widens the registers and gives three-operand
// instructions; every operation rounds as in the baseline build. Windows
// builds keep to 16-byte vectors: that compiler does not realign the stack
// for spilled 32-byte registers.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define RAT_WIDE_STEP 1
#ifdef _WIN32
typedef Lanes2 WideLanes;
#else
typedef Lanes4 WideLanes;
#endif
#define RAT_WIDE __attribute__((target("avx2"), flatten))

RAT_WIDE double step_wide_entry(Circuit& c, double v) noexcept {
  return step_impl<pedal_states, WideLanes>(c, v);
}
RAT_WIDE void step_pair_wide_entry(Circuit& a, Circuit& b, double* va, double* vb,
                                   int count) noexcept {
  for (int k = 0; k < count; ++k) {
    step_pair_impl<pedal_states, WideLanes, RAT_GROUP_LANES, RAT_JFET_LANES && RAT_GROUP_LANES>(
        a, b, va[k], vb[k]);
  }
}

bool detect_wide_step() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool wide_step_available = detect_wide_step();
#else
#define RAT_WIDE_STEP 0
const bool wide_step_available = false;
#endif

}  // namespace

void Circuit::build_netlist() {
  pots = build_pedal_netlist(netlist, components, model, opamp_variant);
  devices = derive_device_constants(components, model, opamp_variant);
  set_pot_resistances();
  dk_check_limits(netlist);
  rebuild_step_matrices();
  rebuild_dc_matrices();
  glide_counter = 0;
  pending = false;
}

void Circuit::set_pot_resistances() noexcept {
  apply_pot_resistances(netlist, pots,
                        pot_resistances(components, model, smoothed[control_distortion],
                                        smoothed[control_filter], smoothed[control_volume]));
}

void Circuit::rebuild_step_matrices() noexcept {
  ++counters.step_rebuilds;
  matrix_stamp = next_matrix_stamp.fetch_add(1, std::memory_order_relaxed);
  if (!dk_rebuild(netlist, 1.0 / circuit_rate, step_matrices, scratch)) return;
  const DkMatrices& m = step_matrices;
  StepColumns& col = columns;
  col = StepColumns{};
  const int n = m.states;
  for (int k = 0; k < n; ++k) {
    for (int l = 0; l < n; ++l) col.a[l][k] = m.a[k][l];
    for (int j = 0; j < m.sources; ++j) col.b[j][k] = m.b[k][j];
    for (int j = 0; j < m.current_ports; ++j) col.ci[j][k] = m.ci[k][j];
  }
  const int ports = std::min<int>(m.voltage_ports, step_output_lane);
  for (int l = 0; l < n; ++l) {
    for (int p = 0; p < ports; ++p) col.d[l][p] = m.d[p][l];
    col.d[l][step_output_lane] = m.outputs > 0 ? m.d_out[0][l] : 0.0;
  }
  for (int j = 0; j < m.sources; ++j) {
    for (int p = 0; p < ports; ++p) col.e[j][p] = m.e[p][j];
    col.e[j][step_output_lane] = m.outputs > 0 ? m.e_out[0][j] : 0.0;
  }
}

void Circuit::rebuild_dc_matrices() noexcept {
  ++counters.dc_rebuilds;
  dk_rebuild(netlist, 0.0, dc_matrices, scratch);
}

bool Circuit::solve_dc_operating_point() noexcept {
  ++counters.dc_solves;
  const double battery = components.battery_voltage;
  const double guess[pedal_ports] = {0.0, battery / 2.0, 0.0, -2.0, battery - 2.0};
  double v[pedal_ports];
  std::copy(guess, guess + pedal_ports, v);
  double u[pedal_sources] = {0.0, battery};
  DeviceEvaluation ev{};
  bool converged = solve_dc(dc_matrices, devices, u, v, ev);
  if (!converged) {
    // Source stepping: bring the supply up from half in small steps.
    std::copy(guess, guess + pedal_ports, v);
    converged = true;
    for (int stage = 15; stage <= 30; ++stage) {
      u[0] = 0.0;
      u[1] = stage * battery / 30.0;
      if (!solve_dc(dc_matrices, devices, u, v, ev)) {
        converged = false;
        break;
      }
    }
  }
  if (!converged) {
    ++counters.dc_failures;
    if (report_dc_failure) std::fputs("rat: DC operating point did not converge\n", stderr);
  }

  const int n = step_matrices.states;
  for (int k = 0; k < dk_max_states; ++k) state.x[k] = 0.0;
  for (int k = 0; k < n; ++k) {
    double vc = 0.0;
    for (int j = 0; j < pedal_sources; ++j) vc += dc_matrices.qu[k][j] * u[j];
    for (int j = 0; j < pedal_currents; ++j) vc += dc_matrices.qi[k][j] * ev.current[j];
    state.x[k] = step_matrices.z[k] * vc;
  }
  state.u[0] = u[0];
  state.u[1] = u[1];
  for (int k = 0; k < 8; ++k) {
    state.v_last[k] = k < pedal_ports ? v[k] : 0.0;
    state.v_prev[k] = state.v_last[k];
    state.i[k] = k < pedal_currents ? ev.current[k] : 0.0;
  }
  return converged;
}

void Circuit::settle() noexcept {
  for (int k = 0; k < 3; ++k) smoothed[k] = target[k];
  set_pot_resistances();
  rebuild_step_matrices();
  rebuild_dc_matrices();
  glide_counter = 0;
  pending = false;
  const bool converged = solve_dc_operating_point();
  if (!converged) {
    for (double& x : state.x) x = 0.0;
    for (double& v : state.v_last) v = 0.0;
  }
  const double seconds = converged ? 0.02 : 1.5;
  const int steps = static_cast<int>(seconds * circuit_rate);
  for (int k = 0; k < steps; ++k) step(0.0);
}

void Circuit::glide_moving() noexcept {
  bool changed = false;
  for (int k = 0; k < 3; ++k) {
    const double d = target[k] - smoothed[k];
    if (std::fabs(d) > 1e-5) {
      smoothed[k] += smoothing_coefficient * d;
      changed = true;
    } else if (d != 0.0) {
      smoothed[k] = target[k];
      changed = true;
    }
  }
  if (changed) pending = true;
  if (pending) {
    ++glide_counter;
    if (glide_counter >= 64 || !changed) {
      set_pot_resistances();
      rebuild_step_matrices();
      pending = false;
      glide_counter = 0;
    }
  }
}

bool circuit_wide_step_available() noexcept { return wide_step_available; }

double Circuit::step(double input_voltage) noexcept {
  if (step_matrices.states != pedal_states || path == StepPath::general) {
    return step_general_entry(*this, input_voltage);
  }
#if RAT_WIDE_STEP
  if (path == StepPath::fastest && wide_step_available) return step_wide_entry(*this, input_voltage);
#endif
  return step_unrolled_entry(*this, input_voltage);
}

double Circuit::step_general(double input_voltage) noexcept {
  return step_general_entry(*this, input_voltage);
}

void circuit_step_pair(Circuit& a, Circuit& b, double* va, double* vb, int count) noexcept {
  if (a.step_matrices.states != pedal_states || b.step_matrices.states != pedal_states ||
      a.path != b.path || a.path == StepPath::general) {
    for (int k = 0; k < count; ++k) {
      va[k] = a.step(va[k]);
      vb[k] = b.step(vb[k]);
    }
    return;
  }
#if RAT_WIDE_STEP
  if (a.path == StepPath::fastest && wide_step_available) {
    step_pair_wide_entry(a, b, va, vb, count);
    return;
  }
#endif
  step_pair_unrolled_entry(a, b, va, vb, count);
}

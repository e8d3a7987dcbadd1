// Newton on the nonlinear ports for one step, written once over a lane type
// (lanes.h): `double` for one circuit, a two-lane value for both circuits
// of a stereo pair, each lane following exactly its own circuit's
// iteration. The op-amp and diode group (Vd, Vy, Vj) has a closed-form 3x3
// solve, the JFET (Vgs, Vds) a 2x2 one.
#ifndef RAT_SOLVERS_H
#define RAT_SOLVERS_H

#include <cmath>

#include "circuit.h"
#include "device_laws.h"

// What a step's solves hand back per circuit: the final port voltages and
// currents, and the iteration counts.
struct StepOutcome {
  double v[pedal_ports];
  double current[pedal_currents];
  int group_iterations;
  int jfet_iterations;
};

template <class L>
using StepLanesOf = StepLanes<lane_width<L>>;

// One value per lane from each lane's circuit.
template <class L, class Get>
inline L per_lane(Get get) noexcept {
  alignas(16) double values[lane_width<L>];
  for (int n = 0; n < lane_width<L>; ++n) values[n] = get(n);
  return load_lanes<L>(values);
}

// Large diode steps are compressed logarithmically, the usual guard
// against exp overshoot in Newton on a junction. Lane by lane (rare);
// templated on the lane type only to stay apart per instruction set.
template <class L>
inline double limit_diode_step_lane(double step, double vj, double nvt) noexcept {
  const double limit = 2.0 * nvt;
  const double magnitude = std::fabs(step);
  if (magnitude > limit && std::fabs(vj + step) > 0.3) {
    return std::copysign(limit * (1.0 + std::log(magnitude / limit)), step);
  }
  return step;
}

// The group's part of one iteration that needs only the port voltages: the
// devices, the Jacobian with its cofactors and inverse determinant, and
// the residuals' current terms (F times the currents, in the residual's
// order).
template <class L>
struct GroupEvaluation {
  L iy, io, ij, gd, gy, go, gj;
  L s0, s1, s2;
  L j00, j01, j02, j10, j11, j12, j20, j21, j22;
  L c0, c1, c2, inv;
  MaskOf<L> singular;
};

// Blocks: F[0][0], F[1][1], F[1][2] and F[2][0] are exactly zero (the
// pedal's, checked at every build), and the terms they multiply are left
// out, which shortens the chain to the determinant.
template <class L, bool Blocks>
inline GroupEvaluation<L> group_evaluate(const StepLanesOf<L>& k, const L (&v)[3]) noexcept {
  auto fm = [&k](int r, int c) { return load_lanes<L>(k.f[r][c]); };
  const OpampInput<L> in = opamp_input_stage(k.device, v[0], v[1]);
  const OpampOutput<L> out = opamp_output_stage(k.device, v[1]);
  const DiodeCurrent<L> diode = clipping_diodes(k.device, v[2]);
  GroupEvaluation<L> e;
  e.iy = in.current;
  e.io = out.current;
  e.ij = diode.current;
  e.gd = in.d_vd;
  e.gy = in.d_vy;
  e.go = out.d_vy;
  e.gj = diode.d_vj;
  if constexpr (Blocks) {
    const L zero = splat<L>(0.0);
    e.s0 = fm(0, 1) * e.io + fm(0, 2) * e.ij;
    e.s1 = fm(1, 0) * e.iy;
    e.s2 = fm(2, 1) * e.io + fm(2, 2) * e.ij;
    e.j00 = splat<L>(1.0);
    e.j01 = -(fm(0, 1) * e.go);
    e.j02 = -fm(0, 2) * e.gj;
    e.j10 = -fm(1, 0) * e.gd;
    e.j11 = 1.0 - fm(1, 0) * e.gy;
    e.j12 = zero;
    e.j20 = zero;
    e.j21 = -(fm(2, 1) * e.go);
    e.j22 = 1.0 - fm(2, 2) * e.gj;
    e.c0 = e.j11 * e.j22;
    e.c1 = e.j10 * e.j22;
    e.c2 = e.j10 * e.j21;
    const L det = e.c0 - e.j01 * e.c1 + e.j02 * e.c2;
    e.singular = det == 0.0;
    e.inv = 1.0 / det;
  } else {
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
    const L det = e.j00 * e.c0 - e.j01 * e.c1 + e.j02 * e.c2;
    e.singular = det == 0.0;
    e.inv = 1.0 / det;
  }
  return e;
}

// The Newton step of the group by Cramer's rule, the zero terms left out
// as in group_evaluate.
template <class L, bool Blocks>
inline void group_step(const GroupEvaluation<L>& e, L r0, L r1, L r2, L& d0, L& d1,
                       L& d2) noexcept {
  if constexpr (Blocks) {
    const L r1_j22 = r1 * e.j22;
    const L j10_r2 = e.j10 * r2;
    d0 = (r0 * e.c0 - e.j01 * r1_j22 + e.j02 * (r1 * e.j21 - e.j11 * r2)) * e.inv;
    d1 = (r1_j22 - r0 * e.c1 + e.j02 * j10_r2) * e.inv;
    d2 = ((e.j11 * r2 - r1 * e.j21) - e.j01 * j10_r2 + r0 * e.c2) * e.inv;
  } else {
    d0 = (r0 * e.c0 - e.j01 * (r1 * e.j22 - e.j12 * r2) + e.j02 * (r1 * e.j21 - e.j11 * r2)) *
         e.inv;
    d1 = (e.j00 * (r1 * e.j22 - e.j12 * r2) - r0 * e.c1 + e.j02 * (e.j10 * r2 - r1 * e.j20)) *
         e.inv;
    d2 = (e.j00 * (e.j11 * r2 - r1 * e.j21) - e.j01 * (e.j10 * r2 - r1 * e.j20) + r0 * e.c2) *
         e.inv;
  }
}

// The same step for the builds that need not round as the reference: with
// the pedal's zeros, the diode's current and slope (Ij, gj) enter the
// determinant and Cramer's numerators affinely, so everything else is
// formed while the diode's exp is still running and the chain from gj to
// the step is one product, a division and a product.
template <class L>
inline void group_step_affine(const StepLanesOf<L>& k, const GroupEvaluation<L>& e,
                              const L (&q)[3], const L (&v)[3], L& d0, L& d1, L& d2,
                              MaskOf<L>& singular) noexcept {
  auto fm = [&k](int r, int c) { return load_lanes<L>(k.f[r][c]); };
  const L f01 = fm(0, 1), f02 = fm(0, 2), f10 = fm(1, 0), f21 = fm(2, 1), f22 = fm(2, 2);
  // Residuals without the diode's terms: r0 = R0 + F02 Ij, r2 = R2 + F22 Ij.
  const L big_r0 = f01 * e.io + (q[0] - v[0]);
  const L r1 = f10 * e.iy + (q[1] - v[1]);
  const L big_r2 = f21 * e.io + (q[2] - v[2]);
  // det = A - gj W.
  const L a = e.j11 - e.j01 * e.j10;
  const L w = f22 * e.j11 + e.j10 * (f02 * e.j21 - f22 * e.j01);
  const L det = a - e.gj * w;
  const L p = e.j11 * big_r0 - e.j01 * r1;
  const L s = r1 * e.j21 - e.j11 * big_r2;
  const L m = r1 - e.j10 * big_r0;
  const L x0 = f22 * p + f02 * s;
  const L x1 = f22 * m + f02 * (e.j10 * big_r2);
  const L n2 = a * big_r2 - r1 * e.j21 + (e.j10 * e.j21) * big_r0;
  const L inv = 1.0 / det;
  d0 = (p + (e.j11 * f02) * e.ij - e.gj * x0) * inv;
  d1 = (m - (e.j10 * f02) * e.ij - e.gj * x1) * inv;
  d2 = (n2 + w * e.ij) * inv;
  singular = det == 0.0;
}

// The op-amp and diode group: the group's own prediction is
// q = p + F[.][3] Id with the JFET current of the previous step. Two
// attempts: from the extrapolation 2 vLast - vPrev with a loose tolerance
// (60 iterations), then from vLast with a tight one (200); if both fail,
// the last iterate and the currents of its last evaluation. A lane that is
// done is carried along unchanged.
template <class L, bool Blocks>
inline void solve_group(const StepLanesOf<L>& k, const CircuitState* const (&s)[lane_width<L>],
                        const double* const (&p)[lane_width<L>],
                        StepOutcome (&out)[lane_width<L>]) noexcept {
  constexpr int W = lane_width<L>;
  using Mask = MaskOf<L>;
  const L i3 = per_lane<L>([&](int n) { return s[n]->i[3]; });
  L v[3], current[3], q[3];
  for (int r = 0; r < 3; ++r) {
    q[r] = per_lane<L>([&](int n) { return p[n][r]; }) + load_lanes<L>(k.f[r][3]) * i3;
    v[r] = 2.0 * per_lane<L>([&](int n) { return s[n]->v_last[r]; }) -
           per_lane<L>([&](int n) { return s[n]->v_prev[r]; });
    current[r] = splat<L>(0.0);
  }
  int count[W] = {};
  int total[W] = {};
  bool second[W] = {};
  bool finished[W] = {};
  L tolerance = splat<L>(3e-5);
  Mask done = mask_of<Mask>(finished);
  const L two_nvt = device_lane<L>(k.device, dl_two_nvt);

  // One lane's outcome (1 converged, -1 failed). A lane that is done hands
  // its results over here; its voltages stay frozen afterwards.
  auto conclude = [&](int n, int outcome) {
    total[n] += count[n];
    if (outcome < 0 && !second[n]) {
      second[n] = true;
      count[n] = 0;
      set_lane(tolerance, n, 1e-7);
      for (int r = 0; r < 3; ++r) set_lane(v[r], n, s[n]->v_last[r]);
      return;
    }
    finished[n] = true;
    done = mask_of<Mask>(finished);
    for (int r = 0; r < 3; ++r) {
      out[n].v[r] = lane(v[r], n);
      out[n].current[r] = lane(current[r], n);
    }
    out[n].group_iterations = total[n];
  };
  auto all_finished = [&] {
    bool all = true;
    for (int n = 0; n < W; ++n) all = all && finished[n];
    return all;
  };

  for (;;) {
    // A lane out of iterations fails without evaluating.
    for (int n = 0; n < W; ++n) {
      if (!finished[n] && count[n] >= (second[n] ? 200 : 60)) conclude(n, -1);
    }
    if (all_finished()) break;

    const GroupEvaluation<L> e = group_evaluate<L, Blocks>(k, v);
    current[0] = e.iy;
    current[1] = e.io;
    current[2] = e.ij;
    L d0, d1, d2;
    Mask singular;
    if constexpr (Blocks && !LaneTraits<L>::exact) {
      group_step_affine(k, e, q, v, d0, d1, d2, singular);
    } else {
      const L r0 = e.s0 + q[0] - v[0];
      const L r1 = e.s1 + q[1] - v[1];
      const L r2 = e.s2 + q[2] - v[2];
      singular = e.singular;
      group_step<L, Blocks>(e, r0, r1, r2, d0, d1, d2);
    }
    singular = lanes_and_not(singular, done);

    // The diode step limit, the clamps, the update and the convergence test.
    const Mask compress =
        lanes_and_not(lanes_and(lanes_abs(d2) > two_nvt, lanes_abs(v[2] + d2) > 0.3), done);
    if (any_lane(compress)) {
      for (int n = 0; n < W; ++n) {
        if (lane(compress, n)) {
          set_lane(d2, n,
                   limit_diode_step_lane<L>(lane(d2, n), lane(v[2], n),
                                            k.device.value[dl_nvt][n]));
        }
      }
    }
    // The clamps, off the chain: steps that large are rare, and the test
    // waits only on the comparisons' branch.
    L s0 = d0;
    L s1 = d1;
    if (any_lane(lanes_or(lanes_abs(d0) > 1.0, lanes_abs(d1) > 2.0))) {
      s0 = lanes_clamp(d0, -1.0, 1.0);
      s1 = lanes_clamp(d1, -2.0, 2.0);
    }
    const Mask frozen = lanes_or(singular, done);
    v[0] = choose(frozen, v[0], v[0] + s0);
    v[1] = choose(frozen, v[1], v[1] + s1);
    v[2] = choose(frozen, v[2], v[2] + d2);
    const Mask nan = lanes_and_not(
        lanes_or(lanes_or(lanes_isnan(s0), lanes_isnan(s1)), lanes_isnan(d2)), frozen);
    const L largest = lanes_max(lanes_max(lanes_abs(s0), lanes_abs(s1)), lanes_abs(d2));
    const Mask converged = lanes_and_not(largest < tolerance, lanes_or(nan, frozen));
    const Mask ended = lanes_or(lanes_or(singular, nan), converged);
    if (!any_lane(ended)) {
      for (int n = 0; n < W; ++n) count[n] += finished[n] ? 0 : 1;
      continue;
    }
    // Converged: the currents carried to the new v to first order.
    current[0] = choose(converged, current[0] + (e.gd * s0 + e.gy * s1), current[0]);
    current[1] = choose(converged, current[1] + e.go * s1, current[1]);
    current[2] = choose(converged, current[2] + e.gj * d2, current[2]);
    for (int n = 0; n < W; ++n) {
      if (finished[n]) continue;
      int outcome = -1;
      if (!lane(singular, n)) {
        ++count[n];
        outcome = lane(nan, n) ? -1 : lane(converged, n) ? 1 : 0;
      }
      if (outcome != 0) conclude(n, outcome);
    }
    if (all_finished()) break;
  }
}

// The JFET buffer: prediction q = p + F[.][0..2] (Iy, Io, Ij) with this
// step's group currents, start from vLast, at most 60 iterations with
// tolerance 1e-4; on failure the last iterate.
template <class L>
inline void solve_jfet(const StepLanesOf<L>& k, const CircuitState* const (&s)[lane_width<L>],
                       const double* const (&p)[lane_width<L>],
                       StepOutcome (&out)[lane_width<L>]) noexcept {
  constexpr int W = lane_width<L>;
  using Mask = MaskOf<L>;
  constexpr int limit = 60;
  const L g0 = per_lane<L>([&](int n) { return out[n].current[0]; });
  const L g1 = per_lane<L>([&](int n) { return out[n].current[1]; });
  const L g2 = per_lane<L>([&](int n) { return out[n].current[2]; });
  auto fm = [&k](int r, int c) { return load_lanes<L>(k.f[r][c]); };
  const L q0 = per_lane<L>([&](int n) { return p[n][3]; }) + fm(3, 0) * g0 + fm(3, 1) * g1 +
               fm(3, 2) * g2;
  const L q1 = per_lane<L>([&](int n) { return p[n][4]; }) + fm(4, 0) * g0 + fm(4, 1) * g1 +
               fm(4, 2) * g2;
  const L f3 = fm(3, 3), f4 = fm(4, 3);
  L v0 = per_lane<L>([&](int n) { return s[n]->v_last[3]; });
  L v1 = per_lane<L>([&](int n) { return s[n]->v_last[4]; });
  L current = splat<L>(0.0);
  int count[W] = {};
  bool finished[W] = {};
  Mask done = mask_of<Mask>(finished);
  for (;;) {
    bool all = true;
    for (int n = 0; n < W; ++n) {
      if (count[n] >= limit && !finished[n]) {
        finished[n] = true;
        done = mask_of<Mask>(finished);
      }
      all = all && finished[n];
    }
    if (all) break;

    const JfetCurrent<L> jfet = buffer_jfet(k.device, v0, v1);
    L det, d0, d1;
    if constexpr (LaneTraits<L>::exact) {
      const L j00 = 1.0 - f3 * jfet.d_vgs;
      const L j01 = -f3 * jfet.d_vds;
      const L j10 = -f4 * jfet.d_vgs;
      const L j11 = 1.0 - f4 * jfet.d_vds;
      det = j00 * j11 - j01 * j10;
      const L inv = 1.0 / det;
      const L r0 = f3 * jfet.current + q0 - v0;
      const L r1 = f4 * jfet.current + q1 - v1;
      d0 = (r0 * j11 - j01 * r1) * inv;
      d1 = (j00 * r1 - r0 * j10) * inv;
    } else {
      // The same solve with the cross terms cancelled: both ports see one
      // current, so the determinant is 1 - (F33 gs + F43 gd) and the
      // current drops out of the numerators' coupling term.
      const L e0 = q0 - v0, e1 = q1 - v1;
      const L coupling = f4 * e0 - f3 * e1;
      det = 1.0 - (f3 * jfet.d_vgs + f4 * jfet.d_vds);
      const L inv = 1.0 / det;
      d0 = (f3 * jfet.current + e0 - jfet.d_vds * coupling) * inv;
      d1 = (f4 * jfet.current + e1 + jfet.d_vgs * coupling) * inv;
    }
    const Mask singular = lanes_and_not(det == 0.0, done);
    if (any_lane(lanes_or(lanes_abs(d0) > 1.0, lanes_abs(d1) > 1.0))) {
      d0 = lanes_clamp(d0, -1.0, 1.0);
      d1 = lanes_clamp(d1, -1.0, 1.0);
    }
    const Mask frozen = lanes_or(singular, done);
    v0 = choose(frozen, v0, v0 + d0);
    v1 = choose(frozen, v1, v1 + d1);
    const Mask nan = lanes_and_not(lanes_or(lanes_isnan(d0), lanes_isnan(d1)), frozen);
    const L largest = lanes_max(lanes_abs(d0), lanes_abs(d1));
    const Mask converged = lanes_and_not(largest < 1e-4, lanes_or(nan, frozen));
    current = choose(done, current,
                     choose(converged, jfet.current + (jfet.d_vgs * d0 + jfet.d_vds * d1),
                            jfet.current));
    for (int n = 0; n < W; ++n) {
      if (!lane(frozen, n)) ++count[n];
    }
    const Mask ended = lanes_or(lanes_or(singular, nan), converged);
    if (any_lane(ended)) {
      all = true;
      for (int n = 0; n < W; ++n) {
        finished[n] = finished[n] || lane(ended, n);
        all = all && finished[n];
      }
      done = mask_of<Mask>(finished);
      if (all) break;
    }
  }
  for (int n = 0; n < W; ++n) {
    out[n].v[3] = lane(v0, n);
    out[n].v[4] = lane(v1, n);
    out[n].current[3] = lane(current, n);
    out[n].jfet_iterations = count[n];
  }
}

#endif

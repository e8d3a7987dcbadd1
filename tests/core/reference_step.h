// The reference the core's step kernels are held to: the circuit step and
// the per-sample chain written plainly, one circuit at a time in scalar
// code, loops sized at run time, every sum in index order, the diodes'
// 1/exp by division. The kernels of the baseline build must give its bits;
// the fused-multiply-add build must stay within a bound of it.
#ifndef RAT_REFERENCE_STEP_H
#define RAT_REFERENCE_STEP_H

#include <algorithm>
#include <cmath>

#include "chain.h"
#include "circuit.h"
#include "devices.h"

namespace reference {

// Advances one circuit by one sample and wraps that step into the oversampled signal chain. The
// step first forms the linear port voltages from the sources and old states, then solves the three
// group devices, then the JFET, whose constants take in the group currents just found. The group
// sees the JFET through its current from the previous step, so the two solves run one after the
// other. States and voltage history are written after both solvers finish, because the solvers
// start from, and may fall back to, the previous step's values.
inline double limit_diode_step(double step, double vj, double nvt) {
  const double limit = 2.0 * nvt;
  const double magnitude = std::fabs(step);
  if (magnitude > limit && std::fabs(vj + step) > 0.3) {
    return std::copysign(limit * (1.0 + std::log(magnitude / limit)), step);
  }
  return step;
}

// Newton on (Vd, Vy, Vj), one iteration per call; two attempts.
struct GroupSolver {
  double v[3];
  double current[3] = {};
  double q[3];
  int count = 0;
  int total = 0;
  bool second_attempt = false;
  bool done = false;

  void start(const CircuitState& s, const DkMatrices& m, const double* p) {
    for (int k = 0; k < 3; ++k) {
      // q stays fixed for the whole solve. The JFET current in it is the one stored by the
      // previous step, since this step's is not known yet.
      q[k] = p[k] + m.f[k][3] * s.i[3];
      // The first guess extends the last two solutions in a straight line: 0.28 V then 0.30 V
      // starts at 0.32 V.
      v[k] = 2.0 * s.v_last[k] - s.v_prev[k];
    }
  }
  int limit() const { return second_attempt ? 200 : 60; }
  double tolerance() const { return second_attempt ? 1e-7 : 3e-5; }

  void iterate(const DeviceConstants& dev, const DkMatrices& m, const CircuitState& s) {
    const int outcome = iteration(dev, m);
    if (outcome == 0) return;
    // count covers one attempt and total both, so a first attempt that gives up at 60 followed by
    // 12 more iterations reports 72.
    total += count;
    if (outcome < 0 && !second_attempt) {
      second_attempt = true;
      count = 0;
      // The retry starts from the last accepted solution, without extrapolation, which also clears
      // any NaN the first attempt left in v.
      for (int k = 0; k < 3; ++k) v[k] = s.v_last[k];
      return;
    }
    // Reached on convergence and also when the second attempt fails, so done does not by itself
    // mean that v is a solution.
    done = true;
  }

  // Returns 1 when converged, 0 to go on, and -1 on an exhausted limit, a zero determinant or a
  // NaN step.
  int iteration(const DeviceConstants& dev, const DkMatrices& m) {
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
    // The residual is F times the device currents, plus q, minus v; it is zero where devices and
    // linear network agree.
    const double r0 = f00 * in.current + f01 * out.current + f02 * diode.current + q[0] - v[0];
    const double r1 = f10 * in.current + f11 * out.current + f12 * diode.current + q[1] - v[1];
    const double r2 = f20 * in.current + f21 * out.current + f22 * diode.current + q[2] - v[2];
    // This is the identity minus F times the device slopes, the negated derivative of the
    // residual, so the solved step is added to v. Vy drives both op-amp stages, hence two terms in
    // the middle column.
    const double j00 = 1.0 - f00 * gd, j01 = -(f00 * gy + f01 * go), j02 = -f02 * gj;
    const double j10 = -f10 * gd, j11 = 1.0 - (f10 * gy + f11 * go), j12 = -f12 * gj;
    const double j20 = -f20 * gd, j21 = -(f20 * gy + f21 * go), j22 = 1.0 - f22 * gj;
    // Cofactors of the first row, used for the determinant and again in Cramer's rule below.
    const double c0 = j11 * j22 - j12 * j21;
    const double c1 = j10 * j22 - j12 * j20;
    const double c2 = j10 * j21 - j11 * j20;
    const double det = j00 * c0 - j01 * c1 + j02 * c2;
    if (det == 0.0) return -1;
    const double inv = 1.0 / det;
    double d0 = (r0 * c0 - j01 * (r1 * j22 - j12 * r2) + j02 * (r1 * j21 - j11 * r2)) * inv;
    double d1 = (j00 * (r1 * j22 - j12 * r2) - r0 * c1 + j02 * (j10 * r2 - r1 * j20)) * inv;
    double d2 = (j00 * (j11 * r2 - r1 * j21) - j01 * (j10 * r2 - r1 * j20) + r0 * c2) * inv;
    // Junction steps above twice nvt that land beyond 0.3 V in magnitude are compressed
    // logarithmically. With nvt at 0.05, a step of 1.0 from zero becomes 0.1 * (1 + ln 10), about
    // 0.33.
    d2 = limit_diode_step(d2, v[2], dev.nvt);
    d0 = std::clamp(d0, -1.0, 1.0);
    d1 = std::clamp(d1, -2.0, 2.0);
    v[0] += d0;
    v[1] += d1;
    v[2] += d2;
    ++count;
    // Must precede the convergence test: std::max can pass over a NaN in second or third place and
    // let the step count as converged.
    if (std::isnan(d0) || std::isnan(d1) || std::isnan(d2)) return -1;
    if (std::max({std::fabs(d0), std::fabs(d1), std::fabs(d2)}) < tolerance()) {
      // The currents were evaluated before v moved, so the final step is added to first order
      // through the slopes instead of evaluating the devices again.
      current[0] += gd * d0 + gy * d1;
      current[1] += go * d1;
      current[2] += gj * d2;
      return 1;
    }
    return 0;
  }
};

// Newton on (Vgs, Vds) with this step's group currents.
struct JfetSolver {
  double v[2];
  double q[2];
  double current = 0.0;
  int count = 0;
  bool done = false;

  void start(const CircuitState& s, const DkMatrices& m, const double* p,
             const double (&group_current)[3]) {
    for (int k = 0; k < 2; ++k) {
      // The group currents are final by now, so they enter as constants and leave two unknowns.
      q[k] = p[3 + k] + m.f[3 + k][0] * group_current[0] + m.f[3 + k][1] * group_current[1] +
             m.f[3 + k][2] * group_current[2];
      v[k] = s.v_last[3 + k];
    }
  }

  void iterate(const DeviceConstants& dev, const DkMatrices& m) {
    // There is no second attempt here; at the limit the latest v and current are kept.
    if (count >= 60) {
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
    if (std::max(std::fabs(d0), std::fabs(d1)) < 1e-4) {
      current += jfet.d_vgs * d0 + jfet.d_vds * d1;
      done = true;
    }
  }
};

// One circuit-rate step of c, as Circuit::step does it.
inline double step(Circuit& c, double input_voltage) {
  // Comes before any use of the matrices, so a change it makes to them already counts in this
  // step.
  c.glide_controls();
  const DkMatrices& m = c.step_matrices;
  CircuitState& s = c.state;
  s.u[0] = input_voltage;
  s.u[1] = c.components.battery_voltage;
  const int n = m.states;
  double p[pedal_ports];
  for (int k = 0; k < pedal_ports; ++k) {
    p[k] = m.e[k][0] * s.u[0] + m.e[k][1] * s.u[1];
    for (int l = 0; l < n; ++l) p[k] += m.d[k][l] * s.x[l];
  }
  double y_linear = m.e_out[0][0] * s.u[0] + m.e_out[0][1] * s.u[1];
  for (int l = 0; l < n; ++l) y_linear += m.d_out[0][l] * s.x[l];

  GroupSolver group;
  group.start(s, m, p);
  while (!group.done) group.iterate(c.devices, m, s);
  JfetSolver jfet;
  jfet.start(s, m, p, group.current);
  while (!jfet.done) jfet.iterate(c.devices, m);
  c.counters.group_iterations += static_cast<uint64_t>(group.total);
  c.counters.jfet_iterations += static_cast<uint64_t>(jfet.count);

  const double current[pedal_currents] = {group.current[0], group.current[1], group.current[2],
                                          jfet.current};
  const double y = y_linear + m.f_out[0][0] * current[0] + m.f_out[0][1] * current[1] +
                   m.f_out[0][2] * current[2] + m.f_out[0][3] * current[3];
  // Every new state is a sum over all old ones, so results are collected here; writing into s.x
  // directly would mix the two.
  double next[dk_max_states];
  for (int k = 0; k < n; ++k) {
    next[k] = m.b[k][0] * s.u[0] + m.b[k][1] * s.u[1];
    for (int l = 0; l < n; ++l) next[k] += m.a[k][l] * s.x[l];
    for (int j = 0; j < pedal_currents; ++j) next[k] += m.ci[k][j] * current[j];
  }
  for (int k = 0; k < n; ++k) s.x[k] = next[k];
  for (int k = 0; k < 3; ++k) {
    // The shift has to come before v_last is overwritten, or the next extrapolation would lose its
    // slope.
    s.v_prev[k] = s.v_last[k];
    s.v_last[k] = group.v[k];
  }
  s.v_last[3] = jfet.v[0];
  s.v_last[4] = jfet.v[1];
  for (int k = 0; k < pedal_currents; ++k) s.i[k] = current[k];
  ++c.counters.steps;
  if (!std::isfinite(y)) {
    // Recovery stops the glide where it stands by making the smoothed controls the targets, then
    // solves the operating point afresh and outputs zero for this step.
    for (int k = 0; k < 3; ++k) c.target[k] = c.smoothed[k];
    ++c.counters.recoveries;
    c.solve_dc_operating_point();
    return 0.0;
  }
  return y;
}

// One host sample through the chain with the reference step.
inline double chain_step(SignalChain& chain, Circuit& circuit, double x) {
  // The mended sample replaces x for both the circuit path and chain_leave.
  x = mend_input(x);
  oversampler_up(chain.oversampler, chain_enter(chain, x), chain.buffer);
  // The buffer is overwritten in place, one circuit step per oversampled value, so a factor of 8
  // costs eight steps per host sample.
  for (int k = 0; k < chain.oversampler.factor; ++k) {
    chain.buffer[k] = step(circuit, chain.buffer[k]);
  }
  return chain_leave(chain, oversampler_down(chain.oversampler, chain.buffer), x);
}

}  // namespace reference

#endif

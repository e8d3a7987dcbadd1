#include "circuit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
  double current[3];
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
// wiper's linear part) and of the next state, in one pass over the state
// columns.
struct StepWork {
  double p[step_port_lanes];
  alignas(16) double next[dk_max_states];
};

// Fixed > 0 fixes the state count at compile time so the loops unroll;
// Fixed = 0 reads it from the matrices.
template <int Fixed>
void step_begin(Circuit& c, double input_voltage, StepWork& w) noexcept {
  c.glide_controls();
  const int n = Fixed > 0 ? Fixed : c.step_matrices.states;
  const StepColumns& col = c.columns;
  CircuitState& s = c.state;
  s.u[0] = input_voltage;
  s.u[1] = c.components.battery_voltage;
  const double u0 = s.u[0], u1 = s.u[1];
  for (int k = 0; k < step_port_lanes; ++k) w.p[k] = col.e[0][k] * u0 + col.e[1][k] * u1;
  for (int k = 0; k < n; ++k) w.next[k] = col.b[0][k] * u0 + col.b[1][k] * u1;
  for (int l = 0; l < n; ++l) {
    const double xl = s.x[l];
    for (int k = 0; k < step_port_lanes; ++k) w.p[k] += col.d[l][k] * xl;
    for (int k = 0; k < n; ++k) w.next[k] += col.a[l][k] * xl;
  }
}

template <int Fixed>
double step_end(Circuit& c, StepWork& w, const GroupSolver& group,
                const JfetSolver& jfet) noexcept {
  const int n = Fixed > 0 ? Fixed : c.step_matrices.states;
  const StepColumns& col = c.columns;
  const DkMatrices& m = c.step_matrices;
  CircuitState& s = c.state;
  c.counters.group_iterations += static_cast<uint64_t>(group.total);
  c.counters.jfet_iterations += static_cast<uint64_t>(jfet.count);

  const double current[pedal_currents] = {group.current[0], group.current[1], group.current[2],
                                          jfet.current};
  const double y = w.p[step_output_lane] + m.f_out[0][0] * current[0] +
                   m.f_out[0][1] * current[1] + m.f_out[0][2] * current[2] +
                   m.f_out[0][3] * current[3];
  for (int j = 0; j < pedal_currents; ++j) {
    const double ij = current[j];
    for (int k = 0; k < n; ++k) w.next[k] += col.ci[j][k] * ij;
  }
  for (int k = 0; k < n; ++k) s.x[k] = w.next[k];
  for (int k = 0; k < 3; ++k) {
    s.v_prev[k] = s.v_last[k];
    s.v_last[k] = group.v[k];
  }
  s.v_last[3] = jfet.v[0];
  s.v_last[4] = jfet.v[1];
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

template <int Fixed>
double step_impl(Circuit& c, double input_voltage) noexcept {
  StepWork w;
  step_begin<Fixed>(c, input_voltage, w);
  GroupSolver group;
  group.start(c.state, c.step_matrices, w.p);
  while (!group.done) group.iterate(c.devices, c.step_matrices, c.state);
  JfetSolver jfet;
  jfet.start(c.state, c.step_matrices, w.p, group.current);
  while (!jfet.done) jfet.iterate(c.devices, c.step_matrices);
  return step_end<Fixed>(c, w, group, jfet);
}

// Two independent circuits in lockstep: the Newton iterations of one overlap
// the other's in the processor, and each follows exactly its own arithmetic.
template <int Fixed>
void step_pair_impl(Circuit& a, Circuit& b, double& va, double& vb) noexcept {
  StepWork wa;
  StepWork wb;
  step_begin<Fixed>(a, va, wa);
  step_begin<Fixed>(b, vb, wb);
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
  JfetSolver ja;
  JfetSolver jb;
  ja.start(a.state, a.step_matrices, wa.p, ga.current);
  jb.start(b.state, b.step_matrices, wb.p, gb.current);
  while (!ja.done && !jb.done) {
    ja.iterate(a.devices, a.step_matrices);
    jb.iterate(b.devices, b.step_matrices);
  }
  while (!ja.done) ja.iterate(a.devices, a.step_matrices);
  while (!jb.done) jb.iterate(b.devices, b.step_matrices);
  va = step_end<Fixed>(a, wa, ga, ja);
  vb = step_end<Fixed>(b, wb, gb, jb);
}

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

void Circuit::glide_controls() noexcept {
  if (!pending && smoothed[0] == target[0] && smoothed[1] == target[1] &&
      smoothed[2] == target[2]) {
    return;
  }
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

double Circuit::step(double input_voltage) noexcept {
  if (step_matrices.states == 12) return step_impl<12>(*this, input_voltage);
  return step_impl<0>(*this, input_voltage);
}

double Circuit::step_general(double input_voltage) noexcept {
  return step_impl<0>(*this, input_voltage);
}

void circuit_step_pair(Circuit& a, Circuit& b, double& va, double& vb) noexcept {
  if (a.step_matrices.states == 12 && b.step_matrices.states == 12) {
    step_pair_impl<12>(a, b, va, vb);
  } else {
    va = a.step(va);
    vb = b.step(vb);
  }
}

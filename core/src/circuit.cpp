/*
 * Turns the pedal's netlist into matrices for the time step and for DC, finds the operating point
 * the simulation starts from, and moves the controls gradually. A netlist build fixes the device
 * constants and both matrix sets; the DC solver combines the two sets to fill the state. After
 * that, moving controls change the potentiometers and renew only the circuit-rate set. The sample
 * step itself is handed to kernels chosen by instruction set. Those kernels keep cached constants,
 * which a matrix stamp ties to the build they were copied from.
 */
#include "circuit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "devices.h"
#include "step_kernels.h"

namespace {

// Large diode steps are compressed logarithmically, the usual guard against
// exp overshoot in Newton on a junction.
double limit_diode_step(double step, double vj, double nvt) noexcept {
  // The compressed step meets the plain one at the limit, where the logarithm is 0. With nvt =
  // 0.025852 the limit is about 0.0517 V, so a 1 V step from vj = 0 becomes about 0.205 V. Steps
  // that land within 0.3 V of zero pass unchanged.
  const double limit = 2.0 * nvt;
  const double magnitude = std::fabs(step);
  if (magnitude > limit && std::fabs(vj + step) > 0.3) {
    return std::copysign(limit * (1.0 + std::log(magnitude / limit)), step);
  }
  return step;
}

// Starts at 1 because 0 is the stamp of a circuit that has not been built. Relaxed ordering is
// enough: the counter only has to give distinct values and publishes no other data.
std::atomic<uint64_t> next_matrix_stamp{1};

// All five ports at DC (or any fixed sources): Newton with Gaussian
// elimination. `ev` ends as the devices at the final v.
bool solve_dc(const DkMatrices& m, const DeviceConstants& dev, const double (&u)[2],
              double (&v)[5], DeviceEvaluation& ev) noexcept {
  constexpr int limit = 300;
  constexpr double tolerance = 1e-11;
  double p[pedal_ports];
  // The sources' share of the port voltages stays fixed during the iteration; only the device
  // currents change with v.
  for (int k = 0; k < pedal_ports; ++k) p[k] = m.e[k][0] * u[0] + m.e[k][1] * u[1];
  int count = 0;
  for (;;) {
    ev = evaluate_devices(dev, v);
    // Device derivative matrix, currents by ports.
    double g[pedal_currents][pedal_ports] = {};
    // Rows are currents and columns are ports. Entries left at zero are dependences the devices do
    // not have, such as the output current on any port but Vy.
    g[0][0] = ev.diy_dvd;
    g[0][1] = ev.diy_dvy;
    g[1][1] = ev.dio_dvy;
    g[2][2] = ev.dij_dvj;
    g[3][3] = ev.did_dvgs;
    g[3][4] = ev.did_dvds;

    double j[pedal_ports][pedal_ports + 1];
    for (int k = 0; k < pedal_ports; ++k) {
      // Solves v = p + F i(v). The residual r is the right side minus v, the matrix is I - F G,
      // and the solution d is added to v.
      double r = p[k] - v[k];
      for (int c = 0; c < pedal_currents; ++c) r += m.f[k][c] * ev.current[c];
      for (int c = 0; c < pedal_ports; ++c) {
        double fg = 0.0;
        for (int s = 0; s < pedal_currents; ++s) fg += m.f[k][s] * g[s][c];
        j[k][c] = (k == c ? 1.0 : 0.0) - fg;
      }
      // The residual rides along as an extra column, so row swaps and eliminations apply to it as
      // well.
      j[k][pedal_ports] = r;
    }
    for (int col = 0; col < pedal_ports; ++col) {
      int pivot = col;
      for (int r = col + 1; r < pedal_ports; ++r) {
        if (std::fabs(j[r][col]) > std::fabs(j[pivot][col])) pivot = r;
      }
      // The largest remaining entry is zero, so the matrix is singular and the division below
      // would fail. A NaN pivot gets past this test and is caught after the update.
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
    // Each port's change is bounded before it is applied, so that one wild Newton step cannot
    // throw the devices far off. Convergence is judged on the bounded change.
    d[2] = limit_diode_step(d[2], v[2], dev.nvt);
    d[0] = std::clamp(d[0], -1.0, 1.0);
    d[1] = std::clamp(d[1], -2.0, 2.0);
    d[3] = std::clamp(d[3], -1.0, 1.0);
    d[4] = std::clamp(d[4], -1.0, 1.0);
    double largest = 0.0;
    bool nan = false;
    for (int k = 0; k < pedal_ports; ++k) {
      v[k] += d[k];
      // NaN needs its own flag: std::clamp passes it through, and std::max with largest first
      // would drop it, leaving a tiny largest that looks converged.
      nan = nan || std::isnan(d[k]);
      largest = std::max(largest, std::fabs(d[k]));
    }
    if (nan) return false;
    ++count;
    if (largest < tolerance) {
      // The currents in ev belong to v before this last update, and the caller builds the
      // capacitor state from them, so they are evaluated once more.
      ev = evaluate_devices(dev, v);
      return true;
    }
    if (count >= limit) {
      ev = evaluate_devices(dev, v);
      return false;
    }
  }
}


}  // namespace

bool has_pedal_blocks(const StepColumns& col, const DkMatrices& m) noexcept {
  // The masks and loop bounds below hold only for these sizes, so any other circuit is turned away
  // before a column is read.
  if (m.states != pedal_states || m.sources != pedal_sources) return false;
  auto outside_zero = [](const double* column, int count, uint32_t rows) {
    for (int k = 0; k < count; ++k) {
      // Bit k of rows permits row k. Column 4 of a has the mask 0x010, so only a[4][4] may differ
      // from zero. The comparison is exact, since a skipped block must contribute nothing at all.
      if (((rows >> k) & 1u) == 0 && column[k] != 0.0) return false;
    }
    return true;
  };
  bool zero = true;
  for (int l = 0; l < pedal_states; ++l) {
    zero = zero && outside_zero(col.a[l], pedal_states, pedal_blocks::a[l]);
    zero = zero && outside_zero(col.d[l], step_port_stride, pedal_blocks::d[l]);
  }
  for (int j = 0; j < pedal_sources; ++j) {
    zero = zero && outside_zero(col.b[j], pedal_states, pedal_blocks::b[j]);
    zero = zero && outside_zero(col.e[j], step_port_stride, pedal_blocks::e[j]);
  }
  for (int j = 0; j < pedal_currents; ++j) {
    zero = zero && outside_zero(col.ci[j], pedal_states, pedal_blocks::ci[j]);
  }
  return zero;
}

namespace {

// Copies each circuit's F and device table into its lane together with the stamp they belong to.
// Stamp and values must be written together, or a kernel would take old constants for current
// ones.
template <int W>
void fill_step_lanes(StepLanes<W>& lanes, const Circuit* const (&circuits)[W]) noexcept {
  for (int lane = 0; lane < W; ++lane) {
    const Circuit& c = *circuits[lane];
    for (int r = 0; r < pedal_ports; ++r) {
      for (int k = 0; k < pedal_currents; ++k) lanes.f[r][k][lane] = c.step_matrices.f[r][k];
    }
    set_device_lane(lanes.device, lane, c.devices);
    lanes.stamp[lane] = c.matrix_stamp;
  }
}

}  // namespace

const StepKernels& step_kernels(Isa isa) noexcept {
#if RAT_AVX2_KERNELS
  // The decision follows what isa_usable returns, not the requested value itself.
  if (isa_usable(isa) == Isa::avx2_fma) return step_kernels_avx2_fma;
#else
  (void)isa;
#endif
  return step_kernels_baseline;
}

void fill_own_lanes(Circuit& c) noexcept {
  const Circuit* const circuits[1] = {&c};
  fill_step_lanes(c.own_lanes, circuits);
}

// The cache lives in a, the leading circuit, and b is only read. Lane order follows argument
// order, a in lane 0 and b in lane 1.
void fill_pair_lanes(Circuit& a, const Circuit& b) noexcept {
  const Circuit* const circuits[2] = {&a, &b};
  fill_step_lanes(a.pair_lanes, circuits);
}

void Circuit::build_netlist() {
  // Order matters: the potentiometers are set in the new netlist before either matrix set is built
  // from it. The glide is then cleared because the matrices already match the smoothed values.
  pots = build_pedal_netlist(netlist, components, model, opamp_variant);
  devices = derive_device_constants(components, model, opamp_variant);
  set_pot_resistances();
  dk_check_limits(netlist);
  rebuild_step_matrices();
  rebuild_dc_matrices();
  glide_counter = 0;
  pending = false;
}

// Works from the smoothed values, not the targets, and changes only the netlist. The matrices keep
// the old resistances until they are rebuilt.
void Circuit::set_pot_resistances() noexcept {
  apply_pot_resistances(netlist, pots,
                        pot_resistances(components, model, smoothed[control_distortion],
                                        smoothed[control_filter], smoothed[control_volume]));
}

void Circuit::rebuild_step_matrices() noexcept {
  ++counters.step_rebuilds;
  // The stamp is renewed before the build can fail, so cached lanes are refilled after every
  // attempt. On failure the columns keep their previous contents.
  matrix_stamp = next_matrix_stamp.fetch_add(1, std::memory_order_relaxed);
  if (!dk_rebuild(netlist, 1.0 / circuit_rate, step_matrices, scratch)) return;
  const DkMatrices& m = step_matrices;
  StepColumns& col = columns;
  // Clearing everything first keeps the padding at zero, which the padded layout relies on when it
  // runs over every slot.
  col = StepColumns{};
  const int n = m.states;
  for (int k = 0; k < n; ++k) {
    for (int l = 0; l < n; ++l) col.a[l][k] = m.a[k][l];
    for (int j = 0; j < m.sources; ++j) col.b[j][k] = m.b[k][j];
    for (int j = 0; j < m.current_ports; ++j) col.ci[j][k] = m.ci[k][j];
  }
  // Capped at five so that no port overwrites lane 5, which holds the output row.
  const int ports = std::min<int>(m.voltage_ports, step_output_lane);
  for (int l = 0; l < n; ++l) {
    for (int p = 0; p < ports; ++p) col.d[l][p] = m.d[p][l];
    col.d[l][step_output_lane] = m.outputs > 0 ? m.d_out[0][l] : 0.0;
  }
  for (int j = 0; j < m.sources; ++j) {
    for (int p = 0; p < ports; ++p) col.e[j][p] = m.e[p][j];
    col.e[j][step_output_lane] = m.outputs > 0 ? m.e_out[0][j] : 0.0;
  }
  // Needs d and ci complete. Lane 5 is included, so the output's response to each current is
  // formed here too.
  for (int j = 0; j < m.current_ports; ++j) {
    for (int p = 0; p < step_port_stride; ++p) {
      double sum = 0.0;
      for (int l = 0; l < n; ++l) sum += col.d[l][p] * col.ci[j][l];
      col.dci[j][p] = sum;
    }
  }
  col.group_blocks = m.current_ports >= 3 && m.f[0][0] == 0.0 && m.f[1][1] == 0.0 &&
                     m.f[1][2] == 0.0 && m.f[2][0] == 0.0;
  // The block test comes first because it already implies twelve states; the dense layout takes
  // twelve-state circuits that fail it.
  col.layout = has_pedal_blocks(col, m)      ? StepLayout::pedal_blocks
               : m.states == pedal_states ? StepLayout::pedal_dense
                                          : StepLayout::padded;
}

void Circuit::rebuild_dc_matrices() noexcept {
  ++counters.dc_rebuilds;
  dk_rebuild(netlist, 0.0, dc_matrices, scratch);
}

// Reads both matrix sets, so both must be up to date with the netlist.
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
    // Each stage starts from the solution of the one before. With a 9 V battery the supply goes
    // from 4.5 V to 9 V in steps of 0.3 V.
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
    // The DC set gives vc from the sources and device currents; z of the circuit-rate set then
    // scales it into the form the step's state uses.
    double vc = 0.0;
    for (int j = 0; j < pedal_sources; ++j) vc += dc_matrices.qu[k][j] * u[j];
    for (int j = 0; j < pedal_currents; ++j) vc += dc_matrices.qi[k][j] * ev.current[j];
    state.x[k] = step_matrices.z[k] * vc;
  }
  state.u[0] = u[0];
  state.u[1] = u[1];
  for (int k = 0; k < 8; ++k) {
    state.v_last[k] = k < pedal_ports ? v[k] : 0.0;
    // Both histories start equal, so the first step sees no earlier movement of the ports.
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
  // A solved operating point needs only a short warm-up, 7680 steps at 384 kHz; starting from zero
  // takes 1.5 s, or 576000 steps.
  const double seconds = converged ? 0.02 : 1.5;
  const int steps = static_cast<int>(seconds * circuit_rate);
  for (int k = 0; k < steps; ++k) step(0.0);
}

void Circuit::glide_moving() noexcept {
  bool changed = false;
  for (int k = 0; k < 3; ++k) {
    const double d = target[k] - smoothed[k];
    // Each call closes a fixed fraction of the gap: from 0.5 towards 1 with coefficient 0.0003,
    // the first call gives 0.50015. Within 1e-5 the value snaps to the target, since the exact
    // equality test in glide_controls would otherwise hardly ever be met.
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
    // Rebuilding is costly, so it happens on every 64th call while a control moves. The first call
    // without movement rebuilds at once, so the final position always reaches the matrices.
    if (glide_counter >= 64 || !changed) {
      set_pot_resistances();
      rebuild_step_matrices();
      pending = false;
      glide_counter = 0;
    }
  }
}


double Circuit::step(double input_voltage) noexcept {
  return step_kernels(isa).step(*this, input_voltage);
}

void circuit_step_pair(Circuit& a, Circuit& b, double* va, double* vb, int count) noexcept {
  // The instruction set of a decides for both circuits.
  step_kernels(a.isa).step_pair(a, b, va, vb, count);
}

// Constants of the pedal's nonlinear devices, derived at every netlist
// build, and their per-lane table for the Newton solvers.
#ifndef RAT_DEVICE_CONSTANTS_H
#define RAT_DEVICE_CONSTANTS_H

struct DeviceConstants {
  double imax = 0.0;       // A, input-stage current limit (slew rate x Cc)
  double asymmetry = 0.0;  // input-stage asymmetry k
  double vs = 1.0;         // V, input-stage voltage scale Imax / (2 gm)
  double vlo = 0.0;        // V, output low limit
  double vhi = 0.0;        // V, output high limit
  double knee = 0.05;      // V, output knee half-width
  double clamp_margin = 0.3;         // V, internal node held this far beyond the limits
  double clamp_conductance = 0.001;  // S
  double is = 1e-9;        // A, diode saturation current
  double nvt = 0.025852;   // V, emission coefficient x thermal voltage
  double rout = 50.0;      // ohm, op-amp output resistance
  double vto = -3.0;       // V, JFET threshold
  double beta = 0.0;       // A/V^2
  double lambda = 0.0;     // 1/V

  // Reciprocals and products for the Newton loops, which run on the audio
  // thread several times per circuit step: multiplications instead of
  // divisions. Filled by complete().
  double inv_two_vs = 0.5;
  double gm = 0.0;           // Imax / (2 Vs), the small-signal transconductance
  double inv_nvt = 1.0 / 0.025852;
  double is_over_nvt = 1e-9 / 0.025852;
  double inv_rout = 1.0 / 50.0;

  void complete() noexcept {
    inv_two_vs = 1.0 / (2.0 * vs);
    gm = imax * inv_two_vs;
    inv_nvt = 1.0 / nvt;
    is_over_nvt = is * inv_nvt;
    inv_rout = 1.0 / rout;
  }
};

// What the device laws read, each value formed as the laws' formulas form
// it, one column per lane (one circuit per lane).
enum DeviceLane {
  dl_inv_two_vs, dl_clamp_high, dl_clamp_low, dl_imax, dl_asymmetry, dl_gm,
  dl_clamp_conductance, dl_vlo, dl_vhi, dl_knee, dl_two_knee, dl_four_knee, dl_middle,
  dl_inv_rout, dl_inv_nvt, dl_is, dl_is_over_nvt, dl_nvt, dl_two_nvt,
  dl_vto, dl_beta, dl_lambda, dl_two_beta, dl_count
};

template <int W>
struct DeviceLanes {
  alignas(16) double value[dl_count][W] = {};
};

template <int W>
void set_device_lane(DeviceLanes<W>& t, int lane, const DeviceConstants& c) noexcept {
  auto set = [&](DeviceLane i, double value) { t.value[i][lane] = value; };
  set(dl_inv_two_vs, c.inv_two_vs);
  set(dl_clamp_high, c.clamp_margin + c.vhi);
  set(dl_clamp_low, c.vlo - c.clamp_margin);
  set(dl_imax, c.imax);
  set(dl_asymmetry, c.asymmetry);
  set(dl_gm, c.gm);
  set(dl_clamp_conductance, c.clamp_conductance);
  set(dl_vlo, c.vlo);
  set(dl_vhi, c.vhi);
  set(dl_knee, c.knee);
  set(dl_two_knee, 2.0 * c.knee);
  set(dl_four_knee, 4.0 * c.knee);
  set(dl_middle, (c.vlo + c.vhi) * 0.5);
  set(dl_inv_rout, c.inv_rout);
  set(dl_inv_nvt, c.inv_nvt);
  set(dl_is, c.is);
  set(dl_is_over_nvt, c.is_over_nvt);
  set(dl_nvt, c.nvt);
  set(dl_two_nvt, 2.0 * c.nvt);
  set(dl_vto, c.vto);
  set(dl_beta, c.beta);
  set(dl_lambda, c.lambda);
  set(dl_two_beta, 2.0 * c.beta);
}

#endif

/*
 * Turns component values and a set of fitted model parameters into what a circuit simulation
 * needs: device constants, potentiometer resistances and a netlist with its ports and outputs. The
 * device constants and the netlist both go through derive_opamp, so the current limits and the
 * op-amp's internal node agree as long as callers pass the same values, model and variant to both.
 * Building the netlist returns the positions of the four control resistors, which start at a
 * provisional value. pot_resistances then maps control positions to ohms, and
 * apply_pot_resistances writes them into the built netlist.
 */
#include "pedal_model.h"

#include <algorithm>
#include <cmath>

// The initialisers are positional, so their order must follow the member order of CircuitModel;
// moving or inserting a member means changing both tables together.
const CircuitModel circuit_model_datasheet = {
    "Datasheet",
    0.25, 0.0, 500000.0, 300000.0, 1.0, 8.0, 0.05, 50.0,  // op-amp variant 0, open-loop gain
    0.3, 600000.0, 0.0, 2.3, 6.7, 0.02, 60.0,             // op-amp variant 1
    2.52e-9, 1.752, 0.568,                                // diodes
    -2.882, 0.0004889, 0.003167,                          // JFET
    0.15, 0.15, 0.15,                                     // tapers
    0.97, 0.97, 0.97,                                     // travels
    20.0, 1000.0, 1e6,
};

const CircuitModel circuit_model_captured = {
    "Captured",
    0.3, -0.128993, 366809.0, 300000.0, 0.888253, 7.88825, 0.180115, 87.4102,
    0.247998, 634156.0, -0.113762, 1.24186, 8.469, 0.02, 45.2055,
    2.52e-9, 1.56599, 0.568,
    -3.41871, 0.0004889, 0.003167,
    0.101, 0.06, 0.101,
    0.99, 0.935801, 0.933913,
    20.0, 1000.0, 1e6,
};

// Any variant other than 1 selects op-amp 0. derive_opamp tests the variant the same way, so the
// capacitance it picks belongs to the same op-amp.
OpampVariant CircuitModel::opamp(int variant) const noexcept {
  if (variant == 1) {
    return {opamp1_slew_rate,   opamp1_asymmetry, opamp1_unity_gain_hz,   opamp1_output_low,
            opamp1_output_high, opamp1_output_knee, opamp1_output_resistance};
  }
  return {opamp0_slew_rate,   opamp0_asymmetry, opamp0_unity_gain_hz,   opamp0_output_low,
          opamp0_output_high, opamp0_output_knee, opamp0_output_resistance};
}

OpampDerived derive_opamp(const ComponentValues& values, const CircuitModel& model,
                          int variant) noexcept {
  const OpampVariant op = model.opamp(variant);
  OpampDerived d;
  // Variant 1 uses a fixed 30 pF; otherwise the capacitor comes from the component values.
  d.compensation_capacitance = variant == 1 ? 3e-11 : values.compensation_capacitor;
  // Slew rate is in volts per microsecond, and the current that slews a capacitor is C times
  // dV/dt. A rate of 0.3 into 30 pF gives 9 uA. With a unity gain of 600 kHz, gm is about 1.13e-4
  // and vs about 0.04 V.
  d.imax = op.slew_rate * 1e6 * d.compensation_capacitance;
  d.gm = two_pi * op.unity_gain_hz * d.compensation_capacitance;
  d.vs = d.imax / (2.0 * d.gm);
  // Gain at rest is gm times this resistance, so the resistance sets the open-loop gain, and
  // together with the capacitance it puts the pole at unity gain frequency divided by that gain.
  d.internal_resistance = model.opamp_open_loop_gain / d.gm;
  return d;
}

DeviceConstants derive_device_constants(const ComponentValues& values,
                                        const CircuitModel& model, int variant) noexcept {
  const OpampVariant op = model.opamp(variant);
  const OpampDerived d = derive_opamp(values, model, variant);
  DeviceConstants c;
  c.imax = d.imax;
  c.asymmetry = op.asymmetry;
  c.vs = d.vs;
  c.vlo = op.output_low;
  c.vhi = op.output_high;
  c.knee = op.output_knee;
  c.rout = op.output_resistance;
  c.is = model.diode_saturation_current;
  c.nvt = model.diode_emission * thermal_voltage;
  c.vto = model.jfet_threshold;
  c.beta = model.jfet_beta;
  c.lambda = model.jfet_lambda;
  // Comes after every assignment above, so that it works on the full set of constants.
  c.complete();
  return c;
}

namespace {

// Position breakpoints shared by all curves; each column of taper_curves belongs to one of them.
// Segments with an even index are straight, those with an odd index are curved.
constexpr double taper_grid[8] = {0.0, 0.05, 0.3, 0.51, 0.7, 0.92, 0.97, 1.0};

// Measured resistance fractions for tapers 0.05, 0.10, ..., 0.30.
constexpr double taper_curves[6][8] = {
    {0, 0.003, 0.015, 0.057, 0.284, 0.954, 0.999, 1},
    {0, 0.003, 0.028, 0.111, 0.363, 0.959, 0.999, 1},
    {0, 0.003, 0.063, 0.162, 0.41, 0.958, 1, 1},
    {0, 0.004, 0.084, 0.21, 0.443, 0.952, 1, 1},
    {0, 0.002, 0.123, 0.259, 0.501, 0.954, 0.999, 1},
    {0, 0.004, 0.151, 0.311, 0.542, 0.965, 1, 1},
};

}  // namespace

// Returns the resistance fraction at a control position, by first blending two measured curves for
// the taper and then interpolating along the result. travel must be positive, since it divides the
// position.
double pot_taper(double position, double taper, double travel) noexcept {
  const double* const x = taper_grid;
  // Taper 0.06 gives b = 0.2, hence 0.8 of the first curve and 0.2 of the second. The upper limit
  // 5 lands exactly on the last curve with w = 1, so extrapolation happens only below taper 0.05,
  // down to 0.01.
  const double b = std::clamp((taper - 0.05) / 0.05, -0.8, 5.0);
  const int k = std::clamp(static_cast<int>(std::floor(b)), 0, 4);
  const double w = b - k;  // outside [0, 1] the blend extrapolates

  double y[8];
  for (int j = 0; j < 7; ++j) {
    const double blended = (1.0 - w) * taper_curves[k][j] + w * taper_curves[k + 1][j];
    y[j] = std::clamp(blended, 0.0, 1.0);
  }
  // Strictly rising, whatever the blend did.
  for (int j = 1; j < 7; ++j) y[j] = std::max(y[j - 1] + 1e-4 * (x[j] - x[j - 1]), y[j]);
  y[7] = 1.0;

  // Scales the position so that travel lands on the 0.97 breakpoint. With travel 0.935801 the end
  // of the curve is reached at a position of about 0.965, while with 0.99 a full position reaches
  // only about 0.98.
  const double a = std::clamp(position * 0.97 / travel, 0.0, 1.0);
  int i = 0;
  for (int j = 1; j <= 6; ++j) {
    // Counts inner breakpoints below a: 0.6 passes 0.05, 0.3 and 0.51, so i = 3. The count stays
    // within 0 to 6, and an odd i is at most 5, which keeps i - 1 and i + 2 inside the arrays
    // below.
    if (x[j] < a) ++i;
  }
  const double width = x[i + 1] - x[i];
  const double s = (a - x[i]) / width;
  // For a = 0.4 at taper 0.15, i = 2 and s is about 0.476, giving 0.063 + 0.476 * 0.099, about
  // 0.11.
  if (i % 2 == 0) return y[i] + s * (y[i + 1] - y[i]);

  // Odd segments bend with the slopes of their linear neighbours.
  const double m0 = (y[i] - y[i - 1]) / (x[i] - x[i - 1]) * width;
  const double m1 = (y[i + 2] - y[i + 1]) / (x[i + 2] - x[i + 1]) * width;
  const double s2 = s * s;
  const double s3 = s2 * s;
  const double h00 = 2.0 * s3 - 3.0 * s2 + 1.0;
  const double h10 = s3 - 2.0 * s2 + s;
  const double h01 = -2.0 * s3 + 3.0 * s2;
  const double h11 = s3 - s2;
  // Cubic Hermite blend: s = 0 yields y[i] with slope m0, s = 1 yields y[i + 1] with slope m1.
  return h00 * y[i] + h10 * m0 + h01 * y[i + 1] + h11 * m1;
}

PotResistances pot_resistances(const ComponentValues& values, const CircuitModel& model,
                               double distortion, double filter, double volume) noexcept {
  const double rmin = model.pot_min_resistance;
  const double t = pot_taper(volume, model.volume_taper, model.volume_travel);
  PotResistances r;
  // The taper returns 0 at position 0; the floor keeps the resistor's conductance finite.
  r.distortion = std::max(
      pot_taper(distortion, model.distortion_taper, model.distortion_travel) * values.distortion_pot,
      rmin);
  r.filter = std::max(pot_taper(filter, model.filter_taper, model.filter_travel) * values.filter_pot,
                      rmin);
  // One taper value splits the volume track around its wiper, so the two parts add up to the whole
  // pot except where the floor applies.
  r.volume_upper = std::max((1.0 - t) * values.volume_pot, rmin);
  r.volume_lower = std::max(t * values.volume_pot, rmin);
  return r;
}

void apply_pot_resistances(Netlist& netlist, const PotPositions& pots,
                           const PotResistances& r) noexcept {
  // Positions outside the netlist are skipped silently. Only values change, never the topology.
  auto set = [&netlist](int position, double ohms) {
    if (position >= 0 && position < netlist.resistor_count) netlist.resistors[position].value = ohms;
  };
  set(pots.distortion, r.distortion);
  set(pots.filter, r.filter);
  set(pots.volume_upper, r.volume_upper);
  set(pots.volume_lower, r.volume_lower);
}

PotPositions build_pedal_netlist(Netlist& n, const ComponentValues& c, const CircuitModel& model,
                                 int variant) {
  const OpampVariant op = model.opamp(variant);
  const OpampDerived d = derive_opamp(c, model, variant);
  PotPositions pots;
  n.clear();
  // Insertion order fixes node indices and element positions.
  n.add_voltage_source("src", "0");
  n.add_voltage_source("vbat", "0");
  n.add_resistor("src", "in", model.source_resistance);
  n.add_resistor("vbat", "v9", c.supply_resistor);
  n.add_capacitor("v9", "0", c.supply_capacitor);
  n.add_resistor("v9", "vref", c.bias_divider_resistor);
  n.add_resistor("vref", "0", c.bias_divider_resistor);
  n.add_capacitor("vref", "0", c.bias_capacitor);
  n.add_resistor("in", "0", c.input_leak_resistor);
  n.add_capacitor("in", "a", c.input_capacitor);
  n.add_resistor("a", "vref", c.bias_resistor);
  n.add_resistor("a", "p", c.input_series_resistor);
  n.add_capacitor("p", "0", c.input_filter_capacitor);
  n.add_capacitor("y", "0", d.compensation_capacitance);
  n.add_resistor("y", "0", d.internal_resistance);
  n.add_resistor("o", "0", op.output_resistance);
  // The 1000 ohms here and at the other three control resistors hold only until
  // apply_pot_resistances replaces them through the returned positions.
  pots.distortion = n.add_resistor("o", "n", 1000.0);
  n.add_capacitor("o", "n", c.feedback_capacitor);
  n.add_resistor("n", "l1", c.gain_leg1_resistor);
  n.add_capacitor("l1", "0", c.gain_leg1_capacitor);
  n.add_resistor("n", "l2", c.gain_leg2_resistor);
  n.add_capacitor("l2", "0", c.gain_leg2_capacitor);
  n.add_capacitor("o", "c", c.output_coupling_capacitor);
  n.add_resistor("c", "d", c.clipping_series_resistor);
  // Gives the diode junction its own node, so its port sees the voltage behind the series
  // resistance while the signal path continues from d.
  n.add_resistor("d", "dj", model.diode_series_resistance);
  n.add_resistor("d", "f1", c.filter_series_resistor);
  pots.filter = n.add_resistor("f1", "f", 1000.0);
  n.add_capacitor("f", "0", c.filter_capacitor);
  n.add_capacitor("f", "g", c.buffer_coupling_capacitor);
  n.add_resistor("g", "0", c.buffer_gate_resistor);
  n.add_resistor("s", "0", c.buffer_source_resistor);
  n.add_capacitor("s", "v1", c.output_capacitor);
  n.add_resistor("v1", "0", c.output_leak_resistor);
  pots.volume_upper = n.add_resistor("v1", "w", 1000.0);
  pots.volume_lower = n.add_resistor("w", "0", 1000.0);
  n.add_resistor("w", "0", model.load_resistance);

  // The JFET is controlled by two voltages but delivers one current, hence five voltage ports
  // against four current ports.
  n.add_voltage_port("p", "n");   // op-amp differential input
  n.add_voltage_port("y", "0");   // op-amp internal node
  n.add_voltage_port("dj", "0");  // diode junction
  n.add_voltage_port("g", "s");   // JFET gate-source
  n.add_voltage_port("v9", "s");  // JFET drain-source, drain on the supply

  n.add_current_port("y", "0");   // input-stage current
  n.add_current_port("o", "0");   // output-stage current
  // The node order is reversed compared with the op-amp ports, which sets the sign of the diode
  // current.
  n.add_current_port("0", "dj");  // diode current leaves the junction
  n.add_current_port("s", "v9");  // drain current, supply into source

  n.add_output("w", "0");  // pedal output at the volume wiper
  n.add_output("o", "0");
  n.add_output("d", "0");
  n.add_output("f", "0");
  n.add_output("s", "0");
  return pots;
}

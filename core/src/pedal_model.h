// The pedal: component values, the two device parameter sets, the
// potentiometer tapers and the netlist built from them.
#ifndef RAT_PEDAL_MODEL_H
#define RAT_PEDAL_MODEL_H

#include "device_constants.h"
#include "netlist.h"

struct ComponentValues {
  double battery_voltage = 9.0;
  double supply_resistor = 47.0;
  double supply_capacitor = 100e-6;
  double bias_divider_resistor = 100e3;
  double bias_capacitor = 1e-6;
  double input_leak_resistor = 1e9;
  double input_capacitor = 22e-9;
  double bias_resistor = 1e6;
  double input_series_resistor = 1e3;
  double input_filter_capacitor = 1e-9;
  double distortion_pot = 100e3;
  double feedback_capacitor = 100e-12;
  double gain_leg1_resistor = 560.0;
  double gain_leg1_capacitor = 4.7e-6;
  double gain_leg2_resistor = 47.0;
  double gain_leg2_capacitor = 2.2e-6;
  double compensation_capacitor = 30e-12;
  double clipping_series_resistor = 1e3;
  double output_coupling_capacitor = 4.7e-6;
  double filter_pot = 100e3;
  double filter_series_resistor = 1600.0;
  double filter_capacitor = 3.3e-9;
  double buffer_coupling_capacitor = 22e-9;
  double buffer_gate_resistor = 1e6;
  double buffer_source_resistor = 10e3;
  double output_capacitor = 1e-6;
  double output_leak_resistor = 1e9;
  double volume_pot = 100e3;
};

struct OpampVariant {
  double slew_rate;          // V/us
  double asymmetry;          // input stage
  double unity_gain_hz;
  double output_low;         // V
  double output_high;        // V
  double output_knee;        // V, half-width
  double output_resistance;  // ohm
};

// The thirty numbers of a parameter set, in their published order.
struct CircuitModel {
  const char* name;
  double opamp0_slew_rate;
  double opamp0_asymmetry;
  double opamp0_unity_gain_hz;
  double opamp_open_loop_gain;
  double opamp0_output_low;
  double opamp0_output_high;
  double opamp0_output_knee;
  double opamp0_output_resistance;
  double opamp1_slew_rate;
  double opamp1_unity_gain_hz;
  double opamp1_asymmetry;
  double opamp1_output_low;
  double opamp1_output_high;
  double opamp1_output_knee;
  double opamp1_output_resistance;
  double diode_saturation_current;
  double diode_emission;
  double diode_series_resistance;
  double jfet_threshold;
  double jfet_beta;
  double jfet_lambda;
  double distortion_taper;
  double filter_taper;
  double volume_taper;
  double distortion_travel;
  double filter_travel;
  double volume_travel;
  double pot_min_resistance;
  double source_resistance;
  double load_resistance;

  OpampVariant opamp(int variant) const noexcept;
};

extern const CircuitModel circuit_model_datasheet;
extern const CircuitModel circuit_model_captured;

inline constexpr double thermal_voltage = 0.025852;
inline constexpr double two_pi = 6.283185307179586;

// Op-amp values derived from a variant; variant 1 carries its own fixed
// compensation capacitance.
struct OpampDerived {
  double compensation_capacitance;
  double imax;
  double gm;
  double vs;
  double internal_resistance;
};

OpampDerived derive_opamp(const ComponentValues& values, const CircuitModel& model,
                          int variant) noexcept;
DeviceConstants derive_device_constants(const ComponentValues& values,
                                        const CircuitModel& model, int variant) noexcept;

// Fraction of the track in [0, 1] at a knob position, blending the measured
// curves of the nearest taper rows.
double pot_taper(double position, double taper, double travel) noexcept;

// Positions of the four potentiometer legs in the resistor list.
struct PotPositions {
  int distortion = -1;
  int filter = -1;
  int volume_upper = -1;
  int volume_lower = -1;
};

struct PotResistances {
  double distortion;
  double filter;
  double volume_upper;
  double volume_lower;
};

PotResistances pot_resistances(const ComponentValues& values, const CircuitModel& model,
                               double distortion, double filter, double volume) noexcept;
void apply_pot_resistances(Netlist& netlist, const PotPositions& pots,
                           const PotResistances& r) noexcept;

// Clears the lists and writes the pedal's netlist; potentiometer legs start
// at 1000 ohm until the controls are applied.
PotPositions build_pedal_netlist(Netlist& netlist, const ComponentValues& values,
                                 const CircuitModel& model, int variant);

// Port and current orders of the pedal netlist.
enum PedalVoltagePort { port_vd = 0, port_vy = 1, port_vj = 2, port_vgs = 3, port_vds = 4 };
enum PedalCurrentPort { current_iy = 0, current_io = 1, current_ij = 2, current_id = 3 };

#endif

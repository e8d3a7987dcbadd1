// The device laws for one circuit, from its device constants: what the DC
// operating point and the tests call. The Newton solvers of the step call
// the laws in device_laws.h directly, on their cached lane tables.
#ifndef RAT_DEVICES_H
#define RAT_DEVICES_H

#include "device_constants.h"
#include "device_laws.h"

using OpampInputStage = OpampInput<double>;
using OpampOutputStage = OpampOutput<double>;
using DiodePair = DiodeCurrent<double>;
using JfetDrain = JfetCurrent<double>;

inline DeviceLanes<1> device_lanes_of(const DeviceConstants& c) noexcept {
  DeviceLanes<1> t;
  set_device_lane(t, 0, c);
  return t;
}

inline OpampInputStage opamp_input_stage(const DeviceConstants& c, double vd, double vy) noexcept {
  return opamp_input_stage(device_lanes_of(c), vd, vy);
}
inline OpampOutputStage opamp_output_stage(const DeviceConstants& c, double vy) noexcept {
  return opamp_output_stage(device_lanes_of(c), vy);
}
inline DiodePair clipping_diodes(const DeviceConstants& c, double vj) noexcept {
  return clipping_diodes(device_lanes_of(c), vj);
}
inline JfetDrain buffer_jfet(const DeviceConstants& c, double vgs, double vds) noexcept {
  return buffer_jfet(device_lanes_of(c), vgs, vds);
}

// All four devices at the five port voltages (Vd, Vy, Vj, Vgs, Vds), in the
// current order Iy, Io, Ij, Id.
struct DeviceEvaluation {
  double current[4];
  double diy_dvd, diy_dvy, dio_dvy, dij_dvj, did_dvgs, did_dvds;
};

inline DeviceEvaluation evaluate_devices(const DeviceConstants& c, const double (&v)[5]) noexcept {
  const DeviceLanes<1> k = device_lanes_of(c);
  const OpampInputStage in = opamp_input_stage(k, v[0], v[1]);
  const OpampOutputStage out = opamp_output_stage(k, v[1]);
  const DiodePair diode = clipping_diodes(k, v[2]);
  const JfetDrain jfet = buffer_jfet(k, v[3], v[4]);
  return {{in.current, out.current, diode.current, jfet.current},
          in.d_vd, in.d_vy, out.d_vy, diode.d_vj, jfet.d_vgs, jfet.d_vds};
}

#endif

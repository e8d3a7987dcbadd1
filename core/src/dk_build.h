// Nodal DK discretisation: the linear part of a netlist, discretised with
// the trapezoidal rule (or at DC) and reduced to a state-space system whose
// only unknowns per step are the nonlinear port voltages.
//
//   v      = d x + e u + f i      port voltages, i = devices(v)
//   y      = d_out x + e_out u + f_out i
//   x_next = a x + b u + ci i
//
// The state of a capacitor is its trapezoidal history current; at rest it is
// z times the capacitor voltage.
#ifndef RAT_DK_BUILD_H
#define RAT_DK_BUILD_H

#include <cstdint>

#include "netlist.h"

inline constexpr int dk_max_states = 24;
inline constexpr int dk_max_sources = 4;
inline constexpr int dk_max_voltage_ports = 8;
inline constexpr int dk_max_current_ports = 8;
inline constexpr int dk_max_outputs = 8;
inline constexpr int dk_max_mna = 64;

inline constexpr const char* dk_size_limit_message = "DK netlist exceeds the fixed size limits";

struct DkMatrices {
  double a[dk_max_states][dk_max_states] = {};
  double b[dk_max_states][dk_max_sources] = {};
  double ci[dk_max_states][dk_max_current_ports] = {};
  double d[dk_max_voltage_ports][dk_max_states] = {};
  double e[dk_max_voltage_ports][dk_max_sources] = {};
  double f[dk_max_voltage_ports][dk_max_current_ports] = {};
  double d_out[dk_max_outputs][dk_max_states] = {};
  double e_out[dk_max_outputs][dk_max_sources] = {};
  double f_out[dk_max_outputs][dk_max_current_ports] = {};
  double qx[dk_max_states][dk_max_states] = {};  // capacitor voltages from states
  double qu[dk_max_states][dk_max_sources] = {};
  double qi[dk_max_states][dk_max_current_ports] = {};
  double z[dk_max_states] = {};  // companion conductance 2c/T
  int32_t states = 0;
  int32_t sources = 0;
  int32_t voltage_ports = 0;
  int32_t current_ports = 0;
  int32_t outputs = 0;
  bool valid = false;
};

struct SquareMatrix {
  int n = 0;
  double m[dk_max_mna][dk_max_mna];
};

// Working storage of a build, kept by the owner so that a rebuild during a
// control glide neither allocates nor needs a large stack.
struct DkScratch {
  SquareMatrix mna;
  SquareMatrix inverse;
  double s_nx[dk_max_mna][dk_max_states];
  double s_nu[dk_max_mna][dk_max_sources];
  double s_ni[dk_max_mna][dk_max_current_ports];
};

// Gauss-Jordan with partial pivoting, tracking which columns of each result
// row can be non-zero so the sparse identity start costs little. Replaces m
// by its inverse; false (m unspecified) when singular or larger than 64.
bool dk_invert(SquareMatrix& m, SquareMatrix& scratch) noexcept;

// Throws std::runtime_error with dk_size_limit_message when the netlist has
// more states, sources or ports than the fixed arrays hold.
void dk_check_limits(const Netlist& netlist);

// Builds the system for time step t (seconds), or the DC system for t = 0,
// in which capacitors are open. Returns false, leaving the target's matrices
// as they were but marked invalid, when the MNA matrix cannot be inverted.
// Throws like dk_check_limits; the target is marked invalid first.
bool dk_build(const Netlist& netlist, double t, DkMatrices& target, DkScratch& scratch);

// The same without the throw, for rebuilds on the audio thread: a netlist
// over the limits just fails.
bool dk_rebuild(const Netlist& netlist, double t, DkMatrices& target,
                DkScratch& scratch) noexcept;

#endif

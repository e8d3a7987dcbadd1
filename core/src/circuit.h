// The pedal circuit in time: control glide, one implicit step per
// circuit-rate sample (Newton on the nonlinear ports), the DC operating
// point and the warm-up after every rebuild.
#ifndef RAT_CIRCUIT_H
#define RAT_CIRCUIT_H

#include <cstdint>

#include "device_constants.h"
#include "dk_build.h"
#include "isa.h"
#include "netlist.h"
#include "pedal_model.h"

enum ControlIndex { control_distortion = 0, control_filter = 1, control_volume = 2 };

inline constexpr int pedal_states = 12;
inline constexpr int pedal_ports = 5;
inline constexpr int pedal_currents = 4;
inline constexpr int pedal_sources = 2;

// Transposed, zero-padded copies of the circuit-rate system for the step:
// column l of a, d (and of b, e, ci) is one contiguous row here, so a
// column update runs over two or four states or ports at a time. Lane 5 of
// the port columns carries the first output row, so the prediction pass
// yields the wiper voltage's linear part for free; lanes 6 and 7 stay zero
// so that the ports fill whole groups of four.
inline constexpr int step_port_lanes = 6;
inline constexpr int step_port_stride = 8;
inline constexpr int step_output_lane = 5;

// Which linear passes the step may take, decided at every build: the
// pedal's twelve states skipping the blocks that are exactly zero, the
// twelve states in full, or every slot of the fixed arrays (any state
// count; the padding is zero).
enum class StepLayout : uint8_t { pedal_blocks, pedal_dense, padded };

// The pedal's blocks that may be non-zero, as row sets per column (bit r:
// row r): its A is block-diagonal (input network, op-amp input, feedback
// and filter, buffer), B and Ci reach only their blocks, and each port sees
// only the states around it (port lane 5: the wiper). Every circuit-rate
// build checks that all other entries are exactly zero.
namespace pedal_blocks {
inline constexpr uint32_t input = 0x00F, opamp = 0x010, feedback = 0x7E0, buffer = 0x800;
inline constexpr uint32_t a[pedal_states] = {input,    input,    input,    input,
                                             opamp,    feedback, feedback, feedback,
                                             feedback, feedback, feedback, buffer};
inline constexpr uint32_t b[pedal_sources] = {input, input};
inline constexpr uint32_t ci[pedal_currents] = {opamp, feedback, feedback, input | buffer};
// Ports: 0 Vd, 1 Vy, 2 Vj, 3 Vgs, 4 Vds, 5 the wiper.
inline constexpr uint32_t d[pedal_states] = {0x11, 0x11, 0x11, 0x11, 0x02, 0x0D,
                                             0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x38};
inline constexpr uint32_t e[pedal_sources] = {0x11, 0x11};
}  // namespace pedal_blocks

struct StepColumns {
  alignas(32) double a[dk_max_states][dk_max_states] = {};
  alignas(32) double b[dk_max_sources][dk_max_states] = {};
  alignas(32) double ci[dk_max_current_ports][dk_max_states] = {};
  alignas(32) double d[dk_max_states][step_port_stride] = {};
  alignas(32) double e[dk_max_sources][step_port_stride] = {};
  // D Ci by ports, for the builds that carry the next prediction through
  // a step instead of forming it from the new state.
  alignas(32) double dci[dk_max_current_ports][step_port_stride] = {};
  StepLayout layout = StepLayout::padded;
  // F[0][0], F[1][1], F[1][2] and F[2][0] exactly zero (the pedal's): the
  // op-amp group's Jacobian has two zeros and a one, and its solver leaves
  // their terms out.
  bool group_blocks = false;
};

struct CircuitState {
  alignas(16) double x[dk_max_states] = {};
  double u[2] = {0.0, 9.0};
  double v_last[8] = {};
  double v_prev[8] = {};
  double i[8] = {};
};

// Counters for tests and the benchmark; they have no effect on the sound.
struct CircuitCounters {
  uint64_t steps = 0;
  uint64_t group_iterations = 0;  // op-amp and diode group, all attempts
  uint64_t jfet_iterations = 0;
  uint64_t step_rebuilds = 0;     // circuit-rate matrix builds
  uint64_t dc_rebuilds = 0;       // DC matrix builds
  uint64_t dc_solves = 0;
  uint64_t dc_failures = 0;
  uint64_t recoveries = 0;        // non-finite outputs replaced by 0
};

// The Newton solvers' constants, one column per lane (one circuit per
// lane), so that a step loads them instead of assembling them: F (ports by
// currents) and the device table. Valid while every lane's circuit still
// carries the recorded matrix stamp.
template <int W>
struct StepLanes {
  // No circuit ever holds this stamp, so a fresh cache is never taken as
  // filled.
  static constexpr uint64_t never = ~uint64_t{0};
  uint64_t stamp[W];
  alignas(16) double f[pedal_ports][pedal_currents][W] = {};
  DeviceLanes<W> device;
  StepLanes() noexcept {
    for (uint64_t& s : stamp) s = never;
  }
};

class Circuit {
 public:
  // Component values, model and topology.
  ComponentValues components;
  CircuitModel model = circuit_model_datasheet;
  int opamp_variant = 0;
  Netlist netlist;
  PotPositions pots;
  DeviceConstants devices;
  double circuit_rate = 384000.0;

  DkMatrices step_matrices;
  DkMatrices dc_matrices;
  StepColumns columns;
  DkScratch scratch;
  // Changes with every circuit-rate build (unique across instances, and
  // carried by a state copy with the matrices it names).
  uint64_t matrix_stamp = 0;
  StepLanes<1> own_lanes;   // this circuit alone
  StepLanes<2> pair_lanes;  // this circuit (lane 0) leading a pair step

  // Controls: glide targets and the smoothed values the circuit runs on.
  double target[3] = {0.5, 0.5, 0.5};
  double smoothed[3] = {0.5, 0.5, 0.5};
  double smoothing_coefficient = 0.0003;
  int32_t glide_counter = 0;
  bool pending = false;

  CircuitState state;
  CircuitCounters counters;
  // The step kernels' instruction set; the best this processor has unless
  // a test asks for another.
  Isa isa = isa_best();
  bool report_dc_failure = false;  // set when RAT_DEBUG exists

  // Clears and rebuilds the netlist from the component values and the
  // active model, derives the device constants, sets the potentiometers and
  // builds both matrix sets. Throws the DK size-limit error (never with the
  // pedal's netlist). Not for the audio thread.
  void build_netlist();

  void set_pot_resistances() noexcept;
  void rebuild_step_matrices() noexcept;  // circuit rate, with the step's copies
  void rebuild_dc_matrices() noexcept;

  // Solves the DC operating point and starts the state from it; prints the
  // diagnostic when enabled and the solve fails.
  bool solve_dc_operating_point() noexcept;

  // Snaps the controls to their targets, rebuilds, solves DC and warms up.
  void settle() noexcept;

  // One circuit-rate step: input volts in, wiper volts out; never
  // non-finite.
  double step(double input_voltage) noexcept;

  // Called before every step; the common case (nothing moving) stays
  // inline.
  void glide_controls() noexcept {
    if (!pending && smoothed[0] == target[0] && smoothed[1] == target[1] &&
        smoothed[2] == target[2]) {
      return;
    }
    glide_moving();
  }
  void glide_moving() noexcept;
};

// Whether every entry of the step's columns outside the pedal's blocks is
// exactly zero (the step may then skip those blocks).
bool has_pedal_blocks(const StepColumns& col, const DkMatrices& m) noexcept;

// Renew the solvers' constants from the circuits they stand for (out of
// line: the kernels of every instruction set call these).
void fill_own_lanes(Circuit& c) noexcept;
void fill_pair_lanes(Circuit& a, const Circuit& b) noexcept;

// Steps two independent circuits (the channels of a pair) at once, each as
// its own step() would, count steps in a row: va[k] and vb[k] in as input
// volts, out as wiper volts.
void circuit_step_pair(Circuit& a, Circuit& b, double* va, double* vb, int count) noexcept;

#endif

// The pedal circuit in time: control glide, one implicit step per
// circuit-rate sample (Newton on the nonlinear ports), the DC operating
// point and the warm-up after every rebuild.
#ifndef RAT_CIRCUIT_H
#define RAT_CIRCUIT_H

#include <cstdint>

#include "devices.h"
#include "dk_build.h"
#include "netlist.h"
#include "pedal_model.h"

enum ControlIndex { control_distortion = 0, control_filter = 1, control_volume = 2 };

// Transposed, zero-padded copies of the circuit-rate system for the step:
// column l of a, d (and of b, e, ci) is one contiguous row here, so a
// column update runs over two or four states or ports at a time. Lane 5 of
// the port columns carries the first output row, so the prediction pass
// yields the wiper voltage's linear part for free; lanes 6 and 7 stay zero
// so that the ports fill whole groups of four.
inline constexpr int step_port_lanes = 6;
inline constexpr int step_port_stride = 8;
inline constexpr int step_output_lane = 5;

struct StepColumns {
  alignas(16) double a[dk_max_states][dk_max_states] = {};
  alignas(16) double b[dk_max_sources][dk_max_states] = {};
  alignas(16) double ci[dk_max_current_ports][dk_max_states] = {};
  alignas(16) double d[dk_max_states][step_port_stride] = {};
  alignas(16) double e[dk_max_sources][step_port_stride] = {};
};

// Which step code runs. All three give the same bits; the choice exists for
// the tests that prove it. `fastest` takes the unrolled step for the
// pedal's state count, in its wide-register build when the processor has
// AVX2; `unrolled` the same step in the baseline x86-64 build; `general`
// the loops sized at run time.
enum class StepPath : uint8_t { fastest, unrolled, general };

// True when this processor runs the wide-register build of the step.
bool circuit_wide_step_available() noexcept;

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

// Both channels' Newton constants side by side for the pair step (lane 0
// the circuit that holds this, lane 1 its partner), so that a step loads
// them instead of assembling them. Valid while both circuits' matrix stamps
// equal the recorded ones.
inline constexpr int pair_device_lanes = 24;

struct PairLanes {
  // No circuit ever holds this stamp, so a fresh cache is never taken as
  // filled.
  static constexpr uint64_t never = ~uint64_t{0};
  uint64_t stamp_a = never;
  uint64_t stamp_b = never;
  alignas(16) double f[5][4][2] = {};  // F, ports by currents
  alignas(16) double device[pair_device_lanes][2] = {};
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
  PairLanes pair_lanes;  // used when this circuit leads a pair step

  // Controls: glide targets and the smoothed values the circuit runs on.
  double target[3] = {0.5, 0.5, 0.5};
  double smoothed[3] = {0.5, 0.5, 0.5};
  double smoothing_coefficient = 0.0003;
  int32_t glide_counter = 0;
  bool pending = false;

  CircuitState state;
  CircuitCounters counters;
  StepPath path = StepPath::fastest;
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

  // The same step with loops sized at run time; step() uses a version
  // unrolled for the pedal's state count when it applies. Both give
  // identical results.
  double step_general(double input_voltage) noexcept;
};

// Steps two independent circuits (the channels of a pair) at once, each
// exactly as its own step() would, count steps in a row: va[k] and vb[k]
// in as input volts, out as wiper volts.
void circuit_step_pair(Circuit& a, Circuit& b, double* va, double* vb, int count) noexcept;

#endif

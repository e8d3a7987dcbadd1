// The C interface and the instance lifecycle. No exception leaves here.
#include "rat_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core_state.h"

namespace {

bool debug_requested() noexcept { return std::getenv("RAT_DEBUG") != nullptr; }

void snap_gain_and_mix(RatCore& core) noexcept {
  core.chain.current_gain = core.chain.target_gain;
  core.chain.mix = core.chain.engaged ? 1.0 : 0.0;
}

void copy_controls_to_targets(RatCore& core) noexcept {
  for (int k = 0; k < 3; ++k) core.circuit.target[k] = core.controls[k];
}

void set_control(RatCore* core, int index, float value) noexcept {
  if (core == nullptr || std::isnan(value)) return;
  core->controls[index] = std::clamp(static_cast<double>(value), 0.0, 1.0);
  copy_controls_to_targets(*core);
}

const CircuitModel& selected_model(const RatCore& core) noexcept {
  return core.model_selector == 0 ? circuit_model_captured : circuit_model_datasheet;
}

// The controls as the circuit's targets (the settle snaps the smoothed
// values to them), the target gain, the engaged flag, and the netlist for
// the op-amp variant and the selected parameter set.
void apply_controls_and_model(RatCore& core) {
  copy_controls_to_targets(core);
  core.chain.target_gain = std::pow(10.0, static_cast<double>(core.gain_db) / 20.0);
  core.chain.engaged = !core.bypass;
  Circuit& c = core.circuit;
  c.opamp_variant = core.opamp_variant;
  c.model = selected_model(core);
  c.build_netlist();
}

// Filter memories cleared, gain and mix at their targets, the circuit at
// its operating point: what processing starts from after prepare and
// reset.
void start_clean(RatCore& core) noexcept {
  snap_gain_and_mix(core);
  oversampler_clear(core.chain.oversampler);
  core.circuit.settle();
  oversampler_clear(core.chain.dry_oversampler);
}

}  // namespace

int core_factor_for_rate(double sample_rate) noexcept {
  if (sample_rate <= 50000.0) return 8;
  if (sample_rate <= 100000.0) return 4;
  return 2;
}

// Every settle ends in the state a settle gives at the configuration it
// finds, so creation and prepare settle once, when the configuration is
// complete.
void core_initialise(RatCore& core) {
  Circuit& c = core.circuit;
  c.report_dc_failure = debug_requested();
  c.circuit_rate = 384000.0;
  apply_controls_and_model(core);
  c.settle();
}

void core_prepare(RatCore& core, double sample_rate, int32_t max_block) {
  Circuit& c = core.circuit;
  SignalChain& chain = core.chain;
  c.report_dc_failure = debug_requested();
  core.sample_rate = sample_rate;
  core.max_block = max_block;

  const int factor = core_factor_for_rate(sample_rate);
  c.circuit_rate = factor * sample_rate;
  c.smoothing_coefficient = 1.0 - std::exp(-1.0 / (c.circuit_rate * 0.008));
  apply_controls_and_model(core);  // builds both matrix sets at the new rate

  oversampler_design(chain.oversampler, sample_rate, factor);
  oversampler_design(chain.dry_oversampler, sample_rate, factor);
  chain.ramp_step = 1.0 / std::max(0.005 * sample_rate, 1.0);
  chain.gain_coefficient = 1.0 - std::exp(-1.0 / (sample_rate * 0.01 / 3.0));

  start_clean(core);
}

void core_reset(RatCore& core) noexcept { start_clean(core); }

void core_copy_state(RatCore& dst, const RatCore& src) noexcept {
  if (&dst == &src) return;
  Circuit& d = dst.circuit;
  const Circuit& s = src.circuit;
  d.components = s.components;
  const int resistors = std::min(d.netlist.resistor_count, s.netlist.resistor_count);
  for (int k = 0; k < resistors; ++k) d.netlist.resistors[k].value = s.netlist.resistors[k].value;
  const int capacitors = std::min(d.netlist.capacitor_count, s.netlist.capacitor_count);
  for (int k = 0; k < capacitors; ++k) {
    d.netlist.capacitors[k].value = s.netlist.capacitors[k].value;
  }
  d.opamp_variant = s.opamp_variant;
  d.circuit_rate = s.circuit_rate;
  d.step_matrices = s.step_matrices;
  d.dc_matrices = s.dc_matrices;
  d.columns = s.columns;
  d.matrix_stamp = s.matrix_stamp;
  d.devices = s.devices;
  for (int k = 0; k < 3; ++k) {
    d.target[k] = s.target[k];
    d.smoothed[k] = s.smoothed[k];
  }
  d.smoothing_coefficient = s.smoothing_coefficient;
  d.glide_counter = s.glide_counter;
  d.pending = s.pending;
  d.state = s.state;
  d.counters = s.counters;

  dst.chain = src.chain;
  for (int k = 0; k < 3; ++k) dst.controls[k] = src.controls[k];
  dst.gain_db = src.gain_db;
  dst.bypass = src.bypass;
  dst.opamp_variant = src.opamp_variant;
}

extern "C" {

RatCore* rat_core_create(void) {
  try {
    RatCore* core = new (std::nothrow) RatCore;
    if (core == nullptr) return nullptr;
    try {
      core_initialise(*core);
    } catch (...) {
      delete core;
      return nullptr;
    }
    return core;
  } catch (...) {
    return nullptr;
  }
}

void rat_core_destroy(RatCore* core) { delete core; }

void rat_core_prepare(RatCore* core, double sample_rate, int32_t max_block) {
  // A rate the host cannot mean would leave no usable configuration.
  if (core == nullptr || !std::isfinite(sample_rate) || sample_rate <= 0.0) return;
  try {
    core_prepare(*core, sample_rate, max_block);
  } catch (...) {
    // Only the size-limit check can throw, and the pedal's netlist is within it.
  }
}

void rat_core_reset(RatCore* core) {
  if (core != nullptr) core_reset(*core);
}

void rat_core_process_dry(RatCore* core, const float* in, float* out, int32_t count) {
  if (core == nullptr || in == nullptr || out == nullptr || count <= 0) return;
  dry_process(core->chain, in, out, count);
}

namespace {

// One instance's buffer through its chain, a block at a time.
void process_buffer(RatCore& core, float* buffer, int32_t count) noexcept {
  double x[oversampler_max_block];
  for (int32_t start = 0; start < count; start += oversampler_max_block) {
    const int m = static_cast<int>(std::min<int32_t>(count - start, oversampler_max_block));
    for (int k = 0; k < m; ++k) x[k] = static_cast<double>(buffer[start + k]);
    chain_process(core.chain, core.circuit, x, m);
    for (int k = 0; k < m; ++k) buffer[start + k] = static_cast<float>(x[k]);
  }
}

}  // namespace

void rat_core_process_stereo(RatCore* left, RatCore* right, float* left_buffer,
                             float* right_buffer, int32_t count) {
  if (left == nullptr || right == nullptr || left_buffer == nullptr || right_buffer == nullptr ||
      count <= 0) {
    return;
  }
  if (left == right) {
    // One instance for both buffers: strictly one after the other.
    process_buffer(*left, left_buffer, count);
    process_buffer(*right, right_buffer, count);
    return;
  }
  // The instances share nothing, so running them side by side gives what
  // left-then-right gives, faster.
  double l[oversampler_max_block];
  double r[oversampler_max_block];
  for (int32_t start = 0; start < count; start += oversampler_max_block) {
    const int m = static_cast<int>(std::min<int32_t>(count - start, oversampler_max_block));
    for (int k = 0; k < m; ++k) {
      l[k] = static_cast<double>(left_buffer[start + k]);
      r[k] = static_cast<double>(right_buffer[start + k]);
    }
    chain_process_pair(left->chain, left->circuit, right->chain, right->circuit, l, r, m);
    for (int k = 0; k < m; ++k) {
      left_buffer[start + k] = static_cast<float>(l[k]);
      right_buffer[start + k] = static_cast<float>(r[k]);
    }
  }
}

void rat_core_set_bypass(RatCore* core, int32_t bypass) {
  if (core == nullptr) return;
  core->bypass = bypass != 0;
  core->chain.engaged = !core->bypass;
}

void rat_core_set_distortion(RatCore* core, float value) {
  set_control(core, control_distortion, value);
}

void rat_core_set_filter(RatCore* core, float value) { set_control(core, control_filter, value); }

void rat_core_set_volume(RatCore* core, float value) { set_control(core, control_volume, value); }

void rat_core_set_input_gain_db(RatCore* core, float gain_db) {
  if (core == nullptr || std::isnan(gain_db)) return;
  const float db = std::clamp(gain_db, -24.0f, 24.0f);
  core->gain_db = db;
  core->chain.target_gain = std::pow(10.0, static_cast<double>(db) / 20.0);
}

void rat_core_copy_state(RatCore* destination, const RatCore* source) {
  if (destination == nullptr || source == nullptr) return;
  core_copy_state(*destination, *source);
}

}  // extern "C"

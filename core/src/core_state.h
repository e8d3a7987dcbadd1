// The instance behind a rat_core handle, and its lifecycle steps. Internal:
// tests and the benchmark reach the circuit through it.
#ifndef RAT_CORE_STATE_H
#define RAT_CORE_STATE_H

#include <cstdint>

#include "chain.h"
#include "circuit.h"

struct RatCore {
  // Configuration.
  double sample_rate = 48000.0;
  int32_t max_block = 4096;  // recorded, not used by processing

  // The user's control values; the circuit glides to copies of them.
  double controls[3] = {0.5, 0.5, 0.5};
  float gain_db = 0.0f;
  bool bypass = false;

  // Neither is changed by the interface: op-amp variant 0 and the
  // "Captured" parameter set.
  int opamp_variant = 0;
  int model_selector = 0;

  Circuit circuit;
  SignalChain chain;
};

// Creation steps after the defaults are in place. Throws the DK size-limit
// error (never with the pedal's netlist).
void core_initialise(RatCore& core);
void core_prepare(RatCore& core, double sample_rate, int32_t max_block);
void core_reset(RatCore& core) noexcept;
void core_copy_state(RatCore& destination, const RatCore& source) noexcept;

// Oversampling factor the core picks for a host rate.
int core_factor_for_rate(double sample_rate) noexcept;

#endif

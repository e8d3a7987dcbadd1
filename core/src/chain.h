// The per-sample signal chain around the circuit: input gain glide, volts,
// up-sampling, circuit steps, down-sampling and the bypass crossfade; and the
// dry path through a twin oversampler.
#ifndef RAT_CHAIN_H
#define RAT_CHAIN_H

#include <algorithm>
#include <cmath>

#include "circuit.h"
#include "oversampler.h"

// Volts per unit of sample value: full scale is the peak of a +4 dBu sine.
double chain_level() noexcept;

struct SignalChain {
  double level = chain_level();
  double target_gain = 1.0;
  double current_gain = 1.0;
  double gain_coefficient = 0.002;
  bool engaged = true;
  double mix = 1.0;  // 1 = circuit, 0 = raw input
  double ramp_step = 1.0 / 240.0;
  double buffer[oversampler_max_factor] = {};
  HalfbandOversampler oversampler;      // around the circuit
  HalfbandOversampler dry_oversampler;  // same design, dry path only
};

// Bound of an input sample, +60 dBFS. Music never comes near it; a sample
// of 3e38 from a broken upstream plug-in would otherwise overflow the dry
// path's filters and the blend after them to infinity.
inline constexpr double chain_input_limit = 1000.0;

// A NaN or infinite input sample counts as silence in both paths, and a
// finite one is held within the bound.
inline double mend_input(double x) noexcept {
  return std::isfinite(x) ? std::clamp(x, -chain_input_limit, chain_input_limit) : 0.0;
}

// Bound of the circuit's input voltage. Full scale at the largest input gain
// is 27.5 V, so music never reaches it; absurd finite input (1e30 from a
// broken upstream plug-in) would otherwise charge the coupling capacitors
// so far that the Newton solves stop converging for seconds.
inline constexpr double chain_input_limit_volts = 100.0;

// Gain glide and volts for the mended input sample x.
double chain_enter(SignalChain& chain, double x) noexcept;
// Back to sample values and the bypass crossfade: c is the down-sampled
// circuit output, x the mended input sample.
double chain_leave(SignalChain& chain, double c, double x) noexcept;

// One host sample through the circuit path.
double chain_step(SignalChain& chain, Circuit& circuit, double x) noexcept;

// n host samples in place through the circuit path (one chain, or two
// independent ones side by side), exactly as n chain_step calls would give.
void chain_process(SignalChain& chain, Circuit& circuit, double* x, int n) noexcept;
void chain_process_pair(SignalChain& chain_a, Circuit& a, SignalChain& chain_b, Circuit& b,
                        double* xa, double* xb, int n) noexcept;

// n host samples through the dry oversampler, as n dry_step calls would.
// in and out may be the same buffer.
void dry_process(SignalChain& chain, const float* in, float* out, int n) noexcept;

// One host sample through the dry oversampler only.
double dry_step(SignalChain& chain, double x) noexcept;

#endif

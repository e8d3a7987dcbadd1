#include "chain.h"

#include <algorithm>
#include <cmath>

double chain_level() noexcept {
  return std::pow(10.0, 4.0 / 20.0) * 0.7745966692 * 1.41421356237;
}

namespace {

// Gain glide, volts and up-sampling into the chain's buffer; returns the
// mended input sample for the crossfade.
double chain_enter(SignalChain& chain, double x) noexcept {
  x = mend_input(x);
  if (chain.current_gain != chain.target_gain) {
    const double d = chain.target_gain - chain.current_gain;
    if (std::fabs(d) < 1e-6) {
      chain.current_gain = chain.target_gain;
    } else {
      chain.current_gain += d * chain.gain_coefficient;
    }
  }
  const double volts = std::clamp(chain.current_gain * x * chain.level, -chain_input_limit_volts,
                                  chain_input_limit_volts);
  oversampler_up(chain.oversampler, volts, chain.buffer);
  return x;
}

// Down-sampling, back to sample values and the bypass crossfade.
double chain_leave(SignalChain& chain, double x) noexcept {
  const double c = oversampler_down(chain.oversampler, chain.buffer);
  const double ramp_target = chain.engaged ? 1.0 : 0.0;
  if (chain.mix < ramp_target) {
    chain.mix = std::fmin(chain.mix + chain.ramp_step, ramp_target);
  } else if (chain.mix > ramp_target) {
    chain.mix = std::fmax(chain.mix - chain.ramp_step, ramp_target);
  }
  const double wet = c / chain.level;
  if (chain.mix >= 1.0) return wet;
  return chain.mix * wet + (1.0 - chain.mix) * x;
}

}  // namespace

double chain_step(SignalChain& chain, Circuit& circuit, double x) noexcept {
  x = chain_enter(chain, x);
  const int factor = chain.oversampler.factor;
  for (int k = 0; k < factor; ++k) chain.buffer[k] = circuit.step(chain.buffer[k]);
  return chain_leave(chain, x);
}

void chain_step_pair(SignalChain& chain_a, Circuit& a, SignalChain& chain_b, Circuit& b,
                     double& xa, double& xb) noexcept {
  const int factor = chain_a.oversampler.factor;
  if (chain_b.oversampler.factor != factor) {
    xa = chain_step(chain_a, a, xa);
    xb = chain_step(chain_b, b, xb);
    return;
  }
  const double ia = chain_enter(chain_a, xa);
  const double ib = chain_enter(chain_b, xb);
  for (int k = 0; k < factor; ++k) circuit_step_pair(a, b, chain_a.buffer[k], chain_b.buffer[k]);
  xa = chain_leave(chain_a, ia);
  xb = chain_leave(chain_b, ib);
}

double dry_step(SignalChain& chain, double x) noexcept {
  double up[oversampler_max_factor];
  oversampler_up(chain.dry_oversampler, mend_input(x), up);
  return oversampler_down(chain.dry_oversampler, up);
}

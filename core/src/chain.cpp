#include "chain.h"

#include <algorithm>
#include <cmath>

double chain_level() noexcept {
  return std::pow(10.0, 4.0 / 20.0) * 0.7745966692 * 1.41421356237;
}

namespace {

// Gain glide and volts.
double chain_volts(SignalChain& chain, double x) noexcept {
  if (chain.current_gain != chain.target_gain) {
    const double d = chain.target_gain - chain.current_gain;
    if (std::fabs(d) < 1e-6) {
      chain.current_gain = chain.target_gain;
    } else {
      chain.current_gain += d * chain.gain_coefficient;
    }
  }
  return std::clamp(chain.current_gain * x * chain.level, -chain_input_limit_volts,
                    chain_input_limit_volts);
}

// Back to sample values and the bypass crossfade; c is the down-sampled
// circuit output, x the mended input.
double chain_leave(SignalChain& chain, double c, double x) noexcept {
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
  x = mend_input(x);
  oversampler_up(chain.oversampler, chain_volts(chain, x), chain.buffer);
  const int factor = chain.oversampler.factor;
  for (int k = 0; k < factor; ++k) chain.buffer[k] = circuit.step(chain.buffer[k]);
  return chain_leave(chain, oversampler_down(chain.oversampler, chain.buffer), x);
}

void chain_step_pair(SignalChain& chain_a, Circuit& a, SignalChain& chain_b, Circuit& b,
                     double& xa, double& xb) noexcept {
  const int factor = chain_a.oversampler.factor;
  if (chain_b.oversampler.factor != factor) {
    xa = chain_step(chain_a, a, xa);
    xb = chain_step(chain_b, b, xb);
    return;
  }
  const double ia = mend_input(xa);
  const double ib = mend_input(xb);
  oversampler_up_pair(chain_a.oversampler, chain_b.oversampler, chain_volts(chain_a, ia),
                      chain_volts(chain_b, ib), chain_a.buffer, chain_b.buffer);
  circuit_step_pair(a, b, chain_a.buffer, chain_b.buffer, factor);
  double ca;
  double cb;
  oversampler_down_pair(chain_a.oversampler, chain_b.oversampler, chain_a.buffer, chain_b.buffer,
                        ca, cb);
  xa = chain_leave(chain_a, ca, ia);
  xb = chain_leave(chain_b, cb, ib);
}

double dry_step(SignalChain& chain, double x) noexcept {
  double up[oversampler_max_factor];
  oversampler_up(chain.dry_oversampler, mend_input(x), up);
  return oversampler_down(chain.dry_oversampler, up);
}

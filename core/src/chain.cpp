/*
 * Carries host samples through the circuit at a raised rate and back, then blends them with the
 * mended input. The single-sample, block and pair forms share chain_enter and chain_leave, which
 * advance the gain glide and the bypass ramp, so each must run once per sample and in order. The
 * dry path has its own oversampler and touches neither glide, ramp nor circuit.
 */
#include "chain.h"

#include <algorithm>
#include <cmath>

// The factors are +4 dB as a voltage ratio, the RMS volts of 0 dBu, and RMS to peak: 1.585 *
// 0.7746 * 1.4142 is about 1.736 V.
double chain_level() noexcept {
  return std::pow(10.0, 4.0 / 20.0) * 0.7745966692 * 1.41421356237;
}

// The gain closes a fixed fraction of its remaining distance per sample: from 1 towards 2 with a
// coefficient of 0.002 it goes to 1.002, then 1.003996.
double chain_enter(SignalChain& chain, double x) noexcept {
  if (chain.current_gain != chain.target_gain) {
    const double d = chain.target_gain - chain.current_gain;
    // The steps shrink with the distance, so the last 1e-6 is jumped; after that the gain is exact
    // and the glide is skipped.
    if (std::fabs(d) < 1e-6) {
      chain.current_gain = chain.target_gain;
    } else {
      chain.current_gain += d * chain.gain_coefficient;
    }
  }
  return std::clamp(chain.current_gain * x * chain.level, -chain_input_limit_volts,
                    chain_input_limit_volts);
}

double chain_leave(SignalChain& chain, double c, double x) noexcept {
  const double ramp_target = chain.engaged ? 1.0 : 0.0;
  if (chain.mix < ramp_target) {
    // fmin stops the ramp exactly on its target. With the default step a full switch takes about
    // 240 samples, and a reversal midway goes on from the current mix.
    chain.mix = std::fmin(chain.mix + chain.ramp_step, ramp_target);
  } else if (chain.mix > ramp_target) {
    chain.mix = std::fmax(chain.mix - chain.ramp_step, ramp_target);
  }
  // Undoes the volts scaling but not the input gain, which therefore colours the circuit's share
  // of the blend and not x.
  const double wet = c / chain.level;
  if (chain.mix >= 1.0) return wet;
  return chain.mix * wet + (1.0 - chain.mix) * x;
}

double chain_step(SignalChain& chain, Circuit& circuit, double x) noexcept {
  x = mend_input(x);
  oversampler_up(chain.oversampler, chain_enter(chain, x), chain.buffer);
  const int factor = chain.oversampler.factor;
  // The circuit steps even at mix 0, so its state follows the input while bypassed.
  for (int k = 0; k < factor; ++k) chain.buffer[k] = circuit.step(chain.buffer[k]);
  return chain_leave(chain, oversampler_down(chain.oversampler, chain.buffer), x);
}

// Every part of the chain (gain glide, up-sampler, circuit, down-sampler,
// bypass ramp) only feeds the next, so a block may go through each part in
// turn: the same values, in the same order, as sample by sample.
void chain_process(SignalChain& chain, Circuit& circuit, double* x, int n) noexcept {
  const int factor = chain.oversampler.factor;
  double input[oversampler_max_block];
  double volts[oversampler_max_block];
  double high[oversampler_max_block * oversampler_max_factor];
  double wet[oversampler_max_block];
  for (int start = 0; start < n; start += oversampler_max_block) {
    const int m = std::min(n - start, oversampler_max_block);
    for (int k = 0; k < m; ++k) {
      input[k] = mend_input(x[start + k]);
      volts[k] = chain_enter(chain, input[k]);
    }
    oversampler_up_block(chain.oversampler, volts, m, high);
    for (int k = 0; k < m * factor; ++k) high[k] = circuit.step(high[k]);
    oversampler_down_block(chain.oversampler, high, m, wet);
    for (int k = 0; k < m; ++k) x[start + k] = chain_leave(chain, wet[k], input[k]);
  }
}

void chain_process_pair(SignalChain& chain_a, Circuit& a, SignalChain& chain_b, Circuit& b,
                        double* xa, double* xb, int n) noexcept {
  const int factor = chain_a.oversampler.factor;
  // Stepping side by side needs equal high-rate sample counts. With unequal factors one m * factor
  // cannot fit both, so the chains run one after the other.
  if (chain_b.oversampler.factor != factor) {
    chain_process(chain_a, a, xa, n);
    chain_process(chain_b, b, xb, n);
    return;
  }
  double input_a[oversampler_max_block];
  double input_b[oversampler_max_block];
  double volts_a[oversampler_max_block];
  double volts_b[oversampler_max_block];
  double high_a[oversampler_max_block * oversampler_max_factor];
  double high_b[oversampler_max_block * oversampler_max_factor];
  for (int start = 0; start < n; start += oversampler_max_block) {
    const int m = std::min(n - start, oversampler_max_block);
    for (int k = 0; k < m; ++k) {
      input_a[k] = mend_input(xa[start + k]);
      input_b[k] = mend_input(xb[start + k]);
      volts_a[k] = chain_enter(chain_a, input_a[k]);
      volts_b[k] = chain_enter(chain_b, input_b[k]);
    }
    oversampler_up_block_pair(chain_a.oversampler, chain_b.oversampler, volts_a, volts_b, m,
                              high_a, high_b);
    circuit_step_pair(a, b, high_a, high_b, m * factor);
    // The down-sampled values reuse the volts buffers.
    oversampler_down_block_pair(chain_a.oversampler, chain_b.oversampler, high_a, high_b, m,
                                volts_a, volts_b);
    for (int k = 0; k < m; ++k) {
      xa[start + k] = chain_leave(chain_a, volts_a[k], input_a[k]);
      xb[start + k] = chain_leave(chain_b, volts_b[k], input_b[k]);
    }
  }
}

void dry_process(SignalChain& chain, const float* in, float* out, int n) noexcept {
  double x[oversampler_max_block];
  double high[oversampler_max_block * oversampler_max_factor];
  for (int start = 0; start < n; start += oversampler_max_block) {
    const int m = std::min(n - start, oversampler_max_block);
    for (int k = 0; k < m; ++k) x[k] = mend_input(static_cast<double>(in[start + k]));
    oversampler_up_block(chain.dry_oversampler, x, m, high);
    oversampler_down_block(chain.dry_oversampler, high, m, x);
    for (int k = 0; k < m; ++k) out[start + k] = static_cast<float>(x[k]);
  }
}

// Works in a local buffer, so chain.buffer stays untouched. The filter memory is the one
// dry_process advances, so a stream may switch between the two.
double dry_step(SignalChain& chain, double x) noexcept {
  double up[oversampler_max_factor];
  oversampler_up(chain.dry_oversampler, mend_input(x), up);
  return oversampler_down(chain.dry_oversampler, up);
}

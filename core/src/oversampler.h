// Polyphase IIR half-band oversampler: a cascade of up to three 2x stages,
// each two parallel chains of first-order allpass sections.
//
// Design and processing are separate: oversampler_design computes every
// coefficient once (at prepare time); oversampler_up / oversampler_down only
// run them. The state is a plain fixed-size record: it never allocates, and
// copying it (assignment or memcpy) gives a bit-identical continuation.
#ifndef RAT_OVERSAMPLER_H
#define RAT_OVERSAMPLER_H

#include "isa.h"

inline constexpr int oversampler_max_stages = 3;
inline constexpr int oversampler_max_factor = 8;
inline constexpr int oversampler_max_block = 32;  // host samples per block call
inline constexpr int halfband_max_sections = 12;  // per chain
inline constexpr int halfband_max_coefficients = 2 * halfband_max_sections;
inline constexpr double oversampler_default_passband_hz = 20000.0;

// One first-order allpass section of both chains; lane 0 is chain 0, lane 1
// chain 1, side by side so one pair of 64-bit lanes updates both.
struct HalfbandSection {
  double coefficient[2];
  double x_prev[2];
  double y_prev[2];
};

// One 2x stage (either direction). Coefficient j of the design sits in
// chain j % 2, section j / 2; sections past a chain's length pass through.
struct HalfbandStage {
  HalfbandSection section[halfband_max_sections];
  int coefficients;  // allpass coefficients of the design, both chains together
  int sections;      // sections in use: the longer chain's length
};

// A default-constructed oversampler has factor 1 and no stages: up returns
// the sample itself and down its single value.
struct HalfbandOversampler {
  int factor = 1;
  int stages = 0;
  HalfbandStage up[oversampler_max_stages] = {};    // stage i: 2^i -> 2^(i+1) x host rate
  HalfbandStage down[oversampler_max_stages] = {};  // stage i: 2^(i+1) -> 2^i x host rate
  // The kernels' instruction set: the best this processor has unless a
  // test asks for another (every set gives the same bits).
  Isa isa = isa_best();
};

// Pure designer. Fills coefficients[0 .. n-1] (n returned, at most
// halfband_max_coefficients) for a half-band filter with the given stop-band
// attenuation and transition width, as a fraction of the filter's own sample
// rate: the transition band is that wide and centred on a quarter of the
// rate, so the stop band starts at 0.25 + transition / 2. The transition is
// held in [0.01, 0.2499].
// Any thread; allocation-free but uses transcendental functions.
int halfband_design_coefficients(double attenuation_db, double transition,
                                 double* coefficients) noexcept;

// Transition width the oversampler uses for stage i at host rate fs:
// 0.25 - min(0.48 fs, passband) / (2^(i+1) fs).
double halfband_stage_transition(double fs, int stage, double passband_hz) noexcept;

// Sets factor and stages and designs every stage for host rate fs; memories
// are cleared, the instruction set is kept. A requested factor >= 8 gives 8, 4..7 gives 4, 2..3 gives 2,
// anything less gives 1 (no stages). Call at prepare time, not per sample.
void oversampler_design(HalfbandOversampler& os, double fs, int factor,
                        double passband_hz = oversampler_default_passband_hz) noexcept;

// Clears every filter memory, as if the oversampler had processed silence
// forever; coefficients stay. Realtime-safe.
void oversampler_clear(HalfbandOversampler& os) noexcept;

// One host-rate sample in, os.factor samples out in out[0 .. factor-1], in
// time order. Realtime-safe; call once per host sample.
void oversampler_up(HalfbandOversampler& os, double x,
                    double (&out)[oversampler_max_factor]) noexcept;

// os.factor high-rate samples in (in[0 .. factor-1], time order), one
// host-rate sample out. Realtime-safe; call once per host sample.
double oversampler_down(HalfbandOversampler& os,
                        const double (&in)[oversampler_max_factor]) noexcept;

// n host samples at once (1 <= n <= oversampler_max_block), exactly as n
// calls of oversampler_up / oversampler_down in a row: up takes x[0 .. n-1]
// and writes n * factor values, down takes n * factor values and writes n.
// Each stage runs over the whole block before the next, so the sections'
// recursions overlap in the pipeline. Realtime-safe.
void oversampler_up_block(HalfbandOversampler& os, const double* x, int n, double* out) noexcept;
void oversampler_down_block(HalfbandOversampler& os, const double* in, int n,
                            double* out) noexcept;
// The same for two independent oversamplers (the channels of a pair) at
// once, each exactly as alone; the designs may differ.
void oversampler_up_block_pair(HalfbandOversampler& a, HalfbandOversampler& b, const double* xa,
                               const double* xb, int n, double* out_a, double* out_b) noexcept;
void oversampler_down_block_pair(HalfbandOversampler& a, HalfbandOversampler& b,
                                 const double* in_a, const double* in_b, int n, double* out_a,
                                 double* out_b) noexcept;

#endif

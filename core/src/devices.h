// Nonlinear devices of the pedal: op-amp input and output stages, the
// antiparallel clipping diodes and the buffer JFET. Closed forms with their
// derivatives; the Newton solvers call these in every iteration.
#ifndef RAT_DEVICES_H
#define RAT_DEVICES_H

#include <cmath>
#include <cstdint>
#include <cstring>

struct DeviceConstants {
  double imax = 0.0;       // A, input-stage current limit (slew rate x Cc)
  double asymmetry = 0.0;  // input-stage asymmetry k
  double vs = 1.0;         // V, input-stage voltage scale Imax / (2 gm)
  double vlo = 0.0;        // V, output low limit
  double vhi = 0.0;        // V, output high limit
  double knee = 0.05;      // V, output knee half-width
  double clamp_margin = 0.3;         // V, internal node held this far beyond the limits
  double clamp_conductance = 0.001;  // S
  double is = 1e-9;        // A, diode saturation current
  double nvt = 0.025852;   // V, emission coefficient x thermal voltage
  double rout = 50.0;      // ohm, op-amp output resistance
  double vto = -3.0;       // V, JFET threshold
  double beta = 0.0;       // A/V^2
  double lambda = 0.0;     // 1/V

  // Reciprocals and products for the Newton loops, which run on the audio
  // thread several times per circuit step: multiplications instead of
  // divisions. Filled by complete().
  double inv_two_vs = 0.5;
  double gm = 0.0;           // Imax / (2 Vs), the small-signal transconductance
  double inv_nvt = 1.0 / 0.025852;
  double is_over_nvt = 1e-9 / 0.025852;
  double inv_rout = 1.0 / 50.0;

  void complete() noexcept {
    inv_two_vs = 1.0 / (2.0 * vs);
    gm = imax * inv_two_vs;
    inv_nvt = 1.0 / nvt;
    is_over_nvt = is * inv_nvt;
    inv_rout = 1.0 / rout;
  }
};

// exp for 0 <= x <= 700, within two ulp, inlined into the Newton loops.
// Range reduction by ln 2, a degree-13 Taylor polynomial on |r| <= ln2/2,
// then the power of two put into the exponent field.
inline double exp_nonnegative(double x) noexcept {
  constexpr double log2e = 1.4426950408889634;
  constexpr double ln2_hi = 6.93147180369123816490e-01;  // 32 significant bits
  constexpr double ln2_lo = 1.90821492927058770002e-10;
  constexpr double shifter = 6755399441055744.0;  // 1.5 * 2^52: rounds to integer
  const double shifted = x * log2e + shifter;
  const double kd = shifted - shifter;
  const double r = (x - kd * ln2_hi) - kd * ln2_lo;
  // Taylor coefficients 1/k!, evaluated by Estrin's scheme: a shallow tree
  // instead of a 13-deep Horner chain, for the Newton loop's latency.
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double r8 = r4 * r4;
  const double e01 = 1.0 + r;
  const double e23 = 0.5 + r * (1.0 / 6.0);
  const double e45 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const double e67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const double e89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const double e1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
  const double e1213 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const double low = (e01 + r2 * e23) + r4 * (e45 + r2 * e67);
  const double high = (e89 + r2 * e1011) + r4 * e1213;
  const double p = low + r8 * high;
  // The integer k sits in the low bits of the shifted value.
  uint64_t shifted_bits;
  uint64_t shifter_bits;
  std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
  std::memcpy(&shifter_bits, &shifter, sizeof shifter_bits);
  const uint64_t bits = (shifted_bits - shifter_bits + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// tanh to a few ulp without the library's expm1: an odd Taylor polynomial
// near zero, where the op-amp input sits almost always, and one exp
// elsewhere.
inline double tanh_fast(double x) noexcept {
  const double ax = std::fabs(x);
  if (ax < 0.0625) {
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double p = (-1.0 / 3.0 + x2 * (2.0 / 15.0)) +
                     x4 * ((-17.0 / 315.0 + x2 * (62.0 / 2835.0)) +
                           x4 * (-1382.0 / 155925.0 + x2 * (21844.0 / 6081075.0)));
    return x + x * x2 * p;
  }
  const double t = 1.0 - 2.0 / (exp_nonnegative(2.0 * ax) + 1.0);
  return std::copysign(t, x);
}

struct SoftRamp {
  double value;
  double slope;
};

// 0 below -h, the identity above +h, a parabola joining both with
// matching slopes in between.
inline SoftRamp soft_ramp(double excess, double h) noexcept {
  if (excess <= -h) return {0.0, 0.0};
  if (excess >= h) return {excess, 1.0};
  const double e = excess + h;
  return {e * e / (4.0 * h), e / (2.0 * h)};
}

// Transconductor into the internal node "y", saturating at the slew current;
// the internal node is softly clamped so the compensation capacitor cannot
// wind up beyond the output limits.
struct OpampInputStage {
  double current;  // Iy
  double d_vd;     // dIy/dVd
  double d_vy;     // dIy/dVy
};

inline OpampInputStage opamp_input_stage(const DeviceConstants& c, double vd,
                                         double vy) noexcept {
  const double x = vd * c.inv_two_vs;
  double t;
  if (x > 20.0) {
    t = 1.0;
  } else if (x < -20.0) {
    t = -1.0;
  } else {
    t = tanh_fast(x);
  }
  const SoftRamp upper = soft_ramp(vy - (c.clamp_margin + c.vhi), 0.02);
  const SoftRamp lower = soft_ramp(c.vlo - c.clamp_margin - vy, 0.02);
  const double k = c.asymmetry;
  OpampInputStage r;
  r.current = c.imax * t * (1.0 + k * t) - (upper.value - lower.value) * c.clamp_conductance;
  r.d_vd = (1.0 - t * t) * c.gm * (1.0 + 2.0 * k * t);
  r.d_vy = -(upper.slope + lower.slope) * c.clamp_conductance;
  return r;
}

// Soft-limited follower of the internal node as a Norton source; its
// parallel resistor Rout is a netlist element. The small residual slope keeps
// the Jacobian regular in saturation.
struct OpampOutputStage {
  double current;  // Io
  double d_vy;     // dIo/dVy
};

inline OpampOutputStage opamp_output_stage(const DeviceConstants& c, double vy) noexcept {
  const SoftRamp lower = soft_ramp(vy - c.vlo, c.knee);
  const SoftRamp upper = soft_ramp(vy - c.vhi, c.knee);
  const double vout = c.vlo + lower.value - upper.value + 1e-4 * (vy - (c.vlo + c.vhi) * 0.5);
  return {vout * c.inv_rout, (lower.slope - upper.slope + 1e-4) * c.inv_rout};
}

// Antiparallel pair, 2 Is sinh(Vj / nVt), continued as a straight line
// beyond 80 nVt so that it cannot overflow.
struct DiodePair {
  double current;  // Ij, out of the junction node
  double d_vj;     // dIj/dVj
};

inline constexpr double diode_exp_limit = 5.54062238439351e34;  // exp(80)

inline DiodePair clipping_diodes(const DeviceConstants& c, double vj) noexcept {
  const double u = std::fabs(vj) * c.inv_nvt;
  double e;
  double f;
  if (u < 80.0) {
    e = exp_nonnegative(u);
    f = e;
  } else {
    e = diode_exp_limit;
    f = (u + 1.0 - 80.0) * e;
  }
  const double sign = vj < 0.0 ? -1.0 : 1.0;
  const double inv_e = 1.0 / e;
  return {sign * c.is * (f - inv_e), (e + inv_e) * c.is_over_nvt};
}

// Square law with channel-length modulation; no reverse conduction.
struct JfetDrain {
  double current;  // Id, into the source node
  double d_vgs;    // dId/dVgs
  double d_vds;    // dId/dVds
};

inline JfetDrain buffer_jfet(const DeviceConstants& c, double vgs, double vds) noexcept {
  const double vov = vgs - c.vto;
  if (vov <= 0.0 || vds < 0.0) return {0.0, 0.0, 0.0};
  const double m = 1.0 + c.lambda * vds;
  if (vov <= vds) {
    return {c.beta * vov * vov * m, 2.0 * c.beta * vov * m, c.beta * vov * vov * c.lambda};
  }
  return {c.beta * vds * (2.0 * vov - vds) * m, 2.0 * c.beta * vds * m,
          (2.0 * vov - 2.0 * vds) * c.beta * m + c.beta * vds * (2.0 * vov - vds) * c.lambda};
}

// All four devices at the five port voltages (Vd, Vy, Vj, Vgs, Vds), in the
// current order Iy, Io, Ij, Id.
struct DeviceEvaluation {
  double current[4];
  double diy_dvd, diy_dvy, dio_dvy, dij_dvj, did_dvgs, did_dvds;
};

inline DeviceEvaluation evaluate_devices(const DeviceConstants& c, const double (&v)[5]) noexcept {
  const OpampInputStage in = opamp_input_stage(c, v[0], v[1]);
  const OpampOutputStage out = opamp_output_stage(c, v[1]);
  const DiodePair diode = clipping_diodes(c, v[2]);
  const JfetDrain jfet = buffer_jfet(c, v[3], v[4]);
  return {{in.current, out.current, diode.current, jfet.current},
          in.d_vd, in.d_vy, out.d_vy, diode.d_vj, jfet.d_vgs, jfet.d_vds};
}

#endif

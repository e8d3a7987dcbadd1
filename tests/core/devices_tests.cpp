// Device currents against their closed forms, analytic derivatives against
// finite differences, and continuity where the models change region.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <string>

#include "devices.h"
#include "pedal_model.h"

namespace {

// The constants are derived once, on the first call, and live until the program ends. The probes
// rely on that: their lambdas keep references to this object long after probes() has returned.
const DeviceConstants& captured() {
  static const DeviceConstants c =
      derive_device_constants(ComponentValues{}, circuit_model_captured, 0);
  return c;
}

// A device seen as a function of one port voltage, with its analytic slope.
struct Probe {
  std::string name;
  std::function<double(double)> value;
  std::function<double(double)> slope;
  // Only the slope check at region boundaries reads this. It is a floor for the tolerance where
  // both slopes are close to zero, and 0.0 leaves the measured slopes as the only scale.
  double slope_scale;  // a typical slope of the device, for tolerances
};

// The order of the list is a contract. The points table and Boundary::probe address it by index: 0
// to 2 input stage over Vd, 3 input stage over Vy, 4 output stage, 5 diodes, 6 and 7 JFET over
// Vgs, 8 and 9 JFET over Vds. A probe inserted in the middle shifts all later indices. The loop
// variables are captured by value because they are gone when the lambdas run.
std::vector<Probe> probes() {
  const DeviceConstants& c = captured();
  std::vector<Probe> p;
  for (double vy : {4.5, 0.6, 8.1}) {
    p.push_back({"input stage over Vd at Vy=" + std::to_string(vy),
                 [&c, vy](double v) { return opamp_input_stage(c, v, vy).current; },
                 [&c, vy](double v) { return opamp_input_stage(c, v, vy).d_vd; },
                 c.imax / (2.0 * c.vs)});
  }
  p.push_back({"input stage over Vy", [&c](double v) { return opamp_input_stage(c, 0.01, v).current; },
               [&c](double v) { return opamp_input_stage(c, 0.01, v).d_vy; }, c.clamp_conductance});
  p.push_back({"output stage", [&c](double v) { return opamp_output_stage(c, v).current; },
               [&c](double v) { return opamp_output_stage(c, v).d_vy; }, 1.0 / c.rout});
  p.push_back({"diodes", [&c](double v) { return clipping_diodes(c, v).current; },
               [&c](double v) { return clipping_diodes(c, v).d_vj; }, 0.0});
  for (double vds : {0.5, 6.0}) {
    p.push_back({"jfet over Vgs at Vds=" + std::to_string(vds),
                 [&c, vds](double v) { return buffer_jfet(c, v, vds).current; },
                 [&c, vds](double v) { return buffer_jfet(c, v, vds).d_vgs; }, c.beta});
  }
  for (double vgs : {-2.7, -1.0}) {
    p.push_back({"jfet over Vds at Vgs=" + std::to_string(vgs),
                 [&c, vgs](double v) { return buffer_jfet(c, vgs, v).current; },
                 [&c, vgs](double v) { return buffer_jfet(c, vgs, v).d_vds; }, c.beta});
  }
  return p;
}

// The symmetric difference cancels the even error terms, leaving an error that shrinks with h
// squared. Both v - h and v + h must lie in the same region, or the result mixes two formulas.
double central_difference(const std::function<double(double)>& f, double v, double h) {
  return (f(v + h) - f(v - h)) / (2.0 * h);
}

TEST(Devices, AnalyticDerivativesMatchFiniteDifferences) {
  const DeviceConstants& c = captured();
  // Points inside every region of every model (away from the boundaries).
  const std::vector<std::vector<double>> points = {
      {-1.0, -0.05, -0.001, 0.0, 0.003, 0.04, 2.0},  // Vd
      {-1.0, -0.05, 0.0, 0.02, 0.3, 2.0},            // Vd
      {-1.0, -0.05, 0.0, 0.02, 0.3, 2.0},            // Vd
      {0.2, 0.6, 0.59, 4.5, 8.17, 8.2, 9.0},         // Vy around both clamps
      {0.3, 0.8, 0.95, 1.2, 4.5, 7.8, 7.95, 8.2},    // Vy around both knees
      {-0.9, -0.5, -0.1, 0.0, 0.1, 0.5, 0.9, 3.4, 4.0},  // Vj, both sides of the linear continuation
      {-3.3, -3.0, -2.5, -1.0, 0.0},                 // Vgs
      {-3.3, -3.0, -2.5, -1.0, 0.0},
      {0.2, 0.5, 0.8, 2.0, 7.0},                     // Vds
      {0.2, 1.5, 2.5, 7.0},
  };
  const std::vector<Probe> all = probes();
  // The loop indexes points with the probe's number, so a missing row would be read out of bounds.
  ASSERT_EQ(all.size(), points.size());
  (void)c;
  for (size_t k = 0; k < all.size(); ++k) {
    for (double v : points[k]) {
      // The step grows with the voltage above 1 V so that v + h stays well resolved: at 8.2 V it
      // is 8.2e-6. The diodes (k == 5) get a hundredth of it, since their current is exponential
      // on the scale of nVt and the difference's relative error goes as (h / nVt) squared over 6.
      const double h = 1e-6 * std::max(1.0, std::fabs(v)) * (k == 5 ? 0.01 : 1.0);
      const double numeric = central_difference(all[k].value, v, h);
      const double analytic = all[k].slope(v);
      // The absolute term takes over where the curve is flat and a relative tolerance would shrink
      // to nothing.
      EXPECT_NEAR(analytic, numeric, 1e-5 * std::fabs(numeric) + 1e-12)
          << all[k].name << " at " << v;
    }
  }
}

// Where a model changes region its value, and its slope where the model is
// meant to be smooth, carry on without a step.
TEST(Devices, ContinuousAcrossRegionBoundaries) {
  const DeviceConstants& c = captured();
  const std::vector<Probe> all = probes();
  struct Boundary {
    size_t probe;
    double at;
    bool smooth;  // slope continuous too
  };
  // The Vd at which Vd / (2 Vs) reaches 20, the argument at which tanh_fast is expected to return
  // exactly 1.
  const double x20 = 20.0 * 2.0 * c.vs;
  const double diode_limit = 80.0 * c.nvt;
  const double v_upper_clamp = c.vhi + c.clamp_margin;
  const double v_lower_clamp = c.vlo - c.clamp_margin;
  const Boundary boundaries[] = {
      {0, x20, true},
      {0, -x20, true},
      {3, v_upper_clamp - 0.02, true},
      {3, v_upper_clamp + 0.02, true},
      {3, v_lower_clamp - 0.02, true},
      {3, v_lower_clamp + 0.02, true},
      {4, c.vlo - c.knee, true},
      {4, c.vlo + c.knee, true},
      {4, c.vhi - c.knee, true},
      {4, c.vhi + c.knee, true},
      {5, diode_limit, true},
      {5, -diode_limit, true},
      {6, c.vto, true},              // vov = 0, small Vds
      {7, c.vto, true},              // vov = 0, large Vds
      {6, c.vto + 0.5, true},        // vov = Vds
      {8, -2.7 - c.vto, true},       // Vds = vov
      {8, 0.0, false},               // no reverse conduction: a kink, no step
  };
  for (const Boundary& b : boundaries) {
    const Probe& p = all[b.probe];
    const double d = 1e-9 * std::max(1.0, std::fabs(b.at));
    const double below = p.value(b.at - d);
    const double above = p.value(b.at + d);
    const double slope = std::max(std::fabs(p.slope(b.at - d)), std::fabs(p.slope(b.at + d)));
    // A continuous curve moves by about 2 d times its slope between the two samples, so 4 d leaves
    // a factor of two. With a slope of 1e-3 and d = 1e-9 the expected change is 2e-12 and the
    // bound 4e-12. The 1e-14 term covers rounding of the value itself.
    EXPECT_LE(std::fabs(above - below), 4.0 * d * slope + 1e-14 * std::fabs(below) + 1e-300)
        << p.name << " value steps at " << b.at;
    if (b.smooth) {
      const double s_below = p.slope(b.at - d);
      const double s_above = p.slope(b.at + d);
      // At the JFET's threshold the slope is 0 below and about 2 beta d above. Measured against
      // each other these differ by 100 %, but against beta only by some 1e-9, which is why the
      // device's typical slope takes part.
      const double scale = std::max({std::fabs(s_below), std::fabs(s_above), p.slope_scale});
      EXPECT_NEAR(s_below, s_above, 1e-6 * scale)
          << p.name << " slope steps at " << b.at;
    }
  }
}

TEST(Devices, OpampInputStageLimits) {
  const DeviceConstants& c = captured();
  // Slope at the origin of imax tanh(Vd / (2 Vs)).
  const double gm = c.imax / (2.0 * c.vs);
  // The outer two voltages stop just short of the clamps' rounded corners, which begin 0.28 V
  // beyond the limits (a margin of 0.3 less 0.02), so no clamp current may appear yet.
  for (double vy : {c.vlo - 0.2799, 0.9, 4.5, 7.0, c.vhi + 0.2799}) {
    const OpampInputStage s = opamp_input_stage(c, 0.0, vy);
    EXPECT_EQ(s.current, 0.0) << vy;
    EXPECT_NEAR(s.d_vd, gm, 1e-12 * gm) << vy;
    EXPECT_EQ(s.d_vy, 0.0) << vy;
  }
  // Slew limit, asymmetric by k.
  const OpampInputStage up = opamp_input_stage(c, 10.0, 4.5);
  const OpampInputStage down = opamp_input_stage(c, -10.0, 4.5);
  // Exact equality needs a tanh that has saturated to exactly 1, which also makes the slopes below
  // exactly 0. With an asymmetry of 0.1 the limits would be 1.1 imax and -0.9 imax.
  EXPECT_EQ(up.current, c.imax * (1.0 + c.asymmetry));
  EXPECT_EQ(down.current, -c.imax * (1.0 - c.asymmetry));
  EXPECT_EQ(up.d_vd, 0.0);
  EXPECT_EQ(down.d_vd, 0.0);
  // Beyond the clamps the internal node sees the clamp conductance.
  EXPECT_NEAR(opamp_input_stage(c, 0.0, c.vhi + 0.3 + 0.5).current, -0.5 * c.clamp_conductance,
              1e-15);
  // Vd = 0 leaves the clamp's current alone: 0.5 V past the margin gives half the conductance in
  // amperes, with the opposite sign to the upper side.
  EXPECT_NEAR(opamp_input_stage(c, 0.0, c.vlo - 0.3 - 0.5).current, 0.5 * c.clamp_conductance,
              1e-15);
}

TEST(Devices, OpampOutputStageFollowsAndLimits) {
  const DeviceConstants& c = captured();
  // The output keeps a residual gain of 1e-4 around this midpoint, added to the limited voltage,
  // so its slope stays nonzero even far beyond the limits.
  const double mid = (c.vlo + c.vhi) * 0.5;
  struct Case {
    double vy;
    double vout;
  };
  const Case cases[] = {
      {c.vlo + c.knee + 0.01, c.vlo + c.knee + 0.01 + 1e-4 * (c.vlo + c.knee + 0.01 - mid)},
      {4.5, 4.5 + 1e-4 * (4.5 - mid)},
      {c.vhi - c.knee - 0.01, c.vhi - c.knee - 0.01 + 1e-4 * (c.vhi - c.knee - 0.01 - mid)},
      {-3.0, c.vlo + 1e-4 * (-3.0 - mid)},
      {c.vlo - c.knee, c.vlo + 1e-4 * (c.vlo - c.knee - mid)},
      {c.vhi + c.knee, c.vhi + 1e-4 * (c.vhi + c.knee - mid)},
      {12.0, c.vhi + 1e-4 * (12.0 - mid)},
  };
  for (const Case& k : cases) {
    // The stage is a Norton source, so its current times rout is the open-circuit output voltage.
    EXPECT_NEAR(opamp_output_stage(c, k.vy).current * c.rout, k.vout, 1e-12) << k.vy;
  }
  EXPECT_NEAR(opamp_output_stage(c, -3.0).d_vy, 1e-4 / c.rout, 1e-18);
}

TEST(Devices, DiodePairIsSinhThenStraight) {
  const DeviceConstants& c = captured();
  // The plain sinh is the right expectation only up to 80 nVt, so voltages added here must stay
  // below that.
  for (double vj : {-2.0, -0.6, -0.1, 0.0, 1e-6, 0.3, 0.65, 2.5}) {
    const double expected = 2.0 * c.is * std::sinh(vj / c.nvt);
    EXPECT_NEAR(clipping_diodes(c, vj).current, expected, 1e-12 * std::fabs(expected) + 1e-30)
        << vj;
  }
  // Beyond 80 nVt the curve is a straight line: zero second difference.
  const double v0 = 85.0 * c.nvt;
  const double h = 0.01;
  const double a = clipping_diodes(c, v0 - h).current;
  const double b = clipping_diodes(c, v0).current;
  const double d = clipping_diodes(c, v0 + h).current;
  // Three equally spaced points on a line cancel, as 3 - 2 * 5 + 7 = 0. Dividing by b makes the
  // tolerance relative, since the current is enormous here.
  EXPECT_NEAR((a - 2.0 * b + d) / b, 0.0, 1e-12);
  // A plain sinh overflows a double once its argument passes about 710; the straight continuation
  // keeps the result finite.
  EXPECT_TRUE(std::isfinite(clipping_diodes(c, 1e6).current));
  EXPECT_EQ(clipping_diodes(c, -5.0).current, -clipping_diodes(c, 5.0).current);
}

TEST(Devices, JfetRegions) {
  const DeviceConstants& c = captured();
  struct Case {
    double vgs, vds;
    double id;
  };
  const double b = c.beta;
  const double l = c.lambda;
  // Triode and saturation meet at Vds = vov: with vov = 2 the triode term 2 * (2 * 2 - 2) equals
  // vov squared, 4. Both carry the same lambda factor, so it does not disturb the match.
  const Case cases[] = {
      {c.vto - 0.5, 5.0, 0.0},                                  // cut off
      {c.vto, 5.0, 0.0},                                        // at threshold
      {-1.0, -0.1, 0.0},                                        // reverse
      {-2.0, 6.0, b * std::pow(-2.0 - c.vto, 2) * (1 + l * 6.0)},  // saturation
      {-1.0, 0.5, b * 0.5 * (2 * (-1.0 - c.vto) - 0.5) * (1 + l * 0.5)},  // triode
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(buffer_jfet(c, k.vgs, k.vds).current, k.id, 1e-15) << k.vgs << " " << k.vds;
  }
  const JfetDrain off = buffer_jfet(c, c.vto - 1.0, 5.0);
  EXPECT_EQ(off.d_vgs, 0.0);
  EXPECT_EQ(off.d_vds, 0.0);
}

// The inlined exp and tanh of the Newton loops against the library, over
// the ranges the models use them in.
TEST(Devices, InlinedExpAndTanhMatchTheLibrary) {
  double worst_exp = 0.0;
  for (double x = 0.0; x <= 80.0; x += 0.0137) {
    const double expected = std::exp(x);
    worst_exp = std::max(worst_exp, std::fabs(exp_nonnegative(x) - expected) / expected);
  }
  EXPECT_LT(worst_exp, 4.5e-16);  // two ulp
  EXPECT_EQ(exp_nonnegative(0.0), 1.0);
  double worst_tanh = 0.0;
  for (double x = -21.0; x <= 21.0; x += 0.00731) {
    // The scaled copies reach down to tiny arguments, where a tanh formed by subtracting nearly
    // equal numbers would lose its relative accuracy.
    for (double y : {x, x * 1e-3, x * 1e-7}) {
      const double expected = std::tanh(y);
      // A zero expectation would divide by zero below; tanh at 0 has its own exact check.
      if (expected == 0.0) continue;
      worst_tanh = std::max(worst_tanh, std::fabs(tanh_fast(y) - expected) / std::fabs(expected));
    }
  }
  EXPECT_LT(worst_tanh, 4e-15);
  EXPECT_EQ(tanh_fast(0.0), 0.0);
  // The true value falls short of 1 by only about 8.5e-18, less than half the spacing of doubles
  // there, so exactly 1 is the correctly rounded result.
  EXPECT_EQ(tanh_fast(20.0), 1.0);
  EXPECT_EQ(tanh_fast(-20.0), -1.0);
  EXPECT_EQ(tanh_fast(-0.3), -tanh_fast(0.3));
}

TEST(Devices, EvaluateAllMatchesTheParts) {
  const DeviceConstants& c = captured();
  // In port order: Vd, Vy, Vj, Vgs, Vds. Five voltages give four currents because the input stage
  // shares Vy with the output stage and the JFET takes the last two.
  const double v[5] = {0.002, 4.4, 0.3, -2.6, 6.2};
  const DeviceEvaluation e = evaluate_devices(c, v);
  // Equality without a tolerance: the combined evaluation must round exactly as the separate
  // functions do.
  EXPECT_EQ(e.current[0], opamp_input_stage(c, v[0], v[1]).current);
  EXPECT_EQ(e.current[1], opamp_output_stage(c, v[1]).current);
  EXPECT_EQ(e.current[2], clipping_diodes(c, v[2]).current);
  EXPECT_EQ(e.current[3], buffer_jfet(c, v[3], v[4]).current);
  EXPECT_EQ(e.did_dvds, buffer_jfet(c, v[3], v[4]).d_vds);
}

}  // namespace

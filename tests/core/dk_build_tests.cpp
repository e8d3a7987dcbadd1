// The DK build against circuit theory: dividers, an RC low-pass in time and
// frequency, the DC system's shape, the size limits, and the inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

#include "dk_build.h"
#include "pedal_model.h"

namespace {

struct Build {
  std::unique_ptr<DkScratch> scratch = std::make_unique<DkScratch>();
  std::unique_ptr<DkMatrices> m = std::make_unique<DkMatrices>();
};

std::unique_ptr<SquareMatrix> square(int n) {
  auto m = std::make_unique<SquareMatrix>();
  m->n = n;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) m->m[r][c] = 0.0;
  }
  return m;
}

TEST(DkInvert, IdentityStaysIdentity) {
  for (int n : {1, 2, 5, 23, 64}) {
    auto m = square(n);
    auto scratch = square(0);
    for (int k = 0; k < n; ++k) m->m[k][k] = 1.0;
    ASSERT_TRUE(dk_invert(*m, *scratch)) << n;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) ASSERT_EQ(m->m[r][c], r == c ? 1.0 : 0.0) << n;
    }
  }
}

TEST(DkInvert, RefusesSingularAndOversized) {
  struct Case {
    std::string name;
    int n;
    int zero_row;     // -1: none
    int copied_row;   // row made equal to row 0, -1: none
  };
  const Case cases[] = {{"zero first row", 4, 0, -1},
                        {"zero last row", 6, 5, -1},
                        {"two equal rows", 5, -1, 3},
                        {"larger than 64", 65, -1, -1}};
  for (const Case& c : cases) {
    auto m = square(std::min(c.n, dk_max_mna));
    auto scratch = square(0);
    for (int r = 0; r < m->n; ++r) {
      for (int k = 0; k < m->n; ++k) m->m[r][k] = 1.0 / (1.0 + r + 2.0 * k) + (r == k ? 3.0 : 0.0);
    }
    if (c.zero_row >= 0) {
      for (int k = 0; k < m->n; ++k) m->m[c.zero_row][k] = 0.0;
    }
    if (c.copied_row >= 0) {
      for (int k = 0; k < m->n; ++k) m->m[c.copied_row][k] = m->m[0][k];
    }
    m->n = c.n;
    EXPECT_FALSE(dk_invert(*m, *scratch)) << c.name;
  }
}

// A matrix that needs row exchanges (zero diagonal) and is dense otherwise.
TEST(DkInvert, InverseTimesMatrixIsIdentity) {
  const int n = 23;
  auto a = square(n);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      a->m[r][c] = r == c ? 0.0 : std::sin(1.0 + r * 7.0 + c * 3.0) + (c == (r + 1) % n ? 5.0 : 0.0);
    }
  }
  auto inv = square(n);
  *inv = *a;
  auto scratch = square(0);
  ASSERT_TRUE(dk_invert(*inv, *scratch));
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += inv->m[r][k] * a->m[k][c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12) << r << "," << c;
    }
  }
}

// Linear netlist simulator over the discrete system: y = Do x + Eo u,
// x = A x + B u (no nonlinear ports).
double output_at(const DkMatrices& m, const double* x, const double* u, int out) {
  double y = 0.0;
  for (int k = 0; k < m.states; ++k) y += m.d_out[out][k] * x[k];
  for (int j = 0; j < m.sources; ++j) y += m.e_out[out][j] * u[j];
  return y;
}

void advance(const DkMatrices& m, double* x, const double* u) {
  double next[dk_max_states] = {};
  for (int k = 0; k < m.states; ++k) {
    for (int l = 0; l < m.states; ++l) next[k] += m.a[k][l] * x[l];
    for (int j = 0; j < m.sources; ++j) next[k] += m.b[k][j] * u[j];
  }
  for (int k = 0; k < m.states; ++k) x[k] = next[k];
}

TEST(DkBuild, ResistiveDividerGivesItsRatio) {
  struct Case {
    double r1, r2;
  };
  for (const Case& c : {Case{1e3, 1e3}, Case{10e3, 1e3}, Case{47.0, 100e3}}) {
    Netlist n;
    n.add_voltage_source("in", "0");
    n.add_resistor("in", "mid", c.r1);
    n.add_resistor("mid", "gnd", c.r2);
    n.add_output("mid", "0");
    n.add_output("in", "mid");
    Build b;
    ASSERT_TRUE(dk_build(n, 0.0, *b.m, *b.scratch));
    EXPECT_NEAR(b.m->e_out[0][0], c.r2 / (c.r1 + c.r2), 1e-9);
    EXPECT_NEAR(b.m->e_out[1][0], c.r1 / (c.r1 + c.r2), 1e-9);
  }
}

// RC low-pass: the step response reaches 1 - 1/e after one time constant
// and the sine response is 3 dB down at 1/(2 pi R C).
TEST(DkBuild, RcLowPassMatchesTheory) {
  const double r = 10e3;
  const double cap = 10e-9;
  const double tau = r * cap;
  const double fs = 384000.0;
  Netlist n;
  n.add_voltage_source("in", "0");
  n.add_resistor("in", "out", r);
  n.add_capacitor("out", "0", cap);
  n.add_output("out", "0");
  Build b;
  ASSERT_TRUE(dk_build(n, 1.0 / fs, *b.m, *b.scratch));
  ASSERT_EQ(b.m->states, 1);

  double x[dk_max_states] = {};
  const double u[1] = {1.0};
  const int steps = static_cast<int>(std::lround(tau * fs));
  double y = 0.0;
  for (int k = 0; k <= steps; ++k) {
    y = output_at(*b.m, x, u, 0);
    advance(*b.m, x, u);
  }
  // Within half a sample of the trapezoidal start.
  EXPECT_NEAR(y, 1.0 - std::exp(-static_cast<double>(steps) / (tau * fs)), 0.006);

  const double corner = 1.0 / (2.0 * std::numbers::pi * tau);
  for (double& v : x) v = 0.0;
  double peak = 0.0;
  const int total = static_cast<int>(fs * 0.02);
  for (int k = 0; k < total; ++k) {
    const double in[1] = {std::sin(2.0 * std::numbers::pi * corner * k / fs)};
    const double out = output_at(*b.m, x, in, 0);
    advance(*b.m, x, in);
    if (k > total / 2) peak = std::max(peak, std::fabs(out));
  }
  EXPECT_NEAR(20.0 * std::log10(peak), -3.0103, 0.02);
}

TEST(DkBuild, PedalAtCircuitRateAndAtDc) {
  Netlist n;
  const PotPositions pots = build_pedal_netlist(n, ComponentValues{}, circuit_model_captured, 0);
  apply_pot_resistances(n, pots, pot_resistances(ComponentValues{}, circuit_model_captured, 0.5, 0.5, 0.5));
  Build rate;
  ASSERT_TRUE(dk_build(n, 1.0 / 384000.0, *rate.m, *rate.scratch));
  EXPECT_TRUE(rate.m->valid);
  EXPECT_EQ(rate.m->states, 12);
  EXPECT_EQ(rate.m->sources, 2);
  EXPECT_EQ(rate.m->voltage_ports, 5);
  EXPECT_EQ(rate.m->current_ports, 4);
  EXPECT_EQ(rate.m->outputs, 5);
  // The supply capacitor: z = 2 C / T.
  EXPECT_NEAR(rate.m->z[0], 2.0 * 100e-6 * 384000.0, 1e-9);

  Build dc;
  ASSERT_TRUE(dk_build(n, 0.0, *dc.m, *dc.scratch));
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(dc.m->z[k], 0.0);
    for (int l = 0; l < 12; ++l) EXPECT_EQ(dc.m->a[k][l], k == l ? -1.0 : 0.0);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(dc.m->b[k][j], 0.0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(dc.m->ci[k][j], 0.0);
  }
  // With the devices idle the resistive network alone sets the ports: the
  // supply filter drops 47 ohm against 200 kohm, the bias divider halves it.
  const double v9 = 200e3 / (200e3 + 47.0);
  EXPECT_NEAR(dc.m->e[0][1], 0.5 * v9, 1e-5);  // Vd = p - n, n held at 0 by Rout
  EXPECT_NEAR(dc.m->e[1][1], 0.0, 1e-12);      // Vy
  EXPECT_NEAR(dc.m->e[4][1], v9, 1e-6);        // Vds = v9 - s
  // Input-stage current into the internal node sees the internal resistor
  // (in parallel with the minimum conductance).
  const OpampDerived op = derive_opamp(ComponentValues{}, circuit_model_captured, 0);
  const double r_internal = 1.0 / (1.0 / op.internal_resistance + n.gmin);
  EXPECT_NEAR(dc.m->f[1][0], r_internal, 1e-6 * r_internal);
  // Output-stage current into Rout in parallel with the feedback network to
  // ground (open at DC): the output node sees Rout.
  EXPECT_NEAR(dc.m->f_out[1][1], circuit_model_captured.opamp0_output_resistance, 1e-3);
}

TEST(DkBuild, SizeLimitsAreRefused) {
  struct Case {
    std::string name;
    int capacitors, sources, voltage_ports, current_ports, outputs;
  };
  const Case cases[] = {{"25 capacitors", 25, 1, 1, 1, 1},
                        {"5 sources", 1, 5, 1, 1, 1},
                        {"9 voltage ports", 1, 1, 9, 1, 1},
                        {"9 current ports", 1, 1, 1, 9, 1},
                        {"9 outputs", 1, 1, 1, 1, 9}};
  for (const Case& c : cases) {
    Netlist n;
    for (int k = 0; k < c.sources; ++k) n.add_voltage_source("s" + std::to_string(k), "0");
    n.add_resistor("s0", "a", 1e3);
    for (int k = 0; k < c.capacitors; ++k) n.add_capacitor("a", "0", 1e-9);
    for (int k = 0; k < c.voltage_ports; ++k) n.add_voltage_port("a", "0");
    for (int k = 0; k < c.current_ports; ++k) n.add_current_port("a", "0");
    for (int k = 0; k < c.outputs; ++k) n.add_output("a", "0");
    Build b;
    b.m->valid = true;
    try {
      dk_build(n, 1e-5, *b.m, *b.scratch);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "DK netlist exceeds the fixed size limits") << c.name;
    }
    EXPECT_FALSE(b.m->valid) << c.name;
    EXPECT_FALSE(dk_rebuild(n, 1e-5, *b.m, *b.scratch)) << c.name;
  }
  // At the limits the build goes through.
  Netlist n;
  n.add_voltage_source("s", "0");
  n.add_resistor("s", "a", 1e3);
  for (int k = 0; k < dk_max_states; ++k) n.add_capacitor("a", "0", 1e-9);
  for (int k = 0; k < dk_max_outputs; ++k) n.add_output("a", "0");
  Build b;
  EXPECT_TRUE(dk_build(n, 1e-5, *b.m, *b.scratch));
  EXPECT_EQ(b.m->states, 24);
}

// Two sources forcing the same node pair make the MNA matrix singular: the
// build fails and keeps the previous matrices, marked invalid.
TEST(DkBuild, SingularNetlistKeepsPreviousMatrices) {
  Netlist good;
  good.add_voltage_source("in", "0");
  good.add_resistor("in", "out", 1e3);
  good.add_resistor("out", "0", 1e3);
  good.add_output("out", "0");
  Build b;
  ASSERT_TRUE(dk_build(good, 0.0, *b.m, *b.scratch));
  const double before = b.m->e_out[0][0];

  Netlist bad;
  bad.add_voltage_source("in", "0");
  bad.add_voltage_source("in", "0");
  bad.add_resistor("in", "out", 1e3);
  bad.add_output("out", "0");
  EXPECT_FALSE(dk_build(bad, 0.0, *b.m, *b.scratch));
  EXPECT_FALSE(b.m->valid);
  EXPECT_EQ(b.m->e_out[0][0], before);
}

}  // namespace

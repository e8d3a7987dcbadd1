// Potentiometer tapers, the netlist container and the pedal's netlist.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pedal_model.h"

namespace {

// Pins down the pedal's static description in three layers: the curve from knob position to
// resistance share, the container that names nodes and stores elements, and the circuit built from
// both. Node numbers and element indices depend on the order of insertion, and the netlist tests
// state them literally, so reordering the build shows up here. Knob settings reach the circuit
// through the indices that build_pedal_netlist returns and the resistances that pot_resistances
// computes. The last test recomputes op-amp and device constants independently of the code that
// derives them.
struct TaperCase {
  double position;
  double expected;
};

// Published figures for the "Captured" distortion control.
TEST(PotTaper, CapturedDistortionMatchesPublishedFigures) {
  const CircuitModel& m = circuit_model_captured;
  const TaperCase cases[] = {{0.05, 0.0029}, {0.25, 0.0128}, {0.5, 0.1040},
                             {0.75, 0.4582}, {0.9, 0.8557},  {1.0, 0.9993}};
  for (const TaperCase& c : cases) {
    // The figures have four decimals, so rounding alone may account for 5e-5; the tolerance leaves
    // just 1e-5 for the curve itself.
    EXPECT_NEAR(pot_taper(c.position, m.distortion_taper, m.distortion_travel), c.expected, 6e-5)
        << "position " << c.position;
  }
}

TEST(PotTaper, EndStops) {
  const CircuitModel& m = circuit_model_captured;
  const double tapers[][2] = {{0.05, 0.97}, {0.101, 0.99}, {0.06, 0.935801},
                              {0.3, 0.5},   {0.5, 1.2},    {0.0, 0.97}};
  for (const auto& t : tapers) {
    // Exact equality is intended: zero and anything below it must give a true 0, even for a taper
    // of 0.0 or a travel beyond 1.
    EXPECT_EQ(pot_taper(0.0, t[0], t[1]), 0.0) << "taper " << t[0];
    EXPECT_EQ(pot_taper(-0.5, t[0], t[1]), 0.0) << "taper " << t[0];
  }
  // Filter and volume travel short of 0.97, so their knobs reach the end.
  EXPECT_EQ(pot_taper(1.0, m.filter_taper, m.filter_travel), 1.0);
  EXPECT_EQ(pot_taper(1.0, m.volume_taper, m.volume_travel), 1.0);
  EXPECT_LT(pot_taper(1.0, m.distortion_taper, m.distortion_travel), 1.0);
}

// On a table row the curve passes through the measured points; between two
// rows it passes through their mean.
TEST(PotTaper, FollowsAndBlendsTableRows) {
  struct Case {
    double taper;
    double position;
    double expected;
  };
  // Taper 0.125 lies halfway between 0.10 and 0.15, so at 0.51 it must give (0.111 + 0.162) / 2 =
  // 0.1365.
  const Case cases[] = {
      {0.15, 0.05, 0.003},  {0.15, 0.3, 0.063},   {0.15, 0.51, 0.162},  {0.15, 0.7, 0.41},
      {0.15, 0.92, 0.958},  {0.10, 0.51, 0.111},  {0.30, 0.7, 0.542},   {0.05, 0.3, 0.015},
      {0.125, 0.3, 0.0455}, {0.125, 0.51, 0.1365}, {0.125, 0.7, 0.3865}, {0.125, 0.92, 0.9585},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(pot_taper(c.position, c.taper, 0.97), c.expected, 1e-9)
        << "taper " << c.taper << " position " << c.position;
  }
}

// Within [0, 1], continuous with a continuous slope for tapers on, between
// and beyond the table rows, and rising from grid point to grid point. The
// Hermite segments may bend back by a hair where a steep neighbour meets a
// flat segment (the 0.06 filter taper dips by 1e-7 near 12 %), never more.
TEST(PotTaper, RisingAndSmoothEverywhere) {
  const double grid[] = {0.05, 0.3, 0.51, 0.7, 0.92, 0.97};
  const double tapers[] = {0.02, 0.06, 0.101, 0.15, 0.22, 0.3, 0.4};
  for (double taper : tapers) {
    double previous = 0.0;
    for (int k = 0; k <= 10000; ++k) {
      const double value = pot_taper(k / 10000.0, taper, 0.97);
      EXPECT_GE(value, 0.0);
      EXPECT_LE(value, 1.0);
      // The slack applies to each step, so a long slow fall could add up unnoticed; the strict
      // comparison between grid points below rules that out.
      EXPECT_GE(value, previous - 1e-5) << "taper " << taper << " at " << k / 10000.0;
      if (k > 0) {
        // Neighbouring positions are 1e-4 apart, so this limit corresponds to a slope of 100.
        EXPECT_LT(std::fabs(value - previous), 0.01) << "jump, taper " << taper;
      }
      previous = value;
    }
    for (size_t g = 1; g < std::size(grid); ++g) {
      EXPECT_GT(pot_taper(grid[g], taper, 0.97), pot_taper(grid[g - 1], taper, 0.97));
    }
    for (double x : grid) {
      // One-sided differences compare the segments meeting at x. Rounding in values up to 1 adds
      // roughly 1e-9 to a slope at this step, far below the tolerance, which is relative for
      // slopes steeper than 1 and absolute below that.
      const double h = 1e-7;
      const double left = (pot_taper(x, taper, 0.97) - pot_taper(x - h, taper, 0.97)) / h;
      const double right = (pot_taper(x + h, taper, 0.97) - pot_taper(x, taper, 0.97)) / h;
      EXPECT_NEAR(left, right, 1e-4 * std::max(1.0, std::fabs(left)))
          << "slope step, taper " << taper << " at " << x;
    }
  }
}

TEST(Netlist, GroundAliasesAndNodeLookup) {
  Netlist n;
  struct Case {
    const char* name;
    int32_t expected;
  };
  // The order of the cases matters, because an unknown name takes the next free number. Only the
  // exact spellings "0" and "gnd" mean ground; "GND", "00" and "Gnd" become ordinary nodes 1, 2
  // and 3, and repeating "a" returns 0 again.
  const Case cases[] = {{"0", ground_node}, {"gnd", ground_node}, {"a", 0},   {"GND", 1},
                        {"00", 2},          {"a", 0},           {"Gnd", 3}, {"gnd", ground_node}};
  for (const Case& c : cases) EXPECT_EQ(n.node(c.name), c.expected) << c.name;
  EXPECT_EQ(n.node_count, 4);
  EXPECT_EQ(n.node_name(1), "GND");
  EXPECT_EQ(n.add_resistor("a", "gnd", 10.0), 0);
  EXPECT_EQ(n.add_resistor("b", "0", 10.0), 1);
  // Adding an element also creates its unknown nodes: "b" follows the four existing nodes and
  // becomes 4.
  EXPECT_EQ(n.resistors[1].a, 4);
  EXPECT_EQ(n.resistors[1].b, ground_node);
}

TEST(Netlist, FullStorageIsRefused) {
  Netlist n;
  for (int k = 0; k < netlist_max_nodes; ++k) n.node("n" + std::to_string(k));
  EXPECT_THROW(n.node("one_more"), std::length_error);
  // A full table still has to find names it already holds.
  EXPECT_EQ(n.node("n5"), 5);
  EXPECT_THROW(n.node("a_name_far_too_long_for_a_node"), std::length_error);
  // Reusing n0 and ground needs no new node, so the refusal below can only come from the capacitor
  // limit.
  for (int k = 0; k < netlist_max_capacitors; ++k) n.add_capacitor("n0", "0", 1e-9);
  EXPECT_THROW(n.add_capacitor("n0", "0", 1e-9), std::length_error);
}

TEST(PedalNetlist, NodesElementsAndPotentiometers) {
  Netlist n;
  const PotPositions pots =
      build_pedal_netlist(n, ComponentValues{}, circuit_model_captured, 0);
  // Listed by node number, which is the order in which the build first mentions each name.
  const std::vector<std::string> names = {"src", "vbat", "in", "v9", "vref", "a", "p",
                                          "y",   "o",    "n",  "l1", "l2",   "c", "d",
                                          "dj",  "f1",   "f",  "g",  "s",    "v1", "w"};
  ASSERT_EQ(n.node_count, 21);
  for (int k = 0; k < 21; ++k) EXPECT_EQ(n.node_name(k), names[static_cast<size_t>(k)]);
  EXPECT_EQ(n.source_count, 2);
  EXPECT_EQ(n.resistor_count, 22);
  EXPECT_EQ(n.capacitor_count, 12);
  EXPECT_EQ(n.voltage_port_count, 5);
  EXPECT_EQ(n.current_port_count, 4);
  EXPECT_EQ(n.output_count, 5);

  struct Leg {
    int position;
    const char* a;
    const char* b;
  };
  const Leg legs[] = {{pots.distortion, "o", "n"},
                      {pots.filter, "f1", "f"},
                      {pots.volume_upper, "v1", "w"},
                      {pots.volume_lower, "w", "0"}};
  for (const Leg& leg : legs) {
    // Stops before a negative position could index the resistor array.
    ASSERT_GE(leg.position, 0);
    const NetlistElement& r = n.resistors[leg.position];
    EXPECT_EQ(n.node_name(r.a), leg.a);
    EXPECT_EQ(n.node_name(r.b), leg.b);
    // All legs hold the same 1000 in the netlist; values that follow the knobs come from
    // pot_resistances.
    EXPECT_EQ(r.value, 1000.0);
  }
  // The diode current leaves the junction; the drain current enters the source.
  EXPECT_EQ(n.current_ports[2].a, ground_node);
  // Positive current enters node a of a port and leaves node b, so swapping the two would reverse
  // its sign.
  EXPECT_EQ(n.node_name(n.current_ports[2].b), "dj");
  EXPECT_EQ(n.node_name(n.current_ports[3].a), "s");
  EXPECT_EQ(n.node_name(n.outputs[0].a), "w");
}

TEST(PedalNetlist, PotentiometerLegsBottomOutAtMinimum) {
  const ComponentValues v;
  const CircuitModel& m = circuit_model_captured;
  const PotResistances low = pot_resistances(v, m, 0.0, 0.0, 0.0);
  EXPECT_EQ(low.distortion, 20.0);
  EXPECT_EQ(low.filter, 20.0);
  EXPECT_EQ(low.volume_lower, 20.0);
  // Each leg is limited on its own: the lower one is raised from 0 to 20 while the upper one keeps
  // the full 100e3, so together they slightly exceed the track.
  EXPECT_EQ(low.volume_upper, 100e3);
  const PotResistances high = pot_resistances(v, m, 1.0, 1.0, 1.0);
  // The figure 0.9993 is rounded to four decimals, which is worth up to 5 ohms on 100e3.
  EXPECT_NEAR(high.distortion, 0.9993 * 100e3, 10.0);
  EXPECT_EQ(high.filter, 100e3);
  EXPECT_EQ(high.volume_lower, 100e3);
  EXPECT_EQ(high.volume_upper, 20.0);
}

// Hand-computed from the op-amp figures of both parameter sets.
TEST(PedalNetlist, DerivedDeviceValues) {
  struct Case {
    const CircuitModel* model;
    double imax, gm, nvt;
  };
  const Case cases[] = {
      {&circuit_model_datasheet, 0.25e6 * 3e-11, 2 * 3.141592653589793 * 500000 * 3e-11,
       1.752 * 0.025852},
      {&circuit_model_captured, 0.3e6 * 3e-11, 2 * 3.141592653589793 * 366809 * 3e-11,
       1.56599 * 0.025852},
  };
  for (const Case& c : cases) {
    const OpampDerived d = derive_opamp(ComponentValues{}, *c.model, 0);
    EXPECT_NEAR(d.imax, c.imax, 1e-18) << c.model->name;
    EXPECT_NEAR(d.gm, c.gm, 1e-15) << c.model->name;
    // For the datasheet set, 7.5e-6 / (2 * 9.42e-5) gives about 0.0398. The factor 3e-11 is in
    // both imax and gm and cancels here.
    EXPECT_NEAR(d.vs, c.imax / (2 * c.gm), 1e-12) << c.model->name;
    // The tolerance is relative, 0.1 percent, because the value is around 3e9.
    EXPECT_NEAR(d.internal_resistance, 300000.0 / c.gm, 1e-3 * 300000.0 / c.gm);
    const DeviceConstants k = derive_device_constants(ComponentValues{}, *c.model, 0);
    EXPECT_NEAR(k.nvt, c.nvt, 1e-15);
    EXPECT_EQ(k.clamp_margin, 0.3);
    EXPECT_EQ(k.clamp_conductance, 0.001);
  }
}

}  // namespace

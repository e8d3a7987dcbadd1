// Circuit netlist: named nodes and six element lists in fixed storage.
#ifndef RAT_NETLIST_H
#define RAT_NETLIST_H

#include <cstdint>
#include <string_view>

inline constexpr int32_t ground_node = -1;

// Storage limits of the container; the DK build has its own, tighter limits
// on states, sources and ports, which a netlist may exceed so that the build
// can refuse it.
inline constexpr int netlist_max_nodes = 60;
inline constexpr int netlist_max_node_name = 15;
inline constexpr int netlist_max_resistors = 64;
inline constexpr int netlist_max_capacitors = 32;
inline constexpr int netlist_max_sources = 8;
inline constexpr int netlist_max_ports = 12;

struct NetlistElement {
  int32_t a = ground_node;
  int32_t b = ground_node;
  double value = 0.0;
};

struct NetlistTerminals {
  int32_t a = ground_node;
  int32_t b = ground_node;
};

// A voltage source, voltage port or output stands for the potential of a
// minus that of b; a current port injects into a and draws from b.
struct Netlist {
  double gmin = 1e-12;  // siemens, from every node to ground

  int node_count = 0;
  char node_names[netlist_max_nodes][netlist_max_node_name + 1] = {};

  int resistor_count = 0;
  NetlistElement resistors[netlist_max_resistors];
  int capacitor_count = 0;
  NetlistElement capacitors[netlist_max_capacitors];
  int source_count = 0;
  NetlistTerminals sources[netlist_max_sources];
  int voltage_port_count = 0;
  NetlistTerminals voltage_ports[netlist_max_ports];
  int current_port_count = 0;
  NetlistTerminals current_ports[netlist_max_ports];
  int output_count = 0;
  NetlistTerminals outputs[netlist_max_ports];

  void clear() noexcept;

  // "0" and "gnd" are ground (-1); any other name is found or appended.
  // Throws std::length_error when the storage is full or a name is too long.
  int32_t node(std::string_view name);
  std::string_view node_name(int32_t index) const noexcept;

  // Each returns the element's position in its list. Throw std::length_error
  // when the list is full.
  int add_resistor(std::string_view a, std::string_view b, double ohms);
  int add_capacitor(std::string_view a, std::string_view b, double farads);
  int add_voltage_source(std::string_view a, std::string_view b);
  int add_voltage_port(std::string_view a, std::string_view b);
  int add_current_port(std::string_view a, std::string_view b);
  int add_output(std::string_view a, std::string_view b);
};

#endif

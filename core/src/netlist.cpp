/*
 * Collects a circuit by node name into fixed arrays. An add call resolves its terminals through
 * node(), which creates unknown names on the spot, and then appends the element to its list. The
 * node indices handed out are positions in the name array, and the DK build uses them directly as
 * matrix rows and columns.
 */
#include "netlist.h"

#include <cstring>
#include <stdexcept>

// Resetting the counts is enough, since lookups and appends go by them; gmin keeps its value.
void Netlist::clear() noexcept {
  node_count = 0;
  resistor_count = 0;
  capacitor_count = 0;
  source_count = 0;
  voltage_port_count = 0;
  current_port_count = 0;
  output_count = 0;
}

int32_t Netlist::node(std::string_view name) {
  if (name == "0" || name == "gnd") return ground_node;
  for (int i = 0; i < node_count; ++i) {
    if (name == std::string_view(node_names[i])) return i;
  }
  if (node_count >= netlist_max_nodes) throw std::length_error("netlist node storage is full");
  // 15 characters still fit, with the last of the 16 bytes left for the terminator.
  if (name.size() > static_cast<size_t>(netlist_max_node_name))
    throw std::length_error("netlist node name is too long");
  std::memcpy(node_names[node_count], name.data(), name.size());
  node_names[node_count][name.size()] = '\0';
  return node_count++;
}

std::string_view Netlist::node_name(int32_t index) const noexcept {
  if (index < 0 || index >= node_count) return "0";
  return node_names[index];
}

namespace {

template <typename T, int Capacity>
int append(T (&list)[Capacity], int& count, T element) {
  if (count >= Capacity) throw std::length_error("netlist element storage is full");
  list[count] = element;
  return count++;
}

}  // namespace

// Terminals are resolved first, a before b, so names new to the netlist stay registered even when
// the list then turns out to be full. On an empty netlist "in" and "out" become nodes 0 and 1.
int Netlist::add_resistor(std::string_view a, std::string_view b, double ohms) {
  NetlistElement e{node(a), node(b), ohms};
  return append(resistors, resistor_count, e);
}

int Netlist::add_capacitor(std::string_view a, std::string_view b, double farads) {
  NetlistElement e{node(a), node(b), farads};
  return append(capacitors, capacitor_count, e);
}

int Netlist::add_voltage_source(std::string_view a, std::string_view b) {
  NetlistTerminals t{node(a), node(b)};
  return append(sources, source_count, t);
}

int Netlist::add_voltage_port(std::string_view a, std::string_view b) {
  NetlistTerminals t{node(a), node(b)};
  return append(voltage_ports, voltage_port_count, t);
}

int Netlist::add_current_port(std::string_view a, std::string_view b) {
  NetlistTerminals t{node(a), node(b)};
  return append(current_ports, current_port_count, t);
}

int Netlist::add_output(std::string_view a, std::string_view b) {
  NetlistTerminals t{node(a), node(b)};
  return append(outputs, output_count, t);
}

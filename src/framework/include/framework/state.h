// The plug-in state document hosts keep in their projects: "version",
// "params" (one kind-tagged member per parameter id) and "fields".
#pragma once

#include <string>
#include <string_view>

#include "framework/plugin.h"

namespace zive::fw {

// [main-thread] Compact JSON, parameter and field keys in ascending order.
std::string save_state(Plugin& plugin);

// [main-thread] A document that does not parse, or whose members have the
// wrong kinds, changes nothing and returns false. A parameter the document
// lacks keeps its value; unknown members are ignored.
bool load_state(Plugin& plugin, std::string_view document);

}  // namespace zive::fw

/*
 * Looks a parameter up by id, skipping null entries; -1 means no match.
 */
#include "framework/plugin.h"

namespace zive::fw {

int find_param(const Plugin& plugin, std::string_view id) {
    const auto list = plugin.params();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] && list[i]->id() == id) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace zive::fw

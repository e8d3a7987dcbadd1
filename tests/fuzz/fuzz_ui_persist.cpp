// Any text either fails or gives a record whose own writers read back to the
// same record: read -> write -> read is stable, compact and indented agree.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "persist/ui_persist.h"

using namespace zive::persist;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A finite real must come back bit for bit; a non-finite one as NaN (null).
bool same_real(float before, float after) {
  if (!std::isfinite(before)) return std::isnan(after);
  return std::memcmp(&before, &after, sizeof before) == 0;
}

bool same_record(const UiPersistData& before, const UiPersistData& after) {
  UiPersistData a = before, b = after;
  if (!same_real(a.scope_zoom, b.scope_zoom) || !same_real(a.time_zoom, b.time_zoom) ||
      !same_real(a.bar_mult, b.bar_mult) || !same_real(a.ui_scale, b.ui_scale))
    return false;
  a.scope_zoom = b.scope_zoom = a.time_zoom = b.time_zoom = 0.0f;
  a.bar_mult = b.bar_mult = a.ui_scale = b.ui_scale = 0.0f;
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_live_mode(text);

  const auto first = read_ui_persist(text, "Default");
  if (!first) return 0;

  const auto compact = write_ui_persist_compact(*first);
  const auto indented = write_ui_persist_indented(*first);
  check(compact.has_value() && indented.has_value());  // parsed strings are valid UTF-8

  const auto again = read_ui_persist(*compact, "Crunch");
  const auto again_indented = read_ui_persist(*indented, "Crunch");
  check(again.has_value() && again_indented.has_value());
  check(write_ui_persist_compact(*again) == compact);
  check(write_ui_persist_compact(*again_indented) == compact);
  check(same_record(*first, *again));
  check(same_record(*first, *again_indented));

  const UiPersistData used = limited_for_use(*first);
  check(used.scope_zoom >= UiLimits::scope_zoom_min && used.scope_zoom <= UiLimits::scope_zoom_max);
  check(used.ui_scale >= UiLimits::ui_scale_min && used.ui_scale <= UiLimits::ui_scale_max);
  check(used.lumora_focus_idx <= UiLimits::lumora_focus_max);
  return 0;
}

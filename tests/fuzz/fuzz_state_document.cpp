// Any text either fails or gives a document that writes and reads back to
// the same document.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "persist/state_document.h"
#include "persist/ui_persist.h"

using namespace zive::persist;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::optional<std::string> rewrite(const StateDocument& doc) {
  std::vector<StateParam> params;
  for (const auto& [id, value] : doc.params) params.push_back({id, value});
  return write_state_document(doc.version.value_or(""), params, doc.fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = read_state_document(text);
  if (!doc) return 0;

  const auto written = rewrite(*doc);
  check(written.has_value());
  const auto back = read_state_document(*written);
  check(back.has_value());
  check(back->fields == doc->fields);
  check(back->params.size() == doc->params.size());
  check(rewrite(*back) == written);

  // The framework hands these two fields on to their own readers.
  if (const auto it = doc->fields.find(std::string(ui_state_field)); it != doc->fields.end())
    (void)read_ui_persist(it->second, "Default");
  if (const auto it = doc->fields.find(std::string(live_mode_field)); it != doc->fields.end())
    (void)parse_live_mode(it->second);
  return 0;
}

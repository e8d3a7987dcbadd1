#include "ui/native_editor_link.h"

namespace zive::ui {

// No native editor here: the host shows its generic parameter view.
const NativeEditorEntries* linked_native_editor() noexcept { return nullptr; }

}  // namespace zive::ui

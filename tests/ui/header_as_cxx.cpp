// The seam header compiled as C++ (strict, pedantic).
#include "native_editor.h"
#include "header_layout.h"

#include <cstddef>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
static_assert(WM_EDITOR_RESIZE == WM_APP + 1);
static_assert(sizeof(HWND) == sizeof(void*));
#endif

static_assert(std::is_standard_layout_v<EditorSnapshot> && std::is_trivially_copyable_v<EditorSnapshot>);

// The shared body takes its function names from these macros; names distinct from the C build let
// both link into one test program.
#define LAYOUT_FN layout_as_cxx
#define CONSTANTS_FN constants_as_cxx
extern "C" {
#include "header_layout_body.inc"
}

// The product's native editor on Windows: the Win32 window drawn with
// Direct2D, behind the entry points of native_editor.h. Tests reach the
// window and the canvas of an editor made by native_editor_create here.
#pragma once

#include "d2d_canvas.h"
#include "native_editor.h"
#include "win32_editor.h"

namespace zive::editor::win32 {

// Null for a null editor.
Win32Editor* window_of(NativeEditor* editor);
direct2d::DcCanvas* canvas_of(NativeEditor* editor);

}  // namespace zive::editor::win32

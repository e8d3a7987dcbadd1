// The context menu and the about panel: where their parts are (shared by
// the hit test, the clicks and the drawing) and how they are drawn.
#pragma once

#include <memory>
#include <string>

#include "canvas.h"
#include "layout.h"
#include "native_editor.h"
#include "snapshot_text.h"

namespace zive::editor {

struct ControlsFrame;

inline constexpr int context_menu_rows = 10;
// Rows 0..3 choose these sizes.
inline constexpr float context_menu_scales[4] = {0.85f, 1.0f, 1.15f, 1.3f};

// The menu opened at `anchor`: 284 x 478, kept inside the window (centred
// vertically while the panel is collapsed).
Rect context_menu_rect(const EditorLayout& layout, Point anchor);
// Row i of the menu: 40 high, a gap before the switches and another before
// the last row.
Rect context_menu_row(const Rect& menu, int row);
const char* context_menu_label(int row);
bool context_menu_ticked(const EditorSnapshot& snapshot, int row);

// The about panel, 456 x 366, centred vertically.
Rect about_panel_rect(const EditorLayout& layout);
// Where the credits line's two names are drawn and hit-tested.
Rect about_credit_names_rect(const EditorLayout& layout);
// The credits line's names: "Marrowby, " and the second credited name.
std::string about_credit_names(const EditorSnapshot& snapshot);
// Which name a character of that line belongs to: 24 before the comma, 25
// after the comma and its blank, 0 on either of them or off the text.
ControlId about_credit_at(const std::string& names, int character);

// Drawn last in a frame. The menu's hover is the mouse itself; the about
// panel keeps its credits layout in `credits` for the hit test.
void draw_context_menu_popup(Canvas& canvas, const ControlsFrame& frame, Point anchor);
void draw_about_popup(Canvas& canvas, const ControlsFrame& frame, std::unique_ptr<TextLayout>* credits);

}  // namespace zive::editor

// The seam record: both languages agree on it, and it has the field order
// and widths the native editor is built against.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "header_layout.h"
#include "native_editor.h"

namespace {

using Layout = std::array<size_t, LAYOUT_ENTRIES>;

// Each build fills its own array from its own view of the header, so a field that one language
// places differently shows up as a mismatch at that index.
TEST(NativeEditorHeader, CAndCxxSeeTheSameLayoutAndConstants) {
    Layout c{}, cxx{};
    layout_as_c(c.data());
    layout_as_cxx(cxx.data());
    EXPECT_EQ(c, cxx);
    EXPECT_EQ(constants_as_c(), constants_as_cxx());
}

// The offsets are written out as numbers instead of being taken from the header, so reordering,
// widening or inserting a field fails here even when C and C++ still agree.
TEST(NativeEditorHeader, FieldsFollowOneAnotherWithoutPadding) {
    // Eleven floats, ten 32-bit words, four 256-float columns, 96 bands of
    // three floats, 24 bytes of version text, five 128-byte texts of the
    // about panel and five 64-byte preset names, in that order.
    struct Expected {
        size_t offset;
        const char* field;
    };
    // Row i is compared with entry i of the layout, so rows must stay in declaration order. The
    // sums run as follows: 84 + 4096 = 4180 for the bands, 5332 for the version, 5356 for the
    // first about text, 5996 for the preset names and 6316 for the whole record.
    const Expected table[] = {
        {0, "distortion"},        {4, "filter"},           {8, "volume"},
        {12, "dry_wet"},          {16, "input_gain_db"},   {20, "bypass"},
        {24, "output_level_db"},  {28, "ui_scale"},        {32, "scope_zoom"},
        {36, "time_zoom"},        {40, "bar_mult"},        {44, "flags"},
        {48, "lumora_focus_idx"}, {52, "lumora_fade_idx"}, {56, "lumora_color_idx"},
        {60, "preset_index"},     {64, "default_preset_index"}, {68, "waveform_active"},
        {72, "lumora_valid"},     {76, "waveform_has_data"}, {80, "lumora_has_data"},
        {84, "in_min"},           {84 + 1024, "in_max"},   {84 + 2048, "out_min"},
        {84 + 3072, "out_max"},   {84 + 4096, "bands"},    {84 + 4096 + 96 * 12, "version"},
        {84 + 4096 + 96 * 12 + 24, "about_web_address"},
        {84 + 4096 + 96 * 12 + 24 + 128, "about_product_url"},
        {84 + 4096 + 96 * 12 + 24 + 256, "about_first_credit_url"},
        {84 + 4096 + 96 * 12 + 24 + 384, "about_second_credit_url"},
        {84 + 4096 + 96 * 12 + 24 + 512, "about_second_credit_name"},
        {84 + 4096 + 96 * 12 + 24 + 640, "preset_names"},
        {84 + 4096 + 96 * 12 + 24 + 640 + 5 * 64, "(size)"},
    };
    Layout c{};
    layout_as_c(c.data());
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(c[i], table[i].offset) << table[i].field;
    // The 34 rows above fill entries 0 to 33; the last two of the 36 hold the sizes of the helper
    // structs. A band is three floats, hence 12 bytes.
    EXPECT_EQ(c[34], 12u) << "LumoraBand";
    EXPECT_EQ(c[35], 2 * sizeof(void*)) << "EditorCallbacks";
}

// These numbers cross the seam as plain integers, so renumbering one would make the two sides
// disagree without a compile error. The count is one past the highest action checked, 23.
TEST(NativeEditorHeader, ActionKindsAndFlagBitsHaveTheirNumbers) {
    EXPECT_EQ(EDITOR_ACTION_BEGIN_GESTURE, 0);
    EXPECT_EQ(EDITOR_ACTION_APPLY_PRESET, 3);
    EXPECT_EQ(EDITOR_ACTION_BAR_MULT, 8);
    EXPECT_EQ(EDITOR_ACTION_LUMORA_MODE, 12);
    EXPECT_EQ(EDITOR_ACTION_LUMORA_COLOR, 16);
    EXPECT_EQ(EDITOR_ACTION_LUMORA_ENABLED, 19);
    EXPECT_EQ(EDITOR_ACTION_ZERO_LATENCY, 23);
    EXPECT_EQ(EDITOR_ACTION_COUNT, 24);
    const unsigned flags[] = {EDITOR_FLAG_SYNC_BAR,     EDITOR_FLAG_FROZEN,
                              EDITOR_FLAG_SCOPE_COLLAPSED, EDITOR_FLAG_LUMORA_MODE,
                              EDITOR_FLAG_LUMORA_BLUR,  EDITOR_FLAG_WAVEFORM_HOLD,
                              EDITOR_FLAG_LUMORA_HOLD,  EDITOR_FLAG_LUMORA_ENABLED,
                              EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED, EDITOR_FLAG_ZERO_LATENCY};
    // The position in the array is the expected bit: EDITOR_FLAG_SCOPE_COLLAPSED stands at index 2
    // and so must equal 4.
    for (unsigned bit = 0; bit < std::size(flags); ++bit) EXPECT_EQ(flags[bit], 1u << bit) << bit;
    EXPECT_EQ(WM_EDITOR_RESIZE, 0x8001);
}

}  // namespace

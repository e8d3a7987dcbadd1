// The one preset choice behind the editor's preset list and the hosts' own
// menus, and the presets' names the snapshot hands the editor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "product/parameters.h"
#include "ui/preset_choice.h"

namespace zive::test {
namespace {

using product::preset_table;
using ui::PresetGestures;

// The events of the editor's choice of one preset: a begun gesture and a
// value for each parameter the preset holds, in index order.
std::vector<GuiEvent> begun_and_set(const product::PresetRow& row, const shell::PedalParams& params) {
    std::vector<GuiEvent> events;
    for (uint32_t i = 0; i < product::param_count; ++i) {
        const auto value = row.value(i);
        if (!value) continue;
        events.push_back({GuiEvent::begin, i, 0.0});
        events.push_back({GuiEvent::set, i, params.list()[i]->to_normalized(*value)});
    }
    return events;
}

using PresetChoiceTest = BridgeFixture;

TEST_F(PresetChoiceTest, AHostsChoiceIsTheEditorsWithItsGesturesEndedAtOnce) {
    for (uint32_t index = 0; index < preset_table.size(); ++index) {
        const product::PresetRow& row = preset_table[index];
        SCOPED_TRACE(std::string(row.name));

        // The editor's choice, through its action, in one bridge...
        BridgeRig editor;
        editor.act(EDITOR_ACTION_APPLY_PRESET, index, 0.0f);
        editor.snapshot(0);
        // ...and a host's, in another.
        BridgeRig host;
        ASSERT_TRUE(ui::choose_preset(*host.params, host.gui, index, PresetGestures::ended));
        host.snapshot(0);

        const std::vector<GuiEvent> opened = begun_and_set(row, *host.params);
        EXPECT_EQ(editor.gui.events, opened) << "the editor's window ends its gestures itself";
        std::vector<GuiEvent> ended = opened;
        for (uint32_t i = 0; i < product::param_count; ++i)
            if (row.value(i)) ended.push_back({GuiEvent::end, i, 0.0});
        EXPECT_EQ(host.gui.events, ended);

        // The same preset shown as chosen, and the host's menus told of both.
        EXPECT_EQ(editor.snap.preset_index, index);
        EXPECT_EQ(host.snap.preset_index, index);
        EXPECT_EQ(host.record().selected_preset, row.name);
        EXPECT_EQ(ui::chosen_preset(*host.params), index);
        EXPECT_EQ(editor.gui.chosen_presets, std::vector<uint32_t>{index});
        EXPECT_EQ(host.gui.chosen_presets, std::vector<uint32_t>{index});
    }
}

TEST_F(PresetChoiceTest, AnIndexPastTheTableChoosesNothing) {
    ASSERT_TRUE(ui::choose_preset(*params, gui, 3, PresetGestures::ended));
    gui.events.clear();
    gui.chosen_presets.clear();
    for (const uint32_t index : {5u, 6u, 255u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(ui::choose_preset(*params, gui, index, PresetGestures::ended)) << index;
        EXPECT_FALSE(ui::choose_preset(*params, gui, index, PresetGestures::left_open)) << index;
    }
    EXPECT_TRUE(gui.events.empty());
    EXPECT_TRUE(gui.chosen_presets.empty());
    EXPECT_EQ(record().selected_preset, "Heavy");
}

TEST_F(PresetChoiceTest, TheChosenPresetIsAnExactNameOfTheTable) {
    const struct {
        const char* stored;
        std::optional<uint32_t> chosen;
    } cases[] = {{"Default", 0}, {"Clean Blend", 4}, {"clean blend", std::nullopt}, {"Crunch ", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        change_record([&](persist::UiPersistData& r) { r.selected_preset = c.stored; });
        EXPECT_EQ(ui::chosen_preset(*params), c.chosen) << '"' << c.stored << '"';
    }
}

TEST_F(PresetChoiceTest, TheSnapshotCarriesTheTablesNamesNulPadded) {
    std::memset(snap.preset_names, 0x7f, sizeof snap.preset_names);
    snapshot(0);
    for (size_t i = 0; i < preset_table.size(); ++i) {
        const std::string_view name = preset_table[i].name;
        EXPECT_EQ(std::string_view(snap.preset_names[i]), name) << i;
        for (size_t b = name.size(); b < sizeof snap.preset_names[i]; ++b)
            EXPECT_EQ(snap.preset_names[i][b], '\0') << i << ' ' << b;
    }
}

}  // namespace
}  // namespace zive::test

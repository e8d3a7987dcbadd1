// The presets in a VST3 host's own menus: the root unit's program list, the
// program-change parameter after the six, and a program chosen in the
// host's list applied as the editor's preset list applies it. Drives the
// built module through its interfaces only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "preset_support.h"
#include "product/parameters.h"
#include "vst3_harness.h"

using namespace Steinberg;
using zive::harness::Edit;
using zive::harness::HandlerEdit;
using zive::harness::preset_edits;
using zive::harness::selected_preset_in;
using zive::harness::utf8;
using zive::product::preset_table;

namespace {

zive::harness::HostApplication& app()
{
    static zive::harness::HostApplication a(u"", false);
    return a;
}

class Instance : public zive::harness::Vst3Instance {
public:
    Instance() : Vst3Instance(zive::harness::vst3_module(ZIVE_TEST_VST3_PATH), app()) {}

    bool ok() const { return component && controller && units; }

    // The parameter records in the order the controller lists them.
    std::vector<Vst::ParameterInfo> infos() const
    {
        std::vector<Vst::ParameterInfo> out;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            EXPECT_EQ(controller->getParameterInfo(i, info), kResultOk) << i;
            out.push_back(info);
        }
        return out;
    }
    // The program-change parameter, as a host finds it.
    Vst::ParamID program_id() const
    {
        for (const Vst::ParameterInfo& info : infos())
            if (info.flags & Vst::ParameterInfo::kIsProgramChange)
                return info.id;
        return 0xFFFFFFFFu;
    }
    double plain(const std::string& title) const
    {
        const Vst::ParamID id = id_of(title);
        return controller->normalizedParamToPlain(id, controller->getParamNormalized(id));
    }
    // The handler's record as edits by parameter name, with plain values.
    std::vector<Edit> edits() const
    {
        std::vector<Edit> out;
        for (const HandlerEdit& call : handler.edits) {
            const Edit::Kind kind = call.kind == HandlerEdit::perform ? Edit::set
                                    : call.kind == HandlerEdit::begin ? Edit::begin
                                                                      : Edit::end;
            out.push_back({kind, name_of(call.id),
                           kind == Edit::set ? controller->normalizedParamToPlain(call.id, call.value) : 0.0});
        }
        return out;
    }
};

// The program list's normalised value of program i, as hosts compute it
// from the parameter's steps.
double program_value(uint32_t index)
{
    return static_cast<double>(index) / static_cast<double>(preset_table.size() - 1);
}

TEST(Vst3Presets, TheRootUnitHasOneProgramListOfTheProductsPresets)
{
    Instance p;
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.units->getUnitCount(), 1);
    Vst::UnitInfo unit{};
    ASSERT_EQ(p.units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, Vst::kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, Vst::kNoParentUnitId);
    EXPECT_NE(unit.programListId, Vst::kNoProgramListId);
    EXPECT_NE(p.units->getUnitInfo(1, unit), kResultOk);

    ASSERT_EQ(p.units->getProgramListCount(), 1);
    Vst::ProgramListInfo list{};
    ASSERT_EQ(p.units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, unit.programListId) << "the root unit's list";
    EXPECT_FALSE(utf8(list.name).empty());
    ASSERT_EQ(list.programCount, static_cast<int32>(preset_table.size()));
    EXPECT_NE(p.units->getProgramListInfo(1, list), kResultOk);

    for (int32 i = 0; i < list.programCount; ++i) {
        Vst::String128 name{};
        ASSERT_EQ(p.units->getProgramName(list.id, i, name), kResultOk) << i;
        EXPECT_EQ(utf8(name), preset_table[static_cast<size_t>(i)].name) << i;
    }
    Vst::String128 name{};
    EXPECT_NE(p.units->getProgramName(list.id, list.programCount, name), kResultOk);
    EXPECT_NE(p.units->getProgramName(list.id, -1, name), kResultOk);
    EXPECT_NE(p.units->getProgramName(list.id + 1, 0, name), kResultOk);
}

TEST(Vst3Presets, TheProgramChangeComesAfterTheSixWhoseIdsProjectsStored)
{
    Instance p;
    ASSERT_TRUE(p.ok());
    const std::vector<Vst::ParameterInfo> infos = p.infos();
    ASSERT_EQ(infos.size(), zive::product::param_count + 1);
    // The ids older projects and their automation refer to.
    const Vst::ParamID stored_ids[] = {1012858538u, 1205954679u, 786459023u, 1469012833u, 1810561487u, 1573592237u};
    for (uint32_t i = 0; i < zive::product::param_count; ++i) {
        EXPECT_EQ(utf8(infos[i].title), zive::product::param_table[i].name) << i;
        EXPECT_EQ(infos[i].id, stored_ids[i]) << i;
        EXPECT_FALSE(infos[i].flags & Vst::ParameterInfo::kIsProgramChange) << i;
    }

    const Vst::ParameterInfo& program = infos.back();
    EXPECT_TRUE(program.flags & Vst::ParameterInfo::kIsProgramChange);
    EXPECT_TRUE(program.flags & Vst::ParameterInfo::kIsList);
    EXPECT_FALSE(program.flags & Vst::ParameterInfo::kCanAutomate) << "no automation lane beside the six";
    EXPECT_EQ(program.unitId, Vst::kRootUnitId);
    EXPECT_EQ(program.stepCount, static_cast<int32>(preset_table.size() - 1));
    EXPECT_LT(program.id, 0x80000000u);
    for (uint32_t i = 0; i < zive::product::param_count; ++i)
        EXPECT_NE(program.id, infos[i].id) << i;

    // Its texts are the programs' names, both ways.
    for (uint32_t i = 0; i < preset_table.size(); ++i) {
        Vst::String128 text{};
        ASSERT_EQ(p.controller->getParamStringByValue(program.id, program_value(i), text), kResultOk);
        EXPECT_EQ(utf8(text), preset_table[i].name);
        Vst::ParamValue back = -1.0;
        ASSERT_EQ(p.controller->getParamValueByString(program.id, text, back), kResultOk);
        EXPECT_DOUBLE_EQ(back, program_value(i));
        EXPECT_DOUBLE_EQ(p.controller->normalizedParamToPlain(program.id, program_value(i)), i);
        EXPECT_DOUBLE_EQ(p.controller->plainParamToNormalized(program.id, i), program_value(i));
    }
    Vst::ParamValue ignored = 0.0;
    Vst::String128 unknown{'h', 'e', 'a', 'v', 'y', 0};
    EXPECT_NE(p.controller->getParamValueByString(program.id, unknown, ignored), kResultOk);
}

TEST(Vst3Presets, AProgramChosenInTheHostsListIsAppliedAsTheEditorAppliesIt)
{
    Instance p;
    ASSERT_TRUE(p.ok());
    const Vst::ParamID program = p.program_id();
    ASSERT_NE(program, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(p.controller->getParamNormalized(program), program_value(0)) << "Default is chosen at first";

    // Input Gain and Bypass are not part of a preset; each choice keeps them.
    ASSERT_EQ(p.controller->setParamNormalized(p.id_of("Input Gain"), 0.75), kResultOk);
    ASSERT_EQ(p.controller->setParamNormalized(p.id_of("Bypass"), 1.0), kResultOk);
    const double gain = p.plain("Input Gain");

    for (const uint32_t index : {3u, 1u, 4u, 0u, 2u, 2u}) {
        const zive::product::PresetRow& row = preset_table[index];
        SCOPED_TRACE(std::string(row.name));
        p.handler.edits.clear();
        ASSERT_EQ(p.controller->setParamNormalized(program, program_value(index)), kResultOk);

        // One gesture for each control the preset sets, ended at once.
        EXPECT_EQ(p.edits(), preset_edits(row));
        for (uint32_t i = 0; i < zive::product::param_count; ++i) {
            if (const auto value = row.value(i)) {
                EXPECT_NEAR(p.plain(std::string(zive::product::param_table[i].name)), *value, 1e-6) << i;
            }
        }
        EXPECT_DOUBLE_EQ(p.plain("Input Gain"), gain);
        EXPECT_DOUBLE_EQ(p.plain("Bypass"), 1.0);

        // The editor shows it chosen, and the host's list reads it back.
        EXPECT_EQ(selected_preset_in(p.save()), row.name);
        EXPECT_DOUBLE_EQ(p.controller->getParamNormalized(program), program_value(index));
    }
    EXPECT_EQ(p.handler.value_restarts, 0) << "the host made the choice itself";

    p.handler.edits.clear();
    EXPECT_NE(p.controller->setParamNormalized(program, std::nan("")), kResultOk);
    EXPECT_TRUE(p.handler.edits.empty());
    EXPECT_EQ(selected_preset_in(p.save()), preset_table[2].name);
}

// A state that changes only the chosen preset changes the program the host
// shows: the host is told to read the values again, exactly then.
TEST(Vst3Presets, AStateThatChoosesAnotherPresetTellsTheHost)
{
    Instance p;
    ASSERT_TRUE(p.ok());
    std::string document = p.save();
    const std::string chosen = "\\\"selected_preset\\\":\\\"Default\\\"";
    const size_t at = document.find(chosen);
    ASSERT_NE(at, std::string::npos) << document;
    document.replace(at, chosen.size(), "\\\"selected_preset\\\":\\\"Heavy\\\"");

    ASSERT_TRUE(p.load(document));
    EXPECT_DOUBLE_EQ(p.controller->getParamNormalized(p.program_id()), program_value(3));
    EXPECT_EQ(p.handler.value_restarts, 1);
    ASSERT_TRUE(p.load(document));
    EXPECT_EQ(p.handler.value_restarts, 1) << "nothing changed the second time";
}

TEST(Vst3Presets, AProjectSavedBeforeTheProgramListLoadsUnchanged)
{
    // A document as earlier versions wrote it: no program change among the
    // parameters, values that are no preset's, "Crunch" shown as chosen.
    const std::string document =
        R"({"version":"0.1.38","params":{"bypass":{"bool":true},"distortion":{"f32":0.25},"filter":{"f32":0.5},)"
        R"("input_gain":{"f32":-6.0},"mix":{"f32":0.125},"volume":{"f32":0.75}},)"
        R"("fields":{"live-mode":"false","ui-state":"{\"scope_zoom\":1.0,\"time_zoom\":1.0,)"
        R"(\"sync_bar\":false,\"bar_mult\":1.0,\"frozen\":false,\"scope_collapsed\":false,)"
        R"(\"ui_scale\":1.0,\"selected_preset\":\"Crunch\",\"lumora_mode\":false,)"
        R"(\"lumora_focus_idx\":1,\"lumora_color_idx\":2,\"lumora_fade_idx\":0,)"
        R"(\"lumora_blur\":false,\"waveform_hold\":false,\"lumora_hold\":false,)"
        R"(\"lumora_enabled\":false,\"waveform_when_collapsed\":true}"}})";
    Instance p;
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.load(document));
    EXPECT_TRUE(p.handler.edits.empty()) << "loading chooses no preset";
    const struct {
        const char* title;
        double plain;
    } values[] = {{"Distortion", 0.25}, {"Filter", 0.5},    {"Volume", 0.75},
                  {"Dry / Wet", 0.125}, {"Input Gain", -6.0}, {"Bypass", 1.0}};
    for (const auto& v : values)
        EXPECT_NEAR(p.plain(v.title), v.plain, 1e-6) << v.title;
    EXPECT_DOUBLE_EQ(p.controller->getParamNormalized(p.program_id()), program_value(2));
    EXPECT_EQ(p.save(), document) << "written back as it was, with no seventh parameter";
}

}  // namespace

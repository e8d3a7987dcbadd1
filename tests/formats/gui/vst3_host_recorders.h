// What a VST3 test host's component handler records of the editor's
// edits: begin, perform and end, in order.
#pragma once

#include <vector>

#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace zive::gui_test {

using namespace Steinberg;

struct Edit {
    enum Kind { begin, perform, end } kind;
    Vst::ParamID id;
    double value;
};

// Lives on the test's stack; its counts are not used.
class ComponentHandler final : public Vst::IComponentHandler {
public:
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(query_iid, FUnknown_iid) ||
            FUnknownPrivate::iidEqual(query_iid, Vst::IComponentHandler_iid)) {
            *obj = static_cast<Vst::IComponentHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API beginEdit(Vst::ParamID id) override {
        edits.push_back({Edit::begin, id, 0.0});
        return kResultOk;
    }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override {
        edits.push_back({Edit::perform, id, value});
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override {
        edits.push_back({Edit::end, id, 0.0});
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

    std::vector<Edit> edits;
};

}  // namespace zive::gui_test

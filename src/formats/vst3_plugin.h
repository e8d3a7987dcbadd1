// One VST3 object that is both the audio component and its edit controller.
//
// One object rather than a component/controller pair: the parameter values
// live in the plug-in object as atomics both sides can read, so there is no
// second copy of the parameters or the state to keep in step through
// connection-point messages, and no window in which a host that connects
// late, or never, sees stale values.
//
// The interfaces' methods are defined by concern: life and buses in
// vst3_plugin.cpp, the audio processor in vst3_process.cpp, the parameters
// in vst3_params.cpp, the program list of the presets in vst3_units.cpp, the
// state in vst3_state.cpp, the view in vst3_gui.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include "editor_context.h"
#include "framework/param_timeline.h"
#include "framework/plugin.h"
#include "host_params.h"
#include "vst3_host.h"

namespace zive::formats::vst3 {

constexpr std::string_view log_target = "vorlix::formats::vst3";

// Reference counting shared by every object here.
class RefCount {
public:
    uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Deletes the object with its last reference.
    template <class Object>
    uint32 release(Object* object) noexcept
    {
        const uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete object;
        return left;
    }

private:
    std::atomic<uint32> count_{1};
};

class Vst3Plugin;
class Vst3View;

// Gestures go to the host's component handler (vst3_gui.cpp).
class Vst3GuiContext final : public EditorContext {
public:
    Vst3GuiContext(Vst3Plugin& owner, const HostParams& params) : EditorContext(params), owner_(owner) {}
    bool request_resize(uint32_t width, uint32_t height) override;
    // Under VST3 the mode switches inside process; nothing to restart.
    bool request_restart() override { return false; }
    // The host reads the program-change parameter again (vst3_units.cpp).
    void preset_chosen(uint32_t preset_index) override;

private:
    void gesture_began(uint32_t param_index) override;
    void value_set(uint32_t param_index, const fw::Param& param) override;
    void gesture_ended(uint32_t param_index) override;

    Vst3Plugin& owner_;
};

class Vst3ProcessContext final : public fw::ProcessContext {
public:
    explicit Vst3ProcessContext(Vst3Plugin& owner) : owner_(owner) {}
    const fw::Transport& transport() const override { return transport_; }
    void set_latency(uint32_t samples) override;
    bool request_restart() override { return false; }
    bool block_offline() const override { return block_offline_; }

    fw::Transport transport_;
    bool block_offline_ = false;

private:
    Vst3Plugin& owner_;
};

class Vst3Plugin final : public Vst::IComponent,
                         public Vst::IAudioProcessor,
                         public Vst::IEditController,
                         public Vst::IUnitInfo,
                         public Vst::IProcessContextRequirements {
public:
    Vst3Plugin() = default;
    ~Vst3Plugin() { shut_down(); }

    // ---- FUnknown ---------------------------------------------------------
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return refs_.add(); }
    uint32 PLUGIN_API release() override { return refs_.release(this); }

    // ---- IPluginBase --------------------------------------------------------
    // [main-thread]
    tresult PLUGIN_API initialize(FUnknown* context) override;
    // [main-thread]
    tresult PLUGIN_API terminate() override;

    // ---- IComponent -------------------------------------------------------------
    tresult PLUGIN_API getControllerClassId(TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode(Vst::IoMode) override { return kNotImplemented; }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection) override;
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection, int32 index, TBool) override;
    // [main-thread]
    tresult PLUGIN_API setActive(TBool state) override;
    // Shared by IComponent and IEditController (same signature): one object,
    // one document. [main-thread]
    tresult PLUGIN_API setState(IBStream* stream) override;
    // [main-thread]
    tresult PLUGIN_API getState(IBStream* stream) override;

    // ---- IAudioProcessor ------------------------------------------------------------
    // [main-thread] While inactive.
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 num_ins,
                                          Vst::SpeakerArrangement* outputs, int32 num_outs) override;
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 size) override;
    // [main-thread]
    uint32 PLUGIN_API getLatencySamples() override;
    // [main-thread] While inactive.
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool) override { return active_ ? kResultOk : kNotInitialized; }
    // [audio-thread]
    tresult PLUGIN_API process(Vst::ProcessData& data) override;
    uint32 PLUGIN_API getTailSamples() override;

    // ---- IProcessContextRequirements ------------------------------------------------
    uint32 PLUGIN_API getProcessContextRequirements() override;

    // ---- IEditController ------------------------------------------------------------
    // The component state reached this same object through setState already.
    tresult PLUGIN_API setComponentState(IBStream*) override { return plugin_ ? kResultOk : kNotInitialized; }
    // The plug-in's parameters, then the program change.
    int32 PLUGIN_API getParameterCount() override { return plugin_ ? static_cast<int32>(params_.count()) + 1 : 0; }
    tresult PLUGIN_API getParameterInfo(int32 index, Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue normalized,
                                             Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                             Vst::ParamValue& normalized) override;
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue normalized) override;
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID id, Vst::ParamValue plain) override;
    // [main-thread]
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override;
    // [main-thread]
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override;
    // [main-thread]
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler* handler) override
    {
        host_.set_handler(handler);
        return kResultOk;
    }
    // [main-thread]
    IPlugView* PLUGIN_API createView(FIDString name) override;

    // ---- IUnitInfo: the root unit and its one program list, the presets -------------
    int32 PLUGIN_API getUnitCount() override { return 1; }
    tresult PLUGIN_API getUnitInfo(int32 unit_index, Vst::UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override { return 1; }
    tresult PLUGIN_API getProgramListInfo(int32 list_index, Vst::ProgramListInfo& info) override;
    tresult PLUGIN_API getProgramName(Vst::ProgramListID list_id, int32 program_index,
                                      Vst::String128 name) override;
    tresult PLUGIN_API getProgramInfo(Vst::ProgramListID, int32, Vst::CString, Vst::String128) override
    {
        return kResultFalse;
    }
    tresult PLUGIN_API hasProgramPitchNames(Vst::ProgramListID, int32) override { return kResultFalse; }
    tresult PLUGIN_API getProgramPitchName(Vst::ProgramListID, int32, int16, Vst::String128) override
    {
        return kResultFalse;
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return Vst::kRootUnitId; }
    tresult PLUGIN_API selectUnit(Vst::UnitID unit_id) override
    {
        return unit_id == Vst::kRootUnitId ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API getUnitByBus(Vst::MediaType, Vst::BusDirection, int32, int32, Vst::UnitID&) override
    {
        return kResultFalse;
    }
    // Programs are the product's presets, not data a host hands over.
    tresult PLUGIN_API setUnitProgramData(int32, int32, IBStream*) override { return kResultFalse; }

    // ---- shared with the contexts, the view and the timer ----------------------------
    // [main-thread] Tells the host of a latency that the audio thread changed.
    void service_main_thread() noexcept
    {
        if (latency_dirty_.exchange(false, std::memory_order_acq_rel))
            host_.restart_component(Vst::kLatencyChanged);
    }

    void shut_down() noexcept;

    std::unique_ptr<fw::Plugin> plugin_;
    HostParams params_;
    // The host's parameter queues of the block being processed.
    std::optional<fw::ParamTimeline> timeline_;
    std::vector<float*> channel_ptrs_;
    Vst3Host host_;
    Vst3View* view_ = nullptr;

    uint32_t channels_ = 2;
    fw::BufferConfig config_;
    double sample_rate_ = 48000.0;
    bool setup_done_ = false;
    bool active_ = false;
    int init_count_ = 0;

    std::atomic<uint32_t> latency_{0};
    std::atomic<bool> latency_dirty_{false};
    std::atomic<uint32_t> tail_{0};

    Vst3GuiContext gui_context_{*this, params_};
    Vst3ProcessContext process_context_{*this};
    std::unique_ptr<MainThreadTimer> timer_;
    // Set while a program change from the host applies its preset, which
    // the host therefore need not be told of.
    bool choosing_program_ = false;

private:
    // The program-change parameter (vst3_programs.h): its record, its value
    // from the chosen preset, and a host's choice. [main-thread]
    void program_param_info(Vst::ParameterInfo& info) const noexcept;
    Vst::ParamValue program_normalized() const noexcept;
    tresult choose_program(Vst::ParamValue normalized) noexcept;

    // A block's queues go to the timeline, for the plug-in to take on its
    // grid; a block without frames applies each queue's last point.
    void apply_parameter_changes(Vst::IParameterChanges* changes, int32 frames) noexcept;
    void read_transport(const Vst::ProcessContext* in) noexcept;

    RefCount refs_;
};

}  // namespace zive::formats::vst3

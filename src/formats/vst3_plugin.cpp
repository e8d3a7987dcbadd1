// The VST3 face of the plug-in: module entry, factory, and one object that
// is both the audio component and its edit controller.
//
// One object rather than a component/controller pair: the parameter values
// live in the plug-in object as atomics both sides can read, so there is no
// second copy of the parameters or the state to keep in step through
// connection-point messages, and no window in which a host that connects
// late, or never, sees stale values.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include "realtime/flush_to_zero.h"
#include "adapter_common.h"
#include "host_ids.h"
#include "utf16.h"
#include "framework/headless_host.h"
#include "framework/plugin.h"
#include "framework/state.h"
#include "product/descriptor.h"

using namespace Steinberg;

namespace zive::formats {
namespace {

constexpr std::string_view log_target = "vorlix::formats::vst3";

using FUnknownPrivate::iidEqual;

constexpr uint32_t max_state_bytes = 16u << 20;

template <size_t N>
void copy_ascii(char8 (&dest)[N], std::string_view text) noexcept
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

template <size_t N>
void copy_utf16(char16 (&dest)[N], std::string_view text) noexcept
{
    utf8_to_utf16(text, dest, N);
}

// A field's own width decides its encoding: narrow ones ASCII, wide ones UTF-16.
template <size_t N>
void copy_text(char8 (&dest)[N], std::string_view text) noexcept
{
    copy_ascii(dest, text);
}
template <size_t N>
void copy_text(char16 (&dest)[N], std::string_view text) noexcept
{
    copy_utf16(dest, text);
}

// What every class record of the factory says about the one class.
template <class Info>
void fill_class_info(Info& info) noexcept
{
    info = {};
    std::memcpy(info.cid, descriptor::vst3_class_id.data(), sizeof(TUID));
    info.cardinality = PClassInfo::kManyInstances;
    copy_ascii(info.category, kVstAudioEffectClass);
    copy_text(info.name, descriptor::name);
}

// The fuller records, narrow and wide, add the same fields.
template <class Info>
void fill_class_info_details(Info& info) noexcept
{
    fill_class_info(info);
    info.classFlags = 0;
    copy_ascii(info.subCategories, descriptor::vst3_category);
    copy_text(info.vendor, descriptor::vendor);
    copy_text(info.version, descriptor::version);
    copy_text(info.sdkVersion, kVstVersionString);
}

// Reference counting shared by every object here.
class RefCount {
public:
    uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 sub() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<uint32> count_{1};
};

class Vst3Plugin;

class Vst3GuiContext final : public fw::GuiContext {
public:
    explicit Vst3GuiContext(Vst3Plugin& owner) : owner_(owner) {}
    void begin_gesture(uint32_t param_index) override;
    void set_parameter_normalized(uint32_t param_index, double normalized) override;
    void end_gesture(uint32_t param_index) override;
    bool request_resize(uint32_t width, uint32_t height) override;
    // Under VST3 the mode switches inside process; nothing to restart.
    bool request_restart() override { return false; }

private:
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

class Vst3View;

#ifdef _WIN32
// Latency changes found on the audio thread are told to the host from its
// main thread; a thread timer on that thread looks for them.
class MainThreadTimer {
public:
    explicit MainThreadTimer(Vst3Plugin& owner);
    ~MainThreadTimer();
    MainThreadTimer(const MainThreadTimer&) = delete;
    MainThreadTimer& operator=(const MainThreadTimer&) = delete;

private:
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) noexcept;
    UINT_PTR id_ = 0;
};
#else
// On Linux the host's run loop, where its context offers one.
class MainThreadTimer final : public Linux::ITimerHandler {
public:
    MainThreadTimer(Vst3Plugin& owner, FUnknown* host_context);
    ~MainThreadTimer();
    MainThreadTimer(const MainThreadTimer&) = delete;
    MainThreadTimer& operator=(const MainThreadTimer&) = delete;

    void PLUGIN_API onTimer() override;
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, Linux::ITimerHandler_iid)) {
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Owned by the plug-in, which unregisters it before it goes.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst3Plugin& owner_;
    Linux::IRunLoop* run_loop_ = nullptr;
};
#endif

class Vst3Plugin final : public Vst::IComponent,
                         public Vst::IAudioProcessor,
                         public Vst::IEditController,
                         public Vst::IProcessContextRequirements {
public:
    Vst3Plugin() = default;
    ~Vst3Plugin() { shut_down(); }

    // ---- FUnknown ---------------------------------------------------------
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        if (!query_iid)
            return kInvalidArgument;
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPluginBase_iid) || iidEqual(query_iid, Vst::IComponent_iid))
            *obj = static_cast<Vst::IComponent*>(this);
        else if (iidEqual(query_iid, Vst::IAudioProcessor_iid))
            *obj = static_cast<Vst::IAudioProcessor*>(this);
        else if (iidEqual(query_iid, Vst::IEditController_iid))
            *obj = static_cast<Vst::IEditController*>(this);
        else if (iidEqual(query_iid, Vst::IProcessContextRequirements_iid))
            *obj = static_cast<Vst::IProcessContextRequirements*>(this);
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return refs_.add(); }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = refs_.sub();
        if (left == 0)
            delete this;
        return left;
    }

    // ---- IPluginBase --------------------------------------------------------
    // A host may initialise the object once as component and once more as
    // controller; the second call finds everything in place.
    // [main-thread]
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        if (plugin_) {
            ++init_count_;
            return kResultOk;
        }
        try {
            // A latency change is announced with a restart of the component, so
            // the mode switches while active.
            plugin_ = fw::create_pedal_plugin(fw::LatencyChange::while_active);
            if (!plugin_)
                return kResultFalse;
            for (fw::Param* param : plugin_->params()) {
                params_.push_back(param);
                param_ids_.push_back(host_param_id(param->id()));
            }
            channel_ptrs_.resize(2);
            if (context) {
                context->addRef();
                host_context_ = context;
            }
#ifdef _WIN32
            timer_ = std::make_unique<MainThreadTimer>(*this);
#else
            timer_ = std::make_unique<MainThreadTimer>(*this, host_context_);
#endif
            init_count_ = 1;
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "initialize");
            shut_down();
            return kResultFalse;
        }
    }

    // [main-thread]
    tresult PLUGIN_API terminate() override
    {
        if (init_count_ > 1) {
            --init_count_;
            return kResultOk;
        }
        shut_down();
        return kResultOk;
    }

    // ---- IComponent -------------------------------------------------------------
    tresult PLUGIN_API getControllerClassId(TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode(Vst::IoMode) override { return kNotImplemented; }

    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection) override
    {
        return type == Vst::kAudio ? 1 : 0;
    }

    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        if (type != Vst::kAudio || index != 0 || (dir != Vst::kInput && dir != Vst::kOutput))
            return kInvalidArgument;
        std::memset(&bus, 0, sizeof(bus));
        bus.mediaType = Vst::kAudio;
        bus.direction = dir;
        bus.channelCount = static_cast<int32>(channels_);
        copy_utf16(bus.name, dir == Vst::kInput ? "Input" : "Output");
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }

    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }

    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection, int32 index, TBool) override
    {
        return type == Vst::kAudio && index == 0 ? kResultOk : kInvalidArgument;
    }

    // [main-thread]
    tresult PLUGIN_API setActive(TBool state) override
    {
        if (!plugin_)
            return kNotInitialized;
        service_main_thread();
        try {
            if (!state) {
                if (active_) {
                    plugin_->deactivate();
                    active_ = false;
                }
                return kResultOk;
            }
            if (active_)
                return kResultOk;
            if (!setup_done_)
                return kNotInitialized;
            fw::AudioLayout layout;
            layout.channels = channels_;
            fw::HeadlessInitContext init_context{latency_.load(std::memory_order_relaxed)};
            if (!plugin_->initialize(layout, config_, init_context))
                return kResultFalse;
            // The latency was announced at set-up; tell the host again only
            // if the mode changed since (a state load, the editor's switch).
            if (latency_.exchange(init_context.latency(), std::memory_order_relaxed) != init_context.latency())
                latency_dirty_.store(true, std::memory_order_release);
            tail_.store(0, std::memory_order_relaxed);
            active_ = true;
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "setActive");
            active_ = false;
            return kResultFalse;
        }
    }

    // Shared by IComponent and IEditController (same signature): one object,
    // one document.
    // [main-thread]
    tresult PLUGIN_API setState(IBStream* stream) override
    {
        if (!plugin_)
            return kNotInitialized;
        if (!stream)
            return kInvalidArgument;
        try {
            std::string document;
            char chunk[4096];
            for (;;) {
                int32 got = 0;
                const tresult result = stream->read(chunk, static_cast<int32>(sizeof(chunk)), &got);
                if (got < 0 || got > static_cast<int32>(sizeof(chunk)))
                    return kResultFalse;
                if (got > 0) {
                    if (document.size() + static_cast<size_t>(got) > max_state_bytes)
                        return kResultFalse;
                    document.append(chunk, static_cast<size_t>(got));
                }
                if (result != kResultOk || got == 0)
                    break;
            }
            const std::vector<double> before = normalized_values();
            const bool loaded = fw::load_state(*plugin_, document);
            // The host's controls show the loaded values only when asked to
            // read them again.
            if (loaded && handler_ && normalized_values() != before)
                handler_->restartComponent(Vst::kParamValuesChanged);
            service_main_thread();
            return loaded ? kResultOk : kResultFalse;
        } catch (...) {
            log_caught(log_target, "setState");
            return kResultFalse;
        }
    }

    // [main-thread]
    tresult PLUGIN_API getState(IBStream* stream) override
    {
        if (!plugin_)
            return kNotInitialized;
        if (!stream)
            return kInvalidArgument;
        service_main_thread();
        try {
            const std::string document = fw::save_state(*plugin_);
            size_t done = 0;
            while (done < document.size()) {
                int32 wrote = 0;
                const size_t left = std::min<size_t>(document.size() - done, 1u << 30);
                const tresult result =
                    stream->write(const_cast<char*>(document.data() + done), static_cast<int32>(left), &wrote);
                if (result != kResultOk || wrote <= 0)
                    return kResultFalse;
                done += static_cast<size_t>(wrote);
            }
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "getState");
            return kResultFalse;
        }
    }

    // ---- IAudioProcessor ------------------------------------------------------------
    // [main-thread] While inactive.
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 num_ins,
                                          Vst::SpeakerArrangement* outputs, int32 num_outs) override
    {
        if (active_)
            return kResultFalse;
        if (num_ins != 1 || num_outs != 1 || !inputs || !outputs || inputs[0] != outputs[0])
            return kResultFalse;
        if (inputs[0] == Vst::SpeakerArr::kStereo)
            channels_ = 2;
        else if (inputs[0] == Vst::SpeakerArr::kMono)
            channels_ = 1;
        else
            return kResultFalse;
        return kResultOk;
    }

    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        if (index != 0 || (dir != Vst::kInput && dir != Vst::kOutput))
            return kInvalidArgument;
        arr = channels_ == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
        return kResultOk;
    }

    tresult PLUGIN_API canProcessSampleSize(int32 size) override
    {
        return size == Vst::kSample32 ? kResultTrue : kResultFalse;
    }

    // [main-thread]
    uint32 PLUGIN_API getLatencySamples() override
    {
        service_main_thread();
        return latency_.load(std::memory_order_relaxed);
    }

    // [main-thread] While inactive.
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override
    {
        if (active_)
            return kResultFalse;
        if (setup.symbolicSampleSize != Vst::kSample32 || setup.maxSamplesPerBlock <= 0 ||
            !std::isfinite(setup.sampleRate) || setup.sampleRate < 1.0 || setup.sampleRate > 1.0e7)
            return kResultFalse;
        fw::ProcessMode mode;
        switch (setup.processMode) {
        case Vst::kRealtime: mode = fw::ProcessMode::realtime; break;
        case Vst::kPrefetch: mode = fw::ProcessMode::buffered; break;
        case Vst::kOffline: mode = fw::ProcessMode::offline; break;
        default: return kResultFalse;
        }
        config_.sample_rate = static_cast<float>(setup.sampleRate);
        config_.min_block.reset();
        config_.max_block = static_cast<uint32_t>(setup.maxSamplesPerBlock);
        config_.mode = mode;
        sample_rate_ = setup.sampleRate;
        setup_done_ = true;
        // Some hosts read the latency between set-up and activation.
        latency_.store(plugin_ ? plugin_->planned_latency(config_) : 0, std::memory_order_relaxed);
        return kResultOk;
    }

    tresult PLUGIN_API setProcessing(TBool) override { return active_ ? kResultOk : kNotInitialized; }

    void apply_parameter_changes(Vst::IParameterChanges* changes) noexcept
    {
        if (!changes)
            return;
        const int32 count = changes->getParameterCount();
        for (int32 i = 0; i < count; ++i) {
            Vst::IParamValueQueue* queue = changes->getParameterData(i);
            if (!queue)
                continue;
            const int index = param_index(queue->getParameterId());
            const int32 points = queue->getPointCount();
            if (index < 0 || points <= 0)
                continue;
            int32 offset = 0;
            Vst::ParamValue value = 0.0;
            // Parameters are read once per block: the last point wins.
            if (queue->getPoint(points - 1, offset, value) == kResultOk && std::isfinite(value))
                params_[static_cast<size_t>(index)]->set_normalized(value);
        }
    }

    void read_transport(const Vst::ProcessContext* in) noexcept
    {
        fw::Transport& out = process_context_.transport_;
        out = fw::Transport{};
        if (!in)
            return;
        out.playing = (in->state & Vst::ProcessContext::kPlaying) != 0;
        if ((in->state & Vst::ProcessContext::kTempoValid) && std::isfinite(in->tempo) && in->tempo > 0.0)
            out.tempo = in->tempo;
        if ((in->state & Vst::ProcessContext::kTimeSigValid) && in->timeSigNumerator > 0)
            out.time_sig_numerator = in->timeSigNumerator;
        if (in->state & Vst::ProcessContext::kProjectTimeMusicValid)
            out.pos_beats = in->projectTimeMusic;
        out.pos_samples = in->projectTimeSamples;
        const double rate = in->sampleRate > 0.0 ? in->sampleRate : sample_rate_;
        if (rate > 0.0)
            out.pos_seconds = static_cast<double>(in->projectTimeSamples) / rate;
    }

    // [audio-thread]
    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        if (!plugin_ || !active_)
            return kNotInitialized;
        rt::ScopedFlushToZero ftz;
        try {
            apply_parameter_changes(data.inputParameterChanges);
            if (data.numSamples <= 0 || data.numOutputs < 1 || !data.outputs)
                return kResultOk;
            if (data.symbolicSampleSize != Vst::kSample32)
                return kResultFalse;
            Vst::AudioBusBuffers& out = data.outputs[0];
            const Vst::AudioBusBuffers* in = data.numInputs >= 1 && data.inputs ? &data.inputs[0] : nullptr;
            if (!out.channelBuffers32)
                return kResultFalse;
            const uint32_t frames = static_cast<uint32_t>(data.numSamples);
            const uint32_t count = std::min(static_cast<uint32_t>(std::max(out.numChannels, 0)), channels_);
            if (!gather_in_place(out.channelBuffers32, in ? in->channelBuffers32 : nullptr,
                                 in ? static_cast<uint32_t>(std::max(in->numChannels, 0)) : 0, count, frames,
                                 channel_ptrs_.data()))
                return kResultFalse;
            out.silenceFlags = 0;
            if (count == 0)
                return kResultOk;
            read_transport(data.processContext);
            process_context_.block_offline_ = data.processMode == Vst::kOffline;
            fw::AudioBuffer buffer;
            buffer.channels = channel_ptrs_.data();
            buffer.channel_count = count;
            buffer.frames = frames;
            const fw::ProcessStatus status = plugin_->process(buffer, process_context_);
            tail_.store(status.kind == fw::ProcessStatus::Kind::tail ? status.tail_samples : 0,
                        std::memory_order_relaxed);
            return kResultOk;
        } catch (...) {
            return kResultFalse;
        }
    }

    uint32 PLUGIN_API getTailSamples() override
    {
        const uint32 tail = tail_.load(std::memory_order_relaxed);
        return tail > 0 ? tail : Vst::kNoTail;
    }

    // ---- IProcessContextRequirements ------------------------------------------------
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        using R = Vst::IProcessContextRequirements;
        return R::kNeedProjectTimeMusic | R::kNeedTempo | R::kNeedTimeSignature | R::kNeedTransportState;
    }

    // ---- IEditController ------------------------------------------------------------
    // The component state reached this same object through setState already.
    tresult PLUGIN_API setComponentState(IBStream*) override { return plugin_ ? kResultOk : kNotInitialized; }

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(params_.size()); }

    tresult PLUGIN_API getParameterInfo(int32 index, Vst::ParameterInfo& info) override
    {
        if (index < 0 || static_cast<size_t>(index) >= params_.size())
            return kInvalidArgument;
        const fw::Param& param = *params_[static_cast<size_t>(index)];
        std::memset(&info, 0, sizeof(info));
        info.id = param_ids_[static_cast<size_t>(index)];
        copy_utf16(info.title, param.name());
        copy_utf16(info.shortTitle, param.name());
        copy_utf16(info.units, param.unit());
        info.stepCount = static_cast<int32>(param.step_count());
        info.defaultNormalizedValue = param.to_normalized(param.default_value());
        info.unitId = Vst::kRootUnitId;
        // Bypass is an ordinary switch, deliberately not kIsBypass.
        info.flags = Vst::ParameterInfo::kCanAutomate;
        return kResultOk;
    }

    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue normalized,
                                             Vst::String128 string) override
    {
        const int index = param_index(id);
        if (index < 0 || !string || !std::isfinite(normalized))
            return kInvalidArgument;
        try {
            const fw::Param& param = *params_[static_cast<size_t>(index)];
            utf8_to_utf16(param.value_to_text(param.from_normalized(normalized)), string, 128);
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "getParamStringByValue");
            return kResultFalse;
        }
    }

    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                             Vst::ParamValue& normalized) override
    {
        const int index = param_index(id);
        if (index < 0 || !string)
            return kInvalidArgument;
        try {
            const fw::Param& param = *params_[static_cast<size_t>(index)];
            const auto plain = param.text_to_value(utf16_to_utf8(string, 128));
            if (!plain)
                return kResultFalse;
            normalized = param.to_normalized(*plain);
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "getParamValueByString");
            return kResultFalse;
        }
    }

    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue normalized) override
    {
        const int index = param_index(id);
        if (index < 0)
            return 0.0;
        return params_[static_cast<size_t>(index)]->from_normalized(normalized);
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID id, Vst::ParamValue plain) override
    {
        const int index = param_index(id);
        if (index < 0 || !std::isfinite(plain))
            return 0.0;
        return params_[static_cast<size_t>(index)]->to_normalized(static_cast<float>(plain));
    }

    // [main-thread]
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override
    {
        service_main_thread();
        const int index = param_index(id);
        if (index < 0)
            return 0.0;
        return params_[static_cast<size_t>(index)]->get_normalized();
    }

    // [main-thread]
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override
    {
        const int index = param_index(id);
        if (index < 0 || !std::isfinite(value))
            return kInvalidArgument;
        params_[static_cast<size_t>(index)]->set_normalized(value);
        return kResultOk;
    }

    // [main-thread]
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler* handler) override
    {
        if (handler == handler_)
            return kResultOk;
        if (handler)
            handler->addRef();
        if (handler_)
            handler_->release();
        handler_ = handler;
        return kResultOk;
    }

    // [main-thread]
    IPlugView* PLUGIN_API createView(FIDString name) override;

    // ---- shared with the contexts and the view -------------------------------------------
    std::vector<double> normalized_values() const
    {
        std::vector<double> values;
        values.reserve(params_.size());
        for (const fw::Param* param : params_)
            values.push_back(param->get_normalized());
        return values;
    }

    int param_index(Vst::ParamID id) const noexcept
    {
        for (size_t i = 0; i < param_ids_.size(); ++i)
            if (param_ids_[i] == id)
                return static_cast<int>(i);
        return -1;
    }

    // [main-thread] Tells the host of a latency that the audio thread changed.
    void service_main_thread() noexcept
    {
        if (latency_dirty_.exchange(false, std::memory_order_acq_rel) && handler_)
            handler_->restartComponent(Vst::kLatencyChanged);
    }

    void shut_down() noexcept
    {
        try {
            timer_.reset();
            if (plugin_ && active_)
                plugin_->deactivate();
            active_ = false;
            plugin_.reset();
        } catch (...) {
            log_caught(log_target, "shut_down");
        }
        params_.clear();
        param_ids_.clear();
        init_count_ = 0;
        if (handler_) {
            handler_->release();
            handler_ = nullptr;
        }
        if (host_context_) {
            host_context_->release();
            host_context_ = nullptr;
        }
    }

    std::unique_ptr<fw::Plugin> plugin_;
    std::vector<fw::Param*> params_;
    std::vector<Vst::ParamID> param_ids_;
    std::vector<float*> channel_ptrs_;
    Vst::IComponentHandler* handler_ = nullptr;
    FUnknown* host_context_ = nullptr;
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

    Vst3GuiContext gui_context_{*this};
    Vst3ProcessContext process_context_{*this};
    std::unique_ptr<MainThreadTimer> timer_;

private:
    RefCount refs_;
};

// ---- the editor's view ------------------------------------------------------------

const FIDString platform_view_type =
    platform_window_kind == fw::WindowKind::win32 ? kPlatformTypeHWND : kPlatformTypeX11EmbedWindowID;

class Vst3View final : public IPlugView, public IPlugViewContentScaleSupport {
public:
    Vst3View(Vst3Plugin& owner, std::unique_ptr<fw::PluginView> editor) : owner_(owner), editor_(std::move(editor))
    {
        owner_.addRef();
        owner_.view_ = this;
    }
    ~Vst3View()
    {
        try {
            editor_.reset();
        } catch (...) {
            log_caught(log_target, "~Vst3View");
        }
        if (owner_.view_ == this)
            owner_.view_ = nullptr;
        owner_.release();
    }

    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        if (!query_iid)
            return kInvalidArgument;
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPlugView_iid))
            *obj = static_cast<IPlugView*>(this);
        else if (iidEqual(query_iid, IPlugViewContentScaleSupport_iid))
            *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return refs_.add(); }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = refs_.sub();
        if (left == 0)
            delete this;
        return left;
    }

    static bool type_supported(FIDString type) noexcept
    {
        return type && std::strcmp(type, platform_view_type) == 0;
    }

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override
    {
        return type_supported(type) ? kResultTrue : kResultFalse;
    }

    // [main-thread]
    tresult PLUGIN_API attached(void* parent, FIDString type) override
    {
        if (!parent || !type_supported(type) || open_)
            return kResultFalse;
        fw::ParentWindow window;
        window.kind = platform_window_kind;
        if (window.kind == fw::WindowKind::win32)
            window.win32 = parent;
        else
            window.x11 = reinterpret_cast<uintptr_t>(parent);
        try {
            open_ = editor_->open(window);
        } catch (...) {
            log_caught(log_target, "attached");
            open_ = false;
        }
        return open_ ? kResultOk : kResultFalse;
    }

    // [main-thread]
    tresult PLUGIN_API removed() override
    {
        try {
            if (open_)
                editor_->close();
        } catch (...) {
            log_caught(log_target, "removed");
        }
        open_ = false;
        return kResultOk;
    }

    tresult PLUGIN_API onWheel(float) override { return kResultFalse; }
    tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultFalse; }

    tresult PLUGIN_API getSize(ViewRect* rect) override
    {
        if (!rect)
            return kInvalidArgument;
        try {
            const fw::ViewSize size = editor_->size();
            *rect = ViewRect(0, 0, static_cast<int32>(size.width), static_cast<int32>(size.height));
            return kResultOk;
        } catch (...) {
            log_caught(log_target, "getSize");
            return kResultFalse;
        }
    }

    tresult PLUGIN_API onSize(ViewRect* rect) override { return rect ? kResultOk : kInvalidArgument; }
    tresult PLUGIN_API onFocus(TBool) override { return kResultOk; }
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override
    {
        frame_ = frame;
        return kResultOk;
    }

    tresult PLUGIN_API canResize() override
    {
        try {
            return editor_->can_resize() ? kResultTrue : kResultFalse;
        } catch (...) {
            log_caught(log_target, "canResize");
            return kResultFalse;
        }
    }

    // The editor sizes itself from its scale; the host gets that size back.
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override
    {
        if (!rect)
            return kInvalidArgument;
        return getSize(rect) == kResultOk ? kResultTrue : kResultFalse;
    }

    tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override
    {
        try {
            return editor_->set_scale_factor(factor) ? kResultTrue : kResultFalse;
        } catch (...) {
            log_caught(log_target, "setContentScaleFactor");
            return kResultFalse;
        }
    }

    bool request_resize(uint32_t width, uint32_t height) noexcept
    {
        if (!frame_)
            return false;
        ViewRect rect(0, 0, static_cast<int32>(width), static_cast<int32>(height));
        return frame_->resizeView(this, &rect) == kResultTrue;
    }

private:
    Vst3Plugin& owner_;
    std::unique_ptr<fw::PluginView> editor_;
    IPlugFrame* frame_ = nullptr;
    bool open_ = false;
    RefCount refs_;
};

IPlugView* PLUGIN_API Vst3Plugin::createView(FIDString name)
{
    if (!plugin_ || !name || std::strcmp(name, Vst::ViewType::kEditor) != 0)
        return nullptr;
    try {
        if (!plugin_->has_view(platform_window_kind))
            return nullptr;
        std::unique_ptr<fw::PluginView> editor = plugin_->create_view(gui_context_);
        if (!editor)
            return nullptr;
        return new Vst3View(*this, std::move(editor));
    } catch (...) {
        log_caught(log_target, "createView");
        return nullptr;
    }
}

// ---- contexts ----------------------------------------------------------------------

void Vst3GuiContext::begin_gesture(uint32_t param_index)
{
    if (param_index < owner_.params_.size() && owner_.handler_)
        owner_.handler_->beginEdit(owner_.param_ids_[param_index]);
}

void Vst3GuiContext::set_parameter_normalized(uint32_t param_index, double normalized)
{
    if (param_index >= owner_.params_.size() || !std::isfinite(normalized))
        return;
    fw::Param& param = *owner_.params_[param_index];
    param.set_normalized(normalized);
    if (owner_.handler_)
        owner_.handler_->performEdit(owner_.param_ids_[param_index], param.get_normalized());
}

void Vst3GuiContext::end_gesture(uint32_t param_index)
{
    if (param_index < owner_.params_.size() && owner_.handler_)
        owner_.handler_->endEdit(owner_.param_ids_[param_index]);
}

bool Vst3GuiContext::request_resize(uint32_t width, uint32_t height)
{
    return owner_.view_ && owner_.view_->request_resize(width, height);
}

// [audio-thread] Never calls the host from here: the main thread tells it.
void Vst3ProcessContext::set_latency(uint32_t samples)
{
    if (owner_.latency_.exchange(samples, std::memory_order_relaxed) != samples)
        owner_.latency_dirty_.store(true, std::memory_order_release);
}

// ---- main-thread timer -----------------------------------------------------------------

constexpr uint32 timer_interval_ms = 30;

#ifdef _WIN32
std::mutex timer_registry_lock;
std::vector<std::pair<UINT_PTR, Vst3Plugin*>> timer_registry;

MainThreadTimer::MainThreadTimer(Vst3Plugin& owner)
{
    id_ = SetTimer(nullptr, 0, timer_interval_ms, &MainThreadTimer::on_timer);
    if (id_ != 0) {
        std::lock_guard<std::mutex> lock(timer_registry_lock);
        timer_registry.emplace_back(id_, &owner);
    }
}

MainThreadTimer::~MainThreadTimer()
{
    if (id_ == 0)
        return;
    KillTimer(nullptr, id_);
    std::lock_guard<std::mutex> lock(timer_registry_lock);
    std::erase_if(timer_registry, [this](const auto& entry) { return entry.first == id_; });
}

void CALLBACK MainThreadTimer::on_timer(HWND, UINT, UINT_PTR id, DWORD) noexcept
{
    Vst3Plugin* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(timer_registry_lock);
        for (const auto& entry : timer_registry)
            if (entry.first == id)
                owner = entry.second;
    }
    if (owner)
        owner->service_main_thread();
}
#else
MainThreadTimer::MainThreadTimer(Vst3Plugin& owner, FUnknown* host_context) : owner_(owner)
{
    void* loop = nullptr;
    if (host_context && host_context->queryInterface(Linux::IRunLoop_iid, &loop) == kResultOk && loop) {
        run_loop_ = static_cast<Linux::IRunLoop*>(loop);
        if (run_loop_->registerTimer(this, timer_interval_ms) != kResultOk) {
            run_loop_->release();
            run_loop_ = nullptr;
        }
    }
}

MainThreadTimer::~MainThreadTimer()
{
    if (run_loop_) {
        run_loop_->unregisterTimer(this);
        run_loop_->release();
    }
}

void PLUGIN_API MainThreadTimer::onTimer()
{
    owner_.service_main_thread();
}
#endif

// ---- factory ------------------------------------------------------------------------

class Vst3Factory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        if (!query_iid)
            return kInvalidArgument;
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPluginFactory_iid) || iidEqual(query_iid, IPluginFactory2_iid) ||
            iidEqual(query_iid, IPluginFactory3_iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    // The factory is a static object that lives as long as the module.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        if (!info)
            return kInvalidArgument;
        *info = {};
        copy_ascii(info->vendor, descriptor::vendor);
        copy_ascii(info->url, descriptor::product_url);
        copy_ascii(info->email, descriptor::email);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return 1; }

    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        fill_class_info(*info);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        fill_class_info_details(*info);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        fill_class_info_details(*info);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        if (!cid || !query_iid || std::memcmp(cid, descriptor::vst3_class_id.data(), sizeof(TUID)) != 0)
            return kNoInterface;
        try {
            auto* instance = new Vst3Plugin();
            const tresult result = instance->queryInterface(query_iid, obj);
            instance->release();
            return result;
        } catch (...) {
            log_caught(log_target, "createInstance");
            return kOutOfMemory;
        }
    }

    tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }
};

Vst3Factory factory;

}  // namespace
}  // namespace zive::formats

extern "C" {

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return &zive::formats::factory;
}

#ifdef _WIN32
SMTG_EXPORT_SYMBOL bool InitDll()
{
    return true;
}

SMTG_EXPORT_SYMBOL bool ExitDll()
{
    return true;
}
#else
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*)
{
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    return true;
}
#endif
}

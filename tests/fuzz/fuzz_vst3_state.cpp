// The plug-in's state load through VST3's IComponent::setState and
// IEditController::setComponentState, from a host stream played by the
// input (stream_script.h). A failed read is the stream's last, as hosts
// that end their streams so expect. A stream that breaks the contract
// changes nothing, not even the values the controller reads; any other
// gives exactly what whole reads of the same bytes give; a state that loads
// saves a document that loads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "settings_home.h"
#include "state_io.h"
#include "stream_script.h"

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace {

using namespace Steinberg;
using zive::fuzz::check;
using zive::fuzz::Script;
using zive::fuzz::ScriptedStream;

// Host objects live on the fuzzer's stack; reference counts do not keep
// them alive.
#define FUZZ_NO_REFCOUNT                              \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

template <class Object>
tresult answer(Object* self, const TUID asked, const TUID own, void** obj)
{
    if (FUnknownPrivate::iidEqual(asked, own) || FUnknownPrivate::iidEqual(asked, FUnknown_iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

class HostApplication final : public Vst::IHostApplication {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        return answer(this, iid, Vst::IHostApplication_iid, obj);
    }
    FUZZ_NO_REFCOUNT
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        name[0] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
};

class ComponentHandler final : public Vst::IComponentHandler {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        return answer(this, iid, Vst::IComponentHandler_iid, obj);
    }
    FUZZ_NO_REFCOUNT
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        if (flags & Vst::kParamValuesChanged)
            ++value_restarts;
        if (flags & ~Vst::kParamValuesChanged)
            ++other_restarts;
        return kResultOk;
    }
    int value_restarts = 0;
    int other_restarts = 0;
};

// A read stream played by the script; writes are taken whole.
class Stream final : public IBStream {
public:
    explicit Stream(ScriptedStream* in = nullptr) : in_(in) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override { return answer(this, iid, IBStream_iid, obj); }
    FUZZ_NO_REFCOUNT
    tresult PLUGIN_API read(void* buffer, int32 bytes, int32* done) override
    {
        check(in_ != nullptr && bytes >= 0);
        const zive::fuzz::Reply r = in_->read(buffer, static_cast<uint64_t>(bytes));
        if (done)
            *done = static_cast<int32>(r.bytes);
        return r.failed ? kResultFalse : kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 bytes, int32* done) override
    {
        check(bytes >= 0);
        written.append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
        if (done)
            *done = bytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell(int64*) override { return kNotImplemented; }
    std::string written;

private:
    ScriptedStream* in_;
};

#ifdef _WIN32
const char class_id[17] = "VorlixLumoraFx03";
#else
const char class_id[17] = "lroVxiuLmoraFx03";
#endif

class Instance {
public:
    Instance()
    {
        IPluginFactory* factory = GetPluginFactory();
        check(factory != nullptr);
        void* obj = nullptr;
        check(factory->createInstance(class_id, Vst::IComponent_iid, &obj) == kResultOk && obj);
        component_ = static_cast<Vst::IComponent*>(obj);
        check(component_->initialize(&app_) == kResultOk);
        check(component_->queryInterface(Vst::IEditController_iid, &obj) == kResultOk);
        controller_ = static_cast<Vst::IEditController*>(obj);
        check(controller_->setComponentHandler(&handler) == kResultOk);
    }
    ~Instance()
    {
        controller_->setComponentHandler(nullptr);
        controller_->release();
        component_->terminate();
        component_->release();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::string save() const
    {
        Stream out;
        check(component_->getState(&out) == kResultOk);
        return out.written;
    }

    tresult load(ScriptedStream& in) const
    {
        Stream stream(&in);
        return component_->setState(&stream);
    }

    tresult hand_to_controller(ScriptedStream& in) const
    {
        Stream stream(&in);
        return controller_->setComponentState(&stream);
    }

    tresult load_whole(const std::string& document) const
    {
        const std::string input = std::string("\0\0", 2) + document;
        const Script script = zive::fuzz::parse_script(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ScriptedStream stream(script, true, std::numeric_limits<int32>::max(), SIZE_MAX);
        return load(stream);
    }

    std::vector<double> values() const
    {
        std::vector<double> out;
        for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            check(controller_->getParameterInfo(i, info) == kResultOk);
            out.push_back(controller_->getParamNormalized(info.id));
        }
        return out;
    }

    // Moves the first parameter off its default, as a host's controller does.
    void move_first_value() const
    {
        Vst::ParameterInfo info{};
        check(controller_->getParameterInfo(0, info) == kResultOk);
        check(controller_->setParamNormalized(info.id, info.defaultNormalizedValue < 0.5 ? 1.0 : 0.0) == kResultOk);
    }

    ComponentHandler handler;

private:
    HostApplication app_;
    Vst::IComponent* component_ = nullptr;
    Vst::IEditController* controller_ = nullptr;
};

const std::string& baseline()
{
    static const std::string document = [] {
        Instance p;
        p.move_first_value();
        return p.save();
    }();
    return document;
}

ScriptedStream script_stream(const Script& script)
{
    return ScriptedStream(script, true, std::numeric_limits<int32>::max(), zive::formats::max_state_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zive::fuzz::use_own_settings_home();
    (void)baseline();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Script script = zive::fuzz::parse_script(data, size);

    Instance p;
    check(p.load_whole(baseline()) == kResultOk);
    const std::string before = p.save();
    const std::vector<double> values_before = p.values();
    p.handler.value_restarts = 0;
    p.handler.other_restarts = 0;

    ScriptedStream stream = script_stream(script);
    const tresult result = p.load(stream);
    check(result == kResultOk || result == kResultFalse);
    check(stream.finished());
    const bool loaded = result == kResultOk;
    if (script.controller_too) {
        // One object: the controller has the state already and reads nothing.
        ScriptedStream again = script_stream(script);
        check(p.hand_to_controller(again) == kResultOk);
        check(again.reads() == 0);
    }
    const std::string after = p.save();

    if (stream.broken()) {
        check(!loaded);
        check(after == before);
        check(p.values() == values_before);
        check(p.handler.value_restarts == 0 && p.handler.other_restarts == 0);
        return 0;
    }

    Instance twin;
    check(twin.load_whole(baseline()) == kResultOk);
    twin.handler.value_restarts = 0;
    twin.handler.other_restarts = 0;
    check(twin.load_whole(stream.handed()) == result);
    check(twin.save() == after);
    check(twin.handler.value_restarts == p.handler.value_restarts);
    check(twin.handler.other_restarts == p.handler.other_restarts);
    if (!loaded) {
        check(after == before);
        check(p.values() == values_before);
        check(p.handler.value_restarts == 0);
        return 0;
    }
    check(p.handler.value_restarts == (p.values() != values_before ? 1 : 0));
    check(twin.load_whole(after) == kResultOk);
    check(twin.save() == after);
    return 0;
}

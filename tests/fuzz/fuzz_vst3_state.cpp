// The plug-in's state load through VST3's IComponent::setState and
// IEditController::setComponentState, from a host stream played by the
// input (stream_script.h). A failed read is the stream's last, as hosts
// that end their streams so expect. A stream that breaks the contract
// changes nothing, not even the values the controller reads; any other
// gives exactly what whole reads of the same bytes give; a state that loads
// saves a document that loads back to itself.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "state_load_check.h"
#include "vst3_harness.h"

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace {

using namespace Steinberg;
using zive::fuzz::check;
using zive::fuzz::HostNotices;
using zive::fuzz::Script;
using zive::fuzz::ScriptedStream;

// A read stream played by the script; writes are taken whole.
class Stream final : public IBStream {
public:
    explicit Stream(ScriptedStream* in = nullptr) : in_(in) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        return zive::harness::answer_query(this, iid, IBStream_iid, obj);
    }
    ZIVE_HARNESS_NO_REFCOUNT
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

class Instance {
public:
    // A failed read is the stream's last; counts are 32-bit.
    static constexpr bool error_ends = true;
    static constexpr int64_t most = std::numeric_limits<int32>::max();

    Instance()
    {
        IPluginFactory* factory = GetPluginFactory();
        check(factory != nullptr);
        void* obj = nullptr;
        check(factory->createInstance(zive::harness::vst3_class_id, Vst::IComponent_iid, &obj) == kResultOk && obj);
        component_ = static_cast<Vst::IComponent*>(obj);
        check(component_->initialize(&app_) == kResultOk);
        check(component_->queryInterface(Vst::IEditController_iid, &obj) == kResultOk);
        controller_ = static_cast<Vst::IEditController*>(obj);
        check(controller_->setComponentHandler(&handler_) == kResultOk);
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

    // Loaded or refused; any other answer is a fault.
    bool load(ScriptedStream& in) const
    {
        Stream stream(&in);
        const tresult result = component_->setState(&stream);
        check(result == kResultOk || result == kResultFalse);
        return result == kResultOk;
    }

    // With the script's option the state goes to the controller as well;
    // one object, the controller has it already and reads nothing.
    void after_load(const Script& script) const
    {
        if (!script.controller_too)
            return;
        ScriptedStream again = zive::fuzz::scripted_stream<Instance>(script);
        Stream stream(&again);
        check(controller_->setComponentState(&stream) == kResultOk);
        check(again.reads() == 0);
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

    HostNotices notices() const { return {handler_.value_restarts, handler_.other_restarts}; }
    void reset_notices()
    {
        handler_.value_restarts = 0;
        handler_.other_restarts = 0;
    }

private:
    zive::harness::HostApplication app_{u"", false};
    zive::harness::ComponentHandler handler_;
    Vst::IComponent* component_ = nullptr;
    Vst::IEditController* controller_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return zive::fuzz::start_state_fuzzer<Instance>(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zive::fuzz::check_state_load<Instance>(data, size);
}

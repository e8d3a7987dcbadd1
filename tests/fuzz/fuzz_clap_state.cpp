// The plug-in's state load through the CLAP state extension, from a host
// stream played by the input (stream_script.h). A stream that breaks the
// contract changes nothing, not even the values the host reads; any other
// gives exactly what one whole read of the same bytes gives; a state that
// loads saves a document that loads back to itself.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "clap_harness.h"
#include "state_load_check.h"

extern "C" const clap_plugin_entry_t clap_entry;

namespace {

using zive::fuzz::check;
using zive::fuzz::HostNotices;
using zive::fuzz::Script;
using zive::fuzz::ScriptedStream;

const clap_plugin_factory_t& factory()
{
    static const clap_plugin_factory_t* f = [] {
        check(clap_entry.init(""));
        return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    check(f != nullptr);
    return *f;
}

// A host that offers params, for the rescans.
struct Host : zive::harness::ClapHost {
    Host() : ClapHost("zive fuzz host") { offer(CLAP_EXT_PARAMS, &params); }
};

class Instance {
public:
    // A failed read breaks the stream; counts are 64-bit.
    static constexpr bool error_ends = false;
    static constexpr int64_t most = std::numeric_limits<int64_t>::max();

    Instance()
    {
        const clap_plugin_factory_t& f = factory();
        check(f.get_plugin_count(&f) == 1);
        const clap_plugin_descriptor_t* desc = f.get_plugin_descriptor(&f, 0);
        check(desc != nullptr);
        plugin_ = f.create_plugin(&f, &host_.host, desc->id);
        check(plugin_ && plugin_->init(plugin_));
        params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        check(params_ && state_);
    }
    ~Instance() { plugin_->destroy(plugin_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::string save() const
    {
        clap_ostream_t out{};
        std::string data;
        out.ctx = &data;
        out.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
            static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(buffer), size);
            return static_cast<int64_t>(size);
        };
        check(state_->save(plugin_, &out));
        return data;
    }

    bool load(ScriptedStream& stream) const
    {
        clap_istream_t in{};
        in.ctx = &stream;
        in.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
            const zive::fuzz::Reply r = static_cast<ScriptedStream*>(s->ctx)->read(buffer, size);
            return r.failed ? -1 : r.bytes;
        };
        return state_->load(plugin_, &in);
    }
    void after_load(const Script&) const {}

    // Every value as the host reads it.
    std::vector<double> values() const
    {
        std::vector<double> out;
        for (uint32_t i = 0; i < params_->count(plugin_); ++i) {
            clap_param_info_t info{};
            check(params_->get_info(plugin_, i, &info));
            double v = 0.0;
            check(params_->get_value(plugin_, info.id, &v));
            out.push_back(v);
        }
        return out;
    }

    // Moves the first parameter off its default, through the host's events.
    void move_first_value() const
    {
        clap_param_info_t info{};
        check(params_->get_info(plugin_, 0, &info));
        zive::harness::InEvents in;
        in.add(info.id, info.default_value != info.max_value ? info.max_value : info.min_value);
        zive::harness::OutEvents out;
        params_->flush(plugin_, &in.list, &out.list);
    }

    HostNotices notices() const { return {host_.value_rescans.load(), host_.restart_requests.load()}; }
    void reset_notices()
    {
        host_.value_rescans = 0;
        host_.restart_requests = 0;
    }

private:
    Host host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return zive::fuzz::start_state_fuzzer<Instance>(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zive::fuzz::check_state_load<Instance>(data, size);
}

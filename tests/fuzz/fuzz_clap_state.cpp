// The plug-in's state load through the CLAP state extension, from a host
// stream played by the input (stream_script.h). A stream that breaks the
// contract changes nothing, not even the values the host reads; any other
// gives exactly what one whole read of the same bytes gives; a state that
// loads saves a document that loads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "settings_home.h"
#include "state_io.h"
#include "stream_script.h"

extern "C" const clap_plugin_entry_t clap_entry;

namespace {

using zive::fuzz::check;
using zive::fuzz::Script;
using zive::fuzz::ScriptedStream;

struct Host {
    clap_host_t host{};
    clap_host_params_t params{};
    int value_rescans = 0;
    int restart_requests = 0;

    Host()
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "zive fuzz host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &static_cast<Host*>(h->host_data)->params : nullptr;
        };
        host.request_restart = [](const clap_host_t* h) { ++static_cast<Host*>(h->host_data)->restart_requests; };
        host.request_process = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t*) {};
        params.rescan = [](const clap_host_t* h, clap_param_rescan_flags flags) {
            if (flags & CLAP_PARAM_RESCAN_VALUES)
                ++static_cast<Host*>(h->host_data)->value_rescans;
        };
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t*) {};
    }
};

const clap_plugin_factory_t& factory()
{
    static const clap_plugin_factory_t* f = [] {
        check(clap_entry.init(""));
        return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    check(f != nullptr);
    return *f;
}

class Instance {
public:
    Instance()
    {
        const clap_plugin_factory_t& f = factory();
        check(f.get_plugin_count(&f) == 1);
        const clap_plugin_descriptor_t* desc = f.get_plugin_descriptor(&f, 0);
        check(desc != nullptr);
        plugin_ = f.create_plugin(&f, &host.host, desc->id);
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

    // The document in whole reads, as most hosts give it.
    bool load_whole(const std::string& document) const
    {
        const std::string input = std::string("\0\0", 2) + document;
        const Script script = zive::fuzz::parse_script(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ScriptedStream stream(script, false, std::numeric_limits<int64_t>::max(), SIZE_MAX);
        return load(stream);
    }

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
        clap_event_param_value_t event{};
        event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = info.id;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = info.default_value != info.max_value ? info.max_value : info.min_value;
        clap_input_events_t in{};
        in.ctx = &event;
        in.size = [](const clap_input_events_t*) -> uint32_t { return 1; };
        in.get = [](const clap_input_events_t* l, uint32_t) {
            return &static_cast<const clap_event_param_value_t*>(l->ctx)->header;
        };
        clap_output_events_t out{};
        out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
        params_->flush(plugin_, &in, &out);
    }

    Host host;

private:
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
};

// A saved state that is not the defaults, so that a load which changes
// something shows.
const std::string& baseline()
{
    static const std::string document = [] {
        Instance p;
        p.move_first_value();
        return p.save();
    }();
    return document;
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
    check(p.load_whole(baseline()));
    const std::string before = p.save();
    const std::vector<double> values_before = p.values();
    p.host.value_rescans = 0;
    p.host.restart_requests = 0;

    ScriptedStream stream(script, false, std::numeric_limits<int64_t>::max(), zive::formats::max_state_bytes);
    const bool loaded = p.load(stream);
    check(stream.finished());
    const std::string after = p.save();

    if (stream.broken()) {
        check(!loaded);
        check(after == before);
        check(p.values() == values_before);
        check(p.host.value_rescans == 0 && p.host.restart_requests == 0);
        return 0;
    }

    // The same bytes in whole reads, on a twin.
    Instance twin;
    check(twin.load_whole(baseline()));
    twin.host.value_rescans = 0;
    twin.host.restart_requests = 0;
    check(twin.load_whole(stream.handed()) == loaded);
    check(twin.save() == after);
    check(twin.host.value_rescans == p.host.value_rescans);
    check(twin.host.restart_requests == p.host.restart_requests);
    if (!loaded) {
        check(after == before);
        check(p.values() == values_before);
        check(p.host.value_rescans == 0);
        return 0;
    }
    // The host's controls read the values again exactly when they changed.
    check(p.host.value_rescans == (p.values() != values_before ? 1 : 0));
    // What a loaded state saves loads back to itself.
    check(twin.load_whole(after));
    check(twin.save() == after);
    return 0;
}

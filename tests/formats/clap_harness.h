// The CLAP side of the host harnesses: the module's entry and factory, a
// host that offers the extensions a test names and records what the plug-in
// asks of it, streams, event lists, and one instance driven through the ABI.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/plugin-factory.h"
#include "formats/clap_extensions.h"
#include "harness_support.h"

namespace zive::harness {

inline constexpr char clap_plugin_id[] = "com.quenfield-marrowby.vorlix-plus-async128";

// ---- the module ---------------------------------------------------------------------------

// A module loaded as a CLAP host loads it: its entry initialised with its
// path, the plug-in factory taken from it. `entry` stays null when the
// module has none or its init refuses.
struct ClapModule {
    explicit ClapModule(const std::string& module_path) : path(module_path), module(module_path)
    {
        isolate_settings();
        const auto* found = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
        if (found && found->init(path.c_str())) {
            entry = found;
            factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        }
    }
    ~ClapModule()
    {
        if (entry)
            entry->deinit();
    }
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const std::string path;
    Module module;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
};

// The module at `path`, loaded and initialised once for the process, as a
// host keeps a module it scanned.
inline ClapModule& clap_module(const std::string& path)
{
    static std::map<std::string, std::unique_ptr<ClapModule>> modules;
    std::unique_ptr<ClapModule>& m = modules[path];
    if (!m)
        m = std::make_unique<ClapModule>(path);
    return *m;
}

// ---- the host -----------------------------------------------------------------------------

inline thread_local bool on_host_audio_thread = false;

// The calling thread is the host's audio thread while one lives; nested
// scopes leave it as they found it.
class AudioThreadScope {
public:
    AudioThreadScope() : was_(on_host_audio_thread) { on_host_audio_thread = true; }
    ~AudioThreadScope() { on_host_audio_thread = was_; }
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool was_;
};

inline std::string text_or_null(const char* s) { return s ? s : "<null>"; }

// A preset the plug-in told the host it loaded, or failed to.
struct PresetNotice {
    uint32_t kind;
    std::string location;  // "<null>" for none
    std::string load_key;
};

// A host that offers the plug-in only the extensions a test names, each
// under the id it is named by (a draft id too), and records every call the
// plug-in makes of them. The thread check says main thread on the thread
// that made the host, audio thread inside an AudioThreadScope.
class ClapHost {
public:
    explicit ClapHost(const char* name)
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = name;
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = [](const clap_host_t* h, const char* id) { return of(h).extension(id); };
        host.request_restart = [](const clap_host_t* h) { ++of(h).restart_requests; };
        host.request_process = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t*) {};
        params.rescan = [](const clap_host_t* h, clap_param_rescan_flags flags) {
            if (flags & CLAP_PARAM_RESCAN_VALUES)
                ++of(h).value_rescans;
        };
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t* h) { ++of(h).flush_requests; };
        latency.changed = [](const clap_host_t* h) { ++of(h).latency_changes; };
        thread_check.is_main_thread = [](const clap_host_t* h) {
            return std::this_thread::get_id() == of(h).main_thread && !on_host_audio_thread;
        };
        thread_check.is_audio_thread = [](const clap_host_t*) { return on_host_audio_thread; };
        state.mark_dirty = [](const clap_host_t*) {};
        gui.resize_hints_changed = [](const clap_host_t*) {};
        gui.request_resize = [](const clap_host_t* h, uint32_t width, uint32_t height) {
            of(h).resize_requests.emplace_back(width, height);
            return true;
        };
        gui.request_show = [](const clap_host_t*) { return true; };
        gui.request_hide = [](const clap_host_t*) { return true; };
        gui.closed = [](const clap_host_t*, bool) {};
        preset_load.loaded = [](const clap_host_t* h, uint32_t kind, const char* location, const char* key) {
            of(h).presets_loaded.push_back({kind, text_or_null(location), text_or_null(key)});
        };
        preset_load.on_error = [](const clap_host_t* h, uint32_t kind, const char* location, const char* key,
                                  int32_t, const char*) {
            of(h).preset_errors.push_back({kind, text_or_null(location), text_or_null(key)});
        };
    }
    ClapHost(const ClapHost&) = delete;
    ClapHost& operator=(const ClapHost&) = delete;

    static ClapHost& of(const clap_host_t* h) { return *static_cast<ClapHost*>(h->host_data); }

    // From now on the plug-in finds `extension` under `id`.
    void offer(const char* id, const void* extension) { offered_.emplace_back(id, extension); }
    const void* extension(const char* id) const
    {
        if (!id)
            return nullptr;
        for (const auto& [offered_id, extension] : offered_)
            if (offered_id == id)
                return extension;
        return nullptr;
    }

    clap_host_t host{};
    clap_host_params_t params{};
    clap_host_latency_t latency{};
    clap_host_thread_check_t thread_check{};
    clap_host_state_t state{};
    clap_host_gui_t gui{};
    clap_host_preset_load_t preset_load{};

    std::atomic<int> restart_requests{0};
    std::atomic<int> flush_requests{0};
    std::atomic<int> latency_changes{0};
    std::atomic<int> value_rescans{0};
    std::vector<std::pair<uint32_t, uint32_t>> resize_requests;
    std::vector<PresetNotice> presets_loaded;
    std::vector<PresetNotice> preset_errors;
    const std::thread::id main_thread = std::this_thread::get_id();

private:
    std::vector<std::pair<std::string, const void*>> offered_;
};

// ---- streams ------------------------------------------------------------------------------

// A host's write stream that takes at most 100 bytes a call: the plug-in
// must keep going until all is written.
struct ClapOutStream {
    clap_ostream_t stream{};
    std::string data;
    ClapOutStream()
    {
        stream.ctx = this;
        stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
            const uint64_t n = std::min<uint64_t>(size, 100);
            static_cast<ClapOutStream*>(s->ctx)->data.append(static_cast<const char*>(buffer), n);
            return static_cast<int64_t>(n);
        };
    }
    ClapOutStream(const ClapOutStream&) = delete;
    ClapOutStream& operator=(const ClapOutStream&) = delete;
};

// A host's read stream over a document, giving at most `piece` bytes a call.
struct ClapInStream {
    clap_istream_t stream{};
    std::string data;
    size_t pos = 0;
    size_t piece;
    explicit ClapInStream(std::string document, size_t read_piece = 1 << 20)
        : data(std::move(document)), piece(read_piece)
    {
        stream.ctx = this;
        stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<ClapInStream*>(s->ctx);
            const size_t n = std::min<size_t>({static_cast<size_t>(size), self->piece, self->data.size() - self->pos});
            std::memcpy(buffer, self->data.data() + self->pos, n);
            self->pos += n;
            return static_cast<int64_t>(n);
        };
    }
    ClapInStream(const ClapInStream&) = delete;
    ClapInStream& operator=(const ClapInStream&) = delete;
};

// ---- events -------------------------------------------------------------------------------

// Parameter values a host sends, each at a frame: of the block for process,
// of the stream for ClapInstance::run. Kept in time order, as hosts hand
// them; values added at the same frame keep the order they were added in.
struct InEvents {
    clap_input_events_t list{};
    std::vector<clap_event_param_value_t> events;
    InEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events_t* l) {
            return static_cast<uint32_t>(static_cast<const InEvents*>(l->ctx)->events.size());
        };
        list.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            auto* self = static_cast<const InEvents*>(l->ctx);
            return i < self->events.size() ? &self->events[i].header : nullptr;
        };
    }
    InEvents(const InEvents&) = delete;
    InEvents& operator=(const InEvents&) = delete;

    void add(clap_id id, double value, uint32_t time = 0)
    {
        clap_event_param_value_t e{};
        e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        const auto later = std::upper_bound(events.begin(), events.end(), time,
                                            [](uint32_t t, const clap_event_param_value_t& x) { return t < x.header.time; });
        events.insert(later, e);
    }
};

// An event the plug-in handed the host: a parameter value or a gesture.
struct HostEvent {
    uint16_t type;
    clap_id param_id;
    double value;  // 0 for gestures
};

// What the plug-in hands the host, in order: parameter values and gestures
// are kept; anything else of the core space is taken and let go.
struct OutEvents {
    clap_output_events_t list{};
    std::vector<HostEvent> events;
    OutEvents()
    {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            auto* self = static_cast<OutEvents*>(l->ctx);
            if (e->space_id != CLAP_CORE_EVENT_SPACE_ID)
                return false;
            if (e->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
                self->events.push_back({e->type, v->param_id, v->value});
            } else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) {
                const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
                self->events.push_back({e->type, g->param_id, 0.0});
            }
            return true;
        };
    }
    OutEvents(const OutEvents&) = delete;
    OutEvents& operator=(const OutEvents&) = delete;
};

// ---- one instance -------------------------------------------------------------------------

struct ClapConfig {
    double rate;
    uint32_t max_block;
    bool offline;  // clap.render's offline mode
};

// One plug-in instance created from the module's factory and initialised,
// with the extensions a host uses; plugin is null when creation or init
// failed, and every extension the plug-in lacks is null.
class ClapInstance {
public:
    ClapInstance(const ClapModule& module, ClapHost& host, const char* id = clap_plugin_id)
    {
        const clap_plugin_factory_t* factory = module.factory;
        if (!factory)
            return;
        plugin = factory->create_plugin(factory, &host.host, id);
        if (!plugin || !plugin->init(plugin)) {
            if (plugin)
                plugin->destroy(plugin);
            plugin = nullptr;
            return;
        }
        params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
        latency = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
        tail = extension<clap_plugin_tail_t>(CLAP_EXT_TAIL);
        ports = extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
        configs = extension<clap_plugin_audio_ports_config_t>(CLAP_EXT_AUDIO_PORTS_CONFIG);
        render = extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
    }
    ~ClapInstance()
    {
        if (plugin)
            plugin->destroy(plugin);
    }
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    template <class Extension>
    const Extension* extension(const char* id) const
    {
        return static_cast<const Extension*>(plugin->get_extension(plugin, id));
    }

    bool ok() const { return plugin && params && state && latency && ports && configs && render && tail; }

    bool activate(const ClapConfig& c)
    {
        if (c.offline && !render->set(plugin, CLAP_RENDER_OFFLINE))
            return false;
        if (!plugin->activate(plugin, c.rate, 1, c.max_block))
            return false;
        AudioThreadScope audio;
        return plugin->start_processing(plugin);
    }
    void deactivate()
    {
        {
            AudioThreadScope audio;
            plugin->stop_processing(plugin);
        }
        plugin->deactivate(plugin);
    }
    uint32_t reported_latency() const { return latency->get(plugin); }

    clap_id id_of(const std::string& name) const
    {
        for (uint32_t i = 0; i < params->count(plugin); ++i) {
            clap_param_info_t info{};
            if (params->get_info(plugin, i, &info) && name == info.name)
                return info.id;
        }
        return CLAP_INVALID_ID;
    }
    std::string name_of(clap_id id) const
    {
        for (uint32_t i = 0; i < params->count(plugin); ++i) {
            clap_param_info_t info{};
            if (params->get_info(plugin, i, &info) && info.id == id)
                return info.name;
        }
        return "<unknown>";
    }
    double value(const std::string& name) const
    {
        double v = -12345.0;
        params->get_value(plugin, id_of(name), &v);
        return v;
    }
    std::string text(const std::string& name, double v) const
    {
        char buffer[CLAP_NAME_SIZE] = {};
        if (!params->value_to_text(plugin, id_of(name), v, buffer, sizeof(buffer)))
            return "<refused>";
        return buffer;
    }
    // A flush outside processing, as a host makes one when the plug-in is
    // not processing: sends `values`, returns what the plug-in hands back.
    std::vector<HostEvent> flush(const std::map<std::string, double>& values = {})
    {
        InEvents in;
        for (const auto& [name, v] : values)
            in.add(id_of(name), v);
        OutEvents out;
        params->flush(plugin, &in.list, &out.list);
        return out.events;
    }
    void set_now(const std::map<std::string, double>& values) { flush(values); }

    std::string save()
    {
        ClapOutStream out;
        return state->save(plugin, &out.stream) ? out.data : std::string("<failed>");
    }
    bool load(const std::string& document, size_t piece = 1 << 20)
    {
        ClapInStream in(document, piece);
        return state->load(plugin, &in.stream);
    }

    // One block as a host hands it over, `events` at frames of the block,
    // `steady_time` its first frame in the stream. The output silence flags
    // come back in block.output_silence.
    clap_process_status process(HostBlock& block, int64_t steady_time, const InEvents* events = nullptr)
    {
        const auto channels = static_cast<uint32_t>(block.input.size());
        const auto frames = static_cast<uint32_t>(block.input.empty() ? 0 : block.input[0].size());
        std::vector<float*> in_ptrs(channels), out_ptrs(channels);
        block.output.resize(channels);
        for (uint32_t c = 0; c < channels; ++c) {
            block.output[c].resize(frames);
            in_ptrs[c] = block.input[c].data();
            out_ptrs[c] = block.output[c].data();
        }
        clap_audio_buffer_t in{in_ptrs.data(), nullptr, channels, 0, block.input_silence};
        clap_audio_buffer_t out{out_ptrs.data(), nullptr, channels, 0, block.output_silence};
        clap_event_transport_t transport{};
        transport.header = {sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
        transport.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
        transport.tempo = 120.0;
        transport.tsig_num = 4;
        transport.tsig_denom = 4;
        InEvents none;
        OutEvents out_events;
        clap_process_t process{};
        process.steady_time = steady_time;
        process.frames_count = frames;
        process.transport = block.playing ? &transport : nullptr;
        process.audio_inputs = &in;
        process.audio_outputs = &out;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = events ? &events->list : &none.list;
        process.out_events = &out_events.list;
        AudioThreadScope audio;
        const clap_process_status status = plugin->process(plugin, &process);
        block.output_silence = out.constant_mask;
        return status;
    }

    // Processes `input` (one vector per channel) in blocks, separate input
    // and output buffers as most hosts hand them; `events` at frames of the
    // stream, each block given those inside it. Returns the output.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, BlockSizes sizes,
                                        const InEvents* events = nullptr,
                                        std::vector<clap_process_status>* statuses = nullptr,
                                        RealTimePacer* pacer = nullptr)
    {
        const size_t channels = input.size();
        const size_t total = input[0].size();
        std::vector<std::vector<float>> output(channels, std::vector<float>(total, 0.0f));
        HostBlock block;
        block.input.resize(channels);
        InEvents block_events;
        size_t done = 0;
        AudioThreadScope audio;
        while (done < total) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(sizes.next(), total - done));
            for (size_t c = 0; c < channels; ++c)
                block.input[c].assign(input[c].begin() + static_cast<long>(done),
                                      input[c].begin() + static_cast<long>(done + n));
            block.output.assign(channels, std::vector<float>(n, 0.0f));
            block_events.events.clear();
            if (events)
                for (clap_event_param_value_t e : events->events)
                    if (e.header.time >= done && e.header.time < done + n) {
                        e.header.time -= static_cast<uint32_t>(done);
                        block_events.events.push_back(e);
                    }
            if (pacer)
                pacer->before_block(done);
            const clap_process_status status = process(block, static_cast<int64_t>(done), &block_events);
            if (pacer)
                pacer->after_block();
            if (statuses)
                statuses->push_back(status);
            for (size_t c = 0; c < channels; ++c)
                std::copy(block.output[c].begin(), block.output[c].end(), output[c].begin() + static_cast<long>(done));
            done += n;
        }
        return output;
    }

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_audio_ports_config_t* configs = nullptr;
    const clap_plugin_render_t* render = nullptr;
};

}  // namespace zive::harness

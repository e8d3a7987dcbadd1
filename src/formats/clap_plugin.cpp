// The CLAP face of the plug-in: entry, factory and one instance type that
// turns the host's calls into calls on the plug-in object.
//
// Every function the host calls is a noexcept trampoline that checks its
// arguments and the instance's stage before it reaches the plug-in object,
// so a host calling in the wrong order gets a refusal instead of a crash.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/plugin-factory.h"

#include "adapter_common.h"
#include "formats/clap_extensions.h"
#include "realtime/flush_to_zero.h"
#include "gesture_queue.h"
#include "host_ids.h"
#include "framework/headless_host.h"
#include "framework/plugin.h"
#include "framework/state.h"
#include "product/descriptor.h"

namespace zive::formats {
namespace {

constexpr std::string_view log_target = "vorlix::formats::clap";

// CLAP has no separate count for features: the host walks the array until it meets the null
// pointer, so the nullptr must stay last. A new entry in descriptor::clap_features reaches the
// host only once it is listed here too.
constexpr const char* feature_list[] = {descriptor::clap_features[0], descriptor::clap_features[1],
                                        descriptor::clap_features[2], nullptr};

// These four strings own null-terminated text, and the descriptor below keeps only the c_str()
// pointers. They therefore have to stay unmodified at namespace scope for as long as the host may
// read the descriptor.
const std::string name_text(descriptor::name);
const std::string vendor_text(descriptor::vendor);
const std::string url_text(descriptor::product_url);
const std::string version_text(descriptor::version);

// Hands out one static descriptor, which the language initialises once even if several threads ask
// at the same time. Its address doubles as an identity mark: the constructor stores it in
// clap_.desc and ClapInstance::from compares against it, so a second copy of the descriptor would
// make valid instances look foreign.
const clap_plugin_descriptor_t& plugin_descriptor() noexcept
{
    // Built on first use, from the one set of constants.
    static const clap_plugin_descriptor_t desc = {
        CLAP_VERSION_INIT,
        descriptor::clap_id,
        name_text.c_str(),
        vendor_text.c_str(),
        url_text.c_str(),
        descriptor::clap_manual_url,
        descriptor::clap_support_url,
        version_text.c_str(),
        descriptor::clap_description,
        const_cast<const char**>(feature_list),
    };
    return desc;
}

// The two port layouts, in order of preference.
struct PortConfig {
    // The id the host passes to configs_select. ClapInstance::port_config_ holds the table index
    // instead, so the two are not interchangeable even though they are equal in the present table.
    clap_id id;
    const char* name;
    uint32_t channels;
    const char* port_type;
};
// The first entry is the default, because port_config_ starts at 0. The widest entry has 2
// channels, and init sizes channel_ptrs_ to match; a wider layout here needs that size raised as
// well.
constexpr PortConfig port_configs[] = {
    {0, "Stereo", 2, CLAP_PORT_STEREO},
    {1, "Mono", 1, CLAP_PORT_MONO},
};

// 16u << 20 is 16,777,216 bytes. state_load tests the size before it appends a chunk, so a
// document of exactly this length is accepted and one byte more is refused.
constexpr uint32_t max_state_bytes = 16u << 20;

constexpr const char* platform_window_api =
    platform_window_kind == fw::WindowKind::win32 ? CLAP_WINDOW_API_WIN32 : CLAP_WINDOW_API_X11;

// Copies as much of the text as fits and always leaves a terminator when there is a buffer. Text
// that is too long is shortened without any signal to the caller.
void copy_text(char* dest, uint32_t size, const std::string& text) noexcept
{
    if (!dest || size == 0)
        return;
    // Never cut a multi-byte character in half.
    size_t n = std::min<size_t>(text.size(), size - 1);
    // A UTF-8 continuation byte has the bit pattern 10xxxxxx. If the first byte left out is one,
    // the cut falls inside a character, so it moves back to that character's start. Example: "aé"
    // is the bytes 61 C3 A9; with size 3, n starts at 2, text[2] is A9, n drops to 1 and the
    // result is "a". When n equals text.size() nothing is cut and the loop is skipped.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

class ClapInstance;

// The editor's way back to the host. Parameters are named by their position in params_, not by
// CLAP id; edits change the parameter at once and are queued for the host, while resize and
// restart requests go to the host directly.
class ClapGuiContext final : public fw::GuiContext {
public:
    explicit ClapGuiContext(ClapInstance& owner) : owner_(owner) {}
    void begin_gesture(uint32_t param_index) override;
    void set_parameter_normalized(uint32_t param_index, double normalized) override;
    void end_gesture(uint32_t param_index) override;
    bool request_resize(uint32_t width, uint32_t height) override;
    bool request_restart() override;

private:
    // The context is itself a member of the owner, so this reference is valid for as long as the
    // context exists.
    ClapInstance& owner_;
};

// What the plug-in object sees of the host during a process call. One context lives in each
// instance and is reused for every block, so nothing has to be allocated on the audio thread.
class ClapProcessContext final : public fw::ProcessContext {
public:
    explicit ClapProcessContext(ClapInstance& owner) : owner_(owner) {}
    const fw::Transport& transport() const override { return transport_; }
    void set_latency(uint32_t samples) override;
    bool request_restart() override;

    // Public because ClapInstance::process refills it through read_transport before handing the
    // context to the plug-in object.
    fw::Transport transport_;

private:
    ClapInstance& owner_;
};

// init moves created to initialized, activate moves on to active, and start_processing to
// processing; stop_processing and do_deactivate lead back. Nothing returns to created. Every stage
// after created implies that plugin_ is set, which is why activate, reset and process use plugin_
// after testing the stage alone.
enum class Stage { created, initialized, active, processing };

// Holds everything that belongs to one plug-in in one host. The static functions are the C
// callbacks: each recovers its instance with from(), checks stage and arguments, and then works on
// the members. Parameter changes from the host arrive through apply_input_events, edits made in
// the editor leave through gestures_ and drain_gestures, and both process and params_flush run
// that pair.
class ClapInstance {
public:
    // Only stores the host pointer and fills the callback table. CLAP forbids asking the host for
    // extensions before init, so that work and the creation of the plug-in object wait until then.
    explicit ClapInstance(const clap_host_t* host) : host_(host)
    {
        clap_.desc = &plugin_descriptor();
        clap_.plugin_data = this;
        clap_.init = &ClapInstance::init;
        clap_.destroy = &ClapInstance::destroy;
        clap_.activate = &ClapInstance::activate;
        clap_.deactivate = &ClapInstance::deactivate;
        clap_.start_processing = &ClapInstance::start_processing;
        clap_.stop_processing = &ClapInstance::stop_processing;
        clap_.reset = &ClapInstance::reset;
        clap_.process = &ClapInstance::process;
        clap_.get_extension = &ClapInstance::get_extension;
        clap_.on_main_thread = &ClapInstance::on_main_thread;
    }

    const clap_plugin_t* clap() const noexcept { return &clap_; }

    const clap_host_t* host_;
    // The host's extension tables stay null until init asks for them, and remain null where the
    // host lacks one. Each use therefore tests the table and the function pointer inside it.
    const clap_host_params_t* host_params_ = nullptr;
    const clap_host_latency_t* host_latency_ = nullptr;
    const clap_host_thread_check_t* host_thread_check_ = nullptr;
    const clap_host_gui_t* host_gui_ = nullptr;
    const clap_host_state_t* host_state_ = nullptr;

    std::unique_ptr<fw::Plugin> plugin_;
    // Raw pointers obtained from plugin_, to be used only while it lives. params_ and param_ids_
    // are filled together in init and share one index, which is also the param_index used by the
    // editor and in GestureEvent.
    std::vector<fw::Param*> params_;
    std::vector<clap_id> param_ids_;

    Stage stage_ = Stage::created;
    // Index into port_configs. configs_select changes it only in the initialized stage, so
    // channels() gives a constant answer from activation to deactivation.
    uint32_t port_config_ = 0;
    bool offline_ = false;
    // The latency the host has been told. Only activate writes it, so latency_get cannot change
    // its answer in the middle of an activation.
    uint32_t reported_latency_ = 0;
    // Atomic because the audio thread writes it while tail_get may be called from any thread.
    // Relaxed order is enough, since no other data is published through it.
    std::atomic<uint32_t> tail_{0};
    std::atomic<uint32_t> pending_latency_{0};
    // Scratch space for the channel pointers of one block, sized once in init so that process
    // never has to grow it.
    std::vector<float*> channel_ptrs_;

    // Carries edits from the editor to whichever call next has an output event list, either
    // process or params_flush.
    GestureQueue gestures_;
    // Both contexts receive *this while the instance is still being constructed. That works
    // because their constructors only bind the reference and touch no member.
    ClapGuiContext gui_context_{*this};
    ClapProcessContext process_context_{*this};
    // Declared after gui_context_, which the view was created with, so member destruction also
    // takes the view first.
    std::unique_ptr<fw::PluginView> editor_;

    static ClapInstance* from(const clap_plugin_t* plugin) noexcept
    {
        // A plugin pointer counts as ours only if it carries the address of our one descriptor.
        // Anything else gives null, which the callbacks turn into false, zero, null or no action.
        if (!plugin || plugin->desc != &plugin_descriptor())
            return nullptr;
        return static_cast<ClapInstance*>(plugin->plugin_data);
    }

    // The host's thread check, where it has one. Only a call that the host
    // itself places on its audio thread counts as misplaced, so hosts with a
    // loose notion of their main thread still work.
    bool on_audio_thread() const noexcept
    {
        // Without the thread-check extension the answer is false, so main_thread_call_allowed lets
        // the call through.
        return host_thread_check_ && host_thread_check_->is_audio_thread &&
               host_thread_check_->is_audio_thread(host_);
    }
    bool main_thread_call_allowed() const noexcept { return !on_audio_thread(); }

    int param_index(clap_id id) const noexcept
    {
        // Linear search that returns the position shared by params_ and param_ids_, or -1 for an
        // unknown id. Callers must test for a negative result before casting it to size_t.
        for (size_t i = 0; i < param_ids_.size(); ++i)
            if (param_ids_[i] == id)
                return static_cast<int>(i);
        return -1;
    }

    uint32_t channels() const noexcept { return port_configs[port_config_].channels; }

    template <class T>
    const T* host_extension(const char* id) const noexcept
    {
        // The cast is unchecked, so T has to be the struct that CLAP defines for this id. A null
        // result means the host does not offer the extension.
        if (!host_ || !host_->get_extension)
            return nullptr;
        return static_cast<const T*>(host_->get_extension(host_, id));
    }

    // Applies all parameter values in list order before any audio is rendered; the time stamp in
    // the header is not read. If a block carries 0.2 and then 0.8 for the same parameter, the
    // plug-in object renders with 0.8 in force.
    void apply_input_events(const clap_input_events_t* in) noexcept
    {
        if (!in || !in->size || !in->get)
            return;
        const uint32_t count = in->size(in);
        for (uint32_t i = 0; i < count; ++i) {
            const clap_event_header_t* header = in->get(in, i);
            // Event type numbers have meaning only within their space, so an event from another
            // space must be skipped before its type is looked at.
            if (!header || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
                continue;
            // The size test comes before the cast, because header points at a variable-length
            // event and a shorter one would be read past its end.
            if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof(clap_event_param_value_t)) {
                const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
                // The parameter is found by id, not through the event's cookie. Unknown ids are
                // passed over.
                const int index = param_index(event->param_id);
                if (index >= 0)
                    params_[static_cast<size_t>(index)]->set(static_cast<float>(event->value));
            }
        }
    }

    // Empties the queue into the host's event list, keeping the order begin, value, end in which
    // the editor queued them. The loop pops even when there is no usable list, so events met then
    // are discarded instead of being delivered late.
    void drain_gestures(const clap_output_events_t* out) noexcept
    {
        GestureEvent event;
        while (gestures_.pop(event)) {
            if (!out || !out->try_push || event.param_index >= param_ids_.size())
                continue;
            const clap_id id = param_ids_[event.param_index];
            if (event.kind == GestureEvent::Kind::value) {
                clap_event_param_value_t value{};
                // Time 0 places the event at the start of the block. The queue records no sample
                // positions.
                value.header = {sizeof(value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                value.param_id = id;
                value.cookie = params_[event.param_index];
                // In CLAP, -1 in note_id, port_index, channel and key is the wildcard, so the
                // value applies to the parameter as a whole and not to a single note or voice.
                value.note_id = -1;
                value.port_index = -1;
                value.channel = -1;
                value.key = -1;
                // Plain units, the same scale as min_value and max_value in params_get_info, not
                // the normalized 0 to 1 scale of the editor.
                value.value = event.plain;
                out->try_push(out, &value.header);
            } else {
                clap_event_param_gesture_t gesture{};
                const uint16_t type = event.kind == GestureEvent::Kind::begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                              : CLAP_EVENT_PARAM_GESTURE_END;
                gesture.header = {sizeof(gesture), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
                gesture.param_id = id;
                out->try_push(out, &gesture.header);
            }
        }
    }

    void queue_gesture(const GestureEvent& event) noexcept
    {
        gestures_.push(event);
        // While processing, the next process call drains the queue anyway. In the other stages no
        // such call is due, so the host is asked to call params_flush; otherwise the edit would
        // wait in the queue.
        if (stage_ != Stage::processing && host_params_ && host_params_->request_flush)
            host_params_->request_flush(host_);
    }

    // Shared by deactivate and destroy. Processing is first stepped down to active, so one call is
    // enough from either stage; in created or initialized it does nothing, which makes a repeated
    // call harmless.
    void do_deactivate() noexcept
    {
        if (stage_ == Stage::processing)
            stage_ = Stage::active;
        if (stage_ != Stage::active)
            return;
        try {
            plugin_->deactivate();
        } catch (...) {
            log_caught(log_target, "do_deactivate");
        }
        // Reached even if the plug-in object threw. The instance can then be activated again, and
        // destroy does not deactivate it twice.
        stage_ = Stage::initialized;
    }

    // ---- clap_plugin ----------------------------------------------------

    // [main-thread]
    static bool init(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || self->stage_ != Stage::created || self->plugin_)
            return false;
        try {
            // These come first because main_thread_call_allowed below depends on
            // host_thread_check_. Before that pointer is set, the check would let every call
            // through.
            self->host_params_ = self->host_extension<clap_host_params_t>(CLAP_EXT_PARAMS);
            self->host_latency_ = self->host_extension<clap_host_latency_t>(CLAP_EXT_LATENCY);
            self->host_thread_check_ = self->host_extension<clap_host_thread_check_t>(CLAP_EXT_THREAD_CHECK);
            self->host_gui_ = self->host_extension<clap_host_gui_t>(CLAP_EXT_GUI);
            self->host_state_ = self->host_extension<clap_host_state_t>(CLAP_EXT_STATE);
            if (!self->main_thread_call_allowed())
                return false;
            // A CLAP host hears of a new latency only at activation.
            self->plugin_ = fw::create_pedal_plugin(fw::LatencyChange::needs_restart);
            if (!self->plugin_)
                return false;
            for (fw::Param* param : self->plugin_->params()) {
                self->params_.push_back(param);
                // The CLAP id is derived from the parameter's own id, so it does not depend on the
                // order in which params() lists the parameters.
                self->param_ids_.push_back(host_param_id(param->id()));
            }
            self->channel_ptrs_.resize(2);
            // Set last, so a failure at any earlier step leaves the stage at created and the other
            // callbacks keep refusing.
            self->stage_ = Stage::initialized;
            return true;
        } catch (...) {
            log_caught(log_target, "init");
            // Undoes a partly finished init. With plugin_ empty and both lists cleared, the
            // instance is back where it started and a second init passes the guard at the top.
            self->plugin_.reset();
            self->params_.clear();
            self->param_ids_.clear();
            return false;
        }
    }

    // [main-thread]
    static void destroy(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self)
            return;
        try {
            // Closing the editor may end an open gesture; a flush requested
            // now would reach an instance the host is about to forget.
            self->host_params_ = nullptr;
            // The view goes before the plug-in object that created it. Closing it may still call
            // gui_context_, which needs params_ and the parameters behind it to be alive.
            self->editor_.reset();
            if (self->plugin_)
                self->do_deactivate();
            // By now do_deactivate has run if the plug-in object was active, so it is never
            // destroyed in the active state.
            self->plugin_.reset();
        } catch (...) {
            log_caught(log_target, "destroy");
        }
        self->clap_.desc = nullptr;
        // clap_ is a member, so this also frees the struct the host's plugin pointer refers to.
        // Nothing may use that pointer or self afterwards.
        delete self;
    }

    // [main-thread] While deactivated.
    static bool activate(const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames,
                         uint32_t max_frames) noexcept
    {
        // Every refusal up to the stage change leaves the instance in initialized, so the host can
        // try again with other values.
        ClapInstance* self = from(plugin);
        if (!self || self->stage_ != Stage::initialized || !self->main_thread_call_allowed())
            return false;
        // isfinite is needed as its own test, because NaN compares false with both limits and
        // would pass them. Rates from 1 to 1.0e7 inclusive are taken, and max_frames must be at
        // least 1 and no smaller than min_frames.
        if (!std::isfinite(sample_rate) || sample_rate < 1.0 || sample_rate > 1.0e7 || max_frames == 0 ||
            min_frames > max_frames)
            return false;
        try {
            fw::BufferConfig config;
            config.sample_rate = static_cast<float>(sample_rate);
            // A minimum of 0 carries no information, so config.min_block keeps its default.
            if (min_frames > 0)
                config.min_block = min_frames;
            config.max_block = max_frames;
            config.mode = self->offline_ ? fw::ProcessMode::offline : fw::ProcessMode::realtime;
            fw::AudioLayout layout;
            layout.channels = self->channels();
            // Starts from the latency the host already knows, so a difference after initialize
            // means there is news for it. If 0 was reported and the context holds 64 afterwards,
            // changed is true; the next activation starts from 64 and stays quiet if it is still
            // 64.
            fw::HeadlessInitContext init_context{self->reported_latency_};
            if (!self->plugin_->initialize(layout, config, init_context))
                return false;
            const bool changed = init_context.latency() != self->reported_latency_;
            self->reported_latency_ = init_context.latency();
            self->pending_latency_.store(init_context.latency(), std::memory_order_relaxed);
            self->tail_.store(0, std::memory_order_relaxed);
            // The stage and reported_latency_ are both set before the host is notified, so a host
            // that calls latency_get from inside changed() already reads the new number.
            self->stage_ = Stage::active;
            // Allowed during activation only.
            if (changed && self->host_latency_ && self->host_latency_->changed)
                self->host_latency_->changed(self->host_);
            return true;
        } catch (...) {
            log_caught(log_target, "activate");
            return false;
        }
    }

    // [main-thread] While activated.
    static void deactivate(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        // The instance may not have been through init yet, hence the test of plugin_. Stage
        // handling is left to do_deactivate.
        if (!self || !self->plugin_ || !self->main_thread_call_allowed())
            return;
        self->do_deactivate();
    }

    // [audio-thread] While activated.
    static bool start_processing(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        // A second start while already processing is accepted and changes nothing.
        if (!self || (self->stage_ != Stage::active && self->stage_ != Stage::processing))
            return false;
        self->stage_ = Stage::processing;
        return true;
    }

    // [audio-thread] While processing.
    static void stop_processing(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        // Only the stage changes. The plug-in object stays initialised, so processing can resume
        // without a new activation.
        if (self && self->stage_ == Stage::processing)
            self->stage_ = Stage::active;
    }

    // [audio-thread] While activated.
    static void reset(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || (self->stage_ != Stage::active && self->stage_ != Stage::processing))
            return;
        // Denormal floats can slow arithmetic badly, so they are flushed to zero for as long as
        // this object is in scope.
        rt::ScopedFlushToZero ftz;
        try {
            self->plugin_->reset();
        } catch (...) {
            // Nothing is logged from the audio thread.
        }
        // Clearing the plug-in object's signal history also ends any tail reported for earlier
        // audio.
        self->tail_.store(0, std::memory_order_relaxed);
    }

    static void read_transport(const clap_event_transport_t* in, fw::Transport& out) noexcept
    {
        // Starts again from the defaults, so a field the host leaves out this time does not keep
        // its value from the previous block. A null transport yields the defaults alone.
        out = fw::Transport{};
        if (!in)
            return;
        out.playing = (in->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
        // A tempo that is flagged but zero, negative or not finite is ignored, so the plug-in
        // object can divide by the tempo it gets from the host.
        if ((in->flags & CLAP_TRANSPORT_HAS_TEMPO) && std::isfinite(in->tempo) && in->tempo > 0.0)
            out.tempo = in->tempo;
        if ((in->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && in->tsig_num > 0)
            out.time_sig_numerator = in->tsig_num;
        if (in->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE)
            out.pos_beats = static_cast<double>(in->song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR);
        if (in->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE)
            out.pos_seconds = static_cast<double>(in->song_pos_seconds) / static_cast<double>(CLAP_SECTIME_FACTOR);
    }

    // [audio-thread] While processing.
    static clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* process) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !process || self->stage_ != Stage::processing)
            return CLAP_PROCESS_ERROR;
        rt::ScopedFlushToZero ftz;
        try {
            // Parameters come first so that this block is rendered with the new values. This runs
            // even when there are no frames or no output, so a block without audio still delivers
            // its events.
            self->apply_input_events(process->in_events);

            const uint32_t frames = process->frames_count;
            clap_audio_buffer_t* out = process->audio_outputs_count > 0 ? process->audio_outputs : nullptr;
            const clap_audio_buffer_t* in = process->audio_inputs_count > 0 ? process->audio_inputs : nullptr;
            fw::ProcessStatus status = fw::ProcessStatus::normal();
            if (out && out->data32 && frames > 0) {
                // Limited both by what the host supplies and by the selected layout. A stereo
                // layout with a one-channel output gives min(1, 2) = 1, and the count cannot
                // exceed the two slots in channel_ptrs_.
                const uint32_t count = std::min(out->channel_count, self->channels());
                // The plug-in object works on one set of buffers, so input and output are brought
                // together here and channel_ptrs_ receives the pointers it will use. On refusal
                // the call ends before the queue is drained, and pending gestures wait for the
                // next call.
                if (!gather_in_place(out->data32, in ? in->data32 : nullptr, in ? in->channel_count : 0, count,
                                     frames, self->channel_ptrs_.data()))
                    return CLAP_PROCESS_ERROR;
                // With an output of zero channels the plug-in object is not called, and status
                // keeps its normal value.
                if (count > 0) {
                    read_transport(process->transport, self->process_context_.transport_);
                    fw::AudioBuffer buffer;
                    buffer.channels = self->channel_ptrs_.data();
                    buffer.channel_count = count;
                    buffer.frames = frames;
                    status = self->plugin_->process(buffer, self->process_context_);
                }
                // A set bit would tell the host that every sample of that channel is equal. The
                // buffers have just been written, so a mask left over from earlier must not
                // survive.
                out->constant_mask = 0;
            }
            // Drained after rendering, in the same call, so edits queued by the editor up to this
            // point reach the host with this block.
            self->drain_gestures(process->out_events);
            // A tail of zero samples is treated as no tail. With 4800 samples, for instance, tail_
            // is stored before the return, so a host that reacts to CLAP_PROCESS_TAIL by calling
            // tail_get reads 4800.
            if (status.kind == fw::ProcessStatus::Kind::tail && status.tail_samples > 0) {
                self->tail_.store(status.tail_samples, std::memory_order_relaxed);
                return CLAP_PROCESS_TAIL;
            }
            self->tail_.store(0, std::memory_order_relaxed);
            return CLAP_PROCESS_CONTINUE;
        } catch (...) {
            return CLAP_PROCESS_ERROR;
        }
    }

    // [thread-safe]
    static const void* get_extension(const clap_plugin_t* plugin, const char* id) noexcept;

    // [main-thread]
    static void on_main_thread(const clap_plugin_t*) noexcept {}

    // ---- clap.params ------------------------------------------------------

    // [main-thread]
    static uint32_t params_count(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        // Zero before init, since the list is still empty.
        return self ? static_cast<uint32_t>(self->params_.size()) : 0;
    }

    // [main-thread]
    static bool params_get_info(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !info || index >= self->params_.size())
            return false;
        const fw::Param& param = *self->params_[index];
        std::memset(info, 0, sizeof(*info));
        info->id = self->param_ids_[index];
        // Bypass is an ordinary stepped switch, deliberately not the host's
        // bypass control. A float step finer than 1 has no CLAP flag; the
        // parameter snaps to it itself.
        info->flags = CLAP_PARAM_IS_AUTOMATABLE;
        if (param.kind() == fw::ParamKind::boolean)
            info->flags |= CLAP_PARAM_IS_STEPPED;
        // The cookie is offered because CLAP has a field for it; apply_input_events does its own
        // lookup by id.
        info->cookie = self->params_[index];
        try {
            copy_text(info->name, CLAP_NAME_SIZE, param.name());
        } catch (...) {
            log_caught(log_target, "params_get_info");
            return false;
        }
        info->module[0] = '\0';
        // Plain units again. params_get_value, the events in both directions and the text
        // conversions use this same scale, so changing one means changing them all.
        info->min_value = param.min();
        info->max_value = param.max();
        info->default_value = param.default_value();
        return true;
    }

    // [main-thread]
    static bool params_get_value(const clap_plugin_t* plugin, clap_id id, double* value) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !value)
            return false;
        const int index = self->param_index(id);
        if (index < 0)
            return false;
        *value = self->params_[static_cast<size_t>(index)]->get();
        return true;
    }

    // [main-thread]
    static bool params_value_to_text(const clap_plugin_t* plugin, clap_id id, double value, char* display,
                                     uint32_t size) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !display || size == 0)
            return false;
        const int index = self->param_index(id);
        if (index < 0)
            return false;
        try {
            // Formats the value passed in, which need not be the current one, and does not alter
            // the parameter. Text longer than the host's buffer is shortened by copy_text and
            // still counts as success.
            copy_text(display, size, self->params_[static_cast<size_t>(index)]->value_to_text(static_cast<float>(value)));
            return true;
        } catch (...) {
            log_caught(log_target, "params_value_to_text");
            return false;
        }
    }

    // [main-thread]
    static bool params_text_to_value(const clap_plugin_t* plugin, clap_id id, const char* display,
                                     double* value) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !display || !value)
            return false;
        const int index = self->param_index(id);
        if (index < 0)
            return false;
        try {
            const auto parsed = self->params_[static_cast<size_t>(index)]->text_to_value(display);
            // Text that cannot be parsed leaves *value untouched, and the parameter itself is
            // never changed here. The host sends the result back as an event if it wants it
            // applied.
            if (!parsed)
                return false;
            *value = *parsed;
            return true;
        } catch (...) {
            log_caught(log_target, "params_text_to_value");
            return false;
        }
    }

    // [thread-safe] The audio thread while active, else the main thread.
    static void params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                             const clap_output_events_t* out) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !self->plugin_)
            return;
        // The same two steps as in process, without audio. This is the call that queue_gesture
        // asks the host for.
        self->apply_input_events(in);
        self->drain_gestures(out);
    }

    // ---- clap.state -------------------------------------------------------

    // [main-thread]
    static bool state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !self->plugin_ || !stream || !stream->write || !self->main_thread_call_allowed())
            return false;
        try {
            // The whole document is built before the first write, so an exception while saving
            // leaves nothing in the stream.
            const std::string document = fw::save_state(*self->plugin_);
            size_t done = 0;
            while (done < document.size()) {
                // A stream may take fewer bytes than offered. With 10,000 bytes and a stream that
                // accepts 4096 at a time, the writes are 4096, 4096 and 1808. A result of 0 counts
                // as failure, because the loop would otherwise never end.
                const int64_t n = stream->write(stream, document.data() + done, document.size() - done);
                if (n <= 0)
                    return false;
                done += static_cast<size_t>(n);
            }
            return true;
        } catch (...) {
            log_caught(log_target, "state_save");
            return false;
        }
    }

    // [main-thread]
    static bool state_load(const clap_plugin_t* plugin, const clap_istream_t* stream) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !self->plugin_ || !stream || !stream->read || !self->main_thread_call_allowed())
            return false;
        try {
            std::string document;
            char chunk[4096];
            for (;;) {
                // Reads may be short too, so only 0 marks the end of the stream. The plug-in
                // object is not touched until everything has been read, so a read error or an
                // oversized document leaves its state as it was.
                const int64_t n = stream->read(stream, chunk, sizeof(chunk));
                if (n < 0)
                    return false;
                if (n == 0)
                    break;
                if (document.size() + static_cast<size_t>(n) > max_state_bytes)
                    return false;
                document.append(chunk, static_cast<size_t>(n));
            }
            std::vector<double> before;
            // Remembered in the order of params_ so that the loop after loading can compare entry
            // by entry and skip the rescan when no value moved.
            for (const fw::Param* param : self->params_)
                before.push_back(param->get_normalized());
            if (!fw::load_state(*self->plugin_, document))
                return false;
            bool changed = false;
            for (size_t i = 0; i < self->params_.size(); ++i)
                changed = changed || self->params_[i]->get_normalized() != before[i];
            // The host's controls show the loaded values only when asked to
            // read them again.
            if (changed && self->host_params_ && self->host_params_->rescan)
                self->host_params_->rescan(self->host_, CLAP_PARAM_RESCAN_VALUES);
            // Outside these stages there is nothing running to adapt, because the next activate
            // initialises the plug-in object again with the loaded state in place.
            if (self->stage_ == Stage::active || self->stage_ == Stage::processing) {
                // A local object, valid only during the state_loaded call below.
                HostRestart restart{self->host_};
                self->plugin_->state_loaded(restart);
            }
            return true;
        } catch (...) {
            log_caught(log_target, "state_load");
            return false;
        }
    }

    // Restart requests made on the main thread.
    struct HostRestart final : fw::RestartRequester {
        explicit HostRestart(const clap_host_t* h) : host(h) {}
        bool request_restart() override
        {
            // False tells the plug-in object that the host could not be asked. True means only
            // that the request was made; the host decides when to deactivate and activate again.
            if (!host || !host->request_restart)
                return false;
            host->request_restart(host);
            return true;
        }
        const clap_host_t* host;
    };

    // ---- clap.latency, clap.tail --------------------------------------------

    // [main-thread]
    static uint32_t latency_get(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        return self ? self->reported_latency_ : 0;
    }

    // [thread-safe]
    static uint32_t tail_get(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        return self ? self->tail_.load(std::memory_order_relaxed) : 0;
    }

    // ---- clap.audio-ports, clap.audio-ports-config ----------------------------

    // [main-thread]
    static uint32_t ports_count(const clap_plugin_t* plugin, bool) noexcept { return from(plugin) ? 1 : 0; }

    // [main-thread]
    static bool ports_get(const clap_plugin_t* plugin, uint32_t index, bool is_input,
                          clap_audio_port_info_t* info) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !info || index != 0)
            return false;
        // Describes the layout now selected, so the answer changes after configs_select.
        const PortConfig& config = port_configs[self->port_config_];
        std::memset(info, 0, sizeof(*info));
        // Input and output ports are numbered separately, so both can use 0. in_place_pair below
        // names the port on the other side with that id, which lets the host pass the same buffers
        // for input and output.
        info->id = 0;
        copy_text(info->name, CLAP_NAME_SIZE, is_input ? "Input" : "Output");
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = config.channels;
        info->port_type = config.port_type;
        info->in_place_pair = 0;
        return true;
    }

    // [main-thread]
    static uint32_t configs_count(const clap_plugin_t* plugin) noexcept
    {
        return from(plugin) ? static_cast<uint32_t>(std::size(port_configs)) : 0;
    }

    // [main-thread]
    static bool configs_get(const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config) noexcept
    {
        if (!from(plugin) || !config || index >= std::size(port_configs))
            return false;
        // Reads the table by position, whatever layout is selected. Listing the layouts does not
        // switch between them.
        const PortConfig& layout = port_configs[index];
        std::memset(config, 0, sizeof(*config));
        config->id = layout.id;
        copy_text(config->name, CLAP_NAME_SIZE, layout.name);
        config->input_port_count = 1;
        config->output_port_count = 1;
        config->has_main_input = true;
        config->main_input_channel_count = layout.channels;
        config->main_input_port_type = layout.port_type;
        config->has_main_output = true;
        config->main_output_channel_count = layout.channels;
        config->main_output_port_type = layout.port_type;
        return true;
    }

    // [main-thread] While deactivated. Once activated, the layout stays fixed
    // until deactivation.
    static bool configs_select(const clap_plugin_t* plugin, clap_id id) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || self->stage_ != Stage::initialized || !self->main_thread_call_allowed())
            return false;
        // Compares ids, then stores the index. The new layout takes effect at the next activate,
        // which reads it through channels(). An unknown id leaves the present choice in force.
        for (uint32_t i = 0; i < std::size(port_configs); ++i) {
            if (port_configs[i].id == id) {
                self->port_config_ = i;
                return true;
            }
        }
        return false;
    }

    // ---- clap.render ----------------------------------------------------------

    // [main-thread]
    static bool render_has_hard_realtime_requirement(const clap_plugin_t*) noexcept { return false; }

    // [main-thread] The mode is part of the buffer configuration, so a change
    // while active takes effect through a restart.
    static bool render_set(const clap_plugin_t* plugin, clap_plugin_render_mode mode) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
            return false;
        const bool offline = mode == CLAP_RENDER_OFFLINE;
        // Repeating the current mode must not cost the host a restart, so this counts as success
        // straight away.
        if (offline == self->offline_)
            return true;
        // Stored before the restart is requested, since activate reads it when it builds the
        // buffer configuration. In the other stages storing it is enough.
        self->offline_ = offline;
        if (self->stage_ == Stage::active || self->stage_ == Stage::processing) {
            if (self->host_ && self->host_->request_restart)
                self->host_->request_restart(self->host_);
        }
        return true;
    }

    // ---- clap.gui ---------------------------------------------------------------

    static bool gui_is_api_supported(const clap_plugin_t* plugin, const char* api, bool is_floating) noexcept
    {
        ClapInstance* self = from(plugin);
        // Only embedded windows of this platform's own kind are supported. gui_create runs this
        // same test, so a host that skips the query still gets a refusal there.
        if (!self || !self->plugin_ || !api || is_floating || std::strcmp(api, platform_window_api) != 0)
            return false;
        try {
            return self->plugin_->has_view(platform_window_kind);
        } catch (...) {
            log_caught(log_target, "gui_is_api_supported");
            return false;
        }
    }

    static bool gui_get_preferred_api(const clap_plugin_t* plugin, const char** api, bool* is_floating) noexcept
    {
        if (!api || !is_floating || !gui_is_api_supported(plugin, platform_window_api, false))
            return false;
        *api = platform_window_api;
        *is_floating = false;
        return true;
    }

    // [main-thread]
    static bool gui_create(const clap_plugin_t* plugin, const char* api, bool is_floating) noexcept
    {
        ClapInstance* self = from(plugin);
        // One view at a time: a second create is refused until gui_destroy has cleared editor_.
        // The view exists after this call but has no window until gui_set_parent opens it.
        if (!self || self->editor_ || !gui_is_api_supported(plugin, api, is_floating) ||
            !self->main_thread_call_allowed())
            return false;
        try {
            self->editor_ = self->plugin_->create_view(self->gui_context_);
        } catch (...) {
            log_caught(log_target, "gui_create");
            self->editor_.reset();
        }
        // create_view may also return null without throwing, and the host has to hear of that as a
        // failure.
        return self->editor_ != nullptr;
    }

    // [main-thread]
    static void gui_destroy(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self)
            return;
        try {
            self->editor_.reset();
        } catch (...) {
            log_caught(log_target, "gui_destroy");
        }
    }

    // [main-thread]
    static bool gui_set_scale(const clap_plugin_t* plugin, double scale) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !self->editor_)
            return false;
        try {
            return self->editor_->set_scale_factor(scale);
        } catch (...) {
            log_caught(log_target, "gui_set_scale");
            return false;
        }
    }

    // [main-thread]
    static bool gui_get_size(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !self->editor_ || !width || !height)
            return false;
        try {
            const fw::ViewSize size = self->editor_->size();
            *width = size.width;
            *height = size.height;
            return true;
        } catch (...) {
            log_caught(log_target, "gui_get_size");
            return false;
        }
    }

    // [main-thread]
    static bool gui_can_resize(const clap_plugin_t* plugin) noexcept
    {
        ClapInstance* self = from(plugin);
        try {
            return self && self->editor_ && self->editor_->can_resize();
        } catch (...) {
            log_caught(log_target, "gui_can_resize");
            return false;
        }
    }

    static bool gui_get_resize_hints(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints) noexcept
    {
        if (!hints || !gui_can_resize(plugin))
            return false;
        // Both directions are reported as free with no fixed ratio, so the aspect fields carry no
        // meaning. The size that really applies comes from gui_adjust_size.
        hints->can_resize_horizontally = true;
        hints->can_resize_vertically = true;
        hints->preserve_aspect_ratio = false;
        hints->aspect_ratio_width = 0;
        hints->aspect_ratio_height = 0;
        return true;
    }

    // The editor decides its own size (from its scale); the host gets that
    // size back whatever it proposes.
    static bool gui_adjust_size(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) noexcept
    {
        return gui_get_size(plugin, width, height);
    }

    static bool gui_set_size(const clap_plugin_t* plugin, uint32_t width, uint32_t height) noexcept
    {
        // Succeeds only for the size the editor already has. With an editor of 800 by 600, a
        // proposal of 900 by 600 is adjusted to 800 by 600; setting 900 by 600 then fails and
        // setting 800 by 600 succeeds.
        uint32_t w = 0;
        uint32_t h = 0;
        return gui_get_size(plugin, &w, &h) && w == width && h == height;
    }

    // [main-thread]
    static bool gui_set_parent(const clap_plugin_t* plugin, const clap_window_t* window) noexcept
    {
        ClapInstance* self = from(plugin);
        if (!self || !self->editor_ || !window || !window->api || std::strcmp(window->api, platform_window_api) != 0 ||
            !self->main_thread_call_allowed())
            return false;
        fw::ParentWindow parent;
        parent.kind = platform_window_kind;
        // The handles in clap_window_t share a union, so only the member for this platform may be
        // read.
        if (parent.kind == fw::WindowKind::win32)
            parent.win32 = window->win32;
        else
            parent.x11 = window->x11;
        // Refuses a null handle before the editor tries to open a window inside it.
        if (!parent.win32 && !parent.x11)
            return false;
        try {
            return self->editor_->open(parent);
        } catch (...) {
            log_caught(log_target, "gui_set_parent");
            return false;
        }
    }

    // Transient windows and suggested titles concern floating windows, which gui_is_api_supported
    // turns down.
    static bool gui_set_transient(const clap_plugin_t*, const clap_window_t*) noexcept { return false; }
    static void gui_suggest_title(const clap_plugin_t*, const char*) noexcept {}
    static bool gui_show(const clap_plugin_t* plugin) noexcept { return from(plugin) && from(plugin)->editor_; }
    static bool gui_hide(const clap_plugin_t* plugin) noexcept { return from(plugin) && from(plugin)->editor_; }

private:
    // The struct the host holds a pointer to, with plugin_data pointing back at the instance. The
    // instance therefore must not move in memory between factory_create and destroy.
    clap_plugin_t clap_{};
};

// These tables are shared by all instances; the plugin argument of each call tells them apart. The
// entries are positional and have to follow the member order of the CLAP structs.
constexpr clap_plugin_params_t params_extension = {
    ClapInstance::params_count,        ClapInstance::params_get_info,      ClapInstance::params_get_value,
    ClapInstance::params_value_to_text, ClapInstance::params_text_to_value, ClapInstance::params_flush,
};
constexpr clap_plugin_state_t state_extension = {ClapInstance::state_save, ClapInstance::state_load};
constexpr clap_plugin_latency_t latency_extension = {ClapInstance::latency_get};
constexpr clap_plugin_tail_t tail_extension = {ClapInstance::tail_get};
constexpr clap_plugin_audio_ports_t ports_extension = {ClapInstance::ports_count, ClapInstance::ports_get};
constexpr clap_plugin_audio_ports_config_t configs_extension = {
    ClapInstance::configs_count, ClapInstance::configs_get, ClapInstance::configs_select};
constexpr clap_plugin_render_t render_extension = {ClapInstance::render_has_hard_realtime_requirement,
                                                   ClapInstance::render_set};
constexpr clap_plugin_gui_t gui_extension = {
    ClapInstance::gui_is_api_supported, ClapInstance::gui_get_preferred_api, ClapInstance::gui_create,
    ClapInstance::gui_destroy,          ClapInstance::gui_set_scale,         ClapInstance::gui_get_size,
    ClapInstance::gui_can_resize,       ClapInstance::gui_get_resize_hints,  ClapInstance::gui_adjust_size,
    ClapInstance::gui_set_size,         ClapInstance::gui_set_parent,        ClapInstance::gui_set_transient,
    ClapInstance::gui_suggest_title,    ClapInstance::gui_show,              ClapInstance::gui_hide,
};

// Offered to every host; the editor's is decided per instance below.
struct Extension {
    const char* id;
    const void* table;
};
// The table pointers are untyped, so the compiler cannot notice an id paired with the wrong table.
constexpr Extension extensions[] = {
    {CLAP_EXT_PARAMS, &params_extension},       {CLAP_EXT_STATE, &state_extension},
    {CLAP_EXT_LATENCY, &latency_extension},     {CLAP_EXT_TAIL, &tail_extension},
    {CLAP_EXT_AUDIO_PORTS, &ports_extension},   {CLAP_EXT_AUDIO_PORTS_CONFIG, &configs_extension},
    {CLAP_EXT_RENDER, &render_extension},
};

// Defined down here because it needs the tables, and they in turn need the complete class. The
// returned pointers refer to constants, so they do not depend on the life of the instance.
const void* ClapInstance::get_extension(const clap_plugin_t* plugin, const char* id) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || !id)
        return nullptr;
    for (const Extension& extension : extensions)
        if (std::strcmp(id, extension.id) == 0)
            return extension.table;
    // Offered only where there is a view to show in this platform's windows.
    if (std::strcmp(id, CLAP_EXT_GUI) == 0 && self->plugin_) {
        try {
            if (self->plugin_->has_view(platform_window_kind))
                return &gui_extension;
        } catch (...) {
            log_caught(log_target, "get_extension");
        }
    }
    return nullptr;
}

// ---- GUI and process contexts ------------------------------------------------

void ClapGuiContext::begin_gesture(uint32_t param_index)
{
    // The index is checked before it is queued. The 0.0 is only filler, since drain_gestures reads
    // the value for Kind::value alone.
    if (param_index < owner_.params_.size())
        owner_.queue_gesture({GestureEvent::Kind::begin, param_index, 0.0});
}

void ClapGuiContext::set_parameter_normalized(uint32_t param_index, double normalized)
{
    // NaN and infinity are stopped here, before they can reach either the parameter or the host.
    if (param_index >= owner_.params_.size() || !std::isfinite(normalized))
        return;
    fw::Param& param = *owner_.params_[param_index];
    param.set_normalized(normalized);
    // Reads the parameter back after setting it, so the host gets the plain value actually held,
    // including any snapping. On a linear range from -12 to 12, a normalized 0.75 is queued as 6.
    owner_.queue_gesture({GestureEvent::Kind::value, param_index, static_cast<double>(param.get())});
}

void ClapGuiContext::end_gesture(uint32_t param_index)
{
    if (param_index < owner_.params_.size())
        owner_.queue_gesture({GestureEvent::Kind::end, param_index, 0.0});
}

bool ClapGuiContext::request_resize(uint32_t width, uint32_t height)
{
    // False if the host has no GUI extension or turns the size down, so the editor can tell that
    // its window will not follow.
    return owner_.host_gui_ && owner_.host_gui_->request_resize &&
           owner_.host_gui_->request_resize(owner_.host_, width, height);
}

bool ClapGuiContext::request_restart()
{
    if (!owner_.host_ || !owner_.host_->request_restart)
        return false;
    owner_.host_->request_restart(owner_.host_);
    return true;
}

// Under CLAP a new latency reaches the host at the next activation, which
// the plug-in asks for with a restart.
void ClapProcessContext::set_latency(uint32_t samples)
{
    owner_.pending_latency_.store(samples, std::memory_order_relaxed);
}

bool ClapProcessContext::request_restart()
{
    if (!owner_.host_ || !owner_.host_->request_restart)
        return false;
    // CLAP lets this be called from any thread, the audio thread included. The host acts on it
    // later by deactivating and activating again, which brings the instance back through activate.
    owner_.host_->request_restart(owner_.host_);
    return true;
}

// ---- factory and entry -------------------------------------------------------------

uint32_t CLAP_ABI factory_count(const clap_plugin_factory_t* factory) noexcept
{
    return factory ? 1 : 0;
}

const clap_plugin_descriptor_t* CLAP_ABI factory_descriptor(const clap_plugin_factory_t* factory,
                                                            uint32_t index) noexcept
{
    if (!factory || index != 0)
        return nullptr;
    try {
        return &plugin_descriptor();
    } catch (...) {
        log_caught(log_target, "factory_descriptor");
        return nullptr;
    }
}

const clap_plugin_t* CLAP_ABI factory_create(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                             const char* plugin_id) noexcept
{
    // An instance is built only for our own id and for a host whose CLAP version is compatible.
    // Null is the refusal in each case.
    if (!factory || !host || !plugin_id || std::strcmp(plugin_id, descriptor::clap_id) != 0 ||
        !clap_version_is_compatible(host->clap_version))
        return nullptr;
    try {
        // Ownership passes to the host with the returned pointer, and ClapInstance::destroy is the
        // matching delete. The plug-in object does not exist yet; init creates it.
        auto* instance = new ClapInstance(host);
        return instance->clap();
    } catch (...) {
        log_caught(log_target, "factory_create");
        return nullptr;
    }
}

const clap_plugin_factory_t plugin_factory = {factory_count, factory_descriptor, factory_create};

std::atomic<int> entry_init_count{0};

bool CLAP_ABI entry_init(const char*) noexcept
{
    entry_init_count.fetch_add(1, std::memory_order_relaxed);
    // There is nothing to prepare that could fail: the descriptor is built when first asked for,
    // and instances come from factory_create.
    return true;
}

void CLAP_ABI entry_deinit() noexcept
{
    entry_init_count.fetch_sub(1, std::memory_order_relaxed);
}

const void* CLAP_ABI entry_get_factory(const char* factory_id) noexcept
{
    // The plug-in factory is the only one offered; any other id, or a null one, gets null.
    if (factory_id && std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &plugin_factory;
    return nullptr;
}

}  // namespace
}  // namespace zive::formats

// The symbol a CLAP host looks up by name after loading the library, hence the C linkage and the
// export. From here the host goes through entry_get_factory to the factory, and from
// factory_create to the callbacks of one instance.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    zive::formats::entry_init,
    zive::formats::entry_deinit,
    zive::formats::entry_get_factory,
};

// The CLAP instance on the host's audio thread: processing, reset, the
// transport, and how a latency found there reaches the host.
#include <algorithm>
#include <cmath>

#include "adapter_common.h"
#include "clap_instance.h"
#include "realtime/flush_to_zero.h"

namespace zive::formats::clap {
namespace {

void read_transport(const clap_event_transport_t* in, fw::Transport& out) noexcept
{
    out = fw::Transport{};
    if (!in)
        return;
    out.playing = (in->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    if ((in->flags & CLAP_TRANSPORT_HAS_TEMPO) && std::isfinite(in->tempo) && in->tempo > 0.0)
        out.tempo = in->tempo;
    if ((in->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && in->tsig_num > 0)
        out.time_sig_numerator = in->tsig_num;
    if (in->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE)
        out.pos_beats = static_cast<double>(in->song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR);
    if (in->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE)
        out.pos_seconds = static_cast<double>(in->song_pos_seconds) / static_cast<double>(CLAP_SECTIME_FACTOR);
}

}  // namespace

bool ClapInstance::start_processing(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || !self->activated())
        return false;
    self->stage_ = Stage::processing;
    return true;
}

void ClapInstance::stop_processing(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = from(plugin);
    if (self && self->stage_ == Stage::processing)
        self->stage_ = Stage::active;
}

void ClapInstance::reset(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || !self->activated())
        return;
    rt::ScopedFlushToZero ftz;
    self->timeline_->apply_all();
    try {
        self->plugin_->reset();
    } catch (...) {
        // Nothing is logged from the audio thread.
    }
    self->tail_.store(0, std::memory_order_relaxed);
}

clap_process_status ClapInstance::process(const clap_plugin_t* plugin, const clap_process_t* process) noexcept
{
    ClapInstance* self = from(plugin);
    if (!self || !process || self->stage_ != Stage::processing)
        return CLAP_PROCESS_ERROR;
    rt::ScopedFlushToZero ftz;
    try {
        const uint32_t frames = process->frames_count;
        if (frames > 0) {
            self->queue_input_events(process->in_events, frames);
        } else {
            self->timeline_->apply_all();
            self->apply_input_events(process->in_events);
        }

        clap_audio_buffer_t* out = process->audio_outputs_count > 0 ? process->audio_outputs : nullptr;
        const clap_audio_buffer_t* in = process->audio_inputs_count > 0 ? process->audio_inputs : nullptr;
        fw::ProcessStatus status = fw::ProcessStatus::normal();
        bool at_rest = false;
        bool seen = false;
        if (out && out->data32 && frames > 0) {
            const uint32_t count = std::min(out->channel_count, self->channels());
            uint64_t silent_input = 0;
            if (!gather_in_place(out->data32, in ? in->data32 : nullptr, in ? in->channel_count : 0, count,
                                 frames, self->channel_ptrs_.data(), 0, in ? in->constant_mask : 0,
                                 &silent_input)) {
                self->timeline_->apply_all();
                return CLAP_PROCESS_ERROR;
            }
            out->constant_mask = 0;
            if (count > 0) {
                read_transport(process->transport, self->process_context_.transport_);
                fw::AudioBuffer buffer;
                buffer.channels = self->channel_ptrs_.data();
                buffer.channel_count = count;
                buffer.frames = frames;
                buffer.silent_input = silent_input;
                buffer.timeline = &*self->timeline_;
                seen = true;
                status = self->plugin_->process(buffer, self->process_context_);
                // Exactly-zero channels are constant at their first sample.
                out->constant_mask = buffer.silent_output;
                at_rest = buffer.at_rest;
            }
        }
        // A block the plug-in did not see takes the events all at once.
        if (!seen)
            self->timeline_->apply_all();
        self->drain_gestures(process->out_events);
        // Nothing left to play until input or an event comes: the tail has
        // played out too, and no value waits for the next block.
        if (at_rest && !self->timeline_->pending()) {
            self->tail_.store(0, std::memory_order_relaxed);
            return CLAP_PROCESS_SLEEP;
        }
        if (status.kind == fw::ProcessStatus::Kind::tail && status.tail_samples > 0) {
            self->tail_.store(status.tail_samples, std::memory_order_relaxed);
            return CLAP_PROCESS_TAIL;
        }
        self->tail_.store(0, std::memory_order_relaxed);
        return CLAP_PROCESS_CONTINUE;
    } catch (...) {
        self->timeline_->apply_all();
        return CLAP_PROCESS_ERROR;
    }
}

// Under CLAP a new latency reaches the host at the next activation, which
// the plug-in asks for with a restart.
void ClapProcessContext::set_latency(uint32_t samples)
{
    owner_.pending_latency_.store(samples, std::memory_order_relaxed);
}

bool ClapProcessContext::request_restart()
{
    return owner_.host_.request_restart();
}

}  // namespace zive::formats::clap

#include "shell/pedal_plugin.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "analysis/lumora.h"
#include "dsp/async_dsp.h"
#include "framework/log.h"
#include "framework/param_timeline.h"
#include "product/descriptor.h"

namespace zive::shell {

namespace {

dsp::ParamSnapshot take_snapshot(const PedalParams& params) noexcept {
    dsp::ParamSnapshot snapshot;
    snapshot.distortion = params.distortion.get();
    snapshot.filter = params.filter.get();
    snapshot.volume = params.volume.get();
    snapshot.dry_wet = params.mix.get();
    snapshot.input_gain_db = params.input_gain.get();
    snapshot.bypass = params.bypass.get() >= 0.5f;
    return snapshot;
}

HostTransport host_transport(const fw::Transport& transport) noexcept {
    HostTransport host;
    host.playing = transport.playing;
    host.tempo = transport.tempo;
    if (transport.time_sig_numerator) host.time_sig_numerator = *transport.time_sig_numerator;
    host.position_beats = transport.pos_beats;
    host.position_seconds = transport.pos_seconds;
    host.position_samples = transport.pos_samples;
    return host;
}

bool all_zero(const float* samples, uint32_t frames) noexcept {
    for (uint32_t i = 0; i < frames; ++i)
        if (samples[i] != 0.0f) return false;
    return true;
}

// Exactly-zero output for a whole sub-block, with none of the input still
// on its way through the latency: what is left in the filters only decays
// from there, so silence in keeps the output zero.
constexpr uint64_t rest_frames = dsp::sub_block_frames;

// A failed activation says why in the host's log.
void log_init_failure(std::string_view what) noexcept {
    try {
        fw::log_message(fw::LogLevel::error, "vorlix::shell",
                        std::string("Activation failed: ") + std::string(what));
    } catch (...) {
        // No memory for the message; the failed activation still reports itself.
    }
}

}  // namespace

uint32_t latency_for_max_block(uint32_t max_block) noexcept {
    return std::max<uint32_t>(max_block, dsp::sub_block_frames);
}

PedalPlugin::PedalPlugin(fw::LatencyChange latency_change, ViewFactory views)
    : PedalPlugin(latency_change, std::make_shared<PedalParams>(), rat_core_create, views) {}

PedalPlugin::PedalPlugin(fw::LatencyChange latency_change, std::shared_ptr<PedalParams> params,
                         dsp::CoreFactory core_factory, ViewFactory views)
    : core_factory_(core_factory ? core_factory : rat_core_create),
      views_(views),
      params_(params ? std::move(params) : std::make_shared<PedalParams>()),
      mode_switch_(std::make_shared<ModeSwitch>(latency_change)),
      analysis_(std::make_shared<AnalysisShared>()) {}

PedalPlugin::~PedalPlugin() { drop_engines(); }

std::string_view PedalPlugin::version() const { return descriptor::version; }

// Without a view the host shows its generic parameter list.
bool PedalPlugin::has_view(fw::WindowKind kind) const {
    return views_.opens_in != nullptr && views_.create != nullptr && views_.opens_in(kind);
}

std::unique_ptr<fw::PluginView> PedalPlugin::create_view(fw::GuiContext& context) {
    if (views_.create == nullptr) return nullptr;
    return views_.create(params_, mode_switch_, analysis_, context);
}

const dsp::DspEngine* PedalPlugin::active_engine() const noexcept {
    if (!zero_latency_engine_) return nullptr;
    return zero_latency_ ? zero_latency_engine_.get() : latency_engine_.get();
}

void PedalPlugin::drop_engines() noexcept {
    // Template cores first, then the zero-latency engine, then the latency
    // engine (whose drop joins its worker).
    core_template_.reset();
    zero_latency_engine_.reset();
    latency_engine_.reset();
}

bool PedalPlugin::initialize(const fw::AudioLayout&, const fw::BufferConfig& config,
                             fw::InitContext& context) {
    if (zero_latency_engine_ && config_ && *config_ == config) {
        context.set_latency(current_latency());
        return true;
    }

    const uint32_t new_latency = latency_for_max_block(config.max_block);
    drop_engines();
    config_.reset();
    // Cores cannot be prepared for a rate that is not a positive number.
    if (!(std::isfinite(config.sample_rate) && config.sample_rate > 0.0f)) {
        log_init_failure("the sample rate is not a positive number");
        return false;
    }
    sample_rate_ = static_cast<double>(config.sample_rate);

    // Every pair starts settled at the values in force now, so that they
    // hold from the first sample instead of being glided to.
    const dsp::ParamSnapshot values = take_snapshot(*params_);
    auto zero_latency_engine = dsp::InlineEngine::create(sample_rate_, 0, core_factory_, values);
    if (!zero_latency_engine) {
        log_init_failure(zero_latency_engine.error());
        return false;
    }
    // Realtime hosts get the worker thread; the others wait for every block
    // anyway, and run the circuit inline behind the same delay.
    const auto kind = config.mode == fw::ProcessMode::realtime ? dsp::LatencyEngineKind::worker
                                                               : dsp::LatencyEngineKind::inline_delay;
    auto latency_engine = dsp::create_latency_engine(sample_rate_, new_latency, kind, core_factory_, values);
    if (!latency_engine) {
        log_init_failure(latency_engine.error());
        return false;
    }
    auto core_template = dsp::CorePair::create(sample_rate_, core_factory_, values);
    if (!core_template) {
        log_init_failure(core_template.error());
        return false;
    }

    dry_buffer_.resize(config.max_block, 0.0f);
    // One segment for each grid point a block can hold, and its start.
    segments_.resize(config.max_block / dsp::sub_block_frames + 2);
    const bool live = config.mode == fw::ProcessMode::offline || params_->live_mode.load();
    context.set_latency(live ? 0 : new_latency);

    zero_latency_engine_ = std::move(zero_latency_engine.value());
    latency_engine_ = std::move(latency_engine.value());
    core_template_.emplace(std::move(core_template.value()));
    config_ = config;
    latency_ = new_latency;
    zero_latency_ = live;
    mode_switch_->initialized(config.mode);
    forget_silence();
    return true;
}

void PedalPlugin::reset() {
    if (!zero_latency_engine_) return;
    // One settle at the values in force, which both engines then take.
    core_template_->settle_at(take_snapshot(*params_));
    zero_latency_engine_->reset_from(*core_template_);
    latency_engine_->reset_from(*core_template_);
    forget_silence();
}

void PedalPlugin::deactivate() {
    drop_engines();
    mode_switch_->deactivated();
}

uint32_t PedalPlugin::planned_latency(const fw::BufferConfig& config) const {
    // An unchanged configuration keeps the running mode (see initialize).
    if (zero_latency_engine_ && config_ && *config_ == config) return current_latency();
    const bool live = config.mode == fw::ProcessMode::offline || params_->live_mode.load();
    return live ? 0 : latency_for_max_block(config.max_block);
}

bool PedalPlugin::switch_due() const noexcept {
    const bool offline = config_->mode == fw::ProcessMode::offline;
    return offline ? !zero_latency_ : params_->live_mode.load() != zero_latency_;
}

void PedalPlugin::state_loaded(fw::RestartRequester& requester) {
    // Where the engines switch inside process, the next call picks it up.
    if (zero_latency_engine_ && !mode_switch_->switches_in_process() && switch_due())
        mode_switch_->want_switch(requester);
}

void PedalPlugin::switch_engines(fw::ProcessContext& context) noexcept {
    if (!switch_due()) return;
    const bool target = !zero_latency_;
    latency_engine_->reset_from(*core_template_);
    if (target) {
        zero_latency_engine_->reset_from(*core_template_);
        zero_latency_ = true;
    } else {
        zero_latency_ = false;
    }
    forget_silence();
    context.set_latency(current_latency());
}

void PedalPlugin::note_silence(fw::AudioBuffer& buffer, uint32_t channel_count, bool input_silent) noexcept {
    const uint32_t frames = buffer.frames;
    uint64_t silent = 0;
    for (uint32_t c = 0; c < channel_count; ++c)
        if (all_zero(buffer.channels[c], frames)) silent |= uint64_t{1} << c;
    buffer.silent_output = silent;
    const bool output_silent = silent == (uint64_t{1} << channel_count) - 1;
    // Runs saturate long before they could wrap.
    constexpr uint64_t run_limit = uint64_t{1} << 62;
    silent_input_run_ = input_silent ? std::min(silent_input_run_ + frames, run_limit) : 0;
    silent_output_run_ = output_silent ? std::min(silent_output_run_ + frames, run_limit) : 0;
    // The input of the last latency frames is still on its way out.
    buffer.at_rest = silent_output_run_ >= rest_frames && silent_input_run_ >= current_latency() + rest_frames;
}

uint32_t PedalPlugin::take_host_changes(fw::AudioBuffer& buffer, uint64_t position) noexcept {
    segments_[0] = {0, take_snapshot(*params_)};
    uint32_t count = 1;
    fw::ParamTimeline* timeline = buffer.timeline;
    if (!timeline) return count;
    // The host's changes land on the stream's 64-frame grid, wherever its
    // blocks begin and end: the same automation sounds the same at any
    // block size.
    const uint64_t to_grid = (dsp::sub_block_frames - position % dsp::sub_block_frames) % dsp::sub_block_frames;
    for (uint64_t frame = to_grid; frame < buffer.frames && timeline->pending(); frame += dsp::sub_block_frames) {
        if (!timeline->apply_at(static_cast<uint32_t>(frame))) continue;
        const dsp::ParamSnapshot snapshot = take_snapshot(*params_);
        if (snapshot == segments_[count - 1].snapshot) continue;
        if (frame == 0)
            segments_[0].snapshot = snapshot;
        else
            segments_[count++] = {static_cast<uint32_t>(frame), snapshot};
    }
    timeline->end_block();
    return count;
}

fw::ProcessStatus PedalPlugin::process(fw::AudioBuffer& buffer, fw::ProcessContext& context) {
    const uint32_t frames = buffer.frames;
    // A block passed through unprocessed tells nothing about the engines.
    if (!zero_latency_engine_ || frames == 0 || frames > dry_buffer_.size() || !buffer.channels ||
        buffer.channel_count == 0 || !buffer.channels[0]) {
        if (buffer.timeline) buffer.timeline->apply_all();
        if (frames != 0) forget_silence();
        return fw::ProcessStatus::normal();
    }
    const uint32_t channel_count = std::min<uint32_t>(buffer.channel_count, 2);

    // Where the latency may not change while active, the switch waits for
    // the restart it asks for; the block runs in the current mode.
    if (mode_switch_->switches_in_process())
        switch_engines(context);
    else if (switch_due())
        mode_switch_->want_switch(context);

    // A channel the host marked silent is known to be zero without a look.
    bool input_silent = true;
    for (uint32_t c = 0; c < channel_count && input_silent; ++c)
        input_silent = (buffer.silent_input >> c & 1u) != 0 || all_zero(buffer.channels[c], frames);

    const uint32_t latency = current_latency();
    dsp::DspEngine& engine = zero_latency_ ? *zero_latency_engine_ : *latency_engine_;
    const uint32_t segments = take_host_changes(buffer, engine.position());
    // A block the host renders offline inside a realtime set-up keeps the
    // latency; the latency engine then runs its cores right here.
    if (!zero_latency_) engine.set_offline(context.block_offline());
    const uint64_t bridged_before = engine.frames_bridged();
    engine.process(buffer.channels, channel_count, frames, dry_buffer_.data(),
                   dsp::ControlSegments(segments_.data(), segments));
    // A bridge over late results is not the circuit's output: what the late
    // results still hold may come after it.
    if (engine.frames_bridged() != bridged_before) forget_silence();

    // Step 6: the spectrogram capture of the output.
    lumora_push(*analysis_, std::span<const float* const>(buffer.channels, channel_count), frames,
                sample_rate_, context.transport().playing);
    // Step 7: the scope capture, dry beside wet, with the current latency.
    const ScopeTransport scope = scope_transport_from_host(host_transport(context.transport()), sample_rate_);
    scope_push(*analysis_, std::span<const float>(dry_buffer_.data(), frames),
               std::span<const float>(buffer.channels[0], frames), sample_rate_, scope.tempo,
               scope.beats_per_bar, scope.position_beats, scope.playing, latency);

    note_silence(buffer, channel_count, input_silent);
    return latency != 0 ? fw::ProcessStatus::tail(latency) : fw::ProcessStatus::normal();
}

}  // namespace zive::shell


// The VST3 audio processor: bus arrangements, processing set-up, and the
// host's audio thread (parameter changes, transport, process, latency).
#include <algorithm>
#include <cmath>

#include "adapter_common.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "realtime/flush_to_zero.h"
#include "vst3_plugin.h"

namespace zive::formats::vst3 {

tresult PLUGIN_API Vst3Plugin::setBusArrangements(Vst::SpeakerArrangement* inputs, int32 num_ins,
                                                  Vst::SpeakerArrangement* outputs, int32 num_outs)
{
    // The channel count was handed to the plug-in when it was activated and must not change under
    // it.
    if (active_)
        return kResultFalse;
    // Only one input and one output bus of the same arrangement are taken. A refusal leaves
    // channels_ alone, so getBusArrangement still reports the layout in force.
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

tresult PLUGIN_API Vst3Plugin::getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr)
{
    if (index != 0 || (dir != Vst::kInput && dir != Vst::kOutput))
        return kInvalidArgument;
    arr = channels_ == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    return kResultOk;
}

tresult PLUGIN_API Vst3Plugin::canProcessSampleSize(int32 size)
{
    return size == Vst::kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API Vst3Plugin::getLatencySamples()
{
    // The flag is cleared before the host is called, so a host that answers the restart by asking
    // for the latency again gets the value and does not recurse.
    service_main_thread();
    return latency_.load(std::memory_order_relaxed);
}

tresult PLUGIN_API Vst3Plugin::setupProcessing(Vst::ProcessSetup& setup)
{
    if (active_)
        return kResultFalse;
    // Every check, the mode switch included, comes before the first write, so a refused set-up
    // leaves the earlier configuration whole.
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
    // Only an upper limit is known; the host may send shorter blocks.
    config_.min_block.reset();
    config_.max_block = static_cast<uint32_t>(setup.maxSamplesPerBlock);
    config_.mode = mode;
    // Kept in double beside the float in config_, for turning sample positions into seconds in
    // read_transport.
    sample_rate_ = setup.sampleRate;
    setup_done_ = true;
    // Some hosts read the latency between set-up and activation.
    latency_.store(plugin_ ? plugin_->planned_latency(config_) : 0, std::memory_order_relaxed);
    return kResultOk;
}

void Vst3Plugin::apply_parameter_changes(Vst::IParameterChanges* changes, int32 frames) noexcept
{
    // Values still waiting from earlier blocks are applied before the new queues are read, so the
    // newer points win.
    if (frames <= 0)
        timeline_->apply_all();
    if (!changes)
        return;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        Vst::IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue)
            continue;
        const int index = params_.index_of(queue->getParameterId());
        const int32 points = queue->getPointCount();
        // Ids outside params_ and empty queues are passed over without failing the block.
        if (index < 0 || points <= 0)
            continue;
        int32 offset = 0;
        Vst::ParamValue value = 0.0;
        // Without frames there is no curve to follow, so only the last point counts: of three
        // points, index 2 is read. With frames, offsets are clamped into the block: for 64 frames,
        // 70 becomes 63 and -1 becomes 0.
        if (frames <= 0) {
            if (queue->getPoint(points - 1, offset, value) == kResultOk && std::isfinite(value))
                params_.at(static_cast<uint32_t>(index))->set_normalized(value);
            continue;
        }
        // Every point: the queue is the curve through the block.
        for (int32 k = 0; k < points; ++k)
            if (queue->getPoint(k, offset, value) == kResultOk && std::isfinite(value))
                timeline_->add_ramp_point(static_cast<uint32_t>(index),
                                          static_cast<uint32_t>(std::clamp<int32>(offset, 0, frames - 1)), value);
    }
}

void Vst3Plugin::read_transport(const Vst::ProcessContext* in) noexcept
{
    fw::Transport& out = process_context_.transport_;
    // Starting from defaults each block keeps a field the host no longer marks valid from carrying
    // over its old value.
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
    // The sample position has no validity flag to test. Seconds follow from it: 96000 samples at
    // 48000 Hz give 2.0, with the set-up rate standing in when the host gives none.
    out.pos_samples = in->projectTimeSamples;
    const double rate = in->sampleRate > 0.0 ? in->sampleRate : sample_rate_;
    if (rate > 0.0)
        out.pos_seconds = static_cast<double>(in->projectTimeSamples) / rate;
}

tresult PLUGIN_API Vst3Plugin::process(Vst::ProcessData& data)
{
    // active_ is set only after initialize has built the timeline, so timeline_ can be used
    // without a check from here on.
    if (!plugin_ || !active_)
        return kNotInitialized;
    rt::ScopedFlushToZero ftz;
    try {
        // Comes before the buffers are checked, so a block that is then refused still delivers its
        // parameter values.
        apply_parameter_changes(data.inputParameterChanges, data.numSamples);
        // Whatever returns before the plug-in sees the block takes the
        // block's values at once.
        if (data.numSamples <= 0 || data.numOutputs < 1 || !data.outputs) {
            timeline_->apply_all();
            return kResultOk;
        }
        if (data.symbolicSampleSize != Vst::kSample32) {
            timeline_->apply_all();
            return kResultFalse;
        }
        Vst::AudioBusBuffers& out = data.outputs[0];
        const Vst::AudioBusBuffers* in = data.numInputs >= 1 && data.inputs ? &data.inputs[0] : nullptr;
        if (!out.channelBuffers32) {
            timeline_->apply_all();
            return kResultFalse;
        }
        const uint32_t frames = static_cast<uint32_t>(data.numSamples);
        // A negative channel count becomes 0, and the cap at channels_ keeps gather_in_place
        // within channel_ptrs_: a host passing 6 channels to a stereo layout has 2 processed.
        const uint32_t count = std::min(static_cast<uint32_t>(std::max(out.numChannels, 0)), channels_);
        uint64_t silent_input = 0;
        // The pointers gathered here become the buffer's channels, and a missing input bus is
        // passed as null with 0 channels.
        if (!gather_in_place(out.channelBuffers32, in ? in->channelBuffers32 : nullptr,
                             in ? static_cast<uint32_t>(std::max(in->numChannels, 0)) : 0, count, frames,
                             channel_ptrs_.data(), in ? in->silenceFlags : 0, 0, &silent_input)) {
            timeline_->apply_all();
            return kResultFalse;
        }
        // Cleared before the exit below, so flags the host left in the struct do not mark the
        // output silent; after processing, the plug-in's own flags replace them.
        out.silenceFlags = 0;
        if (count == 0) {
            timeline_->apply_all();
            return kResultOk;
        }
        read_transport(data.processContext);
        process_context_.block_offline_ = data.processMode == Vst::kOffline;
        fw::AudioBuffer buffer;
        buffer.channels = channel_ptrs_.data();
        buffer.channel_count = count;
        buffer.frames = frames;
        buffer.silent_input = silent_input;
        // On this path the plug-in takes the points from the timeline itself, so there is no
        // apply_all as in the early returns.
        buffer.timeline = &*timeline_;
        const fw::ProcessStatus status = plugin_->process(buffer, process_context_);
        out.silenceFlags = buffer.silent_output;
        // Any other status stores 0, which getTailSamples turns into kNoTail.
        tail_.store(status.kind == fw::ProcessStatus::Kind::tail ? status.tail_samples : 0,
                    std::memory_order_relaxed);
        return kResultOk;
    } catch (...) {
        // The plug-in may have thrown before taking all its points; applying the rest keeps the
        // parameters at the host's latest values.
        timeline_->apply_all();
        return kResultFalse;
    }
}

uint32 PLUGIN_API Vst3Plugin::getTailSamples()
{
    const uint32 tail = tail_.load(std::memory_order_relaxed);
    return tail > 0 ? tail : Vst::kNoTail;
}

uint32 PLUGIN_API Vst3Plugin::getProcessContextRequirements()
{
    using R = Vst::IProcessContextRequirements;
    // These match what read_transport uses; a new field there that the host fills only on request
    // needs its flag here.
    return R::kNeedProjectTimeMusic | R::kNeedTempo | R::kNeedTimeSignature | R::kNeedTransportState;
}

// [audio-thread] Never calls the host from here: the main thread tells it.
void Vst3ProcessContext::set_latency(uint32_t samples)
{
    // Storing and comparing in one step means a repeated value raises no second restart. The
    // release store pairs with the exchange in service_main_thread, so a main thread that sees the
    // flag also sees the new latency.
    if (owner_.latency_.exchange(samples, std::memory_order_relaxed) != samples)
        owner_.latency_dirty_.store(true, std::memory_order_release);
}

}  // namespace zive::formats::vst3

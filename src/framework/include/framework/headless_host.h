// A host with no window and no project, for whoever drives the plug-in
// object directly (the renderer, the benchmarks, the tests) and for the
// adapters' own activations: it remembers what the plug-in reported.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/context.h"
#include "framework/types.h"

namespace zive::fw {

// [main-thread] Every latency one or more activations reported, in order.
class HeadlessInitContext final : public InitContext {
public:
    // `standing` is the latency until the plug-in reports one.
    explicit HeadlessInitContext(uint32_t standing = 0) : standing_(standing) {}

    void set_latency(uint32_t samples) override { latencies.push_back(samples); }
    // The last reported latency, or the standing one.
    uint32_t latency() const noexcept { return latencies.empty() ? standing_ : latencies.back(); }

    std::vector<uint32_t> latencies;

private:
    uint32_t standing_;
};

// [audio-thread] A host that plays from the start. It only counts, so
// process stays free of allocations; it refuses restarts unless told.
class HeadlessProcessContext : public ProcessContext {
public:
    HeadlessProcessContext() { timeline.playing = true; }

    const Transport& transport() const override { return timeline; }
    void set_latency(uint32_t samples) override
    {
        last_latency = static_cast<int64_t>(samples);
        ++latency_reports;
    }
    bool request_restart() override
    {
        ++restart_requests;
        return accept_restart;
    }
    bool block_offline() const override { return offline_block; }

    // The timeline at this frame of a render that started at zero.
    void play_at(int64_t frame, double sample_rate) noexcept
    {
        timeline.playing = true;
        timeline.pos_samples = frame;
        timeline.pos_seconds = static_cast<double>(frame) / sample_rate;
    }

    Transport timeline;
    bool offline_block = false;
    bool accept_restart = false;

    int64_t last_latency = -1;  // -1 until the plug-in reports one
    int latency_reports = 0;
    int restart_requests = 0;
};

}  // namespace zive::fw

// A host as the plug-in sees it through the framework (the framework's
// headless host), the channel buffers of a block and a test signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/headless_host.h"
#include "framework/plugin.h"
#include "shell/pedal_params.h"

namespace zive::test {

// No settings folder: the user's files never leak into a test.
inline std::shared_ptr<shell::PedalParams> params_without_settings(bool live_mode) {
    auto params = std::make_shared<shell::PedalParams>(persist::SettingsFolder{});
    params->live_mode.store(live_mode);
    return params;
}

// The tests' host: the framework's headless one, at 120 BPM, taking restarts.
class RecordingProcessContext final : public fw::HeadlessProcessContext {
public:
    RecordingProcessContext() {
        timeline.tempo = 120.0;
        accept_restart = true;
    }
};

// A test signal with content across the band: two partials and a slow
// envelope, different per channel so a swapped or copied channel shows.
inline float test_signal(uint64_t frame, int channel) {
    const double t = static_cast<double>(frame) / 48000.0;
    const double f = channel == 0 ? 220.0 : 330.0;
    return static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * f * t) +
                              0.1 * std::sin(2.0 * 3.141592653589793 * 3.1 * f * t));
}

class Block {
public:
    Block(uint32_t channels, uint32_t frames) : data_(channels, std::vector<float>(frames, 0.0f)) {
        for (auto& channel : data_) pointers_.push_back(channel.data());
    }
    void fill(uint64_t first_frame) {
        for (size_t c = 0; c < data_.size(); ++c)
            for (size_t i = 0; i < data_[c].size(); ++i)
                data_[c][i] = test_signal(first_frame + i, static_cast<int>(c));
    }
    fw::AudioBuffer buffer() {
        return fw::AudioBuffer{pointers_.data(), static_cast<uint32_t>(data_.size()),
                               static_cast<uint32_t>(data_.empty() ? 0 : data_[0].size())};
    }
    std::vector<float>& channel(size_t c) { return data_[c]; }
    uint32_t frames() const { return static_cast<uint32_t>(data_[0].size()); }

private:
    std::vector<std::vector<float>> data_;
    std::vector<float*> pointers_;
};

inline fw::BufferConfig config_for(uint32_t max_block, fw::ProcessMode mode, float rate = 48000.0f) {
    fw::BufferConfig config;
    config.sample_rate = rate;
    config.max_block = max_block;
    config.mode = mode;
    return config;
}

}  // namespace zive::test

// The plug-in object: engines, the settled core template, the buffer
// configuration, latency and the zero-latency/latency mode switch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/scope.h"
#include "dsp/dsp.h"
#include "framework/plugin.h"
#include "shell/mode_switch.h"
#include "shell/pedal_params.h"

namespace zive::shell {

// L = max(maximum block, 64): one 64-frame job always fits inside the delay.
uint32_t latency_for_max_block(uint32_t max_block) noexcept;

// How the plug-in makes its view. The module passes the editor bridge's;
// a plug-in without one (renderer, tests) has no view.
struct ViewFactory {
    bool (*opens_in)(fw::WindowKind kind) noexcept = nullptr;
    std::unique_ptr<fw::PluginView> (*create)(std::shared_ptr<PedalParams> params,
                                              std::shared_ptr<ModeSwitch> modes,
                                              std::shared_ptr<AnalysisShared> analysis,
                                              fw::GuiContext& gui) = nullptr;
};

class PedalPlugin final : public fw::Plugin {
public:
    // [main-thread] Parameters from the user's settings folder.
    PedalPlugin(fw::LatencyChange latency_change, ViewFactory views);
    // [main-thread] Shares the given parameter set; the core factory lets
    // tests make core creation fail.
    PedalPlugin(fw::LatencyChange latency_change, std::shared_ptr<PedalParams> params,
                dsp::CoreFactory core_factory = rat_core_create, ViewFactory views = {});
    ~PedalPlugin() override;

    std::span<fw::Param* const> params() const override { return params_->list(); }
    bool initialize(const fw::AudioLayout& layout, const fw::BufferConfig& config,
                    fw::InitContext& context) override;
    void reset() override;
    void deactivate() override;
    fw::ProcessStatus process(fw::AudioBuffer& buffer, fw::ProcessContext& context) override;
    uint32_t planned_latency(const fw::BufferConfig& config) const override;
    fw::FieldMap save_fields() override { return params_->save_fields(); }
    void load_fields(const fw::FieldMap& fields) override { params_->load_fields(fields); }
    void state_loaded(fw::RestartRequester& requester) override;
    std::string_view version() const override;
    bool has_view(fw::WindowKind kind) const override;
    std::unique_ptr<fw::PluginView> create_view(fw::GuiContext& context) override;

    const std::shared_ptr<PedalParams>& shared_params() const noexcept { return params_; }
    const std::shared_ptr<ModeSwitch>& mode_switch() const noexcept { return mode_switch_; }
    const std::shared_ptr<AnalysisShared>& analysis() const noexcept { return analysis_; }

    bool initialized() const noexcept { return zero_latency_engine_ != nullptr; }
    // Zero-latency mode is active (the zero-latency engine runs).
    bool zero_latency() const noexcept { return zero_latency_; }
    // L of the last full initialisation.
    uint32_t latency_frames() const noexcept { return latency_; }
    // The latency the current mode has: 0 when live, else L.
    uint32_t current_latency() const noexcept { return zero_latency_ ? 0 : latency_; }
    const std::optional<fw::BufferConfig>& configuration() const noexcept { return config_; }
    double sample_rate() const noexcept { return sample_rate_; }
    // The engine process would run now; null before initialise.
    const dsp::DspEngine* active_engine() const noexcept;

private:
    void drop_engines() noexcept;
    // The mode the live-mode flag and the process mode ask for differs from
    // the running one.
    bool switch_due() const noexcept;
    void switch_engines(fw::ProcessContext& context) noexcept;
    // The engines start again: nothing is known to be silent.
    void forget_silence() noexcept { silent_input_run_ = silent_output_run_ = 0; }
    // Tells the buffer which output channels are exactly zero and whether
    // the plug-in is at rest, from the frames of silence seen so far.
    void note_silence(fw::AudioBuffer& buffer, uint32_t channel_count, bool input_silent) noexcept;
    // Fills segments_ with the controls in force from each grid point of the
    // block where the host's changes move them; returns how many.
    uint32_t take_host_changes(fw::AudioBuffer& buffer, uint64_t position) noexcept;

    dsp::CoreFactory core_factory_;
    ViewFactory views_;
    std::unique_ptr<dsp::DspEngine> zero_latency_engine_;
    std::unique_ptr<dsp::DspEngine> latency_engine_;
    std::optional<dsp::CorePair> core_template_;
    std::optional<fw::BufferConfig> config_;
    uint32_t latency_ = 0;
    bool zero_latency_ = false;
    std::vector<float> dry_buffer_;
    std::vector<dsp::ControlSegment> segments_;
    // Frames, up to the end of the last block, of silent input and of
    // exactly-zero output without a break (counted in whole blocks).
    uint64_t silent_input_run_ = 0;
    uint64_t silent_output_run_ = 0;
    std::shared_ptr<PedalParams> params_;
    std::shared_ptr<ModeSwitch> mode_switch_;
    std::shared_ptr<AnalysisShared> analysis_;
    double sample_rate_ = 48000.0;
};

}  // namespace zive::shell

// zive-live's JACK client in this process, on a jackd of the test's own:
// the process callback never touches the heap, while it plays, across a
// period change, and when the editor's switch takes it into the worker
// engine and back. The real plug-in runs behind a forwarder that arms the
// allocation counter on the server's process thread itself, so everything
// that thread does between two arms is counted, libjack's cycle included.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "alloc_counter.h"
#include "jack_link.h"
#include "live/processor.h"
#include "live_harness.h"
#include "shell/pedal_plugin.h"

namespace {

using namespace zive::live::testing;
namespace fw = zive::fw;
namespace live = zive::live;

// The pedal, with the counter switched on and off from inside its process
// (the only place the test's code runs on the process thread).
class CountingPlugin final : public fw::Plugin {
public:
    explicit CountingPlugin(fw::Plugin& inner) : inner_(inner) {}

    std::span<fw::Param* const> params() const override { return inner_.params(); }
    bool initialize(const fw::AudioLayout& layout, const fw::BufferConfig& config, fw::InitContext& context) override {
        return inner_.initialize(layout, config, context);
    }
    void reset() override { inner_.reset(); }
    void deactivate() override { inner_.deactivate(); }
    fw::ProcessStatus process(fw::AudioBuffer& buffer, fw::ProcessContext& context) override {
        const bool want = want_counting_.load(std::memory_order_acquire);
        if (want && !counting_here_) {
            zive::test::start_counting_allocations(zive::test::CountOn::this_thread);
            counting_here_ = true;
            counting_.store(true, std::memory_order_release);
        } else if (!want && counting_here_) {
            counted_.store(zive::test::stop_counting_allocations(), std::memory_order_relaxed);
            counting_here_ = false;
            counting_.store(false, std::memory_order_release);
        }
        calls_.fetch_add(1, std::memory_order_relaxed);
        return inner_.process(buffer, context);
    }
    uint32_t planned_latency(const fw::BufferConfig& config) const override { return inner_.planned_latency(config); }
    fw::FieldMap save_fields() override { return inner_.save_fields(); }
    void load_fields(const fw::FieldMap& fields) override { inner_.load_fields(fields); }
    void state_loaded(fw::RestartRequester& requester) override { inner_.state_loaded(requester); }
    std::string_view version() const override { return inner_.version(); }
    bool has_view(fw::WindowKind) const override { return false; }
    std::unique_ptr<fw::PluginView> create_view(fw::GuiContext&) override { return nullptr; }

    // [test thread] Asks the process thread to start or stop counting and
    // waits for it to; false when no callback came.
    bool count(bool on) {
        want_counting_.store(on, std::memory_order_release);
        return eventually([&] { return counting_.load(std::memory_order_acquire) == on; });
    }
    std::uint64_t counted() const { return counted_.load(std::memory_order_relaxed); }
    std::uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

private:
    fw::Plugin& inner_;
    std::atomic<bool> want_counting_{false};
    std::atomic<bool> counting_{false};
    bool counting_here_ = false;  // the process thread only
    std::atomic<std::uint64_t> counted_{0};
    std::atomic<std::uint64_t> calls_{0};
};

double rms(const std::vector<float>& v, std::size_t frames) {
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(frames));
}

bool set_period(const std::string& server, jack_nframes_t frames) {
    jack_client_t* control = open_client(server, unique_name("control"));
    if (control == nullptr) return false;
    const bool ok = jack_set_buffer_size(control, frames) == 0;
    jack_client_close(control);
    return ok;
}

TEST(LiveJackCallback, NeverAllocatesWhilePlayingAcrossPeriodAndEngineChanges) {
    Workspace space;
    JackServer server(space.home(), 48000, 256);
    auto params = std::make_shared<zive::shell::PedalParams>(zive::persist::SettingsFolder{});
    params->distortion.set(0.8f);
    params->live_mode.store(true);
    zive::shell::PedalPlugin pedal(fw::LatencyChange::while_active, params);
    CountingPlugin plugin(pedal);
    live::LiveProcessor processor(plugin);
    processor.set_muted(false);
    live::JackSettings settings;
    settings.server = server.name();
    settings.client_name = unique_name("zl");
    settings.no_connect = true;
    live::JackLink link(processor, settings);
    std::string error;
    ASSERT_TRUE(link.start(error)) << error;
    Deck deck(server.name());
    ASSERT_TRUE(deck.ok());
    ASSERT_TRUE(deck.wire(link.client_name(), false));
    const Sound input = guitar_like(48000, 1, 0.4);

    // Each step changes something from outside the callback, then the
    // counter is armed on the process thread, the guitar played through and
    // recorded, and the counter read.
    struct Step {
        const char* name;
        std::function<bool()> change;
        std::uint32_t period;
        std::uint32_t latency;
    };
    const Step steps[] = {
        {"zero latency at 256", [] { return true; }, 256, 0},
        {"the period changed to 64", [&] { return set_period(server.name(), 64); }, 64, 0},
        {"the worker engine at 64", [&] { params->live_mode.store(false); return true; }, 64, 64},
        {"the period changed to 1024 in the worker", [&] { return set_period(server.name(), 1024); }, 1024, 1024},
        {"back to zero latency at 1024", [&] { params->live_mode.store(true); return true; }, 1024, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change());
        // Settled: prepared for the new period, the engine's latency in
        // force, and the plug-in running again.
        ASSERT_TRUE(eventually([&] {
            link.poll();
            return processor.prepared() && processor.max_frames() == step.period && processor.latency() == step.latency;
        })) << "period " << processor.max_frames() << ", latency " << processor.latency();
        const std::uint64_t calls_before = plugin.calls();
        ASSERT_TRUE(eventually([&] { return plugin.calls() > calls_before + 8; }));

        ASSERT_TRUE(plugin.count(true));
        const std::uint64_t counted_from = plugin.calls();
        ASSERT_TRUE(deck.play_and_record(input, step.latency + 2 * step.period));
        ASSERT_TRUE(plugin.count(false));
        link.poll();
        EXPECT_EQ(plugin.counted(), 0u);
        // The counter saw whole cycles of the plug-in making sound.
        EXPECT_GE(plugin.calls() - counted_from, input.frames() / step.period);
        EXPECT_GT(rms(deck.recording(0), deck.recorded()), 0.01);
    }
    EXPECT_EQ(processor.counters().non_finite.load(), 0u);
    link.stop();
}

}  // namespace

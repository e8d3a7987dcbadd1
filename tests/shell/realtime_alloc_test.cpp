// The realtime rule, enforced: process allocates nothing, in zero-latency
// mode, with the worker engine and with the inline delay, while parameters
// move and the mode switches. Every allocation function of the program is
// replaced by one that counts while the test has armed it, on any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "fake_host.h"
#include "shell/pedal_plugin.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* counted_allocation(std::size_t size, std::size_t alignment = 0) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
#ifdef _WIN32
        p = _aligned_malloc(rounded, alignment);
#else
        p = std::aligned_alloc(alignment, rounded);
#endif
    } else {
        p = std::malloc(size);
    }
    return p;
}

void counted_free(void* p, std::size_t alignment = 0) noexcept {
    if (!p) return;
#ifdef _WIN32
    if (alignment > alignof(std::max_align_t)) {
        _aligned_free(p);
        return;
    }
#else
    (void)alignment;
#endif
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted_allocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_allocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = counted_allocation(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = counted_allocation(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocation(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocation(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t a) noexcept { counted_free(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { counted_free(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
    counted_free(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
    counted_free(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    counted_free(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    counted_free(p, static_cast<std::size_t>(a));
}

namespace zive {
namespace {

using fw::HostFormat;
using fw::ProcessMode;

struct Case {
    const char* label;
    HostFormat format;
    ProcessMode mode;
    bool live_mode;
    bool toggle_mode;  // flip the live-mode flag now and then while counting
};

TEST(RealtimeRule, ProcessAllocatesNothing) {
    constexpr uint32_t block = 128;
    constexpr int blocks = 1500;  // two process calls each
    const Case cases[] = {
        {"zero latency", HostFormat::vst3, ProcessMode::realtime, true, false},
        {"worker engine", HostFormat::vst3, ProcessMode::realtime, false, false},
        {"VST3 switching between engines", HostFormat::vst3, ProcessMode::realtime, false, true},
        {"CLAP asking for restarts", HostFormat::clap, ProcessMode::realtime, false, true},
        {"inline delay", HostFormat::vst3, ProcessMode::buffered, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto params = std::make_shared<shell::PedalParams>(persist::SettingsFolder{});
        params->live_mode.store(c.live_mode);
        shell::PedalPlugin plugin(c.format, params);
        test::RecordingInitContext init;
        ASSERT_TRUE(plugin.initialize(fw::AudioLayout{2}, test::config_for(block, c.mode), init));
        test::RecordingProcessContext context(c.format);
        test::Block audio(2, block);
        fw::AudioBuffer buffer = audio.buffer();
        // Mono blocks through the same instance too, now and then.
        fw::AudioBuffer mono = buffer;
        mono.channel_count = 1;

        allocations.store(0);
        counting.store(true);
        for (int b = 0; b < blocks; ++b) {
            audio.fill(static_cast<uint64_t>(b) * block);
            const float t = static_cast<float>(b % 100) / 100.0f;
            params->distortion.set(t);
            params->filter.set(1.0f - t);
            params->volume.set(0.5f + 0.5f * t);
            params->mix.set(t);
            params->input_gain.set(-12.0f + 36.0f * t);
            params->bypass.set(b % 300 < 20 ? 1.0f : 0.0f);
            if (c.toggle_mode && b % 250 == 0) params->live_mode.store(!params->live_mode.load());
            plugin.process(b % 97 == 0 ? mono : buffer, context);
            plugin.process(buffer, context);
        }
        counting.store(false);
        EXPECT_EQ(allocations.load(), 0);
        if (c.toggle_mode && c.format == HostFormat::vst3) {
            EXPECT_GT(context.latency_reports, 4);
        }
        if (c.format == HostFormat::clap) {
            EXPECT_GE(context.restart_requests, 1);
        }
        plugin.deactivate();
    }
}

TEST(RealtimeRule, TheCounterSeesAllocations) {
    // Guards the guard: an allocation while armed is counted.
    allocations.store(0);
    counting.store(true);
    int* volatile p = new int(3);  // volatile: the pair may not be elided
    counting.store(false);
    delete p;
    EXPECT_EQ(allocations.load(), 1);
}

}  // namespace
}  // namespace zive

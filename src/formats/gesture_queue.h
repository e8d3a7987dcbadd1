// Parameter gestures from the editor thread on their way to the host's event
// queue, which only the processing or flushing thread may fill.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace zive::formats {

struct GestureEvent {
    enum class Kind : uint8_t { begin, value, end };
    Kind kind = Kind::value;
    uint32_t param_index = 0;
    double plain = 0.0;
};

// Single producer (the editor's thread), single consumer (whichever thread
// runs process or flush; the host never runs those two at once). A full
// queue drops the event.
class GestureQueue {
public:
    static constexpr uint32_t capacity = 256;

    // [main-thread]
    bool push(const GestureEvent& event) noexcept
    {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        const uint32_t tail = tail_.load(std::memory_order_acquire);
        if (head - tail >= capacity)
            return false;
        slots_[head % capacity] = event;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // [audio-thread] or the flushing thread.
    bool pop(GestureEvent& event) noexcept
    {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        const uint32_t head = head_.load(std::memory_order_acquire);
        if (tail == head)
            return false;
        event = slots_[tail % capacity];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    bool empty() const noexcept
    {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    std::array<GestureEvent, capacity> slots_{};
    alignas(64) std::atomic<uint32_t> head_{0};
    alignas(64) std::atomic<uint32_t> tail_{0};
};

}  // namespace zive::formats

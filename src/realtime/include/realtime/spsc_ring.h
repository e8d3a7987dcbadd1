// Bounded single-producer single-consumer ring of plain records. One slot is
// kept free to tell full from empty, so 256 slots hold 255 records. A full
// ring drops the new record; neither side ever waits. The slot count is
// fixed at creation: SlotCount, or more where the user of the ring needs
// more records in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace zive::rt {

inline constexpr std::size_t cache_line_bytes = 64;

template <class T, std::size_t SlotCount = 256>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "ring records are copied as plain data");
    static_assert(SlotCount >= 2 && (SlotCount & (SlotCount - 1)) == 0,
                  "slot count must be a power of two");

public:
    static constexpr std::size_t capacity = SlotCount - 1;

    // [main-thread] Allocates every slot up front: at least SlotCount, and
    // at least min_slots rounded up to a power of two.
    explicit SpscRing(std::size_t min_slots = SlotCount)
        : mask_(slot_count_for(min_slots) - 1), slots_(new T[mask_ + 1]()) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // [thread-safe] From the one producer thread. False when full; the record is then dropped.
    bool push(const T& record) noexcept {
        const std::uint64_t head = producer_index_.load(std::memory_order_relaxed);
        const std::uint64_t next = (head + 1) & mask_;
        // Acquire pairs with the consumer's release: the slot is free only
        // once its previous record has been copied out.
        if (next == consumer_index_.load(std::memory_order_acquire)) return false;
        slots_[head] = record;
        producer_index_.store(next, std::memory_order_release);
        return true;
    }

    // [thread-safe] From the one consumer thread. False when empty; out is then untouched.
    bool pop(T& out) noexcept {
        const std::uint64_t tail = consumer_index_.load(std::memory_order_relaxed);
        if (tail == producer_index_.load(std::memory_order_acquire)) return false;
        out = slots_[tail];
        consumer_index_.store((tail + 1) & mask_, std::memory_order_release);
        return true;
    }

    // [thread-safe] A snapshot; exact only when both sides are quiet.
    std::size_t size() const noexcept {
        const std::uint64_t head = producer_index_.load(std::memory_order_acquire);
        const std::uint64_t tail = consumer_index_.load(std::memory_order_acquire);
        return static_cast<std::size_t>((head - tail) & mask_);
    }
    bool empty() const noexcept { return size() == 0; }
    // Records the ring holds at most.
    std::size_t records() const noexcept { return static_cast<std::size_t>(mask_); }

private:
    static std::uint64_t slot_count_for(std::size_t min_slots) noexcept {
        std::uint64_t slots = SlotCount;
        while (slots < min_slots) slots *= 2;
        return slots;
    }

    const std::uint64_t mask_;
    // Producer and consumer each write their own line only.
    alignas(cache_line_bytes) std::atomic<std::uint64_t> producer_index_{0};
    alignas(cache_line_bytes) std::atomic<std::uint64_t> consumer_index_{0};
    alignas(cache_line_bytes) const std::unique_ptr<T[]> slots_;
};

}  // namespace zive::rt

// The ring between the audio thread and the worker.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "dsp/async_dsp.h"
#include "realtime/spsc_ring.h"

namespace zive::dsp {
namespace {

struct Record {
    std::uint64_t sequence;
    std::uint64_t check;
    float payload[30];
};

Record make_record(std::uint64_t sequence) {
    Record r{sequence, ~sequence, {}};
    for (int i = 0; i < 30; ++i) r.payload[i] = static_cast<float>(sequence) + static_cast<float>(i);
    return r;
}

bool intact(const Record& r, std::uint64_t sequence) {
    if (r.sequence != sequence || r.check != ~sequence) return false;
    for (int i = 0; i < 30; ++i)
        if (r.payload[i] != static_cast<float>(sequence) + static_cast<float>(i)) return false;
    return true;
}

TEST(SpscRing, Holds255RecordsAndDropsThe256th) {
    SpscRing<Record> ring;
    for (std::uint64_t i = 0; i < 255; ++i) ASSERT_TRUE(ring.push(make_record(i))) << i;
    EXPECT_EQ(ring.size(), 255u);
    EXPECT_FALSE(ring.push(make_record(255)));
    EXPECT_EQ(ring.size(), 255u);

    // The dropped record never shows up; the stored ones come out in order.
    Record r{};
    ASSERT_TRUE(ring.pop(r));
    EXPECT_TRUE(intact(r, 0));
    ASSERT_TRUE(ring.push(make_record(1000)));  // one slot freed, one record fits
    EXPECT_FALSE(ring.push(make_record(1001)));
    for (std::uint64_t i = 1; i < 255; ++i) {
        ASSERT_TRUE(ring.pop(r));
        ASSERT_TRUE(intact(r, i)) << i;
    }
    ASSERT_TRUE(ring.pop(r));
    EXPECT_TRUE(intact(r, 1000));
    EXPECT_FALSE(ring.pop(r));
    EXPECT_TRUE(intact(r, 1000));  // a failed pop leaves the target alone
    EXPECT_TRUE(ring.empty());
}

TEST(SpscRing, WrapsAroundManyTimesInOrder) {
    SpscRing<Record> ring;
    std::uint64_t next_in = 0, next_out = 0;
    Record r{};
    // Uneven bursts so the indices pass the end of the slots at every phase.
    for (int round = 0; round < 400; ++round) {
        const int pushes = 1 + (round * 37) % 200;
        for (int i = 0; i < pushes; ++i)
            if (ring.push(make_record(next_in))) ++next_in;
        const int pops = 1 + (round * 53) % 190;
        for (int i = 0; i < pops && ring.pop(r); ++i) {
            ASSERT_TRUE(intact(r, next_out)) << next_out;
            ++next_out;
        }
    }
    while (ring.pop(r)) ASSERT_TRUE(intact(r, next_out++));
    EXPECT_EQ(next_in, next_out);
    EXPECT_GT(next_in, 10000u);
}

TEST(SpscRing, IndicesSitOnTheirOwnCacheLines) {
    EXPECT_GE(sizeof(SpscRing<Record>), 3 * cache_line_bytes);
    EXPECT_EQ(alignof(SpscRing<Record>), cache_line_bytes);
    EXPECT_EQ(alignof(WorkerShared), cache_line_bytes);
}

// One producer and one consumer thread: every record arrives once, whole and
// in order, and the producer sees a full ring instead of waiting.
TEST(SpscRingThreads, StreamsRecordsBetweenTwoThreads) {
    constexpr std::uint64_t total = 200000;
    SpscRing<Record> ring;
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < total;) {
            if (ring.push(make_record(i))) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t received = 0;
    bool all_intact = true;
    Record r{};
    while (received < total) {
        if (ring.pop(r)) {
            all_intact = all_intact && intact(r, received);
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(all_intact);
    EXPECT_EQ(received, total);
    EXPECT_FALSE(ring.pop(r));
}

}  // namespace
}  // namespace zive::dsp

// The buffer pool by itself: a buffer some sample still holds is never handed out again,
// one given back is used again without allocating or clearing it, and the pool outlives
// its owner while a consumer holds its buffers. Its own binary: it counts this thread's
// allocations by replacing operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/graph/sample_buffer_pool.h"

namespace {

thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }

namespace {

using platform::MediaSample;
using platform::SampleBufferPool;

constexpr std::size_t kCapacity = 4800;

// A sample of `bytes` bytes from the pool, each byte `fill`.
MediaSample Filled(SampleBufferPool& pool, std::size_t bytes, BYTE fill) {
    SampleBufferPool::Taken taken = pool.Take(bytes);
    std::memset(taken.data, fill, bytes);
    return MediaSample::OfBuffer(std::move(taken.buffer), 0);
}

bool AllAre(const MediaSample& sample, BYTE fill) {
    for (const BYTE byte : *sample.buffers[0])
        if (byte != fill) return false;
    return true;
}

TEST(SampleBufferPool, ABufferStillHeldIsNeverTakenAgain) {
    struct Case {
        const char* name;
        std::size_t held;  // samples a consumer keeps while more are filled
        std::size_t bytes;
    };
    const Case cases[] = {
        {"one held", 1, kCapacity},
        {"a backlog", 12, kCapacity},
        {"short blocks", 5, 4},
        {"a block longer than the buffers", 2, kCapacity * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pool = SampleBufferPool::Create(kCapacity);
        std::vector<MediaSample> held;
        for (std::size_t i = 0; i < c.held; ++i) held.push_back(Filled(*pool, c.bytes, static_cast<BYTE>(i + 1)));
        // Taken and dropped while the others are held: each must be a buffer of its own.
        for (int i = 0; i < 3; ++i) Filled(*pool, c.bytes, 0xEE);
        for (std::size_t i = 0; i < c.held; ++i) {
            EXPECT_EQ(held[i].Size(), c.bytes);
            EXPECT_TRUE(AllAre(held[i], static_cast<BYTE>(i + 1))) << "sample " << i << " was written over";
        }
        EXPECT_EQ(pool->BuffersMade(), c.held + 1);
    }
}

TEST(SampleBufferPool, ABufferGivenBackIsUsedAgainWithoutAllocatingOrClearing) {
    const auto pool = SampleBufferPool::Create(kCapacity);
    std::vector<MediaSample> held;
    held.reserve(4);
    // What the consumers hold at most: four blocks.
    for (int i = 0; i < 4; ++i) held.push_back(Filled(*pool, kCapacity, 0x5A));
    held.clear();
    const std::size_t before = allocations;
    for (int block = 0; block < 100; ++block) {
        SampleBufferPool::Taken taken = pool->Take(block % 2 == 0 ? kCapacity : kCapacity / 2);
        // Left as the last user wrote it: nothing cleared the storage before the copy.
        EXPECT_EQ(taken.data[0], 0x5A);
        held.push_back(MediaSample::OfBuffer(std::move(taken.buffer), block));
        if (held.size() == 4) held.clear();
    }
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_EQ(pool->BuffersMade(), 4u);
}

TEST(SampleBufferPool, OutlivesItsOwnerWhileAConsumerHoldsItsBuffers) {
    auto pool = SampleBufferPool::Create(kCapacity);
    MediaSample kept = Filled(*pool, kCapacity, 0x33);
    pool.reset();
    // The last sample goes on another thread, as a file writer's would.
    std::thread consumer([sample = std::move(kept)]() mutable {
        EXPECT_TRUE(AllAre(sample, 0x33));
        sample = MediaSample{};
    });
    consumer.join();
}

}  // namespace

// Buffers for the samples a thread fills block after block (the capture's deliverer),
// each used again once every sample that shared it is gone: filling a block allocates
// nothing once the pool has made as many buffers as its consumers ever hold at once. A
// slow disk's backlog makes more, which stay for the rest of the stream.
//
// A buffer's bytes are not cleared between uses: whoever takes one writes all of them.
// Any thread may drop the last sample of a buffer. The pool lives until every buffer it
// made is back, so a consumer still holding samples after their filter is gone (a file
// writer left behind on a hung disk) keeps it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graph/media_sample.h"

namespace platform {

class SampleBufferPool : public std::enable_shared_from_this<SampleBufferPool> {
public:
    // Buffers of `capacity` bytes.
    static std::shared_ptr<SampleBufferPool> Create(std::size_t capacity);
    ~SampleBufferPool();
    SampleBufferPool(const SampleBufferPool&) = delete;
    SampleBufferPool& operator=(const SampleBufferPool&) = delete;

    struct Taken {
        SampleBuffer buffer;
        // Where the buffer's bytes are written, before it is shared.
        BYTE* data;
    };
    // A buffer of `bytes`, which should be at most the capacity: a longer one is made
    // longer, once. Throws std::bad_alloc when it must make a buffer and cannot.
    Taken Take(std::size_t bytes);

    // The buffers made so far.
    std::size_t BuffersMade() const;

private:
    struct Slot;
    template <typename T>
    class SlotAllocator;

    explicit SampleBufferPool(std::size_t capacity);
    Slot* TakeSlot();
    void GiveBack(Slot* slot);

    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
};

}  // namespace platform

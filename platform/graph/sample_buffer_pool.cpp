#include "platform/graph/sample_buffer_pool.h"

#include <cstddef>
#include <new>

namespace platform {

namespace {

// The shared pointer's control block of a pooled buffer: a counted pointer with an empty
// deleter and the slot's allocator, a few pointers long.
constexpr std::size_t kControlBytes = 128;

}  // namespace

// A buffer's bytes and the room for the control block of the shared pointer that
// hands it out, so that sharing it allocates nothing either.
struct SampleBufferPool::Slot {
    SampleBytes bytes;
    alignas(std::max_align_t) unsigned char control[kControlBytes];
};

// Places the control block in its slot, and gives the slot back once the block is gone:
// the last thing the shared pointer does with it, so the slot is never taken again
// while any of it is in use.
template <typename T>
class SampleBufferPool::SlotAllocator {
public:
    using value_type = T;

    SlotAllocator(Slot* slot, std::shared_ptr<SampleBufferPool> pool) : slot_(slot), pool_(std::move(pool)) {}
    template <typename U>
    SlotAllocator(const SlotAllocator<U>& other) : slot_(other.slot_), pool_(other.pool_) {}

    T* allocate(std::size_t n) {
        static_assert(sizeof(T) <= kControlBytes && alignof(T) <= alignof(std::max_align_t));
        if (n != 1) throw std::bad_alloc();
        return reinterpret_cast<T*>(slot_->control);
    }
    void deallocate(T* /*block*/, std::size_t /*n*/) { pool_->GiveBack(slot_); }

    template <typename U>
    bool operator==(const SlotAllocator<U>& other) const {
        return slot_ == other.slot_;
    }

private:
    template <typename U>
    friend class SlotAllocator;
    Slot* slot_;
    std::shared_ptr<SampleBufferPool> pool_;
};

std::shared_ptr<SampleBufferPool> SampleBufferPool::Create(std::size_t capacity) {
    return std::shared_ptr<SampleBufferPool>(new SampleBufferPool(capacity));
}

SampleBufferPool::SampleBufferPool(std::size_t capacity) : capacity_(capacity) {}

SampleBufferPool::~SampleBufferPool() = default;

SampleBufferPool::Taken SampleBufferPool::Take(std::size_t bytes) {
    Slot* slot = TakeSlot();
    if (slot->bytes.storage_.size() < bytes) {
        try {
            slot->bytes.storage_.resize(bytes);
        } catch (...) {
            GiveBack(slot);
            throw;
        }
    }
    slot->bytes.size_ = bytes;
    SampleBuffer buffer(
        &slot->bytes, [](const SampleBytes*) {}, SlotAllocator<SampleBytes>(slot, shared_from_this()));
    return {std::move(buffer), slot->bytes.storage_.data()};
}

std::size_t SampleBufferPool::BuffersMade() const {
    std::lock_guard held(lock_);
    return slots_.size();
}

SampleBufferPool::Slot* SampleBufferPool::TakeSlot() {
    std::lock_guard held(lock_);
    if (!free_.empty()) {
        Slot* slot = free_.back();
        free_.pop_back();
        return slot;
    }
    auto made = std::make_unique<Slot>();
    made->bytes.storage_.resize(capacity_);
    // Room for every slot there is, so that giving one back never allocates.
    free_.reserve(slots_.size() + 1);
    slots_.push_back(std::move(made));
    return slots_.back().get();
}

void SampleBufferPool::GiveBack(Slot* slot) {
    std::lock_guard held(lock_);
    free_.push_back(slot);
}

}  // namespace platform

// A lock-free ring of bytes for one writer thread and one reader thread, allocated once:
// the bridge between the sound server's callbacks, which must never block or allocate,
// and the threads that deliver or receive samples.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::audio {

class ByteRing {
public:
    ByteRing() = default;
    explicit ByteRing(std::size_t capacity) { Reset(capacity); }

    // Exactly `capacity` bytes, none of them in use. Only while neither side runs. The
    // memory is not cleared, so pages the ring never reaches stay unused.
    void Reset(std::size_t capacity) {
        if (capacity != capacity_) {
            buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            capacity_ = capacity;
        }
        Clear();
    }

    std::size_t Capacity() const { return capacity_; }
    std::size_t Readable() const {
        return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }
    std::size_t Writable() const { return Capacity() - Readable(); }
    // Every byte written since Reset (writer side) and read since Reset (reader side):
    // places in the stream that both sides can name.
    std::uint64_t WrittenTotal() const { return written_.load(std::memory_order_relaxed); }
    std::uint64_t ReadTotal() const { return read_.load(std::memory_order_relaxed); }

    // Writer side. Stores what fits and returns how much that was; null data stores zeros.
    std::size_t Write(const void* data, std::size_t size) {
        const std::uint64_t written = written_.load(std::memory_order_relaxed);
        size = std::min(size, Capacity() - static_cast<std::size_t>(written - read_.load(std::memory_order_acquire)));
        Copy(written, size, [&](std::size_t at, std::size_t offset, std::size_t n) {
            if (data == nullptr)
                std::memset(&buffer_[at], 0, n);
            else
                std::memcpy(&buffer_[at], static_cast<const std::uint8_t*>(data) + offset, n);
        });
        written_.store(written + size, std::memory_order_release);
        return size;
    }

    // Reader side. Takes up to `size` bytes and returns how many it took.
    std::size_t Read(void* data, std::size_t size) {
        const std::uint64_t read = read_.load(std::memory_order_relaxed);
        size = std::min(size, static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read));
        Copy(read, size, [&](std::size_t at, std::size_t offset, std::size_t n) {
            std::memcpy(static_cast<std::uint8_t*>(data) + offset, &buffer_[at], n);
        });
        read_.store(read + size, std::memory_order_release);
        return size;
    }

    // Reader side: drops the oldest `size` bytes (at most what there is).
    void Skip(std::size_t size) {
        const std::uint64_t read = read_.load(std::memory_order_relaxed);
        size = std::min(size, static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read));
        read_.store(read + size, std::memory_order_release);
    }

    // Only while neither side runs.
    void Clear() {
        read_.store(0);
        written_.store(0);
    }

private:
    template <class Op>
    void Copy(std::uint64_t position, std::size_t size, Op op) {
        if (size == 0) return;
        const std::size_t at = static_cast<std::size_t>(position % Capacity());
        const std::size_t first = std::min(size, Capacity() - at);
        op(at, 0, first);
        if (size > first) op(0, first, size - first);
    }

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
};

}  // namespace platform::audio

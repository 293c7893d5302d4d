// The capture's ring: the server's thread stores what it is handed, the filter's own
// thread takes it, and neither ever sees part of a frame. A chunk that ends inside a
// frame leaves that part waiting for the rest. A chunk that does not fit is an
// overflow: its whole frames that fit are kept and nothing after them, so what the
// ring holds stays one unbroken stretch of the source, and the filter reports the loss.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/audio/byte_ring.h"

namespace platform::audio {

class CaptureRing {
public:
    // Only while neither side runs.
    void Reset(std::size_t capacity, std::size_t frameBytes) {
        ring_.Reset(capacity / frameBytes * frameBytes);
        frameBytes_ = frameBytes;
        partial_.assign(frameBytes, 0);
        partialBytes_ = 0;
        overflowed_.store(false);
    }

    std::size_t Capacity() const { return ring_.Capacity(); }
    std::size_t FrameBytes() const { return frameBytes_; }

    // Writer side; null data is silence of that length. False once the ring overflowed.
    bool Store(const void* data, std::size_t bytes) {
        if (overflowed_.load(std::memory_order_relaxed)) return false;
        const auto* from = static_cast<const std::uint8_t*>(data);
        if (partialBytes_ > 0) {
            const std::size_t taken = std::min(bytes, frameBytes_ - partialBytes_);
            if (from != nullptr)
                std::memcpy(&partial_[partialBytes_], from, taken);
            else
                std::memset(&partial_[partialBytes_], 0, taken);
            partialBytes_ += taken;
            bytes -= taken;
            if (from != nullptr) from += taken;
            if (partialBytes_ < frameBytes_) return true;
            partialBytes_ = 0;
            if (!Keep(partial_.data(), frameBytes_)) return false;
        }
        const std::size_t whole = bytes / frameBytes_ * frameBytes_;
        if (!Keep(from, whole)) return false;
        partialBytes_ = bytes - whole;
        if (partialBytes_ > 0) {
            if (from != nullptr)
                std::memcpy(partial_.data(), from + whole, partialBytes_);
            else
                std::memset(partial_.data(), 0, partialBytes_);
        }
        return true;
    }

    bool Overflowed() const { return overflowed_.load(std::memory_order_acquire); }

    // Reader side: the whole frames there are, and up to `bytes` of them (whole frames).
    std::size_t Readable() const { return ring_.Readable(); }
    std::size_t Read(void* data, std::size_t bytes) { return ring_.Read(data, bytes / frameBytes_ * frameBytes_); }

private:
    bool Keep(const std::uint8_t* data, std::size_t bytes) {
        const std::size_t fits = std::min(bytes, ring_.Writable() / frameBytes_ * frameBytes_);
        ring_.Write(data, fits);
        if (fits == bytes) return true;
        overflowed_.store(true, std::memory_order_release);
        return false;
    }

    ByteRing ring_;
    std::size_t frameBytes_ = 1;
    // The writer's own: the start of a frame that a chunk cut.
    std::vector<std::uint8_t> partial_;
    std::size_t partialBytes_ = 0;
    std::atomic<bool> overflowed_{false};
};

}  // namespace platform::audio

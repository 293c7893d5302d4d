// The capture's ring: the server's thread stores what it is handed, the filter's own
// thread takes it, and neither ever sees part of a frame. A chunk that ends inside a
// frame leaves that part waiting for the rest.
//
// Audio the server lost is a hole: it is kept as a mark at its place, not as bytes in
// the ring, so that a hole as long as the ring itself still fits, and the reader hands
// it on as silence of its length where it belongs. A chunk that does not fit (the
// reader fell behind) is a loss of this side's own: its whole frames that fit are kept,
// and what does not fit, with everything stored until there is room again, becomes a
// hole of its length ahead of the audio after it, so the timeline stays whole.
#pragma once

#include <algorithm>
#include <array>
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
        overflowFrames_ = 0;
        overflowed_.store(false);
        sealed_.store(false);
        holesWritten_.store(0);
        holesRead_.store(0);
    }

    std::size_t Capacity() const { return ring_.Capacity(); }
    // Writer side: the bytes there is room for now.
    std::size_t Writable() const { return ring_.Writable(); }
    std::size_t FrameBytes() const { return frameBytes_; }

    // Writer side; null data is a hole of that length. False once the ring was sealed,
    // or when what was stored did not fit (a hole now stands in for it).
    bool Store(const void* data, std::size_t bytes) {
        if (sealed_.load(std::memory_order_relaxed)) return false;
        const auto* from = static_cast<const std::uint8_t*>(data);
        bool kept = true;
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
            kept = Keep(partial_.data(), frameBytes_);
        }
        const std::size_t whole = bytes / frameBytes_ * frameBytes_;
        kept = (from != nullptr ? Keep(from, whole) : KeepHole(whole / frameBytes_)) && kept;
        if (sealed_.load(std::memory_order_relaxed)) return false;
        partialBytes_ = bytes - whole;
        if (partialBytes_ > 0) {
            if (from != nullptr)
                std::memcpy(partial_.data(), from + whole, partialBytes_);
            else
                std::memset(partial_.data(), 0, partialBytes_);
        }
        return kept;
    }

    // Writer side: nothing is kept from here on, as after an overflow.
    void Seal() { sealed_.store(true, std::memory_order_release); }

    // Whether anything ever did not fit; Sealed only by the writer.
    bool Overflowed() const { return overflowed_.load(std::memory_order_acquire); }
    bool Sealed() const { return sealed_.load(std::memory_order_acquire); }

    // Reader side: the whole frames of audio there are before the next hole, and up to
    // `bytes` of them (whole frames).
    std::size_t Readable() const {
        const std::size_t readable = ring_.Readable();
        const std::uint64_t hole = holesRead_.load(std::memory_order_relaxed);
        if (hole == holesWritten_.load(std::memory_order_acquire)) return readable;
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(readable, holes_[hole % kHoles].at - ring_.ReadTotal()));
    }
    std::size_t Read(void* data, std::size_t bytes) {
        return ring_.Read(data, std::min(bytes, Readable()) / frameBytes_ * frameBytes_);
    }
    // Reader side: whether a hole waits, at the reader's place or after audio before it.
    bool HoleAhead() const {
        return holesRead_.load(std::memory_order_relaxed) != holesWritten_.load(std::memory_order_acquire);
    }
    // Reader side: the frames of the hole at the reader's place, 0 when audio comes
    // first or nothing waits. TakeHole passes it.
    std::size_t HoleFrames() const {
        const std::uint64_t hole = holesRead_.load(std::memory_order_relaxed);
        if (hole == holesWritten_.load(std::memory_order_acquire)) return 0;
        const Hole& next = holes_[hole % kHoles];
        return next.at == ring_.ReadTotal() ? next.frames : 0;
    }
    void TakeHole() { holesRead_.fetch_add(1, std::memory_order_release); }

private:
    // Holes that may wait at once: far more than a ring's worth of audio ever brings.
    static constexpr std::size_t kHoles = 64;
    struct Hole {
        std::uint64_t at;  // the ring's write position where it belongs
        std::size_t frames;
    };

    bool Keep(const std::uint8_t* data, std::size_t bytes) {
        // What did not fit before goes first, as a hole, once audio can follow it.
        if (overflowFrames_ > 0) {
            if (ring_.Writable() < frameBytes_ || !PublishHole(overflowFrames_)) return Overflow(bytes);
            overflowFrames_ = 0;
        }
        const std::size_t fits = std::min(bytes, ring_.Writable() / frameBytes_ * frameBytes_);
        ring_.Write(data, fits);
        return fits == bytes || Overflow(bytes - fits);
    }

    bool KeepHole(std::size_t frames) {
        if (frames == 0) return true;
        if (overflowFrames_ > 0) return Overflow(frames * frameBytes_);
        if (PublishHole(frames)) return true;
        // Holes are never more than a few at once; all the marks taken is a reader that
        // stopped taking them.
        Seal();
        return false;
    }

    // Published before any audio after it, so a reader that sees that audio sees the hole.
    bool PublishHole(std::size_t frames) {
        const std::uint64_t written = holesWritten_.load(std::memory_order_relaxed);
        if (written - holesRead_.load(std::memory_order_acquire) == kHoles) return false;
        holes_[written % kHoles] = {ring_.WrittenTotal(), frames};
        holesWritten_.store(written + 1, std::memory_order_release);
        return true;
    }

    bool Overflow(std::size_t bytes) {
        overflowFrames_ += bytes / frameBytes_;
        overflowed_.store(true, std::memory_order_release);
        return false;
    }

    ByteRing ring_;
    std::size_t frameBytes_ = 1;
    // The writer's own: the start of a frame that a chunk cut.
    std::vector<std::uint8_t> partial_;
    std::size_t partialBytes_ = 0;
    // The writer's own: frames that did not fit, not yet marked as a hole.
    std::size_t overflowFrames_ = 0;
    std::atomic<bool> overflowed_{false};
    std::atomic<bool> sealed_{false};
    std::array<Hole, kHoles> holes_{};
    std::atomic<std::uint64_t> holesWritten_{0};
    std::atomic<std::uint64_t> holesRead_{0};
};

}  // namespace platform::audio

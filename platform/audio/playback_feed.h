// The renderer's queue of audio for the speakers: a lock-free ring that one thread
// writes and the playback stream's server thread reads. The writer is either the thread
// that hands the renderer its samples (OnReceive) or, once a capture took it as its live
// feed (live_feed.h), the capture's server thread itself, never both in one run.
//
// Besides the bytes it keeps the sizes of the blocks written, which the renderer's start
// and drop rules read, and tells the playback stream of audio queued. Closing it waits
// for a write under way to leave, so that once Close returns nothing touches the stream.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/byte_ring.h"
#include "platform/audio/sound_server.h"
#include "platform/graph/live_feed.h"

namespace platform::audio {

class PlaybackFeed final : public LiveFeed {
public:
    PlaybackFeed(std::size_t capacity, std::size_t frameBytes)
        : ring_(capacity), frameBytes_(frameBytes), partial_(frameBytes) {}

    // The graph's thread, once the stream is open: writes are kept from now on.
    void Open(Stream& stream) {
        stream_ = &stream;
        open_.store(true);
    }
    // The graph's thread: no write is kept from now on, and none is under way once this
    // returns. A writer only ever copies, so the wait is a few microseconds at most.
    void Close() {
        open_.store(false);
        while (writers_.load() != 0) std::this_thread::yield();
    }

    // A capture's server thread: one hand-over, a block of its own.
    void Write(const void* data, std::size_t bytes) override {
        if (data == nullptr) return;
        Writing writing(*this);
        if (!writing.open) return;
        Append(static_cast<const std::uint8_t*>(data), bytes);
        Queued(bytes);
    }

    // A writer at work: for a block that comes in several pieces, Append each and then
    // Queued with the whole block's size, all while one of these is held and open.
    class Writing {
    public:
        explicit Writing(PlaybackFeed& feed) : feed_(feed) {
            feed_.writers_.fetch_add(1);
            open = feed_.open_.load();
        }
        ~Writing() { feed_.writers_.fetch_sub(1, std::memory_order_release); }
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
        bool open = false;

    private:
        PlaybackFeed& feed_;
    };

    // Writer side: whole frames only go into the ring, a frame cut between two pieces
    // once it is whole; what does not fit waits for nobody.
    void Append(const std::uint8_t* from, std::size_t bytes) {
        if (partialBytes_ > 0) {
            const std::size_t taken = std::min(bytes, frameBytes_ - partialBytes_);
            std::memcpy(&partial_[partialBytes_], from, taken);
            partialBytes_ += taken;
            from += taken;
            bytes -= taken;
            if (partialBytes_ < frameBytes_) return;
            partialBytes_ = 0;
            Keep(partial_.data(), frameBytes_);
        }
        const std::size_t whole = bytes / frameBytes_ * frameBytes_;
        Keep(from, whole);
        partialBytes_ = std::min(bytes - whole, partial_.size());
        std::memcpy(partial_.data(), from + whole, partialBytes_);
    }
    // Writer side, after a block's pieces: its size counts for the start and drop rules,
    // and the stream hears of it.
    void Queued(std::size_t block) {
        block = block / frameBytes_ * frameBytes_;
        if (block > largestBlock_.load(std::memory_order_relaxed))
            largestBlock_.store(block, std::memory_order_relaxed);
        if (block > recentBlock_.load(std::memory_order_relaxed)) recentBlock_.store(block, std::memory_order_relaxed);
        stream_->AudioQueued();
    }

    // Reader side (the playback's server thread).
    ByteRing& Ring() { return ring_; }
    // The largest block ever written, and the largest since the reader last asked.
    std::size_t LargestBlock() const { return largestBlock_.load(std::memory_order_relaxed); }
    std::size_t TakeRecentBlock() { return recentBlock_.exchange(0, std::memory_order_relaxed); }

private:
    void Keep(const std::uint8_t* data, std::size_t bytes) {
        ring_.Write(data, std::min(bytes, ring_.Writable() / frameBytes_ * frameBytes_));
    }

    ByteRing ring_;
    const std::size_t frameBytes_;
    Stream* stream_ = nullptr;
    // Sequentially consistent both: a writer that counted itself in and then saw the
    // feed open is seen by Close, which shut it first.
    std::atomic<bool> open_{false};
    std::atomic<int> writers_{0};
    // The writer's own: the start of a frame that a piece cut.
    std::vector<std::uint8_t> partial_;
    std::size_t partialBytes_ = 0;
    std::atomic<std::size_t> largestBlock_{0};
    std::atomic<std::size_t> recentBlock_{0};
};

}  // namespace platform::audio

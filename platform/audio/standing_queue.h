// Finds the part of a playback queue that is latency rather than cushion. A capture and
// the speakers often run on one clock, so a queue that built up once (a stall, a burst
// at the start) would never drain by itself: whatever stayed queued through a whole
// window, beyond a little slack, can go without the speakers ever running dry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace platform::audio {

class StandingQueue {
public:
    // Window and time in the same unit (microseconds here); sizes in bytes.
    StandingQueue(std::uint64_t window, std::size_t slack, std::size_t frameBytes)
        : window_(window), slack_(slack), frameBytes_(frameBytes) {}

    // A queue fed in larger blocks needs a larger cushion: at least one block.
    void RaiseSlack(std::size_t atLeast) { slack_ = std::max(slack_, atLeast); }

    // A block as it was fed in: a queue fed in blocks keeps up to one between arrivals,
    // so the largest block of this window or the one before is cushion too. Only recent
    // ones count: several cycles handed on at once after a stall left a queue of that
    // size, which a cushion of the largest block ever kept for good.
    void Fed(std::size_t block) { windowBlock_ = std::max(windowBlock_, block); }

    void Restart(std::uint64_t now) {
        windowBlock_ = 0;
        lastWindowBlock_ = 0;
        BeginWindow(now);
    }

    // Called with what is queued each time the consumer has taken what it could; the
    // whole frames to drop from the front, once a window is over.
    std::size_t Observe(std::size_t queued, std::uint64_t now) {
        lowest_ = std::min(lowest_, queued);
        if (now - windowStart_ < window_) return 0;
        const std::size_t cushion = std::max({slack_, windowBlock_, lastWindowBlock_});
        const std::size_t excess = lowest_ > cushion ? (lowest_ - cushion) / frameBytes_ * frameBytes_ : 0;
        lastWindowBlock_ = windowBlock_;
        windowBlock_ = 0;
        BeginWindow(now);
        return excess;
    }

private:
    void BeginWindow(std::uint64_t now) {
        lowest_ = SIZE_MAX;
        windowStart_ = now;
    }

    const std::uint64_t window_;
    std::size_t slack_;
    const std::size_t frameBytes_;
    std::size_t windowBlock_ = 0;
    std::size_t lastWindowBlock_ = 0;
    std::size_t lowest_ = SIZE_MAX;
    std::uint64_t windowStart_ = 0;
};

}  // namespace platform::audio

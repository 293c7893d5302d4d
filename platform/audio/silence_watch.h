// Whether a capture's source has given nothing for too long while the graph runs, as
// the capture's delivery thread sees it each time it looks: half a second, or a second
// for the first audio of a run, while the server may still be linking the stream to its
// source.
//
// Only the time between looks that came when they were due counts. A look that comes
// much later found a process that was stopped or held up itself: that time is not the
// source's silence, since a server may still hand over what it kept meanwhile, and one
// that lost it says so.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::audio {

class SilenceWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How often the delivery thread looks while the graph runs, at least.
    static constexpr Clock::duration kLookInterval = std::chrono::milliseconds(100);

    // At each look: which run of the graph this is, and how many times the server has
    // handed anything over so far. True once the source has been silent too long.
    bool TooLong(std::uint64_t run, std::uint64_t arrivals) {
        const Clock::time_point now = Clock::now();
        if (run != run_) {
            run_ = run;
            silent_ = Clock::duration::zero();
            allowed_ = kFirstAudioAllowance;
            arrivals_ = arrivals;
        } else if (arrivals != arrivals_) {
            arrivals_ = arrivals;
            silent_ = Clock::duration::zero();
            allowed_ = kLongestSilence;
        } else if (now - lastLook_ <= kTimelyLook) {
            silent_ += now - lastLook_;
        }
        lastLook_ = now;
        return silent_ >= allowed_;
    }

    // The silence that was too long.
    Clock::duration Allowed() const { return allowed_; }

private:
    static constexpr Clock::duration kLongestSilence = std::chrono::milliseconds(500);
    static constexpr Clock::duration kFirstAudioAllowance = std::chrono::milliseconds(1000);
    static constexpr Clock::duration kTimelyLook = std::chrono::milliseconds(300);

    std::uint64_t run_ = 0;
    std::uint64_t arrivals_ = 0;
    Clock::time_point lastLook_{};
    Clock::duration silent_{};
    Clock::duration allowed_{};
};

}  // namespace platform::audio

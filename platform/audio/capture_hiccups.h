// What the capture's delivery thread makes of audio that does not come, as it looks
// each time it wakes: how much silence stands in for it, when the recording must end,
// and which notice names each hiccup. The rules, in one place:
//
// - A hole the server names (audio it lost, by its clock) is silence of its length. A
//   hole longer than a minute ends the recording instead (the stream's side seals the
//   ring at once; see CaptureFilter::Store).
// - A source that hands over nothing while the server answers is silent: once that
//   has lasted half a second (a second for a run's first audio, while the server links
//   the stream), silence stands in for it as time passes, from where the audio
//   stopped, until audio or a hole comes. A hole that comes then covers the same time:
//   only what it holds beyond the silence already given is added.
// - Time in which the server does not answer (stopped or stalled) is not the source's
//   silence: a server that goes on hands over what it kept, or names what it lost. Only
//   once it answers again while the source still gives nothing does that time count as
//   the source's too. Nor is time in which this process itself was held up (a look that
//   came late): the server keeps the audio, or its clock names the loss.
// - A minute without audio, whatever the server did, ends the recording.
// - Each hiccup is named once: holes that come within a second of audio
//   of each other are one hiccup, named once it is over; a silent source is named when
//   the silence starts to stand in and once more when audio comes back.
//
// Times are given by the caller, so the rules can be driven without a clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace platform::audio {

class CaptureHiccups {
public:
    using Clock = std::chrono::steady_clock;
    // How often the delivery thread looks while the graph runs, at least, once audio
    // stopped coming.
    static constexpr Clock::duration kLookInterval = std::chrono::milliseconds(100);
    // How long the look after one that saw audio may wait, for blocks of `block`: past
    // the next block, which wakes it before then while audio comes, so that a block
    // late by a few milliseconds does not wake it twice; never so long that the look,
    // however late the thread wakes from it, would not be timely once audio stopped.
    static constexpr Clock::duration LookWhileFlowing(Clock::duration block) {
        return std::clamp<Clock::duration>(block + kLookInterval / 2, kLookInterval, kTimelyLook - kLookInterval / 4);
    }
    // The longest loss, or the longest time without audio, that silence stands in for.
    static constexpr Clock::duration kLongestFilled = std::chrono::seconds(60);

    struct Notice {
        enum class Kind {
            kLost,    // a hole (or holes close together), `frames` long
            kSilent,  // the source went silent; silence stands in from here
            kBack,    // audio came back after `frames` of silence
        };
        Kind kind;
        std::uint64_t at;  // frames into the recording where it began
        std::uint64_t frames;
    };

    explicit CaptureHiccups(std::uint32_t rate) : rate_(rate) {}

    // The graph runs (again) from now: a run's first audio is waited for longer.
    void Run(Clock::time_point now) {
        EndSilence();
        lastLook_ = now;
        quiet_ = fillable_ = Clock::duration::zero();
        allowed_ = kFirstAudioAllowance;
    }

    // At each look, with `delivered` the frames delivered so far: whether the graph
    // runs, whether the server handed anything over since the last look, and whether it
    // answers. The silence to deliver now.
    std::uint64_t Look(Clock::time_point now, bool running, bool arrived, bool answers, std::uint64_t delivered) {
        const Clock::duration since = now - lastLook_;
        lastLook_ = now;
        if (arrived) {
            EndSilence();
            quiet_ = fillable_ = Clock::duration::zero();
            allowed_ = kLongestSilence;
            return 0;
        }
        if (!running || since > kTimelyLook) {
            answered_ = false;
            return 0;
        }
        quiet_ += since;
        // A server that answers now was there all along since the audio stopped, unless
        // it stopped answering meanwhile: the question that tells comes a look late.
        if (answers) fillable_ = answered_ ? fillable_ + since : quiet_;
        answered_ = answers;
        if (!silent_) {
            if (fillable_ < allowed_) return 0;
            FlushLost();
            silent_ = true;
            silentAt_ = delivered;
            silentFilled_ = 0;
            ready_.push_back({Notice::Kind::kSilent, delivered, 0});
            ++hiccups_;
        }
        const std::uint64_t owed = FramesOf(fillable_);
        if (owed <= silentFilled_) return 0;
        const std::uint64_t fill = owed - silentFilled_;
        silentFilled_ = owed;
        filled_ += fill;
        return fill;
    }

    // A hole the server named, `delivered` frames into the recording: the silence to
    // deliver for it.
    std::uint64_t Hole(std::uint64_t frames, std::uint64_t delivered) {
        if (silent_) {
            const std::uint64_t more = frames > silentFilled_ ? frames - silentFilled_ : 0;
            silentFilled_ += more;
            filled_ += more;
            EndSilence();
            quiet_ = fillable_ = Clock::duration::zero();
            return more;
        }
        if (lost_ && delivered - lost_->at - lost_->frames <= FramesOf(kOneHiccupWithin)) {
            lost_->frames += frames;
        } else {
            FlushLost();
            lost_ = Notice{Notice::Kind::kLost, delivered, frames};
            ++hiccups_;
        }
        filled_ += frames;
        return frames;
    }

    // The next notice whose hiccup is over, `delivered` frames into the recording; every
    // one left when the recording is `ending`.
    std::optional<Notice> TakeNotice(std::uint64_t delivered, bool ending) {
        if (lost_ && (ending || delivered - lost_->at - lost_->frames > FramesOf(kOneHiccupWithin))) FlushLost();
        if (ready_.empty()) return std::nullopt;
        const Notice next = ready_.front();
        ready_.pop_front();
        return next;
    }

    // The source gave nothing for longer than silence stands in for.
    bool TooLong() const { return quiet_ > kLongestFilled; }
    // Timely time since the last audio, as of the last look.
    Clock::duration Quiet() const { return quiet_; }

    // Counted for the status line: the hiccups so far, and the frames of silence.
    std::uint64_t Hiccups() const { return hiccups_; }
    std::uint64_t FramesFilled() const { return filled_; }

private:
    static constexpr Clock::duration kLongestSilence = std::chrono::milliseconds(500);
    static constexpr Clock::duration kFirstAudioAllowance = std::chrono::milliseconds(1000);
    static constexpr Clock::duration kTimelyLook = std::chrono::milliseconds(300);
    static constexpr Clock::duration kOneHiccupWithin = std::chrono::seconds(1);

    std::uint64_t FramesOf(Clock::duration time) const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(time).count()) * rate_ /
               1000000;
    }

    void FlushLost() {
        if (!lost_) return;
        ready_.push_back(*lost_);
        lost_.reset();
    }

    void EndSilence() {
        if (!silent_) return;
        silent_ = false;
        ready_.push_back({Notice::Kind::kBack, silentAt_, silentFilled_});
    }

    std::uint32_t rate_;
    Clock::time_point lastLook_{};
    // Timely time since the last audio, and the part of it in which the server answered.
    Clock::duration quiet_{};
    Clock::duration fillable_{};
    bool answered_ = false;  // at the last look
    Clock::duration allowed_ = kFirstAudioAllowance;
    bool silent_ = false;
    std::uint64_t silentAt_ = 0;
    std::uint64_t silentFilled_ = 0;
    std::optional<Notice> lost_;
    std::deque<Notice> ready_;
    std::uint64_t hiccups_ = 0;
    std::uint64_t filled_ = 0;
};

}  // namespace platform::audio

// What the three threads of a capture tell each other, and what the delivery thread does
// next. Each thing is written by one side only:
//
// - the graph's thread: the graph runs (counted, so each run's start is seen once), is
//   paused, or stops (the stream is gone: deliver what is left and end);
// - the server's thread: audio arrived (counted, for the silence watch), the stream
//   failed (the first failure's words, never written again), a loss too long to fill
//   (its length, the first one only; the ring is sealed beside it);
// - everyone: a wake-up of the delivery thread, a counter that it sleeps on, so that a
//   wake-up between its look and its sleep is never lost.
//
// The delivery thread looks at all of it at once (Look), then at its ring, and takes one
// step (NextDeliveryStep), until it finishes. The rules of the steps, in one place:
//
// - Audio goes on in order: a hole the ring holds first is filled before any audio
//   after it, and the audio before a hole goes on however short, as no more can join it.
// - Otherwise a block waits until it is whole (`least`), unless nothing more will come
//   to join it: the stream stops, the ring is sealed, or the stream failed.
// - Once the recording has ended (a sealed ring, a failed stream, or what the hiccups'
//   rules end it for), nothing more goes on: the file ends where the audio did. The end
//   is posted once, the seal before the failure, and never once the stream stops: a
//   stop is no failure.
// - On stopping, what is left goes on first, then the deliverer finishes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::audio {

class CaptureHandOver {
public:
    using Clock = std::chrono::steady_clock;

    // What the delivery thread saw at one look, in one piece.
    struct Seen {
        std::uint32_t wakeups = 0;
        bool stopping = false;
        bool failed = false;
        bool running = false;
        std::uint64_t runs = 0;
        std::uint64_t arrivals = 0;
    };

    // The graph's thread, before the stream opens and the delivery thread starts.
    void Reset();
    void Run();
    void Pause() { running_.store(false); }
    // The stream is gone: nothing more is stored.
    void Stop();

    // The server's thread. True for the first arrival since Reset.
    bool Arrived() { return arrivals_.fetch_add(1, std::memory_order_relaxed) == 0; }
    void Fail(std::string_view why);
    // A loss too long to fill, in frames: kept once.
    void LoseTooLong(std::uint64_t frames);

    // Any thread.
    void Wake();

    // The delivery thread. The wake-up count is read first, so that whatever is told
    // after it wakes the sleep that follows.
    Seen Look() const;
    // Sleeps until a wake-up after `seen`, for at most `longest` (forever when zero).
    void Sleep(const Seen& seen, Clock::duration longest);
    // Once a look saw the failure.
    const std::string& Failure() const { return failure_; }
    // 0 while there was none.
    std::uint64_t LongLoss() const { return longLoss_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> wakeups_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> runs_{0};
    std::atomic<std::uint64_t> arrivals_{0};
    std::atomic<bool> failed_{false};
    std::string failure_;
    std::atomic<std::uint64_t> longLoss_{0};
};

// On the server's thread, after storing what it handed over: whether the delivery
// thread is woken now. A consumer in no hurry has it woken only once a block is there
// (`leastBlock`); a hurried one (a block of a frame) at each hand-over, since waiting for
// a whole fragment held the audio back a whole cycle of PipeWire's graph whenever the
// graph's cycle was shorter than the fragment. The first audio wakes it too, and so do a
// hole and a ring that overflowed, at once.
inline bool WakesDeliverer(bool stored, bool hole, bool first, std::size_t readable, std::size_t leastBlock) {
    return !stored || hole || first || readable >= leastBlock;
}

// What the delivery thread sees of the hand-over and its ring at one look.
struct DeliveryView {
    CaptureHandOver::Seen seen;
    // The ring was sealed: read before the ring's contents, so that everything stored
    // before the seal is seen.
    bool sealed = false;
    // An end of the recording was posted: nothing more goes on.
    bool ended = false;
    // Frames of the hole the ring holds first; bytes of audio before the next hole or the
    // end; whether a hole waits after them.
    std::size_t hole = 0;
    std::size_t ready = 0;
    bool holeAhead = false;
    // Bytes a block must have to go on by itself.
    std::size_t least = 0;
};

enum class DeliveryStep {
    kFillHole,    // silence in place of the hole the ring holds first
    kDeliver,     // the audio that is ready
    kEndSealed,   // end the recording: a loss too long to fill, or an overflow
    kEndFailed,   // end the recording: the stream failed
    kLook,        // let the hiccups' rules look at the time passed; they may end it
    kFinish,      // everything went on: the delivery thread ends
    kWaitForStop  // ended: nothing to do until the stream stops
};

// The step after a look. Notices of the hiccups are written before every step that is
// not a hole or audio.
inline DeliveryStep NextDeliveryStep(const DeliveryView& view) {
    const bool stopping = view.seen.stopping;
    if (!view.ended) {
        if (view.hole > 0) return DeliveryStep::kFillHole;
        const bool nothingMoreJoins = stopping || view.sealed || view.seen.failed || view.holeAhead;
        if (view.ready > 0 && (view.ready >= view.least || nothingMoreJoins)) return DeliveryStep::kDeliver;
    }
    if (stopping) return DeliveryStep::kFinish;
    if (view.ended) return DeliveryStep::kWaitForStop;
    if (view.sealed) return DeliveryStep::kEndSealed;
    if (view.seen.failed) return DeliveryStep::kEndFailed;
    return DeliveryStep::kLook;
}

}  // namespace platform::audio

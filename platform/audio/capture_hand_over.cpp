#include "platform/audio/capture_hand_over.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace platform::audio {

// std::atomic::wait spins through a dozen sched_yield calls before it sleeps, on every
// fragment; the futex underneath sleeps at once, and waking it never blocks the
// server's thread.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void CaptureHandOver::Reset() {
    stopping_.store(false);
    running_.store(false);
    arrivals_.store(0);
    failed_.store(false);
    failure_.clear();
    longLoss_.store(0);
}

void CaptureHandOver::Run() {
    runs_.fetch_add(1);
    running_.store(true);
    Wake();
}

void CaptureHandOver::Stop() {
    running_.store(false);
    stopping_.store(true);
    Wake();
}

// Read by the delivery thread once failed_ is set, so never written again: the first
// failure is the one to tell.
void CaptureHandOver::Fail(std::string_view why) {
    if (failed_.load(std::memory_order_relaxed)) return;
    failure_ = why;
    failed_.store(true, std::memory_order_release);
    Wake();
}

void CaptureHandOver::LoseTooLong(std::uint64_t frames) {
    if (longLoss_.load(std::memory_order_relaxed) == 0) longLoss_.store(frames, std::memory_order_relaxed);
}

void CaptureHandOver::Wake() {
    wakeups_.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &wakeups_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

CaptureHandOver::Seen CaptureHandOver::Look() const {
    Seen seen;
    seen.wakeups = wakeups_.load(std::memory_order_acquire);
    seen.stopping = stopping_.load();
    seen.failed = failed_.load(std::memory_order_acquire);
    seen.running = running_.load();
    seen.runs = runs_.load();
    seen.arrivals = arrivals_.load(std::memory_order_relaxed);
    return seen;
}

void CaptureHandOver::Sleep(const Seen& seen, Clock::duration longest) {
    timespec timeout{};
    if (longest > Clock::duration::zero()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(longest).count();
        timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    syscall(SYS_futex, &wakeups_, FUTEX_WAIT_PRIVATE, seen.wakeups,
            longest > Clock::duration::zero() ? &timeout : nullptr, nullptr, 0);
}

}  // namespace platform::audio

// What the status line shows of a running recording, read from the graph's own filters:
// the WAV writer's levels (IRecordingLevels) and the capture pin's losses
// (IAMDroppedFrames), each where the filter answers it, and the time since the start.
// It holds the highest level of each meter for a moment, as a level meter's peak does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "graphkit/media_platform.h"
#include "levels/recording_levels.h"

struct MeterReading {
    // What the WAV writer told; meaningless when it does not answer.
    bool hasLevels = false;
    RecordingLevels levels = {};
    // The highest level of each meter over the last moment.
    std::uint32_t held[RecordingLevels::kMostMeters] = {};
    // Frames of silence in place of lost audio, when the capture pin tells.
    bool hasLosses = false;
    long framesLost = 0;
    // Time since the recording started, by the clock.
    double elapsedSeconds = 0;
};

class RecordingMeter {
public:
    using Clock = std::chrono::steady_clock;
    // What the meter reads the time from: the clock, or a test's own.
    using Now = std::function<Clock::time_point()>;

    explicit RecordingMeter(Now now = Clock::now) : now_(std::move(now)), start_(now_()) {}
    ~RecordingMeter();
    RecordingMeter(const RecordingMeter&) = delete;
    RecordingMeter& operator=(const RecordingMeter&) = delete;

    // Takes what the two filters answer, with references of its own; either may be null.
    void Watch(IBaseFilter* pWavWriter, IBaseFilter* pCapture);
    // From the graph's start.
    void StartClock();
    // The reading now; the peaks count from the reading before. One thread at a time.
    MeterReading Read();

private:
    static constexpr std::chrono::milliseconds kHoldTime{1500};

    const Now now_;
    IRecordingLevels* pLevels_ = nullptr;
    IAMDroppedFrames* pDropped_ = nullptr;
    Clock::time_point start_;
    std::uint32_t held_[RecordingLevels::kMostMeters] = {};
    Clock::time_point heldSince_[RecordingLevels::kMostMeters] = {};
};

// When a WAV file that is being recorded gets its sizes brought up to date, so that a
// process killed at any moment leaves a file that lacks at most a second of audio: after
// each half second of audio written, however fast the source delivers it, and after half
// a second of wall time. Half of each, so that the header's own way to the disk still
// leaves the promise kept. Audio comes in blocks, whose length need not divide half a
// second: the header goes out after the last block that keeps it within the half second.
#pragma once

#include <chrono>
#include <cstdint>

namespace wavfile {

class HeaderSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWallInterval = std::chrono::milliseconds(500);

    explicit HeaderSchedule(std::uint64_t bytesPerSecond) : audioInterval_(bytesPerSecond / 2) {}

    // Whether a header is due once dataBytes of audio have been written in blocks of
    // blockBytes: another block would take the audio since the last one past half a
    // second.
    bool Due(std::uint64_t dataBytes, std::uint64_t blockBytes, Clock::time_point now) const {
        return dataBytes - lastBytes_ + blockBytes > audioInterval_ || now - lastTime_ >= kWallInterval;
    }
    // A header that covers dataBytes has gone out.
    void Written(std::uint64_t dataBytes, Clock::time_point now) {
        lastBytes_ = dataBytes;
        lastTime_ = now;
    }

private:
    const std::uint64_t audioInterval_;
    std::uint64_t lastBytes_ = 0;
    Clock::time_point lastTime_{};
};

}  // namespace wavfile

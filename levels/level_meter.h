// The WAV writer's side of IRecordingLevels: the streaming thread measures each block it
// hands on, and any thread takes readings. Measuring only stores into atomics, so the
// audio path takes no lock and allocates nothing; a reading takes the peaks with an
// exchange, so no peak between two readings is lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "levels/recording_levels.h"
#include "wavfile/wav_format.h"

namespace levels {

class LevelMeter {
public:
    // Before the stream starts: the format of what Measure is given; everything counts
    // from zero again.
    void Start(const wavfile::WavFormat& format);
    // A reader has asked for the levels (the filter was asked for IRecordingLevels):
    // from now on Measure scans each block for its peaks and clipped samples, before it
    // counted only frames and bytes, as nothing would read what the scan finds. Any
    // thread, before Start for figures that count from the start.
    void Watch() { watched_.store(true, std::memory_order_relaxed); }
    bool Watched() const { return watched_.load(std::memory_order_relaxed); }
    // On the streaming thread: one block of whole frames, and the file's size once it
    // is handed on.
    void Measure(const void* data, std::size_t bytes, std::uint64_t fileBytes);
    // Any thread.
    void Read(RecordingLevels* levels);

private:
    std::atomic<bool> watched_{false};
    std::atomic<std::uint32_t> rate_{0};
    // Channels, bits and encoding together, so a reading never mixes two formats.
    std::atomic<std::uint32_t> shape_{0};
    std::atomic<std::uint32_t> peaks_[RecordingLevels::kMostMeters] = {};
    std::atomic<std::uint32_t> highest_{0};
    std::atomic<std::uint64_t> clipped_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> fileBytes_{0};
    // The streaming thread's own copy of the format, written by Start before it runs.
    wavfile::WavFormat format_;
};

}  // namespace levels

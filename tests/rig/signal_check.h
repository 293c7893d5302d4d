// The rig's known signal and the checks on what came back of it: the counter channel
// (every dropped or repeated frame), the level of the sine channel, and WAV/RF64 files
// as the recorders write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rig {

// Channel 0: a sine at half scale; every other channel: the frame index modulo 2^16.
std::int16_t SignalValue(std::int64_t frame, int channel, double rate, double frequency);

struct CounterReport {
    std::size_t frames = 0;           // frames looked at, leading silence excluded
    std::size_t leadingSilence = 0;   // all-zero frames before the signal arrived
    std::uint16_t first = 0;          // counter value of the first signal frame
    std::size_t discontinuities = 0;  // places where the counter did not go up by one
    std::size_t dropped = 0;          // frames missing at those places
    std::size_t repeated = 0;         // frames that went back or stood still
    bool Clean() const { return frames > 0 && discontinuities == 0; }
};

// Interleaved 16-bit samples; the counter is read from channel `channel`.
CounterReport CheckCounter(const std::int16_t* samples, std::size_t frames, int channels, int channel = 1);

// RMS of one channel relative to full scale, in dB (-inf for silence).
double LevelDb(const std::int16_t* samples, std::size_t frames, int channels, int channel = 0);

struct WavFile {
    bool rf64 = false;
    std::uint16_t formatTag = 0;  // 1 PCM, 0xFFFE extensible
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t declaredDataBytes = 0;  // as the header says
    std::uint64_t dataBytesInFile = 0;    // what the file holds from the data chunk's start on
    std::vector<std::int16_t> samples;    // the data chunk as far as the file holds it (16-bit only)
    std::size_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Reads a WAV or RF64 file; false with a reason in *error when it is not one.
bool ReadWav(const std::string& path, WavFile* wav, std::string* error);

}  // namespace rig

// Checks on what came back of the rig's signal (signal.h): the counter channels (every
// dropped or repeated frame), which rig channel landed in which channel of a recording,
// the resolution kept, the level of the sine, and WAV/RF64 files as the recorders
// write them, in any of the formats they may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/rig/signal.h"

namespace rig {

struct CounterReport {
    std::size_t frames = 0;           // frames looked at, leading silence excluded
    std::size_t leadingSilence = 0;   // all-zero frames before the signal arrived
    std::uint16_t first = 0;          // frame index (modulo 2^16) of the first signal frame
    std::size_t discontinuities = 0;  // places where the counter did not go up by one frame
    std::size_t dropped = 0;          // frames missing at those places
    std::size_t repeated = 0;         // frames that went back or stood still
    std::size_t firstGap = 0;         // the frame of the first discontinuity, from the start
    bool Clean() const { return frames > 0 && discontinuities == 0; }
};

// What a failed check prints: how many gaps, of what, and where the first one was, which
// tells a stream's start from its middle.
std::string Describe(const CounterReport& report);

// Interleaved samples; the counter is read from channel `channel` of the samples, which
// carries rig channel `rigChannel` (by default the same one).
CounterReport CheckCounter(const std::int16_t* samples, std::size_t frames, int channels, int channel = 1,
                           int rigChannel = -1);
// The same on wide samples (signal.h), from their top 16 bits.
CounterReport CheckCounter(const std::int32_t* wide, std::size_t frames, int channels, int channel,
                           int rigChannel = -1);

// A recording that filled what it lost with silence: each run of silent frames inside
// the signal is a filled gap, which kept the time when the counter after it goes on as
// if the run had been the signal. Silence at the end is no gap.
struct FilledGap {
    std::size_t frame = 0;   // where it starts, from the start of the recording
    std::size_t frames = 0;  // its length
    long offBy = 0;          // frames the counter after it is ahead of the time kept (behind: negative)
};
struct TimelineReport {
    std::size_t frames = 0;          // as CounterReport
    std::size_t leadingSilence = 0;  // as CounterReport
    std::vector<FilledGap> filled;
    // Places where frames were dropped (a positive count) or repeated (negative) with
    // no silence in their place.
    std::size_t unfilledDiscontinuities = 0;
    long unfilledFrames = 0;
    std::size_t FilledFrames() const;
    // Whether every gap is filled with silence of the length lost, to within `frames`.
    bool KeptTime(long frames = 0) const;
    // How far the end of the recording is from the time it would have if nothing had
    // been lost: ahead (positive) when less was filled in than was lost, wherever it was.
    long OffByAtTheEnd() const;
};
std::string Describe(const TimelineReport& report);
TimelineReport CheckTimeline(const std::int32_t* wide, std::size_t frames, int channels, int channel);

// Breaks in the sine (channel 0 of the rig's signal) as a playback leaves them: runs of
// at least `leastFrames` frames of silence within `frames` frames from the first audio
// on. Silence at the end of a recording is where it stopped, no break.
struct SilenceReport {
    std::size_t leadingSilence = 0;  // frames before the first audio
    std::size_t frames = 0;          // frames looked at, from the first audio on
    std::size_t runs = 0;
    std::size_t silentFrames = 0;  // in those runs
    std::size_t firstRun = 0;      // where the first one starts, from the first audio
};
SilenceReport FindSilences(const std::int16_t* samples, std::size_t frames, int channels, std::size_t leastFrames,
                           std::size_t within);
std::string Describe(const SilenceReport& report);

// RMS of one channel relative to full scale, in dB (-inf for silence).
double LevelDb(const std::int16_t* samples, std::size_t frames, int channels, int channel = 0);
double LevelDb(const std::int32_t* wide, std::size_t frames, int channels, int channel);

// What one channel of a recording carries.
struct ChannelReport {
    // The rig channel found in it: a counter's by its stride, 0 for a sine at the
    // signal's level, -1 for anything else (silence, a mix of channels).
    int rigChannel = -1;
    CounterReport counter;  // read with that channel's stride (counter channels only)
    // Counter samples whose bits differ from the signal's at the resolution both the rig
    // and the recording have: resolution thrown away, or samples altered.
    std::size_t inexact = 0;
    double levelDb = 0;
};

// Every channel of interleaved wide samples, the rig's signal given at `rigResolution`
// bits and the recording holding `resolution` bits.
std::vector<ChannelReport> CheckChannels(const std::int32_t* wide, std::size_t frames, int channels, int rigResolution,
                                         int resolution);

struct WavFile {
    bool rf64 = false;
    std::uint16_t formatTag = 0;  // 1 PCM, 3 float, 0xFFFE extensible
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t validBits = 0;    // extensible only, else 0
    std::uint32_t channelMask = 0;  // extensible only, else 0
    bool decoded = false;           // the samples' format is one `wide` is read from
    SampleFormat sampleFormat = SampleFormat::kS16;
    std::uint64_t declaredDataBytes = 0;  // as the header says
    std::uint64_t dataBytesInFile = 0;    // what the file holds from the data chunk's start on
    // The data chunk as far as the header declares it and the file holds it, whole frames:
    std::vector<std::int16_t> samples;  // 16-bit files only
    std::vector<std::int32_t> wide;     // every decoded format
    std::size_t Frames() const { return channels == 0 ? 0 : (decoded ? wide.size() : samples.size()) / channels; }
    // Significant bits of a sample: valid bits where stated, else the format's own.
    int Resolution() const;
};

// Reads a WAV or RF64 file; false with a reason in *error when it is not one. The
// samples are decoded for 8, 16, 24 and 32-bit integers (24 in a 32-bit container too)
// and 32-bit float, as plain or extensible formats.
bool ReadWav(const std::string& path, WavFile* wav, std::string* error);

}  // namespace rig

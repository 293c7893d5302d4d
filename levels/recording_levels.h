// What the WAV writer filter tells of the recording it writes: how loud it is, what was
// clipped, how much has gone into the file and in which format. An interface of our own
// beside the platform's, answered by "AudioRecorder WAV Dest", through which every
// sample of the file passes on both systems; the program frame asks it for its status
// line and does without when a filter does not answer it.
#pragma once

#include <cstdint>

#include "combase/com_basics.h"

// {5B0C6F0E-4D3A-4C1B-9E77-2A6D8C1F4B52}
inline constexpr IID IID_IRecordingLevels = {
    0x5B0C6F0E, 0x4D3A, 0x4C1B, {0x9E, 0x77, 0x2A, 0x6D, 0x8C, 0x1F, 0x4B, 0x52}};

struct RecordingLevels {
    // A level in units of kFullScale: a sample at the format's full scale is exactly
    // kFullScale; a float sample may go beyond it.
    static constexpr std::uint32_t kFullScale = 1u << 30;
    // Meters past two channels would not fit a line: one takes all of them.
    static constexpr std::uint32_t kMostMeters = 2;

    // 1 for mono or for a recording of more than two channels (all of them in one), 2
    // for stereo; 0 before the recording has a format.
    std::uint32_t cMeters;
    // The highest level of each meter since the reading before.
    std::uint32_t peaks[kMostMeters];
    // The highest level of any channel since the recording started.
    std::uint32_t highestPeak;
    // Samples at full scale or beyond, all channels, since the recording started.
    std::uint64_t clippedSamples;
    // Frames of audio, and bytes of the file with its header, handed on to the file.
    std::uint64_t frames;
    std::uint64_t fileBytes;
    // The recording's format: rate, channels, bits of each sample, floating point or not.
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint16_t bitsPerSample;
    std::uint32_t isFloat;
};

struct IRecordingLevels : IUnknown {
    // Fills the reading and starts the next one: peaks count from this call on. S_OK;
    // E_POINTER for a null reading.
    virtual HRESULT STDMETHODCALLTYPE GetRecordingLevels(RecordingLevels* levels) = 0;
};

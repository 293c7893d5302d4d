// The known signal the tests' source plays: every sample of every channel has a value
// of its own, so a file can be checked sample by sample for a lost, repeated, moved or
// damaged one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wavfile/wav_format.h"

namespace wintest {

inline wavfile::WavFormat MakeFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                     std::uint16_t validBits = 0,
                                     wavfile::Encoding encoding = wavfile::Encoding::Integer, std::uint32_t mask = 0) {
    wavfile::WavFormat format;
    format.rate = rate;
    format.channels = channels;
    format.containerBits = bits;
    format.validBits = validBits;
    format.encoding = encoding;
    format.channelMask = mask;
    return format;
}

// The sample of a frame and channel as the file stores it: the container's bits, low
// byte first; bits below the valid ones are 0, 8-bit samples are unsigned.
std::uint32_t PatternSample(const wavfile::WavFormat& format, std::uint64_t frame, std::uint16_t channel);

// Writes frames [first, first + count) of the pattern.
void FillPattern(const wavfile::WavFormat& format, std::uint64_t first, std::size_t count, std::uint8_t* out);

// The sample at a position of a data chunk, read back.
std::uint32_t ReadSample(const wavfile::WavFormat& format, const std::uint8_t* at);

}  // namespace wintest

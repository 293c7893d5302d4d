// The sample format of a WAV file, in the file's own terms, free of either system's
// headers: the WAV writer filter of the Linux platform and the one shipped for Windows
// both describe their input with it.
#pragma once

#include <cstdint>

namespace wavfile {

enum class Encoding { Integer, Float };

struct WavFormat {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    // The bits each sample takes in the file: 8, 16, 24 or 32.
    std::uint16_t containerBits = 0;
    // The bits that carry the sample, at most containerBits; 0 means all of them.
    std::uint16_t validBits = 0;
    Encoding encoding = Encoding::Integer;
    // Which speaker each channel is for, in the file's channel order (the WAVE channel
    // mask); 0 means the usual layout for the channel count.
    std::uint32_t channelMask = 0;

    std::uint32_t BlockAlign() const { return std::uint32_t{channels} * containerBits / 8; }
    std::uint64_t BytesPerSecond() const { return std::uint64_t{rate} * BlockAlign(); }
    std::uint16_t ValidBits() const { return validBits != 0 ? validBits : containerBits; }
};

// Whether a WAV file can hold this format: integers of 8, 16, 24 or 32 bits or 32-bit
// floats, at least one channel, a rate, valid bits that fit their container.
bool IsRecordable(const WavFormat& format);

// The speaker layout players assume for a channel count (front left and right, centre,
// LFE, back, side); beyond eight channels no layout is claimed.
std::uint32_t UsualChannelMask(std::uint16_t channels);

// The mask the file states for the format: its own, or the usual one.
inline std::uint32_t ChannelMaskOf(const WavFormat& format) {
    return format.channelMask != 0 ? format.channelMask : UsualChannelMask(format.channels);
}

}  // namespace wavfile

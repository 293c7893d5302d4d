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

// Whether a plain format tag (PCM, IEEE float) says all of the format: mono or stereo on
// the usual speakers, every bit valid. Anything more takes the extensible tag.
inline bool PlainTagSaysAll(const WavFormat& format) {
    return format.channels <= 2 && format.ValidBits() == format.containerBits &&
           ChannelMaskOf(format) == UsualChannelMask(format.channels);
}

inline constexpr std::uint16_t kFormatTagPcm = 0x0001;
inline constexpr std::uint16_t kFormatTagFloat = 0x0003;
inline constexpr std::uint16_t kFormatTagExtensible = 0xFFFE;

// A wave format block as each system's structures state it, field by field. The GUIDs
// (the media subtype, an extensible block's sub-format) come as the sample encoding
// they name: none for any other.
struct WaveFormatFields {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    bool hasSubtype = false;
    Encoding subtype = Encoding::Integer;
    // The extensible tag's fields; a block that lacks them is refused before.
    bool hasSubFormat = false;
    Encoding subFormat = Encoding::Integer;
    std::uint16_t validBits = 0;
    std::uint32_t channelMask = 0;
};

// The fields every wave format block begins with, read from either platform's
// WAVEFORMATEX (the Linux platform's and the Windows SDK's are types of their own).
template <class WaveFormatEx>
WaveFormatFields LeadingFieldsOf(const WaveFormatEx& wave) {
    WaveFormatFields block;
    block.formatTag = wave.wFormatTag;
    block.channels = wave.nChannels;
    block.rate = wave.nSamplesPerSec;
    block.blockAlign = wave.nBlockAlign;
    block.bitsPerSample = wave.wBitsPerSample;
    return block;
}

// The samples a PCM, IEEE float or extensible (PCM or float) block states, keeping its
// channel mask and valid bits, when the media subtype says the same, a WAV file can hold
// them and the block's size agrees with them; false for anything else.
bool ReadWaveFormat(const WaveFormatFields& block, WavFormat* format);

}  // namespace wavfile

/*
 * Turns a platform's wave format block into a WavFormat, refusing what a WAV file cannot hold, and
 * supplies the speaker mask for formats that state none.
 */
#include "wavfile/wav_format.h"

#include <iterator>

namespace wavfile {

bool IsRecordable(const WavFormat& format) {
    const std::uint16_t bits = format.containerBits;
    if (format.channels == 0 || format.rate == 0) return false;
    // Zero passes here, as it means every container bit is valid.
    if (format.validBits > bits) return false;
    if (format.encoding == Encoding::Float) return bits == 32 && format.ValidBits() == 32;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool ReadWaveFormat(const WaveFormatFields& block, WavFormat* format) {
    // Filled apart from the output, so a refused block leaves the caller's format untouched.
    WavFormat read;
    read.rate = block.rate;
    read.channels = block.channels;
    read.containerBits = block.bitsPerSample;
    switch (block.formatTag) {
        case kFormatTagPcm:
            break;
        case kFormatTagFloat:
            read.encoding = Encoding::Float;
            break;
        case kFormatTagExtensible:
            if (!block.hasSubFormat) return false;
            read.encoding = block.subFormat;
            read.validBits = block.validBits;
            read.channelMask = block.channelMask;
            break;
        default:
            return false;
    }
    if (!block.hasSubtype || block.subtype != read.encoding) return false;
    // The block size is compared in 32 bits: stereo in 24-bit containers must state 2 * 24 / 8 =
    // 6, and a product above 65535 never matches.
    if (!IsRecordable(read) || block.blockAlign != read.BlockAlign()) return false;
    *format = read;
    return true;
}

std::uint32_t UsualChannelMask(std::uint16_t channels) {
    // Indexed by channel count, each mask having one bit per channel: 6 gives 0x3F.
    constexpr std::uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels < std::size(kMasks) ? kMasks[channels] : 0;
}

}  // namespace wavfile

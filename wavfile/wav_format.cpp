#include "wavfile/wav_format.h"

#include <iterator>

namespace wavfile {

bool IsRecordable(const WavFormat& format) {
    const std::uint16_t bits = format.containerBits;
    if (format.channels == 0 || format.rate == 0) return false;
    if (format.validBits > bits) return false;
    if (format.encoding == Encoding::Float) return bits == 32 && format.ValidBits() == 32;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::uint32_t UsualChannelMask(std::uint16_t channels) {
    constexpr std::uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels < std::size(kMasks) ? kMasks[channels] : 0;
}

}  // namespace wavfile

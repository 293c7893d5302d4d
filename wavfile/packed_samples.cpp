/*
 * Strips padding bytes from integer samples in oversized containers; PackFrames takes its output
 * layout from PackedFormat, so a header built from that format matches the bytes.
 */
#include "wavfile/packed_samples.h"

#include <algorithm>
#include <cstring>

namespace wavfile {

WavFormat PackedFormat(const WavFormat& format) {
    if (format.encoding != Encoding::Integer || format.ValidBits() >= format.containerBits) return format;
    WavFormat packed = format;
    const std::uint16_t carrying = static_cast<std::uint16_t>((format.ValidBits() + 7) / 8 * 8);
    // 20 valid bits in 32 round up to 24; 8 become 16, because 8-bit WAV samples are unsigned.
    packed.containerBits = std::max<std::uint16_t>(16, carrying);
    packed.validBits = 0;
    return packed;
}

// The out buffer needs frames times the packed BlockAlign, and must not overlap in.
void PackFrames(const WavFormat& from, const std::uint8_t* in, std::size_t frames, std::uint8_t* out) {
    const WavFormat to = PackedFormat(from);
    if (to.containerBits == from.containerBits) {
        std::memcpy(out, in, frames * from.BlockAlign());
        return;
    }
    // From 32 to 24 bits, 4 - 3 = 1 low byte is skipped per sample.
    const std::size_t inBytes = from.containerBits / 8;
    const std::size_t outBytes = to.containerBits / 8;
    const std::size_t samples = frames * from.channels;
    // Little-endian: the bytes that carry the sample come last.
    for (std::size_t i = 0; i < samples; ++i)
        std::memcpy(out + i * outBytes, in + i * inBytes + inBytes - outBytes, outBytes);
}

}  // namespace wavfile

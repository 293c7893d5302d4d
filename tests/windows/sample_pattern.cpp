/*
 * Computes the test signal from position alone, with no state between calls. A source can
 * therefore fill buffers of any size in turn, and a check can work out the expected value of any
 * sample on its own and compare it with what ReadSample gets from the file.
 */
#include "tests/windows/sample_pattern.h"

#include <cstring>

namespace wintest {

std::uint32_t PatternSample(const wavfile::WavFormat& format, std::uint64_t frame, std::uint16_t channel) {
    // A multiplicative hash of the position: neighbours differ in every byte.
    const auto position = static_cast<std::uint32_t>(frame * 64 + channel);
    // Each frame has 64 positions, so channels 0 to 63 don't overlap the next frame: frame 2,
    // channel 1 is position 129. The 32-bit cast makes the pattern repeat after 67108864 frames.
    const std::uint32_t value = position * 2654435761u ^ (position >> 7);
    if (format.encoding == wavfile::Encoding::Float) {
        // In [-1, 1): what a float source would carry.
        const float sample = static_cast<float>(static_cast<std::int32_t>(value)) / 2147483648.0f;
        std::uint32_t bits;
        // Copies the float's bit pattern; a cast would convert its value to an integer instead.
        std::memcpy(&bits, &sample, sizeof bits);
        return bits;
    }
    // Keeps the top bits of the hash, then clears those below the valid ones. With 24-bit
    // containers and 20 valid bits, 0x12345678 becomes 0x123456 and then 0x123450.
    const unsigned shift = 32 - format.containerBits;
    const std::uint32_t container = value >> shift;
    const unsigned unused = format.containerBits - format.ValidBits();
    return container >> unused << unused;
}

// Channels are interleaved within each frame, and out must have room for count * channels * bytes.
void FillPattern(const wavfile::WavFormat& format, std::uint64_t first, std::size_t count, std::uint8_t* out) {
    const unsigned bytes = format.containerBits / 8;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::uint16_t channel = 0; channel < format.channels; ++channel) {
            const std::uint32_t sample = PatternSample(format, first + i, channel);
            for (unsigned b = 0; b < bytes; ++b) *out++ = static_cast<std::uint8_t>(sample >> (8 * b));
        }
    }
}

// Undoes the byte order of FillPattern without extending the sign, so the result compares directly
// with PatternSample.
std::uint32_t ReadSample(const wavfile::WavFormat& format, const std::uint8_t* at) {
    std::uint32_t sample = 0;
    for (unsigned b = 0; b < format.containerBits / 8u; ++b) sample |= std::uint32_t{at[b]} << (8 * b);
    return sample;
}

}  // namespace wintest

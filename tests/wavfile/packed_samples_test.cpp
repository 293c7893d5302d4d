/*
 * Checks how samples are stored without the low bytes that carry nothing: PackedFormat works out
 * the format the file states, and PackFrames copies the bytes that format keeps. Both tests walk a
 * table of streams built by Format, with a trace naming the row that fails. The expected container
 * is the valid bits rounded up to whole bytes, and the bytes dropped come first in a sample
 * because samples are little-endian.
 */
#include "wavfile/packed_samples.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using wavfile::Encoding;
using wavfile::WavFormat;

// A validBits of 0 leaves the count unstated; the plain 24-bit row still expects 24 valid bits
// back.
WavFormat Format(std::uint16_t channels, std::uint16_t bits, std::uint16_t validBits = 0,
                 Encoding encoding = Encoding::Integer, std::uint32_t mask = 0) {
    WavFormat format;
    format.rate = 48000;
    format.channels = channels;
    format.containerBits = bits;
    format.validBits = validBits;
    format.encoding = encoding;
    format.channelMask = mask;
    return format;
}

TEST(PackedFormat, KeepsTheBytesThatCarryTheSamplesWithEveryBitValid) {
    struct Case {
        const char* name;
        WavFormat stream;
        std::uint16_t bits;       // the file's container
        std::uint16_t validBits;  // as the file states them
    };
    // 17 valid bits need three bytes, so 32 becomes 24, while 16 need just two. Eight valid bits
    // in 16 would fit one byte, but 8-bit WAV samples are unsigned, so that row keeps its 16-bit
    // container.
    const Case cases[] = {
        {"24 valid in 32", Format(2, 32, 24), 24, 24},
        {"20 valid in 32", Format(1, 32, 20), 24, 24},
        {"17 valid in 32", Format(1, 32, 17), 24, 24},
        {"16 valid in 32", Format(2, 32, 16), 16, 16},
        {"20 valid in 24", Format(2, 24, 20), 24, 24},
        {"12 valid in 16", Format(2, 16, 12), 16, 16},
        {"8 valid in 16 stays signed", Format(1, 16, 8), 16, 16},
        {"32 valid in 32", Format(2, 32, 32), 32, 32},
        {"24-bit", Format(2, 24), 24, 24},
        {"8-bit", Format(1, 8), 8, 8},
        {"float", Format(2, 32, 0, Encoding::Float), 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WavFormat packed = wavfile::PackedFormat(c.stream);
        EXPECT_EQ(packed.containerBits, c.bits);
        EXPECT_EQ(packed.ValidBits(), c.validBits);
        EXPECT_EQ(packed.rate, c.stream.rate);
        EXPECT_EQ(packed.channels, c.stream.channels);
        EXPECT_EQ(packed.encoding, c.stream.encoding);
    }
    EXPECT_EQ(wavfile::PackedFormat(Format(6, 32, 24, Encoding::Integer, 0x60F)).channelMask, 0x60Fu);
}

TEST(PackFrames, TakesEachSamplesTopBytes) {
    struct Case {
        const char* name;
        WavFormat stream;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    };
    const Case cases[] = {
        {"24 valid in 32, stereo",
         Format(2, 32, 24),
         {0x00, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00, 0x77, 0x88, 0x99, 0x00, 0xAA, 0xBB, 0xCC},
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}},
        {"16 valid in 32, mono",
         Format(1, 32, 16),
         {0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x56, 0x78},
         {0x12, 0x34, 0x56, 0x78}},
        {"12 valid in 16 as it is", Format(1, 16, 12), {0x10, 0x32, 0x50, 0x76}, {0x10, 0x32, 0x50, 0x76}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t frames = c.in.size() / c.stream.BlockAlign();
        // One byte more than the packed size, filled with 0xEE, so a write past the end shows up
        // as a changed last byte.
        std::vector<std::uint8_t> out(c.out.size() + 1, 0xEE);
        wavfile::PackFrames(c.stream, c.in.data(), frames, out.data());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end() - 1), c.out);
        EXPECT_EQ(out.back(), 0xEE) << "written past the packed frames";
    }
}

}  // namespace

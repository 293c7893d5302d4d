/*
 * Feeds raw sample bytes to a LevelMeter and checks the peaks, clipped samples and counts it
 * reports. Put and PutFloat build the interleaved bytes, Format describes them, and Db turns a
 * reported level back into decibels for comparison. The tests follow the meter's sequence: Watch
 * turns scanning on, Start begins a stream in a format, Measure takes a block with the file size
 * so far, and Read hands out the result. Read also empties the current peaks, so the number and
 * place of the Read calls matter to what is expected next.
 */
#include "levels/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using levels::LevelMeter;
constexpr std::uint32_t kFull = RecordingLevels::kFullScale;

// validBits is given only where fewer bits than the container's carry the sample, as with 24 bits
// in 32; otherwise it stays 0.
wavfile::WavFormat Format(std::uint16_t channels, std::uint16_t bits, wavfile::Encoding encoding,
                          std::uint16_t validBits = 0) {
    wavfile::WavFormat format;
    format.rate = 48000;
    format.channels = channels;
    format.containerBits = bits;
    format.validBits = validBits;
    format.encoding = encoding;
    return format;
}

// Little-endian samples of any integer width, and floats.
void Put(std::vector<std::uint8_t>& bytes, std::int64_t value, unsigned width) {
    // Keeps the low bytes of the two's complement value, lowest first: -32768 at width 2 becomes
    // 00 80. A caller writing 8-bit samples passes the unsigned value itself.
    for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutFloat(std::vector<std::uint8_t>& bytes, float value) {
    std::uint8_t raw[4];
    // Copies the bit pattern; converting the value to an integer would lose the fraction, and
    // reading it through another pointer type would break the aliasing rules.
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

// Half of full scale gives -6.02. A level of 0 gives minus infinity, so silent peaks are compared
// as raw levels instead.
double Db(std::uint32_t level) { return 20 * std::log10(static_cast<double>(level) / kFull); }

TEST(LevelMeter, MeasuresEachChannelsPeakAndTheSamplesAtFullScaleInEveryFormat) {
    struct Case {
        const char* label;
        wavfile::WavFormat format;
        std::vector<std::uint8_t> samples;
        std::uint32_t meters;
        // Only the first `meters` entries are compared; the second is a filler in the one-meter
        // cases.
        double peakDb[2];
        std::uint64_t clipped;
    };
    std::vector<Case> cases;
    {
        Case c{"16-bit stereo: half scale left, full scale right",
               Format(2, 16, wavfile::Encoding::Integer),
               {},
               2,
               {-6.02, 0},
               2};
        // Samples alternate left and right: left gets 16384 and -100, so its peak is half scale,
        // and right gets -32768 and 32767, both of which count as clipped.
        for (int v : {16384, -32768, -100, 32767}) Put(c.samples, v, 2);
        cases.push_back(c);
    }
    {
        Case c{"8-bit mono, unsigned around 128", Format(1, 8, wavfile::Encoding::Integer), {}, 1, {-6.02, 0}, 0};
        // 128 is silence, so 192 is 64 of 128, half scale, and 100 is only 28 away on the other
        // side.
        for (int v : {128, 192, 100}) Put(c.samples, v, 1);
        cases.push_back(c);
    }
    {
        Case c{"24-bit stereo, negative full scale", Format(2, 24, wavfile::Encoding::Integer), {}, 2, {0, -12.04}, 1};
        // -8388608 is full scale on the left, and 2097152 is a quarter of it, -12.04 dB, on the
        // right.
        for (int v : {-8388608, 2097152}) Put(c.samples, v, 3);
        cases.push_back(c);
    }
    {
        Case c{"24 valid bits in 32: clipped from 32767/32768 of full scale",
               Format(1, 32, wavfile::Encoding::Integer, 24),
               {},
               1,
               {0, 0},
               2};
        // The valid bits sit at the top of the container. 0x7FFF0000 is exactly 32767/32768 of
        // full scale and counts; 0x7FFEFF00 is one 24-bit step lower and does not.
        Put(c.samples, std::int64_t{0x7FFFFF00}, 4);
        Put(c.samples, std::int64_t{0x7FFF0000}, 4);
        Put(c.samples, std::int64_t{0x7FFEFF00}, 4);
        cases.push_back(c);
    }
    {
        Case c{"float: beyond full scale is clipped, NaN is silence",
               Format(2, 32, wavfile::Encoding::Float),
               {},
               2,
               {3.52, -20},
               1};
        // Left gets 1.5 and NaN, right -0.1 and 0. The peak is not capped at full scale: 1.5 reads
        // as 3.52 dB. NaN must neither replace that peak nor add to the clipped count.
        for (float v : {1.5f, -0.1f, std::nanf(""), 0.0f}) PutFloat(c.samples, v);
        cases.push_back(c);
    }
    {
        Case c{"six channels in one meter", Format(6, 16, wavfile::Encoding::Integer), {}, 1, {-6.02, 0}, 0};
        // Only the last of the six channels has a signal, so the shared meter shows half scale
        // only if it takes in every channel of the frame.
        for (int v : {0, 0, 0, 0, 0, -16384}) Put(c.samples, v, 2);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        LevelMeter meter;
        meter.Watch();
        meter.Start(c.format);
        // The last argument is the file size after this block, here 44 bytes ahead of the samples;
        // the meter reports it back as fileBytes.
        meter.Measure(c.samples.data(), c.samples.size(), 44 + c.samples.size());
        RecordingLevels levels{};
        meter.Read(&levels);
        EXPECT_EQ(levels.cMeters, c.meters) << c.label;
        // The 0.01 dB tolerance lets 32767/32768, about -0.0003 dB, pass as 0.
        for (std::uint32_t m = 0; m < c.meters; ++m) EXPECT_NEAR(Db(levels.peaks[m]), c.peakDb[m], 0.01) << c.label;
        EXPECT_EQ(levels.clippedSamples, c.clipped) << c.label;
        EXPECT_EQ(levels.frames, c.samples.size() / c.format.BlockAlign()) << c.label;
        EXPECT_EQ(levels.fileBytes, 44 + c.samples.size()) << c.label;
        EXPECT_EQ(levels.channels, c.format.channels) << c.label;
        EXPECT_EQ(levels.bitsPerSample, c.format.ValidBits()) << c.label;
        EXPECT_EQ(levels.isFloat != 0, c.format.encoding == wavfile::Encoding::Float) << c.label;
    }
}

// One signal, every 16-bit value once, written in each format as the sound servers convert
// it (a float is the integer over 32768, a wider integer the same bits shifted up): each
// format counts the same samples at full scale, -32768, -32767 and 32767.
TEST(LevelMeter, TheSameSignalCountsTheSameClippedSamplesInEveryFormat) {
    struct Case {
        const char* label;
        wavfile::WavFormat format;
        unsigned shift;  // for integers; floats are divided instead
    };
    const Case cases[] = {
        {"16-bit", Format(1, 16, wavfile::Encoding::Integer), 0},
        {"24-bit", Format(1, 24, wavfile::Encoding::Integer), 8},
        {"32-bit", Format(1, 32, wavfile::Encoding::Integer), 16},
        {"24 valid bits in 32", Format(1, 32, wavfile::Encoding::Integer, 24), 16},
        {"float", Format(1, 32, wavfile::Encoding::Float), 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> samples;
        for (std::int64_t v = -32768; v <= 32767; ++v) {
            if (c.format.encoding == wavfile::Encoding::Float) {
                PutFloat(samples, static_cast<float>(v) / 32768.0f);
            } else {
                // Multiplies because shifting a negative value left was undefined before C++20.
                // For 24-bit, -32768 times 256 gives -8388608, that format's own full scale.
                Put(samples, v * (std::int64_t{1} << c.shift), c.format.containerBits / 8u);
            }
        }
        LevelMeter meter;
        meter.Watch();
        meter.Start(c.format);
        meter.Measure(samples.data(), samples.size(), 44 + samples.size());
        RecordingLevels levels{};
        meter.Read(&levels);
        EXPECT_EQ(levels.clippedSamples, 3u) << c.label;
    }
}

// A reading takes the peaks since the one before; the highest peak, the clipped samples
// and the counts go on from the start, and start again with a new stream.
TEST(LevelMeter, AReadingStartsTheNextPeakAndTheRestCountsFromTheStart) {
    LevelMeter meter;
    meter.Watch();
    meter.Start(Format(1, 16, wavfile::Encoding::Integer));
    std::vector<std::uint8_t> loud;
    Put(loud, 32767, 2);
    std::vector<std::uint8_t> quiet;
    Put(quiet, 1024, 2);
    // The sizes 46 and 48 are running totals: 44 bytes, then one 2-byte sample more with each
    // block.
    meter.Measure(loud.data(), loud.size(), 46);
    RecordingLevels levels{};
    meter.Read(&levels);
    EXPECT_EQ(levels.peaks[0], levels.highestPeak);
    meter.Measure(quiet.data(), quiet.size(), 48);
    meter.Read(&levels);
    // 1024 is 1/32 of full scale, about -30.1 dB. The loud block's peak would show here if the
    // first Read had not cleared it, while highestPeak still keeps it.
    EXPECT_NEAR(Db(levels.peaks[0]), -30.1, 0.1);
    EXPECT_NEAR(Db(levels.highestPeak), 0, 0.01);
    EXPECT_EQ(levels.clippedSamples, 1u);
    EXPECT_EQ(levels.frames, 2u);
    meter.Read(&levels);
    // Must be exactly 0: a reading with no block before it does not repeat the last peak.
    EXPECT_EQ(levels.peaks[0], 0u) << "nothing measured since";

    meter.Start(Format(1, 16, wavfile::Encoding::Integer));
    meter.Read(&levels);
    EXPECT_EQ(levels.highestPeak, 0u);
    EXPECT_EQ(levels.clippedSamples, 0u);
    EXPECT_EQ(levels.frames, 0u);
}

// Nothing reads the peaks of a recording without a status line: the blocks are only
// counted until a reader asks, and scanned from then on.
TEST(LevelMeter, ScansOnlyOnceAReaderAsksAndCountsEverythingRegardless) {
    LevelMeter meter;
    meter.Start(Format(2, 16, wavfile::Encoding::Integer));
    std::vector<std::uint8_t> loud;
    for (int v : {32767, -32768}) Put(loud, v, 2);
    meter.Measure(loud.data(), loud.size(), 48);
    RecordingLevels levels{};
    // Reading alone does not turn scanning on; that takes Watch, so this call finds the counts but
    // no peaks.
    meter.Read(&levels);
    EXPECT_EQ(levels.frames, 1u);
    EXPECT_EQ(levels.fileBytes, 48u);
    EXPECT_EQ(levels.peaks[0], 0u) << "scanned with nobody reading";
    EXPECT_EQ(levels.highestPeak, 0u);
    EXPECT_EQ(levels.clippedSamples, 0u);

    meter.Watch();
    meter.Measure(loud.data(), loud.size(), 52);
    // The second block holds two full-scale samples and so did the first. A clipped count of 2,
    // not 4, shows that Watch does not reach back to blocks already passed, while frames and
    // fileBytes cover both.
    meter.Read(&levels);
    EXPECT_EQ(levels.frames, 2u);
    EXPECT_EQ(levels.fileBytes, 52u);
    EXPECT_NEAR(Db(levels.peaks[1]), 0, 0.01);
    EXPECT_NEAR(Db(levels.highestPeak), 0, 0.01);
    EXPECT_EQ(levels.clippedSamples, 2u);
}

}  // namespace

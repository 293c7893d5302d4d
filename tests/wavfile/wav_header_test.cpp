/*
 * Checks the WAV header byte by byte and field by field, along with the rules for which formats
 * can be recorded and when a header is due again. A WavHeader is made from a format and an
 * optional size limit; Build then turns a data byte count and a finished flag into bytes, which
 * Parse or ParseWav reads back for comparison. The header keeps one size for a given format: a
 * 28-byte JUNK chunk holds the place that ds64 takes once the file must be RF64, so a rewrite
 * leaves the samples where they are. The HeaderSchedule tests pass in byte counts and clock
 * values, so they run without waiting.
 */
#include "wavfile/wav_header.h"

#include <gtest/gtest.h>

#include "tests/rig/wav_file.h"
#include "wavfile/header_schedule.h"

namespace {

using wav_test::ParseWav;
using wav_test::WavFile;
using wavfile::Encoding;
using wavfile::HeaderSchedule;
using wavfile::WavFormat;
using wavfile::WavHeader;

constexpr std::uint16_t kPcmTag = 0x0001;
constexpr std::uint16_t kFloatTag = 0x0003;
// With this tag the format chunk grows to 40 bytes, and the real encoding is read from its
// sub-format field instead of the tag.
constexpr std::uint16_t kExtensibleTag = 0xFFFE;

// Channel mask and valid bits keep their defaults here; the tests that need them stated add them
// through WithMask and WithValidBits.
WavFormat Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
    WavFormat format;
    format.rate = rate;
    format.channels = channels;
    format.containerBits = bits;
    return format;
}

WavFormat Float(std::uint32_t rate, std::uint16_t channels) {
    WavFormat format = Pcm(rate, channels, 32);
    format.encoding = Encoding::Float;
    return format;
}

// Takes the format by value, so the caller's format stays as it was and the helpers can be nested
// inside a table row.
WavFormat WithMask(WavFormat format, std::uint32_t mask) {
    format.channelMask = mask;
    return format;
}

WavFormat WithValidBits(WavFormat format, std::uint16_t bits) {
    format.validBits = bits;
    return format;
}

// A header followed by its data bytes, as a reader meets it in a file.
WavFile Parse(const std::vector<std::uint8_t>& header, std::uint64_t dataBytes) {
    // The data is zero-filled and takes real memory, so this suits small counts; the tests of
    // sizes near and past 4 GiB look at the header bytes alone. No pad byte is added after odd
    // data, even when the header was built as finished.
    std::vector<std::uint8_t> file(header.size() + dataBytes);
    std::copy(header.begin(), header.end(), file.begin());
    return ParseWav(file);
}

struct ExactCase {
    const char* name;
    WavFormat format;
    std::uint64_t dataBytes;
    std::vector<std::uint8_t> header;  // laid out by hand from the format
};

TEST(WavHeader, HeadersAreTheseExactBytes) {
    // clang-format off
    const ExactCase cases[] = {
        {"48 kHz stereo, 16 bits, one frame", Pcm(48000, 2, 16), 4, {
            'R', 'I', 'F', 'F', 76, 0, 0, 0, 'W', 'A', 'V', 'E',
            'J', 'U', 'N', 'K', 28, 0, 0, 0,
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0,
            0x00, 0xEE, 0x02, 0, 4, 0, 16, 0,
            'd', 'a', 't', 'a', 4, 0, 0, 0}},
        // The plain float tag, its empty extension, and the frame count that every file
        // but plain PCM carries.
        {"48 kHz stereo, 32-bit float, three frames", Float(48000, 2), 24, {
            'R', 'I', 'F', 'F', 110, 0, 0, 0, 'W', 'A', 'V', 'E',
            'J', 'U', 'N', 'K', 28, 0, 0, 0,
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            'f', 'm', 't', ' ', 18, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0,
            0x00, 0xDC, 0x05, 0, 8, 0, 32, 0, 0, 0,
            'f', 'a', 'c', 't', 4, 0, 0, 0, 3, 0, 0, 0,
            'd', 'a', 't', 'a', 24, 0, 0, 0}},
    };
    // clang-format on
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WavHeader header(c.format);
        EXPECT_EQ(header.Size(), c.header.size());
        // Both data sizes, 4 and 24, are even, so finishing the file adds no pad and the two calls
        // must give the same bytes. The RIFF size leaves out its own tag and size field: 80 + 4 -
        // 8 = 76 in the first case, 94 + 24 - 8 = 110 in the second.
        EXPECT_EQ(header.Build(c.dataBytes, false), c.header);
        EXPECT_EQ(header.Build(c.dataBytes, true), c.header);
    }
}

struct LayoutCase {
    const char* name;
    WavFormat format;
    std::uint16_t formatTag;
    // The sum of the parts: 12 bytes of RIFF and WAVE, 36 of JUNK, the fmt chunk, perhaps 12 of
    // fact, and 8 to open the data. Plain PCM has a 24-byte fmt and no fact, giving 80; float has
    // 26 and a fact, giving 94; extensible has 48 and a fact, giving 116.
    std::size_t headerSize;
    // Compared for extensible rows alone, as the two plainer format chunks have no field for it.
    // Where the format states no mask, this is the usual one for the channel count, such as 0x3F
    // for six channels, or 0 for sixteen.
    std::uint32_t channelMask;
};

TEST(WavHeader, FormatChunkIsThePlainestThatStatesTheFormat) {
    WavFormat floatWithItsOwnLayout = WithMask(Float(48000, 2), 0x30);
    // Three things force the extensible form in these rows: more than two channels, a mask other
    // than the usual one for mono or stereo, and fewer valid bits than the container holds.
    const LayoutCase cases[] = {
        {"8-bit mono is PCM", Pcm(8000, 1, 8), kPcmTag, 80, 0},
        {"16-bit stereo is PCM", Pcm(44100, 2, 16), kPcmTag, 80, 0},
        {"24-bit stereo is PCM", Pcm(96000, 2, 24), kPcmTag, 80, 0},
        {"32-bit mono is PCM", Pcm(48000, 1, 32), kPcmTag, 80, 0},
        {"32-bit float stereo is IEEE float", Float(48000, 2), kFloatTag, 94, 0},
        {"32-bit float mono is IEEE float", Float(44100, 1), kFloatTag, 94, 0},
        {"16-bit 5.1 is extensible", Pcm(48000, 6, 16), kExtensibleTag, 116, 0x3F},
        {"8-bit quad is extensible", Pcm(22050, 4, 8), kExtensibleTag, 116, 0x33},
        {"32-bit 7.1 is extensible", Pcm(48000, 8, 32), kExtensibleTag, 116, 0x63F},
        {"float 5.1 is extensible", Float(48000, 6), kExtensibleTag, 116, 0x3F},
        {"16 channels claim no layout", Pcm(48000, 16, 16), kExtensibleTag, 116, 0},
        {"a layout of its own is stated", WithMask(Pcm(48000, 6, 16), 0x60F), kExtensibleTag, 116, 0x60F},
        {"16-bit stereo that is not front left and right", WithMask(Pcm(48000, 2, 16), 0x30), kExtensibleTag, 116,
         0x30},
        {"float stereo that is not front left and right", floatWithItsOwnLayout, kExtensibleTag, 116, 0x30},
        {"mono that is not the centre", WithMask(Pcm(48000, 1, 16), 0x1), kExtensibleTag, 116, 0x1},
        {"20 valid bits in 24", WithValidBits(Pcm(48000, 2, 24), 20), kExtensibleTag, 116, 0x3},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WavHeader header(c.format);
        // A wrong size or a parse error ends the test here, before the checks below index into the
        // chunk list.
        ASSERT_EQ(header.Size(), c.headerSize);
        const WavFile wav = Parse(header.Build(0, false), 0);
        ASSERT_EQ(wav.error, "");
        const bool pcm = c.formatTag == kPcmTag;
        // The order matters as well as the presence: the checks below take chunk 0 as the reserved
        // space and chunk 1 as the format.
        EXPECT_EQ(wav.Tags(), pcm ? (std::vector<std::string>{"JUNK", "fmt ", "data"})
                                  : (std::vector<std::string>{"JUNK", "fmt ", "fact", "data"}));
        EXPECT_EQ(wav.chunks[0].size, 28u);
        EXPECT_EQ(wav.dataOffset, c.headerSize);
        EXPECT_EQ(wav.formatTag, c.formatTag);
        EXPECT_EQ(wav.channels, c.format.channels);
        EXPECT_EQ(wav.rate, c.format.rate);
        EXPECT_EQ(wav.bytesPerSecond, c.format.BytesPerSecond());
        EXPECT_EQ(wav.blockAlign, c.format.BlockAlign());
        // This field states the container even when fewer bits are valid: 20 valid bits in 24
        // gives 24 here and 20 in the extension's own field.
        EXPECT_EQ(wav.bitsPerSample, c.format.containerBits);
        EXPECT_EQ(wav.hasFact, !pcm);
        if (c.formatTag == kExtensibleTag) {
            const bool isFloat = c.format.encoding == Encoding::Float;
            EXPECT_EQ(wav.chunks[1].size, 40u);
            EXPECT_EQ(wav.extensionSize, 22);
            EXPECT_EQ(wav.validBits, c.format.ValidBits());
            EXPECT_EQ(wav.channelMask, c.channelMask);
            EXPECT_EQ(wav.subFormat, isFloat ? wav_test::kFloatSubFormat : wav_test::kPcmSubFormat);
        } else if (c.formatTag == kFloatTag) {
            EXPECT_EQ(wav.chunks[1].size, 18u);
            EXPECT_EQ(wav.extensionSize, 0);
        } else {
            EXPECT_EQ(wav.chunks[1].size, 16u);
        }
    }
}

struct FactCase {
    const char* name;
    WavFormat format;
    std::uint64_t dataBytes;
    bool finished;
    std::uint32_t frames;
};

TEST(WavHeader, TheFrameCountFollowsTheDataInEveryHeader) {
    // The count is the data size divided by the block size, rounded down. Float stereo has 8-byte
    // frames, so 8 * 5 + 3 = 43 bytes give 5 frames, and the three bytes of the sixth wait until
    // it is whole.
    const FactCase cases[] = {
        {"float stereo while recording", Float(48000, 2), 8 * 1000, false, 1000},
        {"float stereo finished", Float(48000, 2), 8 * 48000, true, 48000},
        {"a frame not yet whole is not counted", Float(48000, 2), 8 * 5 + 3, false, 5},
        {"24-bit 5.1 with an odd size", Pcm(48000, 6, 24), 18 * 7, true, 7},
        {"empty", Pcm(48000, 8, 32), 0, false, 0},
    };
    for (const FactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WavHeader header(c.format);
        const WavFile wav = Parse(header.Build(c.dataBytes, c.finished), c.dataBytes);
        ASSERT_EQ(wav.error, "");
        ASSERT_TRUE(wav.hasFact);
        EXPECT_EQ(wav.factFrames, c.frames);
        // The data size is not rounded to whole frames: the row with 43 bytes states 43 here
        // although its frame count is 5.
        EXPECT_EQ(wav.dataSize32, c.dataBytes);
    }
}

struct SizeCase {
    const char* name;
    std::uint64_t dataBytes;
    bool finished;
    std::uint32_t riffSize;
};

TEST(WavHeader, SizesCoverTheDataAndThePadOfAFinishedFile) {
    // 8-bit mono, so any byte count is a whole number of frames.
    const SizeCase cases[] = {
        {"empty", 0, false, 72},
        {"even while recording", 1000, false, 1072},
        {"odd while recording has no pad yet", 1001, false, 1073},
        {"odd when finished counts the pad", 1001, true, 1074},
        {"even when finished has no pad", 1000, true, 1072},
    };
    const WavHeader header(Pcm(8000, 1, 8));
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WavFile wav = Parse(header.Build(c.dataBytes, c.finished), c.dataBytes);
        ASSERT_EQ(wav.error, "");
        EXPECT_EQ(wav.riffTag, "RIFF");
        EXPECT_EQ(wav.riffSize, c.riffSize);
        // The pad belongs to the RIFF size alone. Even in the finished odd case the data chunk
        // still states 1001, or a reader would take the pad byte for a sample.
        EXPECT_EQ(wav.dataSize32, c.dataBytes);
    }
}

TEST(WavHeader, BecomesRf64OnlyPastTheLimit) {
    // Limit 1000: the RIFF size (72 + data) may reach 1000, no further.
    const WavHeader header(Pcm(48000, 2, 16), 1000);
    // 928 bytes, which is 232 whole frames of 4 bytes and brings the RIFF size to exactly 1000, so
    // the limit itself still counts as fitting.
    const std::uint64_t largestRiff = 1000 - 72;

    const WavFile below = Parse(header.Build(largestRiff, true), largestRiff);
    EXPECT_EQ(below.riffTag, "RIFF");
    EXPECT_EQ(below.riffSize, 1000u);
    EXPECT_EQ(below.chunks.at(0).tag, "JUNK");
    EXPECT_FALSE(header.NeedsRf64(largestRiff));

    // One frame more gives 932 bytes and a RIFF size of 1004, the smallest step past the limit
    // that keeps frames whole.
    const std::uint64_t beyond = largestRiff + 4;
    EXPECT_TRUE(header.NeedsRf64(beyond));
    const WavFile rf64 = Parse(header.Build(beyond, true), beyond);
    ASSERT_EQ(rf64.error, "");
    EXPECT_EQ(rf64.riffTag, "RF64");
    // In RF64 the 32-bit size fields hold this marker, which sends a reader to ds64 for the real
    // values: here a RIFF size of 1004, 932 bytes of data and 233 frames.
    EXPECT_EQ(rf64.riffSize, 0xFFFFFFFFu);
    EXPECT_EQ(rf64.waveTag, "WAVE");
    EXPECT_EQ(rf64.Tags(), (std::vector<std::string>{"ds64", "fmt ", "data"}));
    EXPECT_EQ(rf64.chunks[0].size, 28u);
    EXPECT_EQ(rf64.ds64RiffSize, 72 + beyond);
    EXPECT_EQ(rf64.ds64DataSize, beyond);
    EXPECT_EQ(rf64.ds64Frames, beyond / 4);
    EXPECT_EQ(rf64.ds64TableLength, 0u);
    EXPECT_EQ(rf64.dataSize32, 0xFFFFFFFFu);
    EXPECT_EQ(rf64.dataOffset, header.Size());
}

TEST(WavHeader, InRf64TheFrameCountMovesToDs64AndEveryChunkStaysInPlace) {
    // Both formats carry a fact chunk, one through the plain float tag and one through the
    // extensible form, so the frame count has a 32-bit field to move out of.
    const WavFormat formats[] = {Float(48000, 2), Pcm(48000, 6, 24)};
    for (const WavFormat& format : formats) {
        SCOPED_TRACE(format.channels);
        const WavHeader header(format, 5000);
        // With 8-byte frames this is 800 bytes, well inside the limit of 5000, and a thousand
        // frames are 8000, past it. With 18-byte frames the two are 1800 and 18000, so one limit
        // serves both formats.
        const std::uint64_t small = 100 * format.BlockAlign();
        const std::uint64_t large = 1000 * format.BlockAlign();
        ASSERT_FALSE(header.NeedsRf64(small));
        ASSERT_TRUE(header.NeedsRf64(large));
        const WavFile riff = Parse(header.Build(small, false), small);
        const WavFile rf64 = Parse(header.Build(large, false), large);
        ASSERT_EQ(rf64.error, "");
        EXPECT_EQ(rf64.riffTag, "RF64");
        EXPECT_EQ(rf64.Tags(), (std::vector<std::string>{"ds64", "fmt ", "fact", "data"}));
        EXPECT_EQ(rf64.factFrames, 0xFFFFFFFFu);
        EXPECT_EQ(rf64.ds64Frames, 1000u);
        EXPECT_EQ(rf64.ds64DataSize, large);
        EXPECT_EQ(rf64.dataSize32, 0xFFFFFFFFu);
        ASSERT_EQ(riff.chunks.size(), rf64.chunks.size());
        for (std::size_t i = 0; i < riff.chunks.size(); ++i) {
            SCOPED_TRACE(riff.chunks[i].tag);
            // The payload positions must match because the header is rewritten over the old one
            // when a recording outgrows RIFF; a chunk that moved would shift the samples already
            // in the file.
            EXPECT_EQ(riff.chunks[i].payload, rf64.chunks[i].payload);
            // The data chunk is left out since the two headers state different amounts of data;
            // its position is still compared above.
            if (riff.chunks[i].tag != "data") {
                EXPECT_EQ(riff.chunks[i].size, rf64.chunks[i].size);
            }
        }
        EXPECT_EQ(riff.factFrames, 100u);
    }
}

TEST(WavHeader, OddDataWhosePadWouldNotFitIsRf64AlreadyWhileRecording) {
    // The finished file must fit as well, so the switch does not wait for the pad: the
    // RIFF size is 72 + data + the pad of odd data. Only an odd limit tells a count with
    // the pad from one without it.
    struct Case {
        const char* label;
        std::uint64_t limit;
        std::uint64_t dataBytes;
        bool rf64;
    };
    // Take 929 bytes with the limit 1001: 72 + 929 = 1001 would fit, but the pad makes it 1002, so
    // RF64 is expected. With 927 the padded size is 1000 and RIFF is enough for either limit.
    const Case cases[] = {
        {"odd data whose pad reaches an even limit", 1000, 927, false},
        {"odd data past an even limit", 1000, 929, true},
        {"even data up to an odd limit", 1001, 928, false},
        {"odd data that fits an odd limit only without its pad", 1001, 929, true},
        {"odd data whose pad reaches an odd limit", 1001, 927, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const WavHeader header(Pcm(8000, 1, 8), c.limit);
        EXPECT_EQ(header.NeedsRf64(c.dataBytes), c.rf64);
        // Built as unfinished, so the header's own sizes hold no pad yet; the tag must still agree
        // with NeedsRf64, which counts it.
        EXPECT_EQ(Parse(header.Build(c.dataBytes, false), c.dataBytes).riffTag, c.rf64 ? "RF64" : "RIFF");
    }
}

TEST(WavHeader, TheDefaultLimitIsTheFourGibibyteBoundary) {
    const WavHeader header(Pcm(48000, 2, 16));
    // Brings the RIFF size to 0xFFFFFFFE, one below the value that RF64 uses as its marker. Four
    // bytes more no longer fit a 32-bit field.
    const std::uint64_t lastFitting = 0xFFFFFFFEull - 72;
    EXPECT_FALSE(header.NeedsRf64(lastFitting));
    EXPECT_TRUE(header.NeedsRf64(lastFitting + 4));
    const std::vector<std::uint8_t> big = header.Build(lastFitting + 4, false);
    // The tag is compared directly from the header, because Parse would have to allocate the 4 GiB
    // of data as well.
    EXPECT_EQ(std::string(big.begin(), big.begin() + 4), "RF64");
}

TEST(WavHeader, PastFourGibibytesTheSizesLiveInDs64) {
    // Five gibibytes of 24-bit 6-channel audio: the sizes no 32-bit field can hold.
    const WavHeader header(Pcm(48000, 6, 24));
    const std::uint64_t dataBytes = 5ull << 30;
    // The parser stops at the data chunk, so the header alone is enough to read.
    const WavFile wav = ParseWav(header.Build(dataBytes, true));
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.riffTag, "RF64");
    EXPECT_EQ(wav.ds64DataSize, dataBytes);
    EXPECT_EQ(wav.ds64RiffSize, header.Size() - 8 + dataBytes);
    // 5368709120 bytes do not divide evenly by the 18-byte frame, so both sides round down, to
    // 298261617 frames.
    EXPECT_EQ(wav.ds64Frames, dataBytes / 18);
    EXPECT_EQ(wav.dataSize32, 0xFFFFFFFFu);
    EXPECT_EQ(wav.riffSize, 0xFFFFFFFFu);
    EXPECT_EQ(wav.factFrames, 0xFFFFFFFFu);
}

struct RecordableCase {
    const char* name;
    WavFormat format;
    bool recordable;
};

TEST(WavFormat, RecordableFormatsAreTheUsualIntegersAndThirtyTwoBitFloats) {
    // Built by hand because the Float helper fixes the container at 32 bits, the one float size
    // expected to be recordable.
    WavFormat float16 = Pcm(48000, 2, 16);
    float16.encoding = Encoding::Float;
    const RecordableCase cases[] = {
        {"8-bit", Pcm(8000, 1, 8), true},
        {"16-bit", Pcm(48000, 2, 16), true},
        {"24-bit", Pcm(48000, 2, 24), true},
        {"32-bit", Pcm(48000, 8, 32), true},
        {"32-bit float", Float(48000, 2), true},
        {"20 valid bits in 24", WithValidBits(Pcm(48000, 2, 24), 20), true},
        {"12-bit", Pcm(48000, 2, 12), false},
        {"16-bit float", float16, false},
        {"more valid bits than the container", WithValidBits(Pcm(48000, 2, 16), 24), false},
        {"no channels", Pcm(48000, 0, 16), false},
        {"no rate", Pcm(0, 2, 16), false},
    };
    for (const RecordableCase& c : cases) {
        EXPECT_EQ(wavfile::IsRecordable(c.format), c.recordable) << c.name;
    }
}

struct ScheduleCase {
    const char* name;
    std::uint64_t bytesSinceHeader;
    int millisecondsSinceHeader;
    bool due;
};

TEST(HeaderSchedule, DueAfterHalfASecondOfAudioOrOfWallTime) {
    // The rate of 48 kHz 16-bit stereo, so half a second is 96000 bytes and a block is 19200.
    constexpr std::uint64_t kBytesPerSecond = 192000;
    // Blocks of a tenth of a second.
    constexpr std::uint64_t kBlock = kBytesPerSecond / 10;
    // A header is due when the bytes since the last one plus the next block would pass half a
    // second, or when 500 ms have gone by. The third row has 76800 + 19200 = 96000, exactly half a
    // second, so it can wait for one more block.
    const ScheduleCase cases[] = {
        {"just written", 0, 0, false},
        {"a little audio, a little time", kBytesPerSecond / 4, 100, false},
        {"a block short of half a second", kBytesPerSecond / 2 - kBlock, 400, false},
        {"half a second of audio", kBytesPerSecond / 2, 0, true},
        {"a source far faster than real time", 10 * kBytesPerSecond, 5, true},
        {"half a second of time", 1000, 500, true},
    };
    const auto start = HeaderSchedule::Clock::now();
    for (const ScheduleCase& c : cases) {
        HeaderSchedule schedule(kBytesPerSecond);
        // Starting from 1000 instead of 0 shows that Due measures from the last header and not
        // from the start of the data.
        schedule.Written(1000, start);
        EXPECT_EQ(schedule.Due(1000 + c.bytesSinceHeader, kBlock,
                               start + std::chrono::milliseconds(c.millisecondsSinceHeader)),
                  c.due)
            << c.name;
    }
}

// Blocks whose length does not divide half a second (a quarter of a second at 22.05 kHz
// is 5512.5 frames, cut to 5512): the header comes after the last block within the half
// second, never one later, so the audio between two headers stays within it.
TEST(HeaderSchedule, NeverLetsMoreThanHalfASecondOfAudioPassWithoutAHeader) {
    struct Case {
        const char* name;
        std::uint64_t bytesPerSecond;
        std::uint64_t blockBytes;
        std::uint64_t blocksBetweenHeaders;
    };
    // At 22.05 kHz half a second is 44100 bytes and a block is 22048. Two blocks make 44096 and
    // fit, a third would make 66144, so the header comes after the second. A block longer than
    // half a second gets a header after each one.
    const Case cases[] = {
        {"tenths at 48 kHz", 192000, 19200, 5},
        {"quarters at 48 kHz", 192000, 48000, 2},
        {"quarters at 22.05 kHz, cut to whole frames", 88200, 5512 * 4, 2},
        {"blocks longer than half a second", 192000, 192000, 1},
    };
    const auto start = HeaderSchedule::Clock::now();
    for (const Case& c : cases) {
        HeaderSchedule schedule(c.bytesPerSecond);
        schedule.Written(0, start);
        std::uint64_t written = 0;
        std::uint64_t blocks = 0;
        do {
            written += c.blockBytes;
            // The clock stays at start, so the byte count alone can make a header due. The bound
            // of 100 blocks ends the loop with a failed check if Due keeps answering false.
            ++blocks;
        } while (!schedule.Due(written, c.blockBytes, start) && blocks < 100);
        EXPECT_EQ(blocks, c.blocksBetweenHeaders) << c.name;
        // A single block longer than half a second cannot be split, so it is the one case allowed
        // to exceed the limit.
        EXPECT_TRUE(written <= c.bytesPerSecond / 2 || blocks == 1) << c.name;
    }
}

}  // namespace

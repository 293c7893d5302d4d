/*
 * Builds recordings of the rig's signal with faults known to the frame and expects the checks to
 * report just those faults. Signal and WideSignal make clean interleaved samples, and EraseFrames,
 * RepeatFrames or runs of zeros then damage them before a check reads them. The WAV tests go one
 * step further: WavBytes lays the samples out as a file image, which is written to a path of the
 * running test's own and read back by ReadWav or by the wav_check program. Most tests walk a table
 * of cases, where one row holds both the damage and the numbers that must come out.
 */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/rig/signal_check.h"
#include "tests/rig/wav_file.h"

namespace {

// Frames of the rig's 16-bit signal, starting at frame `first`.
std::vector<std::int16_t> Signal(std::int64_t first, std::size_t frames, int channels = 2) {
    std::vector<std::int16_t> samples;
    // At 48 kHz a 1 kHz sine has a period of 48 frames, so it crosses zero every 24 frames from
    // frame 0 on. The positions chosen in the tests depend on this.
    for (std::int64_t frame = first; frame < first + static_cast<std::int64_t>(frames); ++frame)
        for (int c = 0; c < channels; ++c) samples.push_back(rig::SignalValue(frame, c, 48000, 1000));
    return samples;
}

// The same in any format, as wide values, each frame's channels in the order `order`
// gives (order[i] is the rig channel in place i).
std::vector<std::int32_t> WideSignal(std::int64_t first, std::size_t frames, rig::SampleFormat format,
                                     const std::vector<int>& order) {
    // `first` may be negative: counters work modulo 2^16, so channel 1 holds 65535 in frame -1 and
    // 0 in frame 0. That lets a test put the counter's zero in the middle of a recording.
    std::vector<std::int32_t> wide;
    for (std::int64_t frame = first; frame < first + static_cast<std::int64_t>(frames); ++frame)
        for (int c : order) wide.push_back(rig::SignalWide(frame, c, format, 48000, 1000));
    return wide;
}

// Takes out whole frames: positions and counts are in frames and are multiplied by the channel
// count, so the samples behind the cut stay in their own channels. What follows moves up, and `at`
// becomes the first frame whose counter jumps. `at + count` must not pass the end.
template <class Sample>
void EraseFrames(std::vector<Sample>& samples, std::size_t at, std::size_t count, std::size_t channels = 2) {
    samples.erase(samples.begin() + static_cast<long>(at * channels),
                  samples.begin() + static_cast<long>((at + count) * channels));
}

// Plays a block twice: the copy goes in right behind the original, so the first wrong frame is `at
// + count`, not `at`. There the counter goes back by count - 1 frames, which the checks report as
// `count` repeated ones: for 10 frames the advance is -9, and 9 + 1 = 10. The block is copied out
// first because a vector may not insert a range of its own elements.
template <class Sample>
void RepeatFrames(std::vector<Sample>& samples, std::size_t at, std::size_t count, std::size_t channels = 2) {
    std::vector<Sample> copy(samples.begin() + static_cast<long>(at * channels),
                             samples.begin() + static_cast<long>((at + count) * channels));
    samples.insert(samples.begin() + static_cast<long>((at + count) * channels), copy.begin(), copy.end());
}

// One row of the counter test: a stretch of signal, what is done to it and the report it must
// give. dropAt and repeatAt count frames from the start of the signal, without the silence in
// front, and -1 leaves that damage out.
struct CounterCase {
    const char* name;
    int channels, channel;  // the counter read, of a signal of that many channels
    std::int64_t first;
    std::size_t silence;  // zero frames put in front
    int dropAt, dropCount;
    int repeatAt, repeatCount;
    // The signal frame the report must start at, modulo 2^16. It is a frame index and not the raw
    // counter value, so it equals `first` in these rows whatever the channel's stride is.
    std::uint16_t wantFirst;
    std::size_t wantDiscontinuities, wantDropped, wantRepeated;
};

TEST(CounterCheck, FindsEveryDroppedAndRepeatedFrame) {
    // Strides above 1 show that steps are turned back into frames. With stride 3, losing 480
    // frames makes the counter step 481 * 3 = 1443; times 43691, the inverse of 3 modulo 2^16,
    // that is 481 again, so 480 were dropped. In the rows with silence before frame 0, that frame
    // is all zero as well: it is kept because the next frame's counter equals the stride, which
    // leaves 50 silent frames and not 51.
    const CounterCase cases[] = {
        {"clean", 2, 1, 100, 0, -1, 0, -1, 0, 100, 0, 0, 0},
        {"wraps at 2^16", 2, 1, 65530, 0, -1, 0, -1, 0, 65530, 0, 0, 0},
        {"one frame dropped", 2, 1, 0, 0, 500, 1, -1, 0, 0, 1, 1, 0},
        {"a block dropped", 2, 1, 7, 0, 200, 480, -1, 0, 7, 1, 480, 0},
        {"a block repeated", 2, 1, 7, 0, -1, 0, 300, 10, 7, 1, 0, 10},
        {"leading silence skipped", 2, 1, 5000, 960, -1, 0, -1, 0, 5000, 0, 0, 0},
        {"silence before frame 0 keeps frame 0", 2, 1, 0, 50, -1, 0, -1, 0, 0, 0, 0, 0},
        {"stride 11 wraps at 2^16", 8, 6, 65000, 0, -1, 0, -1, 0, 65000, 0, 0, 0},
        {"stride 3: a block dropped", 3, 2, 7, 0, 200, 480, -1, 0, 7, 1, 480, 0},
        {"stride 63: a block repeated", 32, 31, 7, 0, -1, 0, 300, 10, 7, 1, 0, 10},
        {"stride 5: silence before frame 0 keeps frame 0", 4, 3, 0, 50, -1, 0, -1, 0, 0, 0, 0, 0},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto channels = static_cast<std::size_t>(c.channels);
        std::vector<std::int16_t> samples(c.silence * channels, 0);
        const std::vector<std::int16_t> signal = Signal(c.first, 2000, c.channels);
        samples.insert(samples.end(), signal.begin(), signal.end());
        // The silence is already in front, so its length is added to get from a place in the
        // signal to a place in the recording.
        if (c.dropAt >= 0) EraseFrames(samples, c.silence + c.dropAt, c.dropCount, channels);
        if (c.repeatAt >= 0) RepeatFrames(samples, c.silence + c.repeatAt, c.repeatCount, channels);
        const std::size_t frames = samples.size() / channels;
        // Without a rig channel given, the counter is read with the stride of the channel it sits
        // in.
        const rig::CounterReport report = rig::CheckCounter(samples.data(), frames, c.channels, c.channel);
        EXPECT_EQ(report.first, c.wantFirst);
        EXPECT_EQ(report.discontinuities, c.wantDiscontinuities);
        EXPECT_EQ(report.dropped, c.wantDropped);
        EXPECT_EQ(report.repeated, c.wantRepeated);
        EXPECT_EQ(report.Clean(), c.wantDiscontinuities == 0);
        // No frame may go missing between the two counts, also when frame 0 is handed back from
        // the silence to the signal.
        EXPECT_EQ(report.leadingSilence + report.frames, frames);
        // Where the first gap is, counted from the start, silence included.
        if (c.dropAt >= 0) {
            // After a drop the gap is at the place of the cut: with frame 500 gone, recording
            // frame 500 holds signal frame 501.
            EXPECT_EQ(report.firstGap, c.silence + c.dropAt);
        }
        if (c.repeatAt >= 0) {
            // After a repeat the gap is at the first frame of the copy: 300 + 10 = 310 for a block
            // of 10 at 300.
            EXPECT_EQ(report.firstGap, c.silence + c.repeatAt + c.repeatCount);
        }
    }
}

TEST(CounterCheck, AllSilenceIsNotClean) {
    // 100 stereo frames, all of them counted as leading silence. That leaves no frames to look at
    // and so no discontinuity either; only the `frames > 0` in Clean() keeps a dead recording from
    // passing.
    const std::vector<std::int16_t> silence(200, 0);
    EXPECT_FALSE(rig::CheckCounter(silence.data(), 100, 2).Clean());
}

// A gap filled with silence keeps the time when the silence is as long as what was lost.
TEST(TimelineCheck, TellsGapsFilledToTheFrameFromShortOnesAndUnfilledOnes) {
    // Replaces `lost` frames of the signal by `silence` zero frames. wantOffBy is positive when
    // the silence is too short, as the counter behind it is then ahead of the time kept.
    struct Case {
        const char* name;
        std::size_t lostAt, lost;  // frames of the signal taken out
        std::size_t silence;       // zero frames put in their place
        std::size_t trailing;      // zero frames at the end
        std::size_t wantFilled;
        long wantOffBy;
        std::size_t wantUnfilled;
    };
    // Signal frame 499 comes before the gap at 1500 and frame 800 after it, an advance of 301.
    // Taking off the silent frames and the one normal step gives 301 - 300 - 1 = 0, 10 for 290
    // silent frames and -10 for 310. The gap at 1000 starts on signal frame 0, where a zero is
    // what the counter should hold; it is taken for a gap because the next frame is silent too.
    const Case cases[] = {
        {"no gap", 0, 0, 0, 0, 0, 0, 0},
        {"filled to the frame", 1500, 300, 300, 0, 1, 0, 0},
        {"filled from where the counter passes zero", 1000, 300, 300, 0, 1, 0, 0},
        {"filled short", 1500, 300, 290, 0, 1, 10, 0},
        {"filled long", 1500, 300, 310, 0, 1, -10, 0},
        {"not filled", 1500, 300, 0, 0, 0, 0, 1},
        {"silence at the end is no gap", 0, 0, 0, 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> order = {0, 1};
        // From frame -1000: at frame 0 the counter passes zero where the sine is zero too,
        // a silent frame of the signal's own.
        std::vector<std::int32_t> wide = WideSignal(-1000, 3000, rig::SampleFormat::kS16, order);
        if (c.lost > 0) {
            EraseFrames(wide, c.lostAt, c.lost);
            // The zeros go in where the frames came out, so the cut and the silence share one
            // start. With `silence` at 0 nothing is inserted and the gap stays unfilled.
            wide.insert(wide.begin() + static_cast<long>(c.lostAt * 2), c.silence * 2, 0);
        }
        wide.insert(wide.end(), c.trailing * 2, 0);
        const rig::TimelineReport report = rig::CheckTimeline(wide.data(), wide.size() / 2, 2, 1);
        EXPECT_EQ(report.unfilledDiscontinuities, c.wantUnfilled) << rig::Describe(report);
        // Holds for filled and unfilled gaps alike, since the sum takes in both. Trailing silence
        // is not part of it.
        EXPECT_EQ(report.OffByAtTheEnd(), static_cast<long>(c.lost) - static_cast<long>(c.silence));
        // An ASSERT, because filled[0] is read below and must exist.
        ASSERT_EQ(report.filled.size(), c.wantFilled) << rig::Describe(report);
        if (c.wantFilled == 0) continue;
        EXPECT_EQ(report.filled[0].frame, c.lostAt);
        EXPECT_EQ(report.filled[0].frames, c.silence);
        EXPECT_EQ(report.filled[0].offBy, c.wantOffBy);
        EXPECT_EQ(report.KeptTime(), c.wantOffBy == 0);
        // The limit counts in both directions and includes its end, so the rows off by 10 and by
        // -10 both pass.
        EXPECT_TRUE(report.KeptTime(10));
    }
}

// The counter repeats every 65536 frames: a gap longer than that is told to the frame
// within the period.
TEST(TimelineCheck, TellsAGapLongerThanTheCountersPeriodToTheFrame) {
    const std::vector<int> order = {0, 1};
    // The counter advances 100001 frames over the gap, which it can only show as 100001 - 65536 =
    // 34465. Less 100000 silent frames and one step that is -65536, or 0 modulo 2^16; 99990 silent
    // frames leave 10 and 100010 leave -10. The result is read as a signed 16-bit number, so
    // errors this small come out exactly.
    for (const long silence : {100000L, 99990L, 100010L}) {
        SCOPED_TRACE(silence);
        std::vector<std::int32_t> wide = WideSignal(-1000, 103000, rig::SampleFormat::kS16, order);
        EraseFrames(wide, 1500, 100000);
        wide.insert(wide.begin() + 1500 * 2, static_cast<std::size_t>(silence) * 2, 0);
        const rig::TimelineReport report = rig::CheckTimeline(wide.data(), wide.size() / 2, 2, 1);
        // A single gap is expected although the silence is longer than a whole counter period: its
        // length is counted in silent frames and not taken from the counter.
        ASSERT_EQ(report.filled.size(), 1u) << rig::Describe(report);
        EXPECT_EQ(report.filled[0].offBy, 100000L - silence);
        EXPECT_EQ(report.unfilledDiscontinuities, 0u);
    }
}

// A speakers' recording: the sine from its first audio on, with breaks where a playback
// ran dry. The sine starts at a zero crossing, so its first audio is frame 1.
TEST(SilenceCheck, CountsBreaksInTheSineFromItsFirstAudioOn) {
    // A stretch of the recording to be zeroed in place. The signal goes on in time behind it,
    // unlike with EraseFrames.
    struct Silence {
        std::size_t at;  // frames from the start of the recording
        std::size_t frames;
    };
    struct Case {
        const char* label;
        std::vector<Silence> silences;
        std::size_t within;  // frames looked at from the first audio on
        std::size_t runs;
        std::size_t silentFrames;
        std::size_t leadingSilence;
    };
    constexpr std::size_t kFrames = 48000;
    // Half of the recording, so that audio follows the window's end. The window starts at the
    // first audio, frame 1, and so ends at frame 24001: a break from 23971 to 24031 has 30 of its
    // 60 frames inside. It counts because the recording has audio again after it.
    constexpr std::size_t kWindow = 24000;
    // Away from the sine's own zeros (every 24 frames), which would lengthen a break by one.
    const Case cases[] = {
        {"unbroken", {}, kFrames, 0, 0, 1},
        {"half a millisecond is a break", {{20000, 24}}, kFrames, 1, 24, 1},
        {"shorter is none", {{20000, 23}}, kFrames, 0, 0, 1},
        {"two breaks", {{10000, 48}, {30005, 240}}, kFrames, 2, 288, 1},
        {"leading silence is before the first audio", {{0, 4800}}, kFrames, 0, 0, 4801},
        {"trailing silence is where the recording stopped", {{kFrames - 4800, 4800}}, kFrames, 0, 0, 1},
        {"beyond the window is not looked at", {{1 + kWindow + 100, 48}}, kWindow, 0, 0, 1},
        {"a break the window ends in counts", {{1 + kWindow - 30, 60}}, kWindow, 1, 30, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> samples = Signal(0, kFrames);
        // Both channels are zeroed, though FindSilences reads only the first one. The leading
        // silence of 4800 frames is reported as 4801 because frame 4800, a multiple of 24, is a
        // zero of the sine itself.
        for (const Silence& silence : c.silences)
            std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(2 * silence.at), 2 * silence.frames, 0);
        // 24 is the shortest run that counts as a break, half a millisecond at 48 kHz; the rows
        // with 24 and 23 silent frames stand on either side of it.
        const rig::SilenceReport report = rig::FindSilences(samples.data(), kFrames, 2, 24, c.within);
        EXPECT_EQ(report.runs, c.runs) << c.label << ": " << rig::Describe(report);
        EXPECT_EQ(report.silentFrames, c.silentFrames) << c.label << ": " << rig::Describe(report);
        EXPECT_EQ(report.leadingSilence, c.leadingSilence) << c.label;
    }
}

TEST(LevelCheck, HalfScaleSineIsAboutMinus9Db) {
    // One second holds 1000 whole periods, so no part of a period shifts the RMS.
    const std::vector<std::int16_t> signal = Signal(0, 48000);
    // RMS of a sine at half scale: 0.5 / sqrt(2), -9.03 dB.
    EXPECT_NEAR(rig::LevelDb(signal.data(), 48000, 2), -9.03, 0.1);
    const std::vector<std::int16_t> silence(200, 0);
    EXPECT_TRUE(std::isinf(rig::LevelDb(silence.data(), 100, 2)));
}

// Appends the low byte first, as WAV stores its numbers, whatever the byte order of the machine:
// 28 becomes 1C 00 00 00.
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
void Put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// How a test file states its samples.
struct WavLayout {
    // The cases fill this struct by position, so the order of the fields matters: a new one
    // belongs at the end.
    std::uint16_t formatTag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    rig::SampleFormat container = rig::SampleFormat::kS16;
    std::uint16_t validBits = 0;  // extensible only
    std::uint32_t channelMask = 0;
    // Read only when the tag is 0xFFFE, where the sub-format says what the samples are. A plain
    // float file says so by tag 3.
    bool floatSubFormat = false;
};

// A WAV as the recorders lay it out (a JUNK chunk the size of ds64 before "fmt "), or
// its RF64 form, holding the wide samples in the layout's container, `cutBytes` short.
std::string WavBytes(const WavLayout& layout, int channels, const std::vector<std::int32_t>& wide, bool rf64 = false,
                     std::size_t cutBytes = 0) {
    const int sampleBytes = rig::BytesPerSample(layout.container);
    std::string samples(wide.size() * static_cast<std::size_t>(sampleBytes), '\0');
    rig::EncodeSamples(wide.data(), wide.size(), layout.container, reinterpret_cast<std::uint8_t*>(samples.data()));
    const bool extensible = layout.formatTag == 0xFFFE;
    const std::uint32_t fmtBytes = extensible ? 40 : 16;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size());
    std::string out = rf64 ? "RF64" : "RIFF";
    // The size of what follows this field: "WAVE" (4), the JUNK chunk (8 + 28), the headers of fmt
    // and data with the fmt body, and the samples. For 10 frames of 16-bit stereo it is 4 + 36 + 8
    // + 16 + 8 + 40 = 112. In RF64 all ones mean that the 64-bit size in ds64 counts.
    Put32(out, rf64 ? 0xFFFFFFFFu : 4 + 36 + 8 + fmtBytes + 8 + dataBytes);
    out += "WAVE";
    out += rf64 ? "ds64" : "JUNK";
    Put32(out, 28);
    Put32(out, 0), Put32(out, 0);  // RIFF size
    // The data size as a 64-bit number, low half first. It is the one ds64 field filled in here,
    // and ReadWav takes the declared size from it when the data chunk's own size is all ones.
    Put32(out, rf64 ? dataBytes : 0), Put32(out, 0);
    Put32(out, 0), Put32(out, 0), Put32(out, 0);
    out += "fmt ";
    Put32(out, fmtBytes);
    const auto blockAlign = static_cast<std::uint16_t>(channels * sampleBytes);
    Put16(out, layout.formatTag), Put16(out, static_cast<std::uint16_t>(channels)), Put32(out, 48000);
    Put32(out, 48000u * blockAlign), Put16(out, blockAlign), Put16(out, static_cast<std::uint16_t>(8 * sampleBytes));
    // The extension makes up the 24 bytes between a fmt chunk of 16 and one of 40: its own size
    // field (2), valid bits (2), channel mask (4) and the sub-format GUID (16). The size field
    // holds 22, as it does not count itself.
    if (extensible) {
        Put16(out, 22), Put16(out, layout.validBits), Put32(out, layout.channelMask);
        const auto& guid = layout.floatSubFormat ? wav_test::kFloatSubFormat : wav_test::kPcmSubFormat;
        out.append(reinterpret_cast<const char*>(guid.data()), guid.size());
    }
    out += "data";
    Put32(out, rf64 ? 0xFFFFFFFFu : dataBytes);
    out += samples;
    // Cut only now, after the sizes are written, so the header goes on declaring the full data, as
    // in a file whose writer stopped early. cutBytes must not exceed the file's length.
    out.resize(out.size() - cutBytes);
    return out;
}

// A file of this test's own: CTest runs each test of this file as a process of its own,
// side by side, so a shared name would let one test read another's file.
std::string TestFilePath(const char* name) {
    // GoogleTest gives null here when no test is running, so this may only be called from inside a
    // test, not to set up a global.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "/" + test->test_suite_name() + "." + test->name() + "." + std::to_string(getpid()) +
           "." + name;
}

// The 16-bit stereo file of the rig's signal that micrecorder writes.
std::string WavBytes(bool rf64, std::size_t frames, std::size_t cutBytes) {
    // The empty layout stands for its defaults, plain 16-bit PCM. The signal starts at frame 0,
    // whose samples are all zero.
    return WavBytes({}, 2, WideSignal(0, frames, rig::SampleFormat::kS16, {0, 1}), rf64, cutBytes);
}

// Writes the bytes to a file and gives back what ReadWav makes of them. The unnamed stream is
// destroyed at the end of its statement, which flushes and closes the file before it is read. A
// failed read is reported with EXPECT, because ASSERT cannot be used in a function that returns a
// value; the caller then gets an empty WavFile with `decoded` false.
rig::WavFile ReadBack(const std::string& bytes) {
    const std::string path = TestFilePath("signal_check_test.wav");
    std::ofstream(path, std::ios::binary) << bytes;
    rig::WavFile wav;
    std::string error;
    EXPECT_TRUE(rig::ReadWav(path, &wav, &error)) << error;
    std::remove(path.c_str());
    return wav;
}

// The rig's map front-left,front-right,rear-left,rear-right,front-center,lfe in the
// file's order (front-left, front-right, front-center, lfe, back-left, back-right).
const std::vector<int> kSixInFileOrder = {0, 1, 4, 5, 2, 3};
const std::vector<int> kStereo = {0, 1};

TEST(WavRead, DecodesEveryFormatAndFindsEachChannelExact) {
    using rig::SampleFormat;
    // The signal's format and the file's container are stated apart, as they can differ: 24-bit
    // samples in a 32-bit container read as kS32 with a resolution of 24. Plain float has no valid
    // bits and falls back to the 24 of its mantissa, while the extensible float row states 32 and
    // gets 32.
    struct Case {
        const char* name;
        WavLayout layout;
        SampleFormat rig;  // the signal's format
        std::vector<int> order;
        SampleFormat wantFormat;
        int wantResolution;
    } cases[] = {
        {"pcm 16-bit", {1, SampleFormat::kS16}, SampleFormat::kS16, kStereo, SampleFormat::kS16, 16},
        {"pcm 24-bit", {1, SampleFormat::kS24}, SampleFormat::kS24, kStereo, SampleFormat::kS24, 24},
        {"pcm 32-bit", {1, SampleFormat::kS32}, SampleFormat::kS32, kStereo, SampleFormat::kS32, 32},
        {"float", {3, SampleFormat::kFloat32}, SampleFormat::kFloat32, kStereo, SampleFormat::kFloat32, 24},
        {"extensible 16-bit, 6 channels reordered",
         {0xFFFE, SampleFormat::kS16, 16, 0x3F},
         SampleFormat::kS16,
         kSixInFileOrder,
         SampleFormat::kS16,
         16},
        {"extensible 24-bit, 6 channels reordered",
         {0xFFFE, SampleFormat::kS24, 24, 0x3F},
         SampleFormat::kS24,
         kSixInFileOrder,
         SampleFormat::kS24,
         24},
        {"extensible 24 valid bits in 32",
         {0xFFFE, SampleFormat::kS32, 24, 0x3},
         SampleFormat::kS24,
         kStereo,
         SampleFormat::kS32,
         24},
        {"extensible float, 6 channels reordered",
         {0xFFFE, SampleFormat::kFloat32, 32, 0x3F, true},
         SampleFormat::kFloat32,
         kSixInFileOrder,
         SampleFormat::kFloat32,
         32},
        {"8 channels in the rig's order",
         {0xFFFE, SampleFormat::kS32, 32, 0x63F},
         SampleFormat::kS32,
         {0, 1, 2, 3, 4, 5, 6, 7},
         SampleFormat::kS32,
         32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = static_cast<int>(c.order.size());
        std::vector<std::int32_t> wide(96 * static_cast<std::size_t>(channels), 0);  // silence first
        // From 65000 on, 4800 frames run past 65536, so the counters also wrap inside the file,
        // 536 frames into the signal.
        const std::vector<std::int32_t> signal = WideSignal(65000, 4800, c.rig, c.order);
        wide.insert(wide.end(), signal.begin(), signal.end());
        const rig::WavFile wav = ReadBack(WavBytes(c.layout, channels, wide));
        ASSERT_TRUE(wav.decoded);
        EXPECT_EQ(wav.sampleFormat, c.wantFormat);
        EXPECT_EQ(wav.Resolution(), c.wantResolution);
        EXPECT_EQ(wav.channelMask, c.layout.channelMask);
        // The round trip must be exact: the container holds at least as many bits as the signal
        // has, so nothing may be rounded on the way.
        EXPECT_EQ(wav.wide, wide) << "decoded samples differ from those written";
        EXPECT_EQ(wav.samples.size(), c.wantFormat == SampleFormat::kS16 ? wide.size() : 0u);

        // Bits are compared at the smaller of the two resolutions. For the extensible float row
        // that is 24 from the rig, though the file states 32.
        const auto reports =
            rig::CheckChannels(wav.wide.data(), wav.Frames(), channels, rig::Resolution(c.rig), wav.Resolution());
        ASSERT_EQ(reports.size(), c.order.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            SCOPED_TRACE("file channel " + std::to_string(i));
            EXPECT_EQ(reports[i].rigChannel, c.order[i]);
            EXPECT_EQ(reports[i].inexact, 0u);
            // Place i of the file must turn out to be rig channel order[i]. The sine is known by
            // its level and shape and has no counter, so the checks below would fail on its empty
            // report.
            if (c.order[i] == 0) {
                EXPECT_NEAR(reports[i].levelDb, -9.03, 0.1);
                continue;
            }
            EXPECT_TRUE(reports[i].counter.Clean());
            EXPECT_EQ(reports[i].counter.first, 65000);
            EXPECT_EQ(reports[i].counter.leadingSilence, 96u);
        }
    }
}

TEST(WavRead, ReadsWhatItCannotDecodeAsAFileWithoutSamples) {
    std::string bytes = WavBytes(false, 10, 0);
    // Byte 56 is the low byte of the tag: 12 bytes of RIFF header, 36 of the JUNK chunk and 8 of
    // the fmt chunk's header come before it. The high byte is already zero.
    bytes[56] = 2;  // format tag 2: ADPCM
    const rig::WavFile wav = ReadBack(bytes);
    EXPECT_FALSE(wav.decoded);
    EXPECT_EQ(wav.Frames(), 0u);
    // 10 frames of 4 bytes. The header's fields are filled in even when the samples are not
    // decoded.
    EXPECT_EQ(wav.declaredDataBytes, 40u);
}

// What a recording of the rig's signal can lose on its way, each found channel by channel.
TEST(ChannelCheck, FindsLostResolutionMovedChannelsAndGaps) {
    using rig::SampleFormat;
    enum Fault { kLowBitsZeroed, kSwapOneAndTwo, kMixOneAndTwo, kDrop, kRepeat };
    struct Case {
        const char* name;
        SampleFormat rig;
        // Handed to CheckChannels as the recording's resolution; no file is written in this test.
        int fileResolution;
        Fault fault;
        std::vector<int> wantChannels;
        // "Nearly", because a low byte that is zero anyway loses nothing. On channel 2 the counter
        // runs from 60000 over 2^16, and for some 85 of the 4800 frames its high byte, which the
        // 24-bit sample repeats in its low byte, is zero.
        bool wantLoss;  // nearly every counter sample inexact
        std::size_t wantDropped, wantRepeated;
    } cases[] = {
        {"24-bit signal through 16 bits", SampleFormat::kS24, 24, kLowBitsZeroed, {0, 1, 2}, true, 0, 0},
        {"float signal through 16 bits", SampleFormat::kFloat32, 24, kLowBitsZeroed, {0, 1, 2}, true, 0, 0},
        {"32-bit signal through 16 bits", SampleFormat::kS32, 32, kLowBitsZeroed, {0, 1, 2}, true, 0, 0},
        {"16-bit signal in a 24-bit file", SampleFormat::kS16, 24, kLowBitsZeroed, {0, 1, 2}, false, 0, 0},
        {"24-bit signal in a 16-bit file", SampleFormat::kS24, 16, kLowBitsZeroed, {0, 1, 2}, false, 0, 0},
        {"channels 1 and 2 swapped", SampleFormat::kS32, 32, kSwapOneAndTwo, {0, 2, 1}, false, 0, 0},
        {"channels 1 and 2 mixed", SampleFormat::kS24, 24, kMixOneAndTwo, {0, -1, -1}, false, 0, 0},
        {"a block dropped", SampleFormat::kS24, 24, kDrop, {0, 1, 2}, false, 300, 0},
        {"a block repeated", SampleFormat::kFloat32, 24, kRepeat, {0, 1, 2}, false, 0, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> wide = WideSignal(20000, 4800, c.rig, {0, 1, 2});
        switch (c.fault) {
            case kLowBitsZeroed:
                // Keeps the top 16 bits of the wide value. A 16-bit signal has nothing below them
                // and comes through unchanged, so that row must show no loss.
                for (std::int32_t& w : wide) w = static_cast<std::int32_t>(static_cast<std::uint32_t>(w) & 0xFFFF0000u);
                break;
            case kSwapOneAndTwo:
            case kMixOneAndTwo:
                // Mixing averages strides 1 and 3 into steps of 2. An even step belongs to no
                // counter channel, hence the -1 for both.
                for (std::size_t f = 0; f < 4800; ++f) {
                    std::int32_t& one = wide[f * 3 + 1];
                    std::int32_t& two = wide[f * 3 + 2];
                    if (c.fault == kSwapOneAndTwo)
                        std::swap(one, two);
                    else
                        one = two = static_cast<std::int32_t>((std::int64_t{one} + two) / 2);
                }
                break;
            case kDrop:
                // 300 frames are 6.25 periods of the sine, and the 120 repeated below are 2.5, so
                // its phase jumps at the fault. Channel 0 must still be recognised, as only a few
                // frames around the jump break the sine's shape.
                EraseFrames(wide, 1000, 300, 3);
                break;
            case kRepeat:
                RepeatFrames(wide, 2000, 120, 3);
                break;
        }
        // Counted again, since dropping and repeating change the length.
        const std::size_t frames = wide.size() / 3;
        const auto reports = rig::CheckChannels(wide.data(), frames, 3, rig::Resolution(c.rig), c.fileResolution);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("channel " + std::to_string(i));
            EXPECT_EQ(reports[i].rigChannel, c.wantChannels[i]);
            if (reports[i].rigChannel <= 0) continue;
            if (c.wantLoss)
                EXPECT_GT(reports[i].inexact, frames * 9 / 10);
            else
                EXPECT_EQ(reports[i].inexact, 0u);
            EXPECT_EQ(reports[i].counter.dropped, c.wantDropped);
            EXPECT_EQ(reports[i].counter.repeated, c.wantRepeated);
            EXPECT_EQ(reports[i].counter.Clean(), c.wantDropped + c.wantRepeated == 0);
        }
    }
}

// The cut row loses 6 of 4000 bytes: 3994 are left, which is 998 whole frames of 4 bytes and 2
// bytes over, and those are left out. The declared size stays 4000 in all rows, for RF64 by way of
// ds64.
TEST(WavRead, ReadsWavAndRf64AndCutFiles) {
    struct Case {
        const char* name;
        bool rf64;
        std::size_t cutBytes;
        bool wantRf64;
        std::size_t wantFrames;
    } cases[] = {
        {"riff", false, 0, false, 1000},
        {"rf64 sizes from ds64", true, 0, true, 1000},
        {"cut mid-frame keeps whole frames", false, 6, false, 998},
    };
    const std::string path = TestFilePath("signal_check_test.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << WavBytes(c.rf64, 1000, c.cutBytes);
        rig::WavFile wav;
        std::string error;
        ASSERT_TRUE(rig::ReadWav(path, &wav, &error)) << error;
        EXPECT_EQ(wav.rf64, c.wantRf64);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 48000u);
        EXPECT_EQ(wav.declaredDataBytes, 4000u);
        EXPECT_EQ(wav.Frames(), c.wantFrames);
        EXPECT_TRUE(rig::CheckCounter(wav.samples.data(), wav.Frames(), 2).Clean());
    }
    std::ofstream(path, std::ios::binary) << "RIFF\0\0\0\0AVI ";
    rig::WavFile wav;
    std::string error;
    EXPECT_FALSE(rig::ReadWav(path, &wav, &error));
    std::remove(path.c_str());
}

// Runs wav_check through the shell and returns what it prints, with stderr merged in so that usage
// and error texts can be searched too. *status gets the wait status from pclose, in which the exit
// code sits in the second byte. When the pipe cannot be opened *status is left alone, so the
// caller has to set it to a value that no case expects.
std::string RunWavCheck(const std::string& arguments, int* status) {
    FILE* pipe = popen((std::string(WAV_CHECK) + " " + arguments + " 2>&1").c_str(), "r");
    std::string output;
    if (pipe == nullptr) return output;
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    *status = pclose(pipe);
    return output;
}

TEST(WavCheckProgram, PrintsFormatLevelChannelsAndCounter) {
    using rig::SampleFormat;
    // 16-bit stereo with 10 frames cut from the middle (the declared size no longer
    // matches, as after a crash).
    std::string gapped = WavBytes(false, 4800, 0);
    // Counted from the end, where the samples are: the cut starts 2000 frames of 4 bytes before
    // it, at frame 2800, and takes 40 bytes or 10 frames. It falls on frame borders, so the
    // channels stay in place and the counter shows a single gap of 10.
    gapped.erase(gapped.size() - 2000 * 4, 40);
    const WavLayout six24 = {0xFFFE, SampleFormat::kS24, 24, 0x3F};
    std::vector<std::int32_t> truncated = WideSignal(20000, 4800, SampleFormat::kS24, kSixInFileOrder);
    // A 24-bit sample fills the top 24 bits of its wide value, so clearing the low 16 takes off
    // just its lowest byte.
    for (std::int32_t& w : truncated) w = static_cast<std::int32_t>(static_cast<std::uint32_t>(w) & 0xFFFF0000u);
    struct Case {
        const char* name;
        std::string bytes;
        const char* options;
        // A wait status and not an exit code: 1 << 8 is an exit with 1, 2 << 8 an exit with 2.
        int wantStatus;
        std::vector<const char*> wantLines;
        // Empty unless a row says otherwise. It serves the truncated samples, which must not pass
        // as exact against a 24-bit rig, while the same bytes do against a 16-bit one, where the
        // lost byte is not compared.
        std::vector<const char*> unwantedLines = {};
    } cases[] = {
        {"16-bit stereo, a gap",
         gapped,
         "",
         0,
         {"format: WAV PCM\n", "sample_format: s16le\n", "channels: 2\n", "rate: 48000\n", "frames: 4790\n",
          "declared_frames: 4800\n", "left_level_db: -9.0\n", "left_peak_db: -6.0\n", "rig_channels: 0 1\n",
          "inexact: 0\n", "counter_first: 0\n", "discontinuities: 1\n", "dropped: 10\n", "repeated: 0\n"}},
        {"24-bit, 6 channels in the file's order",
         WavBytes(six24, 6, WideSignal(20000, 4800, SampleFormat::kS24, kSixInFileOrder)),
         "",
         0,
         {"format: WAV EXTENSIBLE\n", "sample_format: s24le\n", "bits: 24\n", "valid_bits: 24\n",
          "channel_mask: 0x3f\n", "channels: 6\n", "frames: 4800\n", "left_level_db: -9.0\n",
          "rig_channels: 0 1 4 5 2 3\n", "inexact: 0\n", "counter_first: 20000\n", "discontinuities: 0\n"}},
        {"24-bit samples that lost their low byte",
         WavBytes(six24, 6, truncated),
         "--rig-format s24le",
         0,
         {"rig_channels: 0 1 4 5 2 3\n", "discontinuities: 0\n"},
         {"inexact: 0\n"}},
        {"the same, read as from a 16-bit rig",
         WavBytes(six24, 6, truncated),
         "--rig-format s16le",
         0,
         {"inexact: 0\n"}},
        {"float",
         WavBytes({3, SampleFormat::kFloat32}, 2, WideSignal(5, 480, SampleFormat::kFloat32, kStereo)),
         "",
         0,
         {"format: WAV FLOAT\n", "sample_format: float32le\n", "rig_channels: 0 1\n", "counter_first: 5\n"}},
        {"not a format it reads",
         [] {
             std::string bytes = WavBytes(false, 10, 0);
             bytes[56] = 2;
             return bytes;
         }(),
         "",
         1 << 8,
         {"samples in a format it does not read"}},
        {"an unknown rig format", gapped, "--rig-format s20le", 2 << 8, {"usage: wav_check"}},
    };
    const std::string path = TestFilePath("wav_check_test.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        // A status no row wants, so a program that could not be started fails the case.
        int status = -1;
        const std::string output = RunWavCheck(std::string(c.options) + " " + path, &status);
        EXPECT_EQ(status, c.wantStatus) << output;
        // The newline at the end of an expected line fixes the whole value: "dropped: 10" with it
        // does not match a count of 100.
        for (const char* line : c.wantLines)
            EXPECT_NE(output.find(line), std::string::npos) << line << " in:\n" << output;
        for (const char* line : c.unwantedLines)
            EXPECT_EQ(output.find(line), std::string::npos) << line << " in:\n" << output;
    }
    std::remove(path.c_str());
}

}  // namespace

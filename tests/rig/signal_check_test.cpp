#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/signal_check.h"

namespace {

// Frames of the rig's signal, starting at frame `first`, with edits applied.
std::vector<std::int16_t> Signal(std::int64_t first, std::size_t frames) {
    std::vector<std::int16_t> samples;
    for (std::int64_t frame = first; frame < first + static_cast<std::int64_t>(frames); ++frame)
        for (int c = 0; c < 2; ++c) samples.push_back(rig::SignalValue(frame, c, 48000, 1000));
    return samples;
}

void EraseFrames(std::vector<std::int16_t>& samples, std::size_t at, std::size_t count) {
    samples.erase(samples.begin() + static_cast<long>(at * 2), samples.begin() + static_cast<long>((at + count) * 2));
}

void RepeatFrames(std::vector<std::int16_t>& samples, std::size_t at, std::size_t count) {
    std::vector<std::int16_t> copy(samples.begin() + static_cast<long>(at * 2), samples.begin() + static_cast<long>((at + count) * 2));
    samples.insert(samples.begin() + static_cast<long>((at + count) * 2), copy.begin(), copy.end());
}

struct CounterCase {
    const char* name;
    std::int64_t first;
    std::size_t silence;  // zero frames put in front
    int dropAt, dropCount;
    int repeatAt, repeatCount;
    std::uint16_t wantFirst;
    std::size_t wantDiscontinuities, wantDropped, wantRepeated;
};

TEST(CounterCheck, FindsEveryDroppedAndRepeatedFrame) {
    const CounterCase cases[] = {
        {"clean", 100, 0, -1, 0, -1, 0, 100, 0, 0, 0},
        {"wraps at 2^16", 65530, 0, -1, 0, -1, 0, 65530, 0, 0, 0},
        {"one frame dropped", 0, 0, 500, 1, -1, 0, 0, 1, 1, 0},
        {"a block dropped", 7, 0, 200, 480, -1, 0, 7, 1, 480, 0},
        {"a block repeated", 7, 0, -1, 0, 300, 10, 7, 1, 0, 10},
        {"leading silence skipped", 5000, 960, -1, 0, -1, 0, 5000, 0, 0, 0},
        {"silence before frame 0 keeps frame 0", 0, 50, -1, 0, -1, 0, 0, 0, 0, 0},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> samples(c.silence * 2, 0);
        const std::vector<std::int16_t> signal = Signal(c.first, 2000);
        samples.insert(samples.end(), signal.begin(), signal.end());
        if (c.dropAt >= 0) EraseFrames(samples, c.silence + c.dropAt, c.dropCount);
        if (c.repeatAt >= 0) RepeatFrames(samples, c.silence + c.repeatAt, c.repeatCount);
        const rig::CounterReport report = rig::CheckCounter(samples.data(), samples.size() / 2, 2);
        EXPECT_EQ(report.first, c.wantFirst);
        EXPECT_EQ(report.discontinuities, c.wantDiscontinuities);
        EXPECT_EQ(report.dropped, c.wantDropped);
        EXPECT_EQ(report.repeated, c.wantRepeated);
        EXPECT_EQ(report.Clean(), c.wantDiscontinuities == 0);
        EXPECT_EQ(report.leadingSilence + report.frames, samples.size() / 2);
    }
}

TEST(CounterCheck, AllSilenceIsNotClean) {
    const std::vector<std::int16_t> silence(200, 0);
    EXPECT_FALSE(rig::CheckCounter(silence.data(), 100, 2).Clean());
}

TEST(LevelCheck, HalfScaleSineIsAboutMinus9Db) {
    const std::vector<std::int16_t> signal = Signal(0, 48000);
    // RMS of a sine at half scale: 0.5 / sqrt(2), -9.03 dB.
    EXPECT_NEAR(rig::LevelDb(signal.data(), 48000, 2), -9.03, 0.1);
    const std::vector<std::int16_t> silence(200, 0);
    EXPECT_TRUE(std::isinf(rig::LevelDb(silence.data(), 100, 2)));
}

void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
void Put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// A WAV as the recorders lay it out, or its RF64 form, with `frames` of the signal.
std::string WavBytes(bool rf64, std::size_t frames, std::size_t cutBytes) {
    const std::vector<std::int16_t> signal = Signal(0, frames);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(signal.size() * 2);
    std::string out = rf64 ? "RF64" : "RIFF";
    Put32(out, rf64 ? 0xFFFFFFFFu : 4 + 36 + 24 + 8 + dataBytes);
    out += "WAVE";
    out += rf64 ? "ds64" : "JUNK";
    Put32(out, 28);
    Put32(out, 0), Put32(out, 0);  // RIFF size
    Put32(out, rf64 ? dataBytes : 0), Put32(out, 0);
    Put32(out, 0), Put32(out, 0), Put32(out, 0);
    out += "fmt ";
    Put32(out, 16);
    Put16(out, 1), Put16(out, 2), Put32(out, 48000), Put32(out, 192000), Put16(out, 4), Put16(out, 16);
    out += "data";
    Put32(out, rf64 ? 0xFFFFFFFFu : dataBytes);
    out.append(reinterpret_cast<const char*>(signal.data()), dataBytes);
    out.resize(out.size() - cutBytes);
    return out;
}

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
    const std::string path = ::testing::TempDir() + "/signal_check_test.wav";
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

TEST(WavCheckProgram, PrintsFormatLevelAndCounter) {
    const std::string path = ::testing::TempDir() + "/wav_check_test.wav";
    std::string bytes = WavBytes(false, 4800, 0);
    // Drop 10 frames from the middle (the declared size no longer matches, as after a crash).
    bytes.erase(bytes.size() - 2000 * 4, 40);
    std::ofstream(path, std::ios::binary) << bytes;
    FILE* pipe = popen((std::string(WAV_CHECK) + " " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0);
    for (const char* line : {"format: WAV PCM\n", "channels: 2\n", "rate: 48000\n", "frames: 4790\n",
                             "declared_frames: 4800\n", "left_level_db: -9.0\n", "counter_first: 0\n",
                             "discontinuities: 1\n", "dropped: 10\n", "repeated: 0\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << " in:\n" << output;
    std::remove(path.c_str());
}

}  // namespace

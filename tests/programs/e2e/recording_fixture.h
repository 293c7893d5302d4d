// A program under test in a fresh directory tree on a private sound server:
// <tmp>/parent/run is its working directory, so "test.wav" lands in run/ and
// "..\test.wav" in parent/.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "tests/rig/signal_check.h"
#include "tests/rig/sound_rig.h"

namespace e2e {

using namespace std::chrono_literals;

inline const std::string kMonitor = MICMONITOR_PATH;
inline const std::string kRecorder = MICRECORDER_PATH;
inline const std::string kPrompt = "Close the window to exit or hit any key\n";
// A frame of the rig's microphone: 16-bit stereo at 48 kHz.
constexpr std::size_t kBytesPerSecond = 48000 * 2 * 2;

// A finished file: the header's sizes cover exactly the samples on disk.
inline void ExpectFinished(const rig::WavFile& wav, const char* label) {
    EXPECT_EQ(wav.declaredDataBytes, wav.dataBytesInFile) << label;
    EXPECT_EQ(wav.declaredDataBytes, wav.samples.size() * sizeof(std::int16_t)) << label;
}

// The microphone's signal in full: every frame of the counter there once.
inline void ExpectWholeSignal(const rig::WavFile& wav, double atLeastSeconds, const char* label) {
    EXPECT_EQ(wav.rate, 48000u) << label;
    EXPECT_EQ(wav.channels, 2u) << label;
    EXPECT_EQ(wav.bitsPerSample, 16u) << label;
    const rig::CounterReport counter = rig::CheckCounter(wav.samples.data(), wav.Frames(), 2);
    EXPECT_TRUE(counter.Clean()) << label << ": " << counter.discontinuities << " gaps, " << counter.dropped
                                 << " frames dropped, " << counter.repeated << " repeated";
    EXPECT_GE(counter.frames, static_cast<std::size_t>(atLeastSeconds * 48000)) << label;
}

class RecordingTest : public rig::SoundServerTest {
protected:
    void SetUp() override {
        rig::SoundServerTest::SetUp();
        char pattern[] = "/tmp/mic-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top_ = pattern;
        std::filesystem::create_directories(RunDir());
    }
    void TearDown() override {
        program_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(top_, ignored);
        rig::SoundServerTest::TearDown();
    }

    std::string RunDir() const { return top_ + "/parent/run"; }
    // Where a program's file lands.
    std::string OutputOf(const std::string& program) const {
        return program == kMonitor ? RunDir() + "/test.wav" : top_ + "/parent/test.wav";
    }

    // The rig's environment is this process's, so the program reaches the rig's server.
    ChildProcess& Start(const std::string& program, const std::vector<std::string>& arguments = {}) {
        program_ = std::make_unique<ChildProcess>(program, RunDir(), arguments);
        return *program_;
    }

    // Starts a program and waits until it records.
    ChildProcess& StartRecording(const std::string& program) {
        ChildProcess& child = Start(program);
        EXPECT_TRUE(child.WaitForOutput(kPrompt, 10s)) << child.Stdout() << child.Stderr();
        return child;
    }

    static rig::WavFile ReadFile(const std::string& path) {
        rig::WavFile wav;
        std::string error;
        EXPECT_TRUE(rig::ReadWav(path, &wav, &error)) << path << ": " << error;
        return wav;
    }

    std::string top_;
    std::unique_ptr<ChildProcess> program_;
};

}  // namespace e2e

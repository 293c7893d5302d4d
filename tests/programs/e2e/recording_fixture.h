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

// A finished file: the header's sizes cover exactly the samples on disk.
inline void ExpectFinished(const rig::WavFile& wav, const char* label) {
    EXPECT_EQ(wav.declaredDataBytes, wav.dataBytesInFile) << label;
    ASSERT_TRUE(wav.decoded) << label;
    EXPECT_EQ(wav.declaredDataBytes, wav.Frames() * wav.channels * wav.bitsPerSample / 8) << label;
}

// The microphone's signal in full, in its own format: every frame of the counter there once.
inline void ExpectWholeSignal(const rig::WavFile& wav, rig::SampleFormat format, double atLeastSeconds,
                              const char* label) {
    EXPECT_EQ(wav.rate, 48000u) << label;
    EXPECT_EQ(wav.channels, 2u) << label;
    ASSERT_TRUE(wav.decoded) << label;
    EXPECT_EQ(wav.sampleFormat, format) << label;
    const rig::CounterReport counter = rig::CheckCounter(wav.wide.data(), wav.Frames(), 2, 1);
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

    // The rig's microphone, 48 kHz stereo, as the programs record it: in its own sample
    // format, 16-bit on PulseAudio, 32-bit float on PipeWire, which carries every node's
    // samples so.
    rig::SampleFormat MicFormat() {
        return rig().Server() == rig::SoundServer::kPipeWire ? rig::SampleFormat::kFloat32 : rig::SampleFormat::kS16;
    }
    std::size_t BytesPerSecond() { return std::size_t{48000} * 2 * rig::BytesPerSample(MicFormat()); }

    std::string RunDir() const { return top_ + "/parent/run"; }
    // Where a program's file lands.
    std::string OutputOf(const std::string& program) const {
        return program == kMonitor ? RunDir() + "/test.wav" : top_ + "/parent/test.wav";
    }

    // The rig's environment is this process's, so the program reaches the rig's server.
    ChildProcess& Start(const std::string& program, const std::vector<std::string>& arguments = {},
                        const ChildOptions& options = {}) {
        program_ = std::make_unique<ChildProcess>(program, RunDir(), arguments, options);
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

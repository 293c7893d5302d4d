#include <signal.h>

#include <fstream>
#include <thread>

#include "expected_lines.h"
#include "recording_fixture.h"

namespace e2e {
namespace {

class ProgramsTest : public RecordingTest {};

TEST_F(ProgramsTest, RecordUntilAKeyWithTheExactConsole) {
    struct Case {
        const char* label;
        const std::string& program;
        const std::string& lines;
    };
    const Case cases[] = {
        {"micmonitor", kMonitor, kMonitorLines},
        {"micrecorder", kRecorder, kRecorderLines},
    };
    for (const Case& c : cases) {
        ChildProcess& child = StartRecording(c.program);
        auto speakers = rig().Record("spk.monitor");
        std::this_thread::sleep_for(2s);
        child.PressKey();
        const auto ending = child.Wait(10s);
        const auto played = speakers->Finish();

        ASSERT_TRUE(ending) << c.label;
        EXPECT_EQ(ending->signal, 0) << c.label;
        EXPECT_EQ(ending->exitCode, 0) << c.label << "\n" << child.Stderr();
        EXPECT_EQ(child.Stdout(), c.lines) << c.label;
        EXPECT_EQ(child.Stderr(), "") << c.label;

        const rig::WavFile wav = ReadFile(OutputOf(c.program));
        ExpectFinished(wav, c.label);
        ExpectWholeSignal(wav, 1.5, c.label);
        EXPECT_FALSE(
            std::filesystem::exists(c.program == kMonitor ? top_ + "/parent/test.wav" : RunDir() + "/test.wav"))
            << c.label;

        // What the microphone heard reached the speakers too; the speakers may drop old
        // audio to stay immediate, so only the signal's presence is asked.
        const std::size_t playedFrames = played.size() / 2;
        const rig::CounterReport heard = rig::CheckCounter(played.data(), playedFrames, 2);
        if (c.program == kMonitor) {
            EXPECT_GT(heard.frames, 48000u) << c.label;
            EXPECT_GT(rig::LevelDb(played.data(), playedFrames, 2), -12.0) << c.label;
        } else {
            EXPECT_EQ(heard.frames, 0u) << c.label << ": the plain recorder plays nothing";
        }
        std::filesystem::remove(OutputOf(c.program));
    }
}

TEST_F(ProgramsTest, AnExistingLongerFileIsReplaced) {
    {
        std::ofstream old(RunDir() + "/test.wav", std::ios::binary);
        old << std::string(4 * kBytesPerSecond, 'x');
    }
    ChildProcess& child = StartRecording(kMonitor);
    std::this_thread::sleep_for(1s);
    child.PressKey();
    ASSERT_TRUE(child.Wait(10s));
    const rig::WavFile wav = ReadFile(RunDir() + "/test.wav");
    ExpectFinished(wav, "replaced");
    ExpectWholeSignal(wav, 0.5, "replaced");
    EXPECT_LT(std::filesystem::file_size(RunDir() + "/test.wav"), 3 * kBytesPerSecond);
}

TEST_F(ProgramsTest, EndingSignalsFinishTheFileAndEndTheProcessAsTheSignalWould) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string label = strsignal(signal);
        ChildProcess& child = StartRecording(kRecorder);
        std::this_thread::sleep_for(1500ms);
        child.Signal(signal);
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << label;
        EXPECT_EQ(ending->signal, signal) << label << " exit " << ending->exitCode << "\n" << child.Stderr();
        const rig::WavFile wav = ReadFile(OutputOf(kRecorder));
        ExpectFinished(wav, label.c_str());
        ExpectWholeSignal(wav, 1.0, label.c_str());
        std::filesystem::remove(OutputOf(kRecorder));
    }
}

TEST_F(ProgramsTest, KilledOutrightLeavesAPlayableFileLackingAtMostTheLastSecond) {
    ChildProcess& child = StartRecording(kMonitor);
    std::this_thread::sleep_for(3500ms);
    child.Signal(SIGKILL);
    ASSERT_TRUE(child.Wait(5s));
    const rig::WavFile wav = ReadFile(RunDir() + "/test.wav");
    const std::uint64_t onDisk = wav.dataBytesInFile;
    EXPECT_LE(wav.declaredDataBytes, onDisk);
    EXPECT_GE(wav.declaredDataBytes + kBytesPerSecond + kBytesPerSecond / 4, onDisk)
        << "the header lags the data by more than a second";
    EXPECT_GE(wav.declaredDataBytes, 2 * kBytesPerSecond);
    // What the header covers is the signal, whole.
    const std::size_t declaredFrames = wav.declaredDataBytes / 4;
    const rig::CounterReport counter = rig::CheckCounter(wav.samples.data(), declaredFrames, 2);
    EXPECT_TRUE(counter.Clean()) << counter.discontinuities << " gaps";
}

TEST_F(ProgramsTest, LosingTheSoundServerEndsTheRecordingWithABoxAndAFinishedFile) {
    ChildProcess& child = StartRecording(kRecorder);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(rig().KillServer());
    const auto ending = child.Wait(10s);
    ASSERT_TRUE(ending) << "still waiting for a key after the server went away";
    EXPECT_EQ(ending->signal, 0);
    EXPECT_NE(ending->exitCode, 0);
    EXPECT_NE(child.Stderr().find("Error!"), std::string::npos) << child.Stderr();
    const rig::WavFile wav = ReadFile(OutputOf(kRecorder));
    ExpectFinished(wav, "server lost");
    ExpectWholeSignal(wav, 1.0, "server lost");
}

TEST_F(ProgramsTest, RemovedSpeakersLeaveTheRecordingGoing) {
    ChildProcess& child = StartRecording(kMonitor);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(rig().Unload("spk"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(child.Wait(0ms)) << "the program ended with the speakers";
    child.PressKey();
    const auto ending = child.Wait(10s);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, 0);
    EXPECT_NE(child.Stderr().find("Error!"), std::string::npos) << "the lost speakers were not shown";
    const rig::WavFile wav = ReadFile(RunDir() + "/test.wav");
    ExpectFinished(wav, "speakers removed");
    ExpectWholeSignal(wav, 2.0, "speakers removed");
}

}  // namespace
}  // namespace e2e

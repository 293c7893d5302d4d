// The programs on bare ALSA: the rig's devices reached only as ALSA's PCMs (the ALSA
// rig closes the programs' own route to the server). Run on the ALSA rig only; the
// tests the programs share with the servers run there too (CMakeLists.txt).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "expected_lines.h"
#include "lost_audio_notices.h"
#include "recording_fixture.h"

namespace e2e {
namespace {

constexpr int kNotFoundExit = 0x16;     // VFW_E_NOT_FOUND's low byte
constexpr int kUnreachableExit = 0x26;  // ERROR_SERVICE_NOT_ACTIVE's low byte
constexpr int kDeviceLostExit = 55;     // ERROR_DEV_NOT_EXIST
constexpr int kDeviceBusyExit = 100;    // ERROR_DEVICE_IN_USE's low byte

class AlsaBackendTest : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        if (!HasFatalFailure() && rig().Server() != rig::SoundServer::kAlsa) GTEST_SKIP() << "for the ALSA rig";
    }
    std::string Asoundrc() { return rig().Dir() + "/home/.asoundrc"; }
};

// With no PCM of its own to offer ALSA is not chosen: a closed route to the server is
// the server that cannot be reached, as it was before there was an ALSA backend. So
// the recordings of the ALSA rig went through ALSA.
TEST_F(AlsaBackendTest, WithoutPcmsOfItsOwnTheServerCannotBeReached) {
    ASSERT_TRUE(std::filesystem::remove(Asoundrc()));
    ChildProcess& child = Start(kRecorder);
    const auto ending = child.Wait(15s);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, kUnreachableExit) << child.Stderr();
    EXPECT_NE(child.Stderr().find("The sound server could not be reached (unix:" + rig().Dir() + "/no-server)"),
              std::string::npos)
        << child.Stderr();
}

class RenamedAlsaTest : public AlsaBackendTest {
protected:
    std::vector<std::string> RigOptions() const override {
        return {"--mic", "Back Mic (IDT High Definition Audio CODEC)"};
    }
};

// The box names the PCMs ALSA lists for capture, under the names looked for, and none of
// ALSA's own complaints about the others reaches the terminal.
TEST_F(RenamedAlsaTest, TheNotFoundBoxListsTheCapturePcms) {
    ChildProcess& child = Start(kRecorder);
    const auto ending = child.Wait(15s);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, kNotFoundExit) << child.Stderr();
    const std::string box = child.Stderr();
    EXPECT_NE(box.find("The audio capture device \"Front Mic (IDT High Definition \" was not found."),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("\"Back Mic (IDT High Definition A\""), std::string::npos) << box;
    EXPECT_EQ(box.find("ALSA lib"), std::string::npos) << "ALSA's own complaints reached the terminal:\n" << box;
    EXPECT_FALSE(std::filesystem::exists(OutputOf(kRecorder)));
}

// A PCM that stops working while recording (the server behind ALSA's PulseAudio plugin
// killed, as a USB microphone is unplugged: the plugin moves its stream to another
// source when only the source goes) ends the recording with a box and status 55, and
// the file holds what came before.
class LostPcmTest : public AlsaBackendTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LostPcmTest, EndsTheRecordingWithABoxAndStatus55) {
    const std::string program = std::string(GetParam()) == "micmonitor" ? kMonitor : kRecorder;
    ChildProcess& child = StartRecording(program);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(rig().KillServer());
    const auto ending = child.Wait(10s);
    ASSERT_TRUE(ending) << "still waiting for a key after the microphone went away";
    EXPECT_EQ(ending->signal, 0);
    EXPECT_EQ(ending->exitCode, kDeviceLostExit) << child.Stderr();
    EXPECT_NE(child.Stderr().find("The recording from \"Front Mic (IDT High Definition Audio CODEC)\": ALSA said:"),
              std::string::npos)
        << child.Stderr();
    const rig::WavFile wav = ReadFile(OutputOf(program));
    ExpectFinished(wav, "microphone gone");
    ExpectWholeSignal(wav, MicFormat(), 1.0, "microphone gone");
}

INSTANTIATE_TEST_SUITE_P(EachProgram, LostPcmTest, ::testing::Values("micrecorder", "micmonitor"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A program held up for seconds: ALSA's PulseAudio plugin, like the server behind it,
// keeps what was not read, and the recording has all of it.
TEST_F(AlsaBackendTest, AProgramHeldUpForTwoSecondsLosesNothing) {
    ChildProcess& child = StartRecording(kRecorder);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    child.Signal(SIGSTOP);
    std::this_thread::sleep_for(2s);
    child.Signal(SIGCONT);
    std::this_thread::sleep_for(1500ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    child.PressKey();
    const auto ending = child.Wait(10s);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, 0) << child.Stderr();
    EXPECT_EQ(child.Stderr(), "");
    const rig::WavFile wav = ReadFile(OutputOf(kRecorder));
    ExpectFinished(wav, "held up");
    ExpectWholeSignal(wav, MicFormat(), wall - 0.5, "held up");
    EXPECT_NEAR(static_cast<double>(wav.Frames()) / 48000, wall, 0.35);
}

// Speakers whose PCM cannot play (its server is not there) only stop the playback:
// micmonitor says so and records on, the file whole.
class DeadSpeakersTest : public AlsaBackendTest {
protected:
    std::vector<std::string> RigOptions() const override { return {"--speakers", "Other speakers"}; }
    void SetUp() override {
        AlsaBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(Asoundrc(), std::ios::app)
            << "pcm.deadspk {\n    type pulse\n    server \"unix:" << rig().Dir() << "/no-server\"\n"
            << "    hint { show on description \"" << rig::kSpeakersDescription << "\" }\n}\n";
    }
};

TEST_F(DeadSpeakersTest, LeaveTheRecordingWhole) {
    ChildProcess& child = StartRecording(kMonitor);
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(child.Wait(0ms)) << "the program ended with the speakers";
    child.PressKey();
    const auto ending = child.Wait(10s);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, 0) << child.Stderr();
    EXPECT_NE(child.Stderr().find("Error!"), std::string::npos) << "the speakers' failure was not shown";
    const rig::WavFile wav = ReadFile(OutputOf(kMonitor));
    ExpectFinished(wav, "dead speakers");
    ExpectWholeSignal(wav, MicFormat(), 1.5, "dead speakers");
}

// The microphone as a sound card is: the stand-in PCM (alsa_mic_standin.cpp), on a
// clock of its own, that overruns when not read for its buffer's length, suspends, is
// held by another program or unplugged as the test says.
class StandinMicTest : public AlsaBackendTest {
protected:
    std::vector<std::string> RigOptions() const override {
        rig::SoundServer server;
        std::string ignored;
        if (!rig::SoundServerFromEnvironment(&server, &ignored) || server != rig::SoundServer::kAlsa) return {};
        return {"--standin-mic", rig::AlsaMicStandin()};
    }
    std::string MicFile(const char* what) { return rig().Dir() + "/mic." + what; }
};

// The program held up past the device's buffer (half a second), or the device suspended:
// the recording goes on, the frames lost are silence of exactly their length by the
// device's clock (the counter after the silence goes on as if it had been the signal),
// named once.
TEST_F(StandinMicTest, AnOverrunOrASuspensionIsFilledWithExactlyWhatWasLostNamedOnce) {
    enum class Fault { kStop, kSuspend };
    struct Case {
        const char* label;
        const std::string& program;
        Fault fault;
        std::chrono::milliseconds length;
    };
    const Case cases[] = {
        {"stopped for 1.2 s", kRecorder, Fault::kStop, 1200ms},
        {"stopped for 3 s, longer than the counter's turn", kRecorder, Fault::kStop, 3s},
        {"stopped for 1.2 s while monitoring", kMonitor, Fault::kStop, 1200ms},
        {"suspended for 0.3 s", kRecorder, Fault::kSuspend, 300ms},
        {"suspended for 1.5 s", kRecorder, Fault::kSuspend, 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChildProcess& child = StartRecording(c.program);
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1500ms);
        if (c.fault == Fault::kStop) {
            child.Signal(SIGSTOP);
            std::this_thread::sleep_for(c.length);
            child.Signal(SIGCONT);
        } else {
            std::ofstream(MicFile("suspend")).flush();
            std::this_thread::sleep_for(c.length);
            ASSERT_TRUE(std::filesystem::remove(MicFile("suspend")));
        }
        std::this_thread::sleep_for(1500ms);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        child.PressKey();
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << "still waiting for a key\n" << child.Stderr();
        const std::string errors = child.Stderr();
        EXPECT_EQ(ending->exitCode, 0) << errors;
        EXPECT_EQ(errors.find("Error!"), std::string::npos) << errors;
        std::size_t losses = 0;
        const std::size_t named = NamedLostFrames(errors, &losses);
        EXPECT_EQ(losses, 1u) << errors;
        EXPECT_EQ(Notices(errors), 1u) << errors;

        const rig::WavFile wav = ReadFile(OutputOf(c.program));
        ExpectFinished(wav, c.label);
        const rig::TimelineReport timeline = rig::CheckTimeline(wav.wide.data(), wav.Frames(), 2, 1);
        // To a frame or two: the device's clock and the program's are read microseconds apart.
        EXPECT_EQ(timeline.unfilledDiscontinuities, 0u) << rig::Describe(timeline);
        ASSERT_EQ(timeline.filled.size(), 1u) << rig::Describe(timeline);
        EXPECT_LE(std::labs(timeline.filled[0].offBy), 2) << rig::Describe(timeline);
        EXPECT_EQ(timeline.FilledFrames(), named) << errors << rig::Describe(timeline);
        // A suspended device loses the time it stood still; an overrun that much too, the
        // device's buffer with it.
        EXPECT_NEAR(static_cast<double>(named) / 48000, std::chrono::duration<double>(c.length).count(), 0.1) << errors;
        EXPECT_NEAR(static_cast<double>(wav.Frames()) / 48000, wall, 0.35) << errors;
        program_.reset();
        std::filesystem::remove(OutputOf(c.program));
    }
}

// A microphone another program holds open is named as such before anything is recorded:
// the file of the last recording stays as it was.
TEST_F(StandinMicTest, ABusyMicrophoneIsNamedBeforeTheOldFileIsTouched) {
    const int lock = open(MicFile("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string old = "the last recording";
    for (const std::string* program : {&kRecorder, &kMonitor}) {
        SCOPED_TRACE(*program);
        std::ofstream(OutputOf(*program), std::ios::binary) << old;
        ChildProcess& child = Start(*program);
        const auto ending = child.Wait(15s);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->exitCode, kDeviceBusyExit) << child.Stderr();
        EXPECT_NE(child.Stderr().find("another program holds the device \"mic\" open"), std::string::npos)
            << child.Stderr();
        EXPECT_EQ(child.Stdout().find(kPrompt), std::string::npos) << child.Stdout();
        std::ifstream file(OutputOf(*program), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), old);
    }
    close(lock);
}

// A microphone unplugged while recording ends the recording with the box and status 55;
// the file is finished and holds everything up to then.
TEST_F(StandinMicTest, AnUnpluggedMicrophoneEndsTheRecordingWithABoxAndStatus55) {
    for (const std::string* program : {&kRecorder, &kMonitor}) {
        SCOPED_TRACE(*program);
        std::ofstream(MicFile("present")).flush();
        ChildProcess& child = StartRecording(*program);
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(std::filesystem::remove(MicFile("present")));
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << "still waiting for a key after the microphone went away";
        EXPECT_EQ(ending->signal, 0);
        EXPECT_EQ(ending->exitCode, kDeviceLostExit) << child.Stderr();
        EXPECT_NE(child.Stderr().find("The recording from \"" + std::string(rig::kMicDescription) +
                                      "\": the device \"mic\" is gone"),
                  std::string::npos)
            << child.Stderr();
        const rig::WavFile wav = ReadFile(OutputOf(*program));
        ExpectFinished(wav, "unplugged");
        ExpectWholeSignal(wav, rig::SampleFormat::kS16, 1.0, "unplugged");
        program_.reset();
    }
}

}  // namespace
}  // namespace e2e

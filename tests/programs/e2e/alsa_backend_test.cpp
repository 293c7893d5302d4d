// The programs on bare ALSA: the rig's devices reached only as ALSA's PCMs (the ALSA
// rig closes the programs' own route to the server). Run on the ALSA rig only; the
// tests the programs share with the servers run there too (CMakeLists.txt).
#include <signal.h>

#include <fstream>
#include <thread>

#include "expected_lines.h"
#include "recording_fixture.h"

namespace e2e {
namespace {

constexpr int kNotFoundExit = 0x16;     // VFW_E_NOT_FOUND's low byte
constexpr int kUnreachableExit = 0x26;  // ERROR_SERVICE_NOT_ACTIVE's low byte
constexpr int kDeviceLostExit = 55;     // ERROR_DEV_NOT_EXIST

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

}  // namespace
}  // namespace e2e

// The programs when audio does not reach them: the program itself stopped (SIGSTOP,
// Ctrl+Z), the microphone suspended, the session manager gone. Nothing is lost
// silently: a short loss is filled with silence of its length and named on standard
// error, a long one ends the recording with a box and status 13, a microphone the
// server unlinked with one and status 55. A second recorder on the same microphone (a
// witness) tells the rig's own losses from the program's.
#include <signal.h>

#include <regex>
#include <thread>

#include "recording_fixture.h"

namespace e2e {
namespace {

constexpr int kLostAudioExit = 0x0D;  // VFW_E_BUFFER_OVERFLOW's low byte
constexpr int kDeviceLostExit = 55;   // ERROR_DEV_NOT_EXIST

// The frames of every loss the program named on standard error.
std::size_t NamedLostFrames(const std::string& errors, std::size_t* losses) {
    static const std::regex kNotice(": lost [0-9.]+ m?s of audio \\(([0-9]+) frames\\)");
    std::size_t frames = 0;
    *losses = 0;
    for (auto m = std::sregex_iterator(errors.begin(), errors.end(), kNotice); m != std::sregex_iterator(); ++m) {
        frames += std::stoul((*m)[1]);
        ++*losses;
    }
    return frames;
}

class CaptureFaultsTest : public RecordingTest {
protected:
    // What the program's file says about the fault. The witness heard the microphone
    // meanwhile: where the fault was the program's own, a witness that lost audio too
    // makes the run no judge (the rig lost it).
    struct Recorded {
        rig::WavFile wav;
        rig::TimelineReport timeline;
    };
    Recorded Check(const std::string& program, std::unique_ptr<rig::SoundRig::Recording> witness, bool programsOwn) {
        Recorded recorded;
        recorded.wav = ReadFile(OutputOf(program));
        ExpectFinished(recorded.wav, "the file");
        recorded.timeline = rig::CheckTimeline(recorded.wav.wide.data(), recorded.wav.Frames(), 2, 1);
        const std::vector<std::int32_t> heard = witness->FinishWide();
        const rig::CounterReport rig = rig::CheckCounter(heard.data(), heard.size() / 2, 2, 1);
        if (programsOwn) {
            EXPECT_TRUE(rig.Clean()) << "the witness lost audio too, so the rig did: " << rig::Describe(rig);
        }
        return recorded;
    }
    std::unique_ptr<rig::SoundRig::Recording> Witness() {
        return rig().Record("mic", rig::SoundRig::RecordFormat{48000, 2, MicFormat(), {}});
    }
};

enum class Fault { kStop, kJobStop, kSuspend, kSuspendedAtStart };
// Whole: nothing was lost. Filled: what was lost, about as long as the fault, is silence
// of its length, named. KeptTime: whatever was lost (a graph cycle, say) is silence of
// its length and named, and the silence a server may play for a suspended source in
// its place keeps the time too. Ended: status 13, a box, and the file ends where the
// audio did. WholeOrEnded: the server kept everything, and the recording took it, or
// fell behind and said so.
enum class Outcome { kWhole, kFilled, kKeptTime, kEnded, kWholeOrEnded };

TEST_F(CaptureFaultsTest, AudioThatDoesNotComeIsFilledOrEndsTheRecordingAndIsNamed) {
    struct Case {
        const char* label;
        const std::string& program;
        Fault fault;
        std::chrono::milliseconds length;
        // PulseAudio keeps what a stopped client did not read, and hands it over at once
        // when it goes on: seconds of it may be more than the recording takes in time.
        // Its stream stands still while its source is suspended.
        Outcome pulseAudio;
        Outcome pipeWire;
    };
    const Case cases[] = {
        {"stopped for 0.3 s", kRecorder, Fault::kStop, 300ms, Outcome::kWhole, Outcome::kFilled},
        {"stopped for 0.3 s while monitoring", kMonitor, Fault::kStop, 300ms, Outcome::kWhole, Outcome::kFilled},
        {"stopped for 2 s", kRecorder, Fault::kStop, 2s, Outcome::kWholeOrEnded, Outcome::kEnded},
        {"Ctrl+Z for 3 s, then fg", kRecorder, Fault::kJobStop, 3s, Outcome::kWholeOrEnded, Outcome::kEnded},
        {"microphone suspended for 0.3 s", kRecorder, Fault::kSuspend, 300ms, Outcome::kFilled, Outcome::kKeptTime},
        {"microphone suspended for 2 s", kRecorder, Fault::kSuspend, 2s, Outcome::kEnded, Outcome::kKeptTime},
        {"microphone suspended from the start", kRecorder, Fault::kSuspendedAtStart, 3s, Outcome::kEnded,
         Outcome::kKeptTime},
    };
    const bool pipewire = rig().Server() == rig::SoundServer::kPipeWire;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome outcome = pipewire ? c.pipeWire : c.pulseAudio;
        auto witness = Witness();
        std::this_thread::sleep_for(200ms);
        if (c.fault == Fault::kSuspendedAtStart) rig().Shell("pactl suspend-source mic 1");
        // A job of its own, as a shell starts one: the test's own group may be orphaned,
        // and an orphaned group takes no Ctrl+Z.
        ChildOptions job;
        job.ownProcessGroup = true;
        ChildProcess& child = Start(c.program, {}, job);
        ASSERT_TRUE(child.WaitForOutput(kPrompt, 10s)) << child.Stdout() << child.Stderr();
        const auto started = std::chrono::steady_clock::now();
        if (c.fault != Fault::kSuspendedAtStart) std::this_thread::sleep_for(1500ms);
        const auto faultAt = std::chrono::steady_clock::now() - started;
        switch (c.fault) {
            case Fault::kStop:
            case Fault::kJobStop:
                child.Signal(c.fault == Fault::kStop ? SIGSTOP : SIGTSTP);
                std::this_thread::sleep_for(c.length);
                child.Signal(SIGCONT);
                break;
            case Fault::kSuspend:
            case Fault::kSuspendedAtStart:
                if (c.fault == Fault::kSuspend) rig().Shell("pactl suspend-source mic 1");
                std::this_thread::sleep_for(c.length);
                rig().Shell("pactl suspend-source mic 0");
                break;
        }
        std::this_thread::sleep_for(1s);
        // Which it was shows in how the program ended: one that fell behind ends once it
        // has delivered what its ring held, which a slow build (the thread sanitizer's)
        // may not have done yet, and a key then changes nothing.
        if (outcome == Outcome::kWholeOrEnded) {
            child.TryPressKey();
        } else if (outcome != Outcome::kEnded) {
            child.PressKey();
        }
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << "still waiting for a key\n" << child.Stderr();
        if (outcome == Outcome::kWholeOrEnded) {
            outcome = ending->exitCode == kLostAudioExit ? Outcome::kEnded : Outcome::kWhole;
        }
        EXPECT_EQ(ending->signal, 0);
        const std::string errors = child.Stderr();
        std::size_t losses = 0;
        const std::size_t named = NamedLostFrames(errors, &losses);
        const bool programsOwn = c.fault == Fault::kStop || c.fault == Fault::kJobStop;
        const Recorded recorded = Check(c.program, std::move(witness), programsOwn);
        const rig::TimelineReport& timeline = recorded.timeline;
        // PulseAudio holds no clock over a suspension: the silence is as long as the time
        // between the server's two notices, and comes where the stream stood at the
        // second, so a source that buffers (the rig's is a remap) hands over audio from
        // before it after the silence. What follows still keeps its time, to 10 ms.
        const bool placedExactly = !(c.fault == Fault::kSuspend && !pipewire);
        if (placedExactly) {
            EXPECT_EQ(timeline.unfilledDiscontinuities, 0u) << rig::Describe(timeline);
            EXPECT_TRUE(timeline.KeptTime()) << rig::Describe(timeline);
        } else {
            EXPECT_LE(timeline.unfilledDiscontinuities, 1u) << rig::Describe(timeline);
            EXPECT_LE(std::labs(timeline.OffByAtTheEnd()), 480) << rig::Describe(timeline);
        }
        switch (outcome) {
            case Outcome::kWhole:
                EXPECT_EQ(ending->exitCode, 0) << errors;
                EXPECT_EQ(errors, "");
                EXPECT_TRUE(timeline.filled.empty()) << rig::Describe(timeline);
                break;
            case Outcome::kFilled:
                EXPECT_EQ(ending->exitCode, 0) << errors;
                EXPECT_EQ(errors.find("Error!"), std::string::npos) << errors;
                ASSERT_GE(losses, 1u) << "the loss was not named:\n" << errors;
                EXPECT_EQ(timeline.filled.size(), losses) << rig::Describe(timeline);
                EXPECT_EQ(timeline.FilledFrames(), named) << errors << rig::Describe(timeline);
                // What was lost is about as long as the fault, to a graph cycle or two.
                EXPECT_NEAR(static_cast<double>(named) / 48000, std::chrono::duration<double>(c.length).count(), 0.1);
                break;
            case Outcome::kKeptTime:
                EXPECT_EQ(ending->exitCode, 0) << errors;
                EXPECT_EQ(errors.find("Error!"), std::string::npos) << errors;
                EXPECT_LE(named, timeline.FilledFrames()) << errors << rig::Describe(timeline);
                break;
            case Outcome::kWholeOrEnded:
                break;
            case Outcome::kEnded: {
                EXPECT_EQ(ending->exitCode, kLostAudioExit) << errors;
                EXPECT_NE(errors.find("Error!"), std::string::npos) << errors;
                EXPECT_NE(errors.find("The recording from \"" + std::string(rig::kMicDescription) + "\""),
                          std::string::npos)
                    << errors;
                EXPECT_TRUE(timeline.filled.empty()) << rig::Describe(timeline);
                // Everything up to the fault, and nothing spliced on after it: after a stop
                // on PulseAudio, up to where the recording fell behind what was kept.
                const double seconds = static_cast<double>(recorded.wav.Frames()) / 48000;
                const double kept = c.pulseAudio == Outcome::kWholeOrEnded && !pipewire
                                        ? std::chrono::duration<double>(c.length).count()
                                        : 0;
                EXPECT_LT(seconds, std::chrono::duration<double>(faultAt).count() + kept + 0.8);
                EXPECT_GT(seconds, std::chrono::duration<double>(faultAt).count() - 0.2);
                break;
            }
        }
        program_.reset();
        std::filesystem::remove(OutputOf(c.program));
    }
}

// The session manager made the links between the microphone and the recording; when
// it goes, they go, and the recording ends as when the microphone itself goes.
TEST_F(CaptureFaultsTest, LinksTakenAwayWithTheSessionManagerEndTheRecordingAsALostMicrophone) {
    if (rig().Server() != rig::SoundServer::kPipeWire) GTEST_SKIP() << "only PipeWire has a session manager";
    ChildProcess& child = StartRecording(kRecorder);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(rig().KillSessionManager());
    const auto ending = child.Wait(10s);
    ASSERT_TRUE(ending) << "still waiting for a key after the links went";
    EXPECT_EQ(ending->signal, 0);
    EXPECT_EQ(ending->exitCode, kDeviceLostExit) << child.Stderr();
    EXPECT_NE(child.Stderr().find("took away its links"), std::string::npos) << child.Stderr();
    const rig::WavFile wav = ReadFile(OutputOf(kRecorder));
    ExpectFinished(wav, "links gone");
    ExpectWholeSignal(wav, MicFormat(), 1.2, "links gone");
}

}  // namespace
}  // namespace e2e

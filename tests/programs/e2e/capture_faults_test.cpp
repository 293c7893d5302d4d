// The programs when audio does not reach them: the program itself stopped (SIGSTOP,
// Ctrl+Z), the server stalled, the microphone suspended, the session manager gone.
// Nothing is lost silently: a loss is filled with silence of its length and named once
// on standard error, and only a minute without audio ends the recording, with a box and
// status 13; a microphone the server unlinked ends it with one and status 55. A second
// recorder on the same microphone (a witness) tells the rig's own losses from the
// program's.
#include <signal.h>

#include <span>
#include <thread>

#include "lost_audio_notices.h"
#include "recording_fixture.h"

namespace e2e {
namespace {

constexpr int kLostAudioExit = 0x0D;  // VFW_E_BUFFER_OVERFLOW's low byte
constexpr int kDeviceLostExit = 55;   // ERROR_DEV_NOT_EXIST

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

enum class Fault { kStop, kJobStop, kSuspend, kSuspendedAtStart, kServerStall };
// Whole: nothing was lost. Filled: what was lost, about as long as the fault, is silence
// of its length, named once. KeptTime: whatever was lost (a graph cycle, say) is silence
// of its length and named, and the silence a server may play for a suspended source in
// its place keeps the time too. SilentThenBack: the source gave nothing while the
// server answered: silence stood in as time passed, named when it began and when audio
// came back. AsWitnessed: the server itself stalled; what it lost the witness lost too,
// and the recording went on. NotRun: the case says nothing of this server.
enum class Outcome { kWhole, kFilled, kKeptTime, kSilentThenBack, kAsWitnessed, kNotRun };

struct FaultCase {
    const char* label;
    const std::string& program;
    Fault fault;
    std::chrono::milliseconds length;
    // PulseAudio keeps what a stopped client did not read, and hands it over when it
    // goes on. Its stream stands still while its source is suspended, and it says when
    // the suspension began and ended.
    Outcome pulseAudio;
    Outcome pipeWire;
    // On bare ALSA, through ALSA's PulseAudio plugin, the PCM only stands still while the
    // server stalls or its source is suspended: what falls short of the time is a loss.
    Outcome alsa;
};

class HiccupsTest : public CaptureFaultsTest {
protected:
    // Each case's fault while recording, beside a witness, then the key: the recording
    // went on to it, and the file keeps the time that passed.
    void Run(std::span<const FaultCase> cases);
};

// The program itself held up: what the server kept is recorded whole, what it did not is
// silence of its length, named once.
TEST_F(HiccupsTest, AProgramHeldUpLosesNothingOrHasItsLossFilledOnce) {
    const FaultCase cases[] = {
        {"stopped for 0.3 s", kRecorder, Fault::kStop, 300ms, Outcome::kWhole, Outcome::kFilled, Outcome::kWhole},
        {"stopped for 0.3 s while monitoring", kMonitor, Fault::kStop, 300ms, Outcome::kWhole, Outcome::kFilled,
         Outcome::kWhole},
        {"stopped for 2 s", kRecorder, Fault::kStop, 2s, Outcome::kWhole, Outcome::kFilled, Outcome::kWhole},
        {"Ctrl+Z for 3 s, then fg", kRecorder, Fault::kJobStop, 3s, Outcome::kWhole, Outcome::kFilled, Outcome::kWhole},
        {"stopped for 20 s", kRecorder, Fault::kStop, 20s, Outcome::kWhole, Outcome::kFilled, Outcome::kWhole},
    };
    Run(cases);
}

// The server stalled, or the microphone gave nothing: the recording goes on through it.
TEST_F(HiccupsTest, AStalledServerOrASilentMicrophoneNeverEndsTheRecording) {
    const FaultCase cases[] = {
        {"microphone suspended for 0.3 s", kRecorder, Fault::kSuspend, 300ms, Outcome::kFilled, Outcome::kKeptTime,
         Outcome::kFilled},
        {"microphone suspended for 2 s", kRecorder, Fault::kSuspend, 2s, Outcome::kSilentThenBack, Outcome::kKeptTime,
         Outcome::kFilled},
        {"microphone suspended from the start", kRecorder, Fault::kSuspendedAtStart, 3s, Outcome::kSilentThenBack,
         Outcome::kKeptTime, Outcome::kFilled},
        {"the server stalled for 1 s", kRecorder, Fault::kServerStall, 1s, Outcome::kAsWitnessed, Outcome::kAsWitnessed,
         Outcome::kAsWitnessed},
        {"the server stalled for 3 s", kMonitor, Fault::kServerStall, 3s, Outcome::kAsWitnessed, Outcome::kAsWitnessed,
         Outcome::kAsWitnessed},
    };
    Run(cases);
}

void HiccupsTest::Run(std::span<const FaultCase> cases) {
    const bool pipewire = rig().Server() == rig::SoundServer::kPipeWire;
    const bool alsa = rig().Server() == rig::SoundServer::kAlsa;
    for (const FaultCase& c : cases) {
        const Outcome outcome = pipewire ? c.pipeWire : alsa ? c.alsa : c.pulseAudio;
        if (outcome == Outcome::kNotRun) continue;
        SCOPED_TRACE(c.label);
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
            case Fault::kServerStall:
                ASSERT_TRUE(rig().SignalServer("STOP"));
                std::this_thread::sleep_for(c.length);
                ASSERT_TRUE(rig().SignalServer("CONT"));
                break;
        }
        // Long enough after the fault for its holes, however many cycles they span, to
        // be named as one.
        std::this_thread::sleep_for(2s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        child.PressKey();
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << "still waiting for a key\n" << child.Stderr();
        EXPECT_EQ(ending->signal, 0);
        const std::string errors = child.Stderr();
        EXPECT_EQ(ending->exitCode, 0) << errors;
        EXPECT_EQ(errors.find("Error!"), std::string::npos) << errors;
        std::size_t losses = 0;
        const std::size_t named = NamedLostFrames(errors, &losses);
        const bool programsOwn = c.fault == Fault::kStop || c.fault == Fault::kJobStop;
        const Recorded recorded = Check(c.program, std::move(witness), programsOwn);
        const rig::TimelineReport& timeline = recorded.timeline;
        // The file holds the time that passed: no more, and nothing of it missing.
        EXPECT_NEAR(static_cast<double>(recorded.wav.Frames()) / 48000, wall, 0.35) << errors;
        // PulseAudio holds no clock over a suspension: the silence is as long as the time
        // between the server's two notices, and comes where the stream stood at the
        // second, so a source that buffers (the rig's is a remap) hands over audio from
        // before it after the silence. What follows still keeps its time, to 10 ms. A
        // stalled server's own losses are the witness's too. On bare ALSA a PCM that
        // stood still is judged once it has run again for a while, and the silence comes
        // there; before the first audio, at the start.
        const bool suspended = c.fault == Fault::kSuspend;
        const bool placedExactly = !(suspended && !pipewire) && c.fault != Fault::kServerStall;
        if (placedExactly) {
            EXPECT_EQ(timeline.unfilledDiscontinuities, 0u) << rig::Describe(timeline);
            EXPECT_TRUE(timeline.KeptTime()) << rig::Describe(timeline);
        } else if (suspended) {
            EXPECT_LE(timeline.unfilledDiscontinuities, 1u) << rig::Describe(timeline);
            EXPECT_LE(std::labs(timeline.OffByAtTheEnd()), 480) << rig::Describe(timeline);
        }
        const double seconds = static_cast<double>(named) / 48000;
        const double faultSeconds = std::chrono::duration<double>(c.length).count();
        switch (outcome) {
            case Outcome::kWhole:
                EXPECT_EQ(errors, "");
                EXPECT_TRUE(timeline.filled.empty()) << rig::Describe(timeline);
                break;
            case Outcome::kFilled:
                EXPECT_EQ(losses, 1u) << "one notice for the one hiccup:\n" << errors;
                EXPECT_EQ(Notices(errors), losses) << errors;
                // Lost before the first audio, it is the file's first silence.
                EXPECT_EQ(timeline.FilledFrames() +
                              (c.fault == Fault::kSuspendedAtStart ? timeline.leadingSilence : std::size_t{0}),
                          named)
                    << errors << rig::Describe(timeline);
                // What was lost is about as long as the fault, to a graph cycle or two.
                EXPECT_NEAR(seconds, faultSeconds, 0.1);
                break;
            case Outcome::kKeptTime:
                EXPECT_LE(named, timeline.FilledFrames()) << errors << rig::Describe(timeline);
                break;
            case Outcome::kSilentThenBack:
                EXPECT_NE(errors.find("no audio from \"" + std::string(rig::kMicDescription) + "\" since"),
                          std::string::npos)
                    << errors;
                EXPECT_NE(errors.find("audio came back: lost"), std::string::npos) << errors;
                EXPECT_EQ(Notices(errors), 2u) << errors;
                EXPECT_EQ(losses, 1u) << errors;
                EXPECT_NEAR(seconds, faultSeconds, 0.15) << errors;
                break;
            case Outcome::kAsWitnessed:
                // However many of the server's cycles the stall spans, it is named at most
                // as it began and as the server's graph settled again.
                EXPECT_LE(Notices(errors), 2u) << errors;
                if (!pipewire) {
                    // PulseAudio keeps everything: what the program has is what the witness
                    // heard, the silence the server played for the stalled feed included.
                    EXPECT_EQ(errors, "");
                    EXPECT_EQ(timeline.unfilledDiscontinuities, 0u) << rig::Describe(timeline);
                }
                break;
            case Outcome::kNotRun:
                break;
        }
        program_.reset();
        std::filesystem::remove(OutputOf(c.program));
    }
}

// Only a minute without audio ends a recording: a box, status 13, and a file that holds
// everything up to then, the silence that stood in included.
TEST_F(CaptureFaultsTest, AMinuteWithoutAudioEndsTheRecordingWithABox) {
    const bool pipewire = rig().Server() == rig::SoundServer::kPipeWire;
    auto witness = Witness();
    ChildOptions job;
    job.ownProcessGroup = true;
    ChildProcess& child = Start(kRecorder, {}, job);
    ASSERT_TRUE(child.WaitForOutput(kPrompt, 10s)) << child.Stdout() << child.Stderr();
    std::this_thread::sleep_for(1500ms);
    // On PipeWire the program stopped for longer than a minute: the graph's clock names
    // the loss as it goes on. On PulseAudio a microphone that gives nothing.
    if (pipewire) {
        child.Signal(SIGSTOP);
        std::this_thread::sleep_for(62s);
        child.Signal(SIGCONT);
    } else {
        rig().Shell("pactl suspend-source mic 1");
    }
    const auto ending = child.Wait(pipewire ? 10s : 70s);
    if (!pipewire) rig().Shell("pactl suspend-source mic 0");
    ASSERT_TRUE(ending) << "still recording\n" << child.Stderr();
    EXPECT_EQ(ending->signal, 0);
    const std::string errors = child.Stderr();
    EXPECT_EQ(ending->exitCode, kLostAudioExit) << errors;
    EXPECT_NE(errors.find("Error!"), std::string::npos) << errors;
    EXPECT_NE(errors.find("The recording from \"" + std::string(rig::kMicDescription) + "\""), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("60 s"), std::string::npos) << errors;
    const Recorded recorded = Check(kRecorder, std::move(witness), false);
    EXPECT_EQ(recorded.timeline.unfilledDiscontinuities, 0u) << rig::Describe(recorded.timeline);
    // The audio before, and on PulseAudio the minute of silence after it; on PipeWire
    // nothing of the loss too long to fill.
    const double seconds = static_cast<double>(recorded.wav.Frames()) / 48000;
    EXPECT_NEAR(seconds, pipewire ? 1.5 : 61.5, 0.5);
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

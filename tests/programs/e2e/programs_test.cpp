#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <set>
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
        ExpectWholeSignal(wav, MicFormat(), 1.5, c.label);
        EXPECT_FALSE(
            std::filesystem::exists(c.program == kMonitor ? top_ + "/parent/test.wav" : RunDir() + "/test.wav"))
            << c.label;

        // What the microphone heard reached the speakers too; the speakers may drop old
        // audio to stay immediate, so only the signal's presence is asked: a second of
        // it, near the microphone's level (under the thread sanitizer on PipeWire half
        // the blocks came too late, -13.6 dB in all).
        const std::size_t playedFrames = played.size() / 2;
        const rig::CounterReport heard = rig::CheckCounter(played.data(), playedFrames, 2);
        if (c.program == kMonitor) {
            EXPECT_GT(heard.frames, 48000u) << c.label;
            EXPECT_GT(rig::LevelDb(played.data(), playedFrames, 2), -20.0) << c.label;
        } else {
            EXPECT_EQ(heard.frames, 0u) << c.label << ": the plain recorder plays nothing";
        }
        std::filesystem::remove(OutputOf(c.program));
    }
}

// Every thread a recording runs is named for its job, so that top -H and a debugger tell
// them apart; only the main thread bears the program's name.
TEST_F(ProgramsTest, EveryThreadIsNamedForItsJob) {
    struct Case {
        const char* label;
        const std::string& program;
        std::multiset<std::string> names;
    };
    const Case cases[] = {
        {"micmonitor",
         kMonitor,
         {"micmonitor", "signals", "sound server", "capture", "tee branch", "file writer", "file syncer"}},
        {"micrecorder", kRecorder, {"micrecorder", "signals", "sound server", "capture", "file writer", "file syncer"}},
    };
    for (const Case& c : cases) {
        ChildProcess& child = StartRecording(c.program);
        std::multiset<std::string> names;
        // PipeWire's client takes the audio on a data thread of its own.
        const std::multiset<std::string> expected = [&] {
            std::multiset<std::string> all = c.names;
            if (rig().Server() == rig::SoundServer::kPipeWire) all.insert("sound data");
#if defined(__SANITIZE_THREAD__)
            // The thread sanitizer's run time starts a thread of its own, unnamed.
            all.insert(c.label);
#endif
            return all;
        }();
        const std::string tasks = "/proc/" + std::to_string(child.Pid()) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            names.insert(name);
        }
        child.PressKey();
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << c.label;
        EXPECT_EQ(ending->exitCode, 0) << c.label << "\n" << child.Stderr();
        EXPECT_EQ(names, expected) << c.label;
    }
}

TEST_F(ProgramsTest, AnExistingLongerFileIsReplaced) {
    {
        std::ofstream old(RunDir() + "/test.wav", std::ios::binary);
        old << std::string(4 * BytesPerSecond(), 'x');
    }
    ChildProcess& child = StartRecording(kMonitor);
    std::this_thread::sleep_for(1s);
    child.PressKey();
    ASSERT_TRUE(child.Wait(10s));
    const rig::WavFile wav = ReadFile(RunDir() + "/test.wav");
    ExpectFinished(wav, "replaced");
    ExpectWholeSignal(wav, MicFormat(), 0.5, "replaced");
    EXPECT_LT(std::filesystem::file_size(RunDir() + "/test.wav"), 3 * BytesPerSecond());
}

TEST_F(ProgramsTest, EndingSignalsFinishTheFileAndEndTheProcessAsTheSignalWould) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPROF}) {
        const std::string label = strsignal(signal);
        ChildProcess& child = StartRecording(kRecorder);
        std::this_thread::sleep_for(1500ms);
        child.Signal(signal);
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << label;
        EXPECT_EQ(ending->signal, signal) << label << " exit " << ending->exitCode << "\n" << child.Stderr();
        const rig::WavFile wav = ReadFile(OutputOf(kRecorder));
        ExpectFinished(wav, label.c_str());
        ExpectWholeSignal(wav, MicFormat(), 1.0, label.c_str());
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
    EXPECT_GE(wav.declaredDataBytes + BytesPerSecond() + BytesPerSecond() / 4, onDisk)
        << "the header lags the data by more than a second";
    EXPECT_GE(wav.declaredDataBytes, 2 * BytesPerSecond());
    // What the header covers is the signal, whole.
    ASSERT_TRUE(wav.decoded);
    const rig::CounterReport counter = rig::CheckCounter(wav.wide.data(), wav.Frames(), 2, 1);
    EXPECT_TRUE(counter.Clean()) << rig::Describe(counter);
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
    ExpectWholeSignal(wav, MicFormat(), 1.0, "server lost");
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
    ExpectWholeSignal(wav, MicFormat(), 2.0, "speakers removed");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

struct FileFormatCase {
    const char* label;
    std::vector<std::string> rigOptions;
    rig::SampleFormat format;
    std::uint16_t bitsPerSample;
    std::uint32_t channelMask;
    std::vector<int> rigChannels;  // what each channel of the file carries
    // The microphone's node states its format (audio.format), which PipeWire's files take.
    bool stated = false;
};
void PrintTo(const FileFormatCase& c, std::ostream* out) { *out << c.label; }

class FileFormatTest : public RecordingTest, public ::testing::WithParamInterface<FileFormatCase> {
protected:
    // On bare ALSA the microphone is the stand-in sound card, which offers the format alone.
    std::vector<std::string> RigOptions() const override {
        std::vector<std::string> options = GetParam().rigOptions;
        rig::SoundServer server;
        std::string ignored;
        if (rig::SoundServerFromEnvironment(&server, &ignored) && server == rig::SoundServer::kAlsa) {
            options.push_back("--standin-mic");
            options.push_back(rig::AlsaMicStandin());
        }
        return options;
    }
};

// The file holds the microphone's own samples, every bit of them, with a channel mask
// that names its speakers and the channels in the mask's order.
TEST_P(FileFormatTest, TheFileKeepsTheMicrophonesSamplesAndSpeakers) {
    const FileFormatCase& c = GetParam();
    for (const std::string* program : {&kRecorder, &kMonitor}) {
        SCOPED_TRACE(*program);
        ChildProcess& child = StartRecording(*program);
        std::this_thread::sleep_for(1500ms);
        child.PressKey();
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->exitCode, 0) << child.Stderr();

        const rig::WavFile wav = ReadFile(OutputOf(*program));
        EXPECT_EQ(wav.declaredDataBytes, wav.dataBytesInFile);
        ASSERT_TRUE(wav.decoded);
        // PipeWire carries every node's samples as 32-bit floats: that is the source's own,
        // unless the node states another.
        const bool pipewire = rig().Server() == rig::SoundServer::kPipeWire;
        const bool carried = pipewire && !c.stated;
        EXPECT_EQ(wav.bitsPerSample, carried ? 32 : c.bitsPerSample);
        EXPECT_EQ(wav.sampleFormat, carried ? rig::SampleFormat::kFloat32 : c.format);
        // A plain PCM or float header states no mask: mono or stereo on the usual speakers.
        const std::uint32_t mask = wav.formatTag == 0xFFFE ? wav.channelMask : wav.channels == 1 ? 0x4u : 0x3u;
        EXPECT_EQ(mask, c.channelMask);
        ASSERT_EQ(wav.channels, c.rigChannels.size());
        // A float rounds a wider integer to its 24 bits: the last of them may round up.
        const int resolution = pipewire && rig::Resolution(c.format) > 24 ? 23 : wav.Resolution();
        const auto reports =
            rig::CheckChannels(wav.wide.data(), wav.Frames(), wav.channels, rig::Resolution(c.format), resolution);
        for (std::size_t channel = 0; channel < wav.channels; ++channel) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            EXPECT_EQ(reports[channel].rigChannel, c.rigChannels[channel]);
            if (reports[channel].rigChannel <= 0) continue;
            EXPECT_TRUE(reports[channel].counter.Clean()) << rig::Describe(reports[channel].counter);
            EXPECT_GE(reports[channel].counter.frames, 48000u);
            EXPECT_EQ(reports[channel].inexact, 0u) << "bits lost or altered";
        }
        std::filesystem::remove(OutputOf(*program));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, FileFormatTest,
    ::testing::Values(
        FileFormatCase{"s16", {"--format", "s16le"}, rig::SampleFormat::kS16, 16, 0x3, {0, 1}},
        FileFormatCase{"s24", {"--format", "s24le"}, rig::SampleFormat::kS24, 24, 0x3, {0, 1}},
        FileFormatCase{"s32", {"--format", "s32le"}, rig::SampleFormat::kS32, 32, 0x3, {0, 1}},
        FileFormatCase{
            "s24_stated", {"--format", "s24le", "--mic-states-format"}, rig::SampleFormat::kS24, 24, 0x3, {0, 1}, true},
        FileFormatCase{
            "s32_stated", {"--format", "s32le", "--mic-states-format"}, rig::SampleFormat::kS32, 32, 0x3, {0, 1}, true},
        FileFormatCase{"six_channels_alsa_order",
                       {"--format", "s24le", "--channels", "6", "--channel-map",
                        "front-left,front-right,rear-left,rear-right,front-center,lfe"},
                       rig::SampleFormat::kS24,
                       24,
                       0x3F,
                       {0, 1, 4, 5, 2, 3}},
        FileFormatCase{"float", {"--format", "float32le"}, rig::SampleFormat::kFloat32, 32, 0x3, {0, 1}},
        FileFormatCase{"float_five_channels",
                       {"--format", "float32le", "--channels", "5", "--channel-map",
                        "front-center,front-left,front-right,rear-left,rear-right"},
                       rig::SampleFormat::kFloat32,
                       32,
                       0x37,
                       {1, 2, 0, 3, 4}}),
    [](const ::testing::TestParamInfo<FileFormatCase>& info) { return std::string(info.param.label); });

// A microphone whose node states 16-bit samples (audio.format, as PipeWire's
// configuration states a device's fixed format) is recorded in 16 bits on PipeWire
// natively and through its PulseAudio layer alike, which lists every device as float but
// passes the node's property on.
class StatedFormatTest : public RecordingTest {
protected:
    std::vector<std::string> RigOptions() const override { return {"--format", "s16le", "--mic-states-format"}; }
};

TEST_F(StatedFormatTest, ADeviceThatStatesItsFormatIsRecordedInItOnEitherPath) {
    struct Case {
        const char* label;
        const char* pipewireRemote;  // unset when null
    };
    // A PipeWire socket that is not there: the programs then speak to the PulseAudio
    // layer, as where PipeWire's own library is too old or missing.
    const Case cases[] = {{"natively", nullptr}, {"through the PulseAudio layer", "/nonexistent/pipewire-0"}};
    const char* kept = std::getenv("PIPEWIRE_REMOTE");
    const std::string remote = kept != nullptr ? kept : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.pipewireRemote != nullptr) setenv("PIPEWIRE_REMOTE", c.pipewireRemote, 1);
        ChildProcess& child = StartRecording(kRecorder);
        if (kept != nullptr) {
            setenv("PIPEWIRE_REMOTE", remote.c_str(), 1);
        } else {
            unsetenv("PIPEWIRE_REMOTE");
        }
        std::this_thread::sleep_for(1500ms);
        child.PressKey();
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->exitCode, 0) << child.Stderr();
        const rig::WavFile wav = ReadFile(OutputOf(kRecorder));
        ExpectFinished(wav, c.label);
        EXPECT_EQ(wav.bitsPerSample, 16);
        ExpectWholeSignal(wav, rig::SampleFormat::kS16, 1.0, c.label);
        std::filesystem::remove(OutputOf(kRecorder));
    }
}

}  // namespace
}  // namespace e2e

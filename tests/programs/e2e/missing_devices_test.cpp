/*
 * Runs micmonitor and micrecorder on a rig that lacks a device, a filter or a playable channel
 * layout, or that holds several devices under one name, and checks how each run ends. A failing
 * run must stop by itself with the status's low byte as exit code, the console lines printed up to
 * that point, a message on standard error and no test.wav. With namesakes the recording must
 * succeed and only standard error may differ. Each fixture sets up its situation through
 * RigOptions, and the test bodies start the program and compare its output.
 */
#include <thread>

#include "expected_lines.h"
#include "recording_fixture.h"

namespace e2e {
namespace {

// A parent sees only the low eight bits of an exit status, so 0x80040216 arrives as 0x16.
constexpr int kNotFoundExit = 0x16;  // VFW_E_NOT_FOUND's low byte

// Returns the first count lines with their line breaks; a count of 0 gives an empty string. For
// "a\nb\nc\n" and 2, end goes 0, 2, 4 and the result is "a\nb\n". The text must hold at least
// count line breaks, since the step past a break assumes one was found.
std::string FirstLines(const std::string& lines, int count) {
    std::size_t end = 0;
    for (int i = 0; i < count; ++i) end = lines.find('\n', end) + 1;
    return lines.substr(0, end);
}

// One thing taken away, and what the program must have said by the time it notices.
struct MissingCase {
    const char* label;
    std::vector<std::string> rigOptions;
    const char* hiddenFilter;  // null: the real program
    const char* program;
    // Grows with the position of the missing item in the lookup order: micmonitor gets 0, 3, 6, 9
    // and 12 for microphone, tee, speakers, WAV writer and file writer, three lines for each one
    // found before it.
    int linesBefore;
    const char* box;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MissingCase; failures then show the label.
void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.label; }

class MissingDeviceTest : public RecordingTest, public ::testing::WithParamInterface<MissingCase> {
protected:
    std::vector<std::string> RigOptions() const override { return GetParam().rigOptions; }
};

TEST_P(MissingDeviceTest, NamesWhatIsMissingAndRecordsNothing) {
    const MissingCase& c = GetParam();
    const bool monitor = std::string(c.program) == "micmonitor";
    // A missing device comes from the rig's options, so the real program runs; a missing filter is
    // simulated by the probe, which is told the program and the filter to hide.
    ChildProcess& child = c.hiddenFilter == nullptr ? Start(monitor ? kMonitor : kRecorder)
                                                    : Start(PLAN_PROBE_PATH, {c.program, c.hiddenFilter});
    const auto ending = child.Wait(15s);
    // Must stop the test here, because the lines below dereference ending.
    ASSERT_TRUE(ending) << "the program waited for a key without its devices";
    EXPECT_EQ(ending->exitCode, kNotFoundExit);
    EXPECT_EQ(child.Stdout(), FirstLines(monitor ? kMonitorLines : kRecorderLines, c.linesBefore));
    EXPECT_NE(child.Stderr().find(c.box), std::string::npos) << child.Stderr();
    // The second search starts one past the first hit, so it finds only a further box. Without any
    // box it finds nothing either, which is why the expectation above must prove that one is
    // there.
    EXPECT_EQ(child.Stderr().find("Error!", child.Stderr().find("Error!") + 1), std::string::npos)
        << "more than one box:\n"
        << child.Stderr();
    // Micmonitor writes to run/ and micrecorder to parent/, so checking both places serves either
    // program.
    EXPECT_FALSE(std::filesystem::exists(RunDir() + "/test.wav"));
    EXPECT_FALSE(std::filesystem::exists(top_ + "/parent/test.wav"));
}

// The name is 31 characters long and ends in a blank. A device called "Front Mic (IDT High
// Definition" has only 30 of them and so counts as missing.
const char* const kMicBox = "The audio capture device \"Front Mic (IDT High Definition \" was not found.";

INSTANTIATE_TEST_SUITE_P(
    EachDeviceAndFilter, MissingDeviceTest,
    ::testing::Values(
        MissingCase{"monitor_no_microphone", {"--no-mic"}, nullptr, "micmonitor", 0, kMicBox},
        MissingCase{"monitor_microphone_without_trailing_blank",
                    {"--mic", "Front Mic (IDT High Definition"},
                    nullptr,
                    "micmonitor",
                    0,
                    kMicBox},
        MissingCase{"monitor_no_tee",
                    {},
                    "Infinite Pin Tee Filter",
                    "micmonitor",
                    3,
                    "The filter \"Infinite Pin Tee Filter\" was not found."},
        MissingCase{"monitor_no_speakers",
                    {"--no-speakers"},
                    nullptr,
                    "micmonitor",
                    6,
                    "The audio output device \"Speakers/HP (IDT High Definitio\" was not found."},
        MissingCase{"monitor_no_wav_writer",
                    {},
                    "AudioRecorder WAV Dest",
                    "micmonitor",
                    9,
                    "The filter \"AudioRecorder WAV Dest\" was not found."},
        MissingCase{
            "monitor_no_file_writer", {}, "File writer", "micmonitor", 12, "The filter \"File writer\" was not found."},
        MissingCase{"recorder_no_microphone", {"--no-mic"}, nullptr, "micrecorder", 0, kMicBox},
        MissingCase{"recorder_no_wav_writer",
                    {},
                    "AudioRecorder WAV Dest",
                    "micrecorder",
                    3,
                    "The filter \"AudioRecorder WAV Dest\" was not found."},
        // The first connection is made before the file writer is looked up.
        MissingCase{"recorder_no_file_writer",
                    {},
                    "File writer",
                    "micrecorder",
                    11,
                    "The filter \"File writer\" was not found."}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A microphone of more channels than the speakers can play: the speaker branch cannot
// be connected, so micmonitor stops there, says which pins, and records nothing.
class UnplayableMicrophoneTest : public RecordingTest {
protected:
    std::vector<std::string> RigOptions() const override { return {"--channels", "10"}; }
};

TEST_F(UnplayableMicrophoneTest, AFailedConnectionEndsThePlanWithItsStatusAndNamesThePins) {
    ChildProcess& child = Start(kMonitor);
    const auto ending = child.Wait(15s);
    ASSERT_TRUE(ending) << "the program waited for a key without its speaker branch";
    EXPECT_EQ(ending->exitCode, 0x07) << "VFW_E_NO_ACCEPTABLE_TYPES's low byte";
    // Everything up to the speaker branch's two pins, and no connection line for it.
    EXPECT_EQ(child.Stdout(), FirstLines(kMonitorLines, 31));
    const std::string boxes = child.Stderr();
    EXPECT_NE(boxes.find("The pin \"Output2\" of \"Infinite Pin Tee Filter\" could not be connected to the pin "
                         "\"Audio Input pin (rendered)\" of \"Speakers/HP (IDT High Definitio\"."),
              std::string::npos)
        << boxes;
    // Only run/ matters here, as that is where micmonitor writes.
    EXPECT_FALSE(std::filesystem::exists(RunDir() + "/test.wav"));
}

// Two more microphones and one more sink under the names looked for, as a user who
// renamed a second device has them: the first listed is used, as ever, and standard
// error says which one that is and what the others are, by their full descriptions.
// Standard output keeps its lines.
class NamesakeDevicesTest : public RecordingTest {
protected:
    // Each added name begins with the text looked for, up to the blank or the cut-off "Definitio",
    // so with the rig's own pair there are three matching microphones and two matching speakers.
    std::vector<std::string> RigOptions() const override {
        return {"--source", "Front Mic (IDT High Definition Audio CODEC) on USB",
                "--source", "Front Mic (IDT High Definition #3",
                "--sink",   "Speakers/HP (IDT High Definition #2"};
    }
};

TEST_F(NamesakeDevicesTest, StandardErrorSaysWhichOfTheDevicesUnderTheNameIsUsed) {
    ChildProcess& child = StartRecording(kMonitor);
    child.PressKey();
    const auto ending = child.Wait(15s);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), kMonitorLines);
    const std::string notices = child.Stderr();
    // Each text runs to its full stop and line break, so a further device in the list would fail
    // the match.
    for (const char* told : {
             "micmonitor: 3 microphones are named \"Front Mic (IDT High Definition \"; using \"Front Mic (IDT High "
             "Definition Audio CODEC)\" (mic), not \"Front Mic (IDT High Definition Audio CODEC) on USB\" (src1), "
             "\"Front Mic (IDT High Definition #3\" (src2).\n",
             "micmonitor: 2 speakers are named \"Speakers/HP (IDT High Definitio\"; using \"Speakers/HP (IDT High "
             "Definition Audio CODEC)\" (spk), not \"Speakers/HP (IDT High Definition #2\" (sink1).\n",
         }) {
        EXPECT_NE(notices.find(told), std::string::npos) << told << "\nin:\n" << notices;
    }
    // The key follows the prompt at once and the recording may be very short, so only the header's
    // sizes are checked, not a length of signal.
    const rig::WavFile wav = ReadFile(RunDir() + "/test.wav");
    ExpectFinished(wav, "micmonitor");
}

}  // namespace
}  // namespace e2e

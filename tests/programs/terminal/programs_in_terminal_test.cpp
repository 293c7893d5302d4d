// The real programs at a real terminal (tmux) on a private sound server: what a person
// sees while recording and after, what becomes of the keys they type, and what a flag
// typed to learn the program does to the last take.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/e2e/expected_lines.h"
#include "tests/rig/signal_check.h"
#include "tests/rig/sound_rig.h"
#include "tmux_session.h"

namespace {

using namespace std::chrono_literals;

const std::string kMonitor = MICMONITOR_PATH;
const std::string kRecorder = MICRECORDER_PATH;
const std::string kPrompt = "Close the window to exit or hit any key";
// The recorder writes ../test.wav: it runs in parent/run of the session's folder.
const std::string kInRunFolder = "mkdir -p parent/run && cd parent/run\n";
// An interactive shell in the pane, which the test types into as a user does.
const std::string kShell = kInRunFolder + "PS1='$ ' exec bash --norc --noprofile -i\n";

std::vector<std::string> Rows(const std::string& pane) {
    std::vector<std::string> rows;
    std::istringstream lines(pane);
    for (std::string row; std::getline(lines, row);) rows.push_back(row);
    return rows;
}

// The pane's row right under the prompt's; empty while there is none.
std::string RowUnder(const std::string& pane, const std::string& text) {
    const std::vector<std::string> rows = Rows(pane);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        if (rows[i].find(text) != std::string::npos) return rows[i + 1];
    }
    return "";
}

std::string LastNonEmptyRow(const std::string& pane) {
    const std::vector<std::string> rows = Rows(pane);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (row->find_first_not_of(' ') != std::string::npos) return *row;
    }
    return "";
}

// The status line once it satisfies the test, as it is redrawn: the pane's last row that
// is not empty, the row of the cursor. (Under the prompt at first; a terminal that was
// made narrower and wider again may have wrapped and joined the longer line drawn before
// it into rows of their own.)
template <class Test>
std::string WaitForRow(TmuxSession& session, Test test, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string row = LastNonEmptyRow(session.Pane());
        if (test(row)) return row;
        if (std::chrono::steady_clock::now() > end) return "";
        std::this_thread::sleep_for(50ms);
    }
}

std::uint64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

rig::WavFile ReadFinishedWav(const std::string& path) {
    rig::WavFile wav;
    std::string error;
    EXPECT_TRUE(rig::ReadWav(path, &wav, &error)) << path << ": " << error;
    EXPECT_EQ(wav.declaredDataBytes, wav.dataBytesInFile) << path << ": not finished";
    return wav;
}

class ProgramsInTerminal : public rig::SoundServerTest {
protected:
    std::string MicFormat() {
        return rig().Server() == rig::SoundServer::kPipeWire ? "48000 Hz 32-bit float stereo"
                                                             : "48000 Hz 16-bit stereo";
    }
};

// elapsed time, file size, each channel's bar with its held peak and that peak in dB,
// clipped samples, lost audio.
const std::regex kStatusLine(
    R"(\d:\d\d  [0-9.]+ (B|kB|MB)  L \[[= |!]+\] (-?[0-9.]+|-inf)  R \[[= |!]+\] (-?[0-9.]+|-inf)  clipped \d+  lost 0\.00 s)");
const std::regex kSummary(
    R"(Recorded (\d):(\d\d\.\d), ([0-9.]+) (B|kB|MB), ([^,]+), peak (-?[0-9.]+) dB, (\d+) clipped, nothing lost)");

TEST_F(ProgramsInTerminal, TheStatusLineMovesFollowsAResizeAndStaysAsTheSummary) {
    TmuxSession session(kInRunFolder + kRecorder + "\necho $? > ../../rc\n");
    // The microphone's left channel is a sine at half scale; its right one a counter
    // that runs through every value, full scale included.
    const auto isStatus = [](const std::string& row) {
        return std::regex_search(row, kStatusLine) && row.find("] -6.0  R [") != std::string::npos;
    };
    const std::string first = WaitForRow(session, isStatus, 10s);
    ASSERT_NE(first, "") << session.Pane();
    EXPECT_TRUE(std::regex_search(RowUnder(session.Pane(), kPrompt), kStatusLine)) << "not under the prompt:\n"
                                                                                   << session.Pane();
    const std::string later = WaitForRow(
        session, [&](const std::string& row) { return isStatus(row) && row != first; }, 3s);
    EXPECT_NE(later, "") << "the line did not move from: " << first;
    EXPECT_LT(first.size(), 100u);

    // Made narrower, the terminal gets a line that fits it, still moving.
    session.Resize(60, 30);
    const std::regex narrowLine(R"(^\d:\d\d  [0-9.]+ (B|kB|MB)  L -6\.0  R )");
    std::string narrow;
    std::string narrowLater;
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
        const std::string row = LastNonEmptyRow(session.Pane());
        if (row.size() < 60 && std::regex_search(row, narrowLine)) {
            if (narrow.empty()) narrow = row;
            if (row != narrow) {
                narrowLater = row;
                break;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(narrowLater, "") << session.Pane();

    // Wider again, and long enough for the counter to have reached full scale.
    session.Resize(100, 30);
    EXPECT_NE(
        WaitForRow(
            session, [&](const std::string& row) { return isStatus(row) && row.rfind("0:0", 0) == 0 && row[3] >= '2'; },
            5s),
        "")
        << session.Pane();
    session.SendKeys("k");
    ASSERT_NE(session.WaitForFile("rc", "\n", 10s), "") << session.Pane();
    EXPECT_EQ(session.ReadFile("rc"), "0\n");
    std::smatch summary;
    const std::string shown = LastNonEmptyRow(session.Pane());
    ASSERT_TRUE(std::regex_search(shown, summary, kSummary)) << session.Pane();

    // The summary tells what the file holds.
    const std::string path = session.Path("parent/test.wav");
    const rig::WavFile wav = ReadFinishedWav(path);
    const double seconds = std::stod(summary[1]) * 60 + std::stod(summary[2]);
    EXPECT_NEAR(seconds, static_cast<double>(wav.Frames()) / wav.rate, 0.1) << shown;
    const double unit = summary[4] == "MB" ? 1e6 : summary[4] == "kB" ? 1e3 : 1;
    EXPECT_NEAR(std::stod(summary[3]) * unit, static_cast<double>(FileSize(path)), unit * 0.05 + 1) << shown;
    EXPECT_EQ(summary[5], MicFormat()) << shown;
    EXPECT_EQ(summary[6], "0.0") << shown;
    EXPECT_GT(std::stoul(summary[7]), 0u) << "the counter reaches full scale: " << shown;
}

// Output sent to a file gets the progress lines exactly, and nothing else; the status
// line and the summary are drawn on the terminal, where standard error still is.
TEST_F(ProgramsInTerminal, WithOutputInAFileTheStatusLineAndSummaryStayOnTheTerminal) {
    TmuxSession session(kInRunFolder + kRecorder + " > ../../out\necho $? > ../../rc\n");
    const auto hearsTheMicrophone = [](const std::string& row) {
        return std::regex_search(row, kStatusLine) && row.find("] -6.0  R [") != std::string::npos;
    };
    ASSERT_NE(WaitForRow(session, hearsTheMicrophone, 10s), "") << session.Pane();
    session.SendKeys("k");
    ASSERT_NE(session.WaitForFile("rc", "\n", 10s), "") << session.Pane();
    EXPECT_EQ(session.ReadFile("rc"), "0\n");
    EXPECT_TRUE(std::regex_search(LastNonEmptyRow(session.Pane()), kSummary)) << session.Pane();
    EXPECT_EQ(session.ReadFile("out"), kRecorderLines);
}

// At 80 columns the summary is broken after a comma into rows the terminal does not wrap.
TEST_F(ProgramsInTerminal, TheSummaryFitsEightyColumns) {
    TmuxSession session(kInRunFolder + "sleep 0.5\n" + kRecorder + "\necho $? > ../../rc\n");
    session.Resize(80, 30);
    const auto hearsTheMicrophone = [](const std::string& row) {
        return std::regex_search(row, kStatusLine) && row.find("] -6.0  R [") != std::string::npos;
    };
    ASSERT_NE(WaitForRow(session, hearsTheMicrophone, 10s), "") << session.Pane();
    session.SendKeys("k");
    ASSERT_NE(session.WaitForFile("rc", "\n", 10s), "") << session.Pane();
    // Rows the terminal wrapped are joined again: a line it wrapped is one row here.
    std::vector<std::string> rows = Rows(session.JoinedPane());
    while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos) rows.pop_back();
    std::size_t first = rows.size();
    while (first > 0 && rows[first - 1].rfind("Recorded ", 0) != 0) --first;
    ASSERT_GT(first, 0u) << session.Pane();
    std::string summary;
    for (std::size_t row = first - 1; row < rows.size(); ++row) {
        const std::string shown = rows[row].substr(0, rows[row].find_last_not_of(' ') + 1);
        EXPECT_LT(shown.size(), 80u) << shown;
        EXPECT_EQ(shown.back(), row + 1 < rows.size() ? ',' : 't') << "a row broken elsewhere than after a comma:\n"
                                                                   << session.Pane();
        summary += (summary.empty() ? "" : " ") + shown;
    }
    EXPECT_TRUE(std::regex_match(summary, kSummary)) << summary;
}

// Ctrl+D stops the recording like any key; neither it nor what is typed right after
// reaches the shell, which would end at Ctrl+D and run the rest as a command.
TEST_F(ProgramsInTerminal, CtrlDStopsTheRecordingAndNothingTypedReachesTheShell) {
    TmuxSession session(kShell);
    session.SendKeys("'" + kRecorder + "' Enter");
    ASSERT_TRUE(session.WaitForPane(kPrompt, 10s)) << session.Pane();
    session.SendKeys("C-d x y z");
    ASSERT_TRUE(session.WaitForPane("Recorded ", 5s)) << session.Pane();
    std::this_thread::sleep_for(300ms);
    session.SendKeys("'echo alive-$?' Enter");
    ASSERT_TRUE(session.WaitForPane("\nalive-0", 5s)) << "the shell is gone or took the keys:\n" << session.Pane();
    EXPECT_EQ(session.Pane().find("xyz"), std::string::npos) << session.Pane();
    ReadFinishedWav(session.Path("parent/test.wav"));
}

// A recorder in the background of its terminal leaves the keys to the shell and records
// until a signal, like a program without a terminal.
TEST_F(ProgramsInTerminal, ARecorderInTheBackgroundIgnoresTheShellsKeysAndStopsOnASignal) {
    TmuxSession session(kShell);
    session.SendKeys("'" + kRecorder + " >/dev/null 2>&1 & echo started' Enter");
    ASSERT_TRUE(session.WaitForPane("\nstarted", 5s)) << session.Pane();
    const std::string path = session.Path("parent/test.wav");
    for (auto end = std::chrono::steady_clock::now() + 10s;
         FileSize(path) < 48000 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(FileSize(path), 48000u) << "not recording";
    session.SendKeys("'echo typed-into-the-shell' Enter");
    ASSERT_TRUE(session.WaitForPane("\ntyped-into-the-shell", 5s)) << session.Pane();
    std::this_thread::sleep_for(500ms);
    session.SendKeys("'jobs; kill -INT %1; wait %1; echo ended-$?' Enter");
    ASSERT_TRUE(session.WaitForPane("\nended-", 10s)) << session.Pane();
    EXPECT_TRUE(session.WaitForPane("Running", 1s)) << "the keys stopped it:\n" << session.Pane();
    EXPECT_TRUE(session.WaitForPane("\nended-130", 1s)) << session.Pane();
    const rig::WavFile wav = ReadFinishedWav(path);
    EXPECT_GT(wav.Frames(), 24000u);
}

// Closing the window: bash sends SIGHUP and the kernel a second one a moment later, or,
// under a shell that ignores SIGHUP, only the terminal's hang-up tells. Either way the
// file is finished.
TEST_F(ProgramsInTerminal, ClosingTheTerminalLeavesAFinishedFile) {
    struct Case {
        const char* label;
        std::string shellFirst;
    };
    const Case cases[] = {
        {"bash forwards SIGHUP", ""},
        {"the shell ignores SIGHUP", "trap '' HUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TmuxSession session(kShell);
        if (!c.shellFirst.empty()) session.SendKeys("\"" + c.shellFirst + "\" Enter");
        session.SendKeys("'sh -c \"echo \\$\\$ > ../../pid; exec " + kRecorder + "\"' Enter");
        ASSERT_TRUE(session.WaitForPane(kPrompt, 10s)) << session.Pane();
        const std::string pid = session.WaitForFile("pid", "\n", 2s);
        ASSERT_NE(pid, "");
        std::this_thread::sleep_for(1s);
        session.Close();
        const std::string proc = "/proc/" + pid.substr(0, pid.size() - 1);
        for (auto end = std::chrono::steady_clock::now() + 10s;
             std::filesystem::exists(proc) && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(std::filesystem::exists(proc)) << "still recording on a closed terminal";
        const rig::WavFile wav = ReadFinishedWav(session.Path("parent/test.wav"));
        EXPECT_GT(wav.Frames(), 24000u);
    }
}

class MissingMicrophoneInTerminal : public rig::SoundServerTest {
protected:
    std::vector<std::string> RigOptions() const override {
        return {"--mic", "Front Mic (IDT High Definition", "--source", "USB Audio Device Analog Stereo Microphone"};
    }
};

// The box names what was looked for, lists the microphones there are under the names
// the program matches, and says where renaming is explained.
TEST_F(MissingMicrophoneInTerminal, TheBoxListsTheDevicesThereAreAndPointsToTheManual) {
    TmuxSession session(kInRunFolder + kRecorder + "\necho $? > ../../rc\n");
    ASSERT_TRUE(session.WaitForPane("[ OK ]", 10s)) << session.Pane();
    const std::string pane = session.Pane();
    for (const char* shown : {
             "The audio capture device \"Front Mic (IDT High Definition \" was not found.",
             "\"Front Mic (IDT High Definition\"",
             "\"USB Audio Device Analog Stereo \"",
             "\"Monitor of Speakers/HP (IDT Hig\"",
             "\"man micrecorder\"",
         }) {
        EXPECT_NE(pane.find(shown), std::string::npos) << shown << "\n" << pane;
    }
    session.SendKeys("Enter");
    EXPECT_EQ(session.WaitForFile("rc", "\n", 5s), "22\n");
}

// A program in the background of its terminal has no keys there to close a box with:
// the box goes to standard error as without a terminal, and the program goes on to its
// end rather than stop, as a background job that reads its terminal is stopped.
TEST_F(MissingMicrophoneInTerminal, ABoxOfAProgramInTheBackgroundGoesToStandardErrorAndItEnds) {
    TmuxSession session(kShell);
    session.SendKeys("'" + kRecorder + " 2>../../box & echo started' Enter");
    ASSERT_TRUE(session.WaitForPane("\nstarted", 5s)) << session.Pane();
    EXPECT_NE(session.WaitForFile("box", "[ OK ]", 10s), "") << session.Pane();
    session.SendKeys("'wait %1; echo ended-$?' Enter");
    EXPECT_TRUE(session.WaitForPane("\nended-22", 10s)) << session.Pane();
    EXPECT_EQ(session.Pane().find("Stopped"), std::string::npos) << session.Pane();
}

// What a user types to learn the program: nothing is recorded and the last take stays
// byte for byte, with a microphone there to record. A program that took the arguments
// for a recording would record into the last take until the timeout stopped it.
class ArgumentsInTerminal : public rig::SoundServerTest {};

TEST_F(ArgumentsInTerminal, HelpVersionAndAnythingElseLeaveTheLastTakeAlone) {
    struct Case {
        const char* label;
        const std::string& program;
        std::string arguments;
        int status;
        std::string out;  // found in standard output
        std::string err;  // found in standard error
    };
    const Case cases[] = {
        {"--help", kRecorder, "--help", 0, "Usage: micrecorder [--help | --version]", ""},
        {"-h", kRecorder, "-h", 0, "\"Front Mic (IDT High Definition \"", ""},
        {"micmonitor's help names both devices", kMonitor, "--help", 0, "\"Speakers/HP (IDT High Definitio\"", ""},
        {"--version", kRecorder, "--version", 0, "micrecorder 1.", ""},
        {"an unknown flag", kRecorder, "--bogus", 2, "", "unknown argument \"--bogus\""},
        {"another recorder's flag", kRecorder, "-d hw:0", 2, "", "unknown argument \"-d\""},
        {"a file name", kMonitor, "take2.wav", 2, "", "micmonitor: unknown argument \"take2.wav\""},
        {"an unknown flag after --help", kRecorder, "--help --bogus", 2, "", "\"--bogus\""},
    };
    std::string script = kInRunFolder + "echo last-take > ../test.wav; echo last-take > test.wav\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        script += "timeout -s INT 2 " + cases[i].program + " " + cases[i].arguments + " > ../../out" + n +
                  " 2> ../../err" + n + "; echo $? > ../../rc" + n + "\n";
    }
    TmuxSession session(script + "cat ../test.wav test.wav > ../../takes\ncd ../..\n");
    ASSERT_NE(session.WaitForFile("done", "script-done", 20s), "") << session.Pane();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string n = std::to_string(i);
        EXPECT_EQ(session.ReadFile("rc" + n), std::to_string(c.status) + "\n") << c.label;
        EXPECT_NE(session.ReadFile("out" + n).find(c.out), std::string::npos) << c.label;
        EXPECT_NE(session.ReadFile("err" + n).find(c.err), std::string::npos) << c.label;
        EXPECT_EQ(session.ReadFile(c.status == 0 ? "err" + n : "out" + n), "") << c.label << ": the other stream";
        std::istringstream lines(session.ReadFile("out" + n) + session.ReadFile("err" + n));
        for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << c.label << ": " << line;
    }
    EXPECT_EQ(session.ReadFile("takes"), "last-take\nlast-take\n");
}

// Without a terminal a box goes to standard error whole: a path longer than any fixed
// buffer keeps the reason after it.
class UnwritableFileTest : public rig::SoundServerTest {};

TEST_F(UnwritableFileTest, ABoxWithALongPathKeepsItsReason) {
    const std::string folder = std::string(150, 'f');
    TmuxSession session("mkdir -p " + folder + "/test.wav " + folder + "/run && cd " + folder + "/run\n" + kRecorder +
                        " < /dev/null > ../../out 2> ../../err\necho $? > ../../rc\n");
    ASSERT_NE(session.WaitForFile("rc", "\n", 15s), "") << session.Pane();
    EXPECT_NE(session.ReadFile("rc"), "0\n");
    const std::string expected = "Cannot open '" + session.Path(folder + "/test.wav") + "' for writing: Is a directory";
    EXPECT_NE(session.ReadFile("err").find(expected), std::string::npos) << session.ReadFile("err");
}

}  // namespace

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tmux_session.h"

namespace {

using namespace std::chrono_literals;

const std::string kProbe = PROBE_PATH;
const std::string kPrompt = "Close the window to exit or hit any key";

// Runs the probe with these arguments between two snapshots of the terminal's modes;
// then the shell reads one key, as a shell's next command would.
std::string ProbeScript(const std::string& arguments) {
    return "stty -g > modes-before\n" + kProbe + " " + arguments + " > out 2> err\necho $? > rc\n" +
           "stty -g > modes-after\nread -r -n1 -t 1 key; echo \"[$key]\" > next-read\n";
}

pid_t ProbePid(const TmuxSession& session) {
    // Built in two steps: GCC 12's -O2 flags `"0" + string` with a false -Wrestrict.
    std::string text = "0";
    text += session.WaitForFile("pid", "\n", 5s);
    return static_cast<pid_t>(std::stoi(text));
}

// utime + stime of a process, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// How often the process's main thread has been switched out: each sleep it wakes from.
long MainThreadWakeUps(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.rfind(field, 0) == 0) total += std::stol(line.substr(std::strlen(field)));
        }
    }
    return total;
}

// The key ends the wait and is consumed: neither it nor anything typed ahead reaches the
// shell, which reads nothing after the program.
TEST(FrameInTerminal, AKeyTypedBeforeTheWaitEndsItAndNothingOfItReachesTheShell) {
    struct Case {
        const char* label;
        std::string arguments;
        std::string startedLine;  // the probe's line after which the key is typed
        bool keyEchoed;           // typed before the console first touched the terminal
    };
    const Case cases[] = {
        {"typed while the plan runs", "frame 1500", "plan started", false},
        {"typed before the console's first use", "late-frame 1500", "waiting", true},
    };
    for (const Case& c : cases) {
        TmuxSession session(ProbeScript(c.arguments));
        ASSERT_NE(session.WaitForFile("out", c.startedLine, 5s), "") << c.label;
        session.SendKeys("Q");
        ASSERT_NE(session.WaitForFile("done", "script-done", 6s), "") << c.label << "\n" << session.Pane();
        EXPECT_EQ(session.ReadFile("rc"), "0\n") << c.label;
        EXPECT_NE(session.ReadFile("out").find(kPrompt), std::string::npos) << c.label;
        EXPECT_EQ(session.ReadFile("modes-after"), session.ReadFile("modes-before")) << c.label;
        EXPECT_EQ(session.ReadFile("next-read"), "[]\n") << c.label << ": the key reached the shell";
        if (!c.keyEchoed) {
            EXPECT_EQ(session.Pane().find('Q'), std::string::npos) << c.label << ": not echoed\n" << session.Pane();
        }
    }
}

// What a test does to the probe: keys and signals, each once a line shows the moment.
struct Step {
    std::string after;                   // a line of the probe's output, or "[ OK ]" for a box on the terminal
    std::string keys;                    // tmux keys to type, or empty
    int signal;                          // 0 for none
    std::chrono::milliseconds pause{0};  // waited after the line, before the keys and the signal
};

struct SignalCase {
    const char* label;
    std::string arguments;
    std::vector<Step> steps;
    int endedBy;          // the signal the process must die of
    bool fileFinished;    // whether the graph's file was finished first
    bool atOnce = false;  // ended within moments of the last step, with nothing waited for
};

void RunSignalCase(const SignalCase& c) {
    SCOPED_TRACE(c.label);
    TmuxSession session(ProbeScript(c.arguments));
    const pid_t pid = ProbePid(session);
    ASSERT_GT(pid, 0);
    for (const Step& step : c.steps) {
        if (step.after == "[ OK ]") {
            ASSERT_TRUE(session.WaitForPane(step.after, 5s)) << session.Pane();
        } else {
            ASSERT_NE(session.WaitForFile("out", step.after, 5s), "") << session.ReadFile("out");
        }
        std::this_thread::sleep_for(step.pause);
        if (!step.keys.empty()) session.SendKeys(step.keys);
        if (step.signal != 0) {
            ASSERT_EQ(kill(pid, step.signal), 0);
        }
    }
    ASSERT_NE(session.WaitForFile("done", "script-done", c.atOnce ? 2s : 10s), "") << session.Pane();
    EXPECT_EQ(session.ReadFile("rc"), std::to_string(128 + c.endedBy) + "\n");
    EXPECT_EQ(session.ReadFile("modes-after"), session.ReadFile("modes-before"));
    const std::string out = session.ReadFile("out");
    EXPECT_EQ(out.find("file finished") != std::string::npos, c.fileFinished) << out;
}

TEST(FrameInTerminal, EachControlSignalFinishesTheFileAndEndsTheProcessByThatSignal) {
    const SignalCase cases[] = {
        {"Ctrl+C", "record 0 0", {{kPrompt, "", SIGINT}}, SIGINT, true},
        {"shutdown", "record 0 0", {{kPrompt, "", SIGTERM}}, SIGTERM, true},
        {"terminal closed", "record 0 0", {{kPrompt, "", SIGHUP}}, SIGHUP, true},
        {"Ctrl+Break", "record 0 0", {{kPrompt, "", SIGQUIT}}, SIGQUIT, true},
        // Signals sent from outside whose default would end the process: as SIGTERM.
        {"SIGUSR1", "record 0 0", {{kPrompt, "", SIGUSR1}}, SIGUSR1, true},
        {"SIGUSR2", "record 0 0", {{kPrompt, "", SIGUSR2}}, SIGUSR2, true},
        {"SIGALRM", "record 0 0", {{kPrompt, "", SIGALRM}}, SIGALRM, true},
        {"SIGVTALRM", "record 0 0", {{kPrompt, "", SIGVTALRM}}, SIGVTALRM, true},
        {"SIGPROF", "record 0 0", {{kPrompt, "", SIGPROF}}, SIGPROF, true},
        {"SIGXCPU", "record 0 0", {{kPrompt, "", SIGXCPU}}, SIGXCPU, true},
        {"a real-time signal", "record 0 0", {{kPrompt, "", SIGRTMIN + 1}}, SIGRTMIN + 1, true},
    };
    for (const SignalCase& c : cases) RunSignalCase(c);
}

TEST(FrameInTerminal, ASignalFinishesTheFileWhateverHoldsTheProgramAndASecondEndsItAtOnce) {
    const SignalCase cases[] = {
        {"an error box holds the program", "record 0 300", {{"[ OK ]", "", SIGINT}}, SIGINT, true},
        // Longer than any fixed grace would be.
        {"a slow disk is waited for", "record 5000 0", {{kPrompt, "", SIGINT}}, SIGINT, true},
        {"a second signal during the wait ends the program at once",
         "record 5000 0",
         {{kPrompt, "", SIGINT}, {"finishing the file", "", SIGTERM}},
         SIGTERM,
         false,
         true},
        // As bash's SIGHUP and the kernel's come when the terminal closes, moments apart:
        // one event, and the file is finished. (Sent at once, the two would be one
        // pending signal, which tells nothing.)
        {"the same signal twice within a moment is one event",
         "record 1500 0",
         {{kPrompt, "", SIGHUP}, {kPrompt, "", SIGHUP, 30ms}},
         SIGHUP,
         true},
        {"the same signal again a moment later ends the program at once",
         "record 5000 0",
         {{kPrompt, "", SIGINT}, {"finishing the file", "", SIGINT, 500ms}},
         SIGINT,
         false,
         true},
        {"a signal while a key's stop finishes the file waits for it",
         "record 5000 0",
         {{kPrompt, "k", 0}, {"finishing the file", "", SIGINT}},
         SIGINT,
         true},
        {"a signal during the set-up ends the program at once",
         "frame 30000",
         {{"plan started", "", SIGINT}},
         SIGINT,
         false,
         true},
    };
    for (const SignalCase& c : cases) RunSignalCase(c);
}

TEST(FrameInTerminal, ErrorBoxWaitsForItsKeyAndTakesOnlyThatKey) {
    TmuxSession session(ProbeScript("box 0"));
    ASSERT_TRUE(session.WaitForPane("[ OK ]", 5s)) << session.Pane();
    const std::string pane = session.Pane();
    EXPECT_NE(pane.find("Error!"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Probe box: press Enter"), std::string::npos) << pane;
    EXPECT_NE(pane.find("| X |"), std::string::npos) << pane;

    // Other keys do not close the box.
    session.SendKeys("a");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session.ReadFile("out").find("box closed"), std::string::npos);

    // Enter and the next key arrive together; the box takes Enter only, and the other
    // key stays for the console, which discards it as the program ends.
    session.SendKeys("Enter z");
    ASSERT_NE(session.WaitForFile("done", "script-done", 5s), "") << session.Pane();
    EXPECT_NE(session.ReadFile("out").find("box closed, key pending: 1"), std::string::npos) << session.ReadFile("out");
    EXPECT_EQ(session.ReadFile("rc"), "0\n");
    EXPECT_EQ(session.ReadFile("modes-after"), session.ReadFile("modes-before"));
    EXPECT_EQ(session.ReadFile("next-read"), "[]\n");
}

// The box is red unless NO_COLOR asks for no colour, as it does when set and not empty.
TEST(FrameInTerminal, TheBoxIsRedUnlessNoColorIsSet) {
    struct Case {
        const char* label;
        std::string environment;
        bool red;
    };
    const Case cases[] = {
        {"no NO_COLOR", "unset NO_COLOR", true},
        {"NO_COLOR=1", "export NO_COLOR=1", false},
        {"NO_COLOR set empty", "export NO_COLOR=", true},
    };
    for (const Case& c : cases) {
        TmuxSession session(c.environment + "\n" + ProbeScript("box 0"));
        ASSERT_TRUE(session.WaitForPane("[ OK ]", 5s)) << c.label << "\n" << session.Pane();
        const std::string pane = session.PaneWithEscapes();
        EXPECT_EQ(pane.find("31m") != std::string::npos, c.red) << c.label << "\n" << pane;
        session.SendKeys("Enter");
        ASSERT_NE(session.WaitForFile("done", "script-done", 5s), "") << c.label << "\n" << session.Pane();
    }
}

TEST(FrameInTerminal, AKeyTypedBeforeTheBoxOpensIsLeftForTheConsole) {
    TmuxSession session(ProbeScript("box 800"));
    ASSERT_NE(session.WaitForFile("out", "ready", 5s), "");
    session.SendKeys("p");
    ASSERT_TRUE(session.WaitForPane("[ OK ]", 5s)) << session.Pane();
    session.SendKeys("Enter");
    ASSERT_NE(session.WaitForFile("done", "script-done", 5s), "") << session.Pane();
    EXPECT_NE(session.ReadFile("out").find("box closed, key pending: 1"), std::string::npos) << session.ReadFile("out");
    EXPECT_EQ(session.ReadFile("next-read"), "[]\n");
}

// Stopped with Ctrl+Z and brought back to the foreground, at once or after running in the
// background for a while, or started in the background and brought forward, the program
// takes the terminal: one key, Enter not needed, ends it, and what is typed is not echoed.
TEST(FrameInTerminal, BroughtToTheForegroundTheProgramTakesTheTerminal) {
    struct Case {
        const char* label;
        bool startedInBackground;
        std::vector<std::string> commands;  // typed after Ctrl+Z, or after the start
    };
    const Case cases[] = {
        {"fg", false, {"fg"}},
        {"bg, then fg", false, {"bg", "fg"}},
        {"bg, fg, and again", false, {"bg", "fg", "C-z", "bg", "fg"}},
        {"started with &, then fg", true, {"fg"}},
        {"started with &, fg, Ctrl+Z, fg", true, {"fg", "C-z", "fg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TmuxSession session("PS1='$ ' exec bash --norc --noprofile -i\n");
        // In a shell of its own, whose next command tells how the program ended.
        const std::string job = "\"sh -c '" + kProbe + " frame 0 > out; echo \\$? > rc'";
        session.SendKeys(job + (c.startedInBackground ? " &\" Enter" : "\" Enter"));
        ASSERT_NE(session.WaitForFile("out", kPrompt, 5s), "") << session.Pane();
        if (!c.startedInBackground) {
            session.SendKeys("C-z");
            ASSERT_TRUE(session.WaitForPane("Stopped", 5s)) << session.Pane();
        }
        for (const std::string& command : c.commands) {
            session.SendKeys(command == "C-z" ? command : "'" + command + "' Enter");
            if (command == "C-z") {
                ASSERT_TRUE(session.WaitForPane("Stopped", 5s)) << session.Pane();
            }
            // A moment in each state, as a user takes one.
            std::this_thread::sleep_for(300ms);
        }
        std::string modes;
        for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
            modes = session.TerminalModes();
            if (modes.find("-icanon") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
        EXPECT_NE(modes.find("-echo "), std::string::npos) << modes;
        session.SendKeys("k");
        EXPECT_EQ(session.WaitForFile("rc", "\n", 5s), "0\n") << "one key did not end it:\n" << session.Pane();
    }
}

// A window closed while the shell that started the program ignores SIGHUP: no signal
// comes, and the terminal's hang-up ends the recording as closing the window does.
TEST(FrameInTerminal, AHangUpOfTheTerminalFinishesTheFileWhenNoSignalComes) {
    TmuxSession session("trap '' HUP\n" + kProbe + " record 300 0 > out 2> err\necho $? > rc\nexit 0\n");
    ASSERT_NE(session.WaitForFile("out", kPrompt, 5s), "") << session.Pane();
    session.Close();
    ASSERT_NE(session.WaitForFile("rc", "\n", 5s), "") << "the program went on recording on a closed terminal";
    EXPECT_EQ(session.ReadFile("rc"), std::to_string(128 + SIGHUP) + "\n");
    EXPECT_NE(session.ReadFile("out").find("file finished"), std::string::npos) << session.ReadFile("out");
}

// The key wait sleeps until something happens: the program's thread neither spins nor
// wakes to poll while nothing comes.
TEST(FrameInTerminal, TheKeyWaitSleepsUntilAKeyComes) {
    TmuxSession session(ProbeScript("frame 0"));
    ASSERT_NE(session.WaitForFile("out", kPrompt, 5s), "");
    const pid_t pid = ProbePid(session);
    ASSERT_GT(pid, 0);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long ticksBefore = CpuTicks(pid);
    const long wakeUpsBefore = MainThreadWakeUps(pid);
    std::this_thread::sleep_for(3s);
    const long used = CpuTicks(pid) - ticksBefore;
    const long wakeUps = MainThreadWakeUps(pid) - wakeUpsBefore;
    session.SendKeys("k");
    ASSERT_NE(session.WaitForFile("done", "script-done", 5s), "");
    EXPECT_EQ(session.ReadFile("rc"), "0\n");
    // A loop that polls without pausing would use all three seconds; one that polls with
    // pauses wakes tens of times a second.
    EXPECT_LT(used, 3 * ticksPerSecond / 10) << used << " ticks of " << ticksPerSecond << " per second";
    EXPECT_LE(wakeUps, 2) << "the waiting thread woke " << wakeUps << " times in three seconds";
}

}  // namespace

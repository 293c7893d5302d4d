// The programs with a console that is gone or gives no key, and with an output they
// cannot open: each as a user meets it, started through a shell that sets it up.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "expected_lines.h"
#include "recording_fixture.h"
#include "tests/support/silent_server.h"

namespace e2e {
namespace {

constexpr int kAccessDeniedExit = 5;  // ERROR_ACCESS_DENIED's status, low byte

// utime + stime of a process, in clock ticks; 0 once it is gone.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(line.substr(nameEnd + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) ticks += std::stol(field);
    }
    return ticks;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string WithoutLastLines(const std::string& lines, int count) {
    std::size_t end = lines.size();
    for (int i = 0; i <= count; ++i) end = lines.rfind('\n', end - 1);
    return lines.substr(0, end + 1);
}

class ConsoleFaultsTest : public RecordingTest {};

// A console that is gone never stops a recording, and an input at its end is no key.
TEST_F(ConsoleFaultsTest, TheRecordingGoesOnWithoutAConsoleAndTheFileIsWhole) {
    enum class Stop { Key, Interrupt };
    struct Case {
        const char* label;
        const std::string& program;
        // How the shell starts the program ("$0"); it runs in the program's directory.
        const char* shell;
        bool loseSpeakers;
        Stop stop;
        std::string console;    // what reaches standard output (for the pipe: what head kept)
        const char* consoleAt;  // where that is: null for the test's own capture, or a file
        int closedStream = -1;  // a standard stream the shell closed
    };
    const Case cases[] = {
        {"standard output into a pipe that closes after one line", kRecorder,
         R"("$0" | head -1 > head.out; exit "${PIPESTATUS[0]}")", false, Stop::Key,
         "Front Mic (IDT High Definition  found\n", "head.out"},
        {"standard output closed", kRecorder, R"(exec "$0" >&-)", false, Stop::Key, "", nullptr, STDOUT_FILENO},
        {"standard input at its end records until a signal", kRecorder, R"(exec "$0" < /dev/null)", false,
         Stop::Interrupt, kRecorderLines, nullptr},
        // Last, as it takes the speakers away. Their box goes to standard error, whose
        // reader is gone by then.
        {"standard error a closed pipe while the speakers go", kMonitor, R"(exec "$0" 2> >(exec true))", true,
         Stop::Key, kMonitorLines, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChildProcess& child = Start("/bin/bash", {"-c", c.shell, c.program});
        if (c.consoleAt == nullptr && !c.console.empty()) {
            ASSERT_TRUE(child.WaitForOutput(kPrompt, 10s)) << child.Stdout() << child.Stderr();
        } else {
            std::this_thread::sleep_for(1s);
        }
        const long ticksBefore = CpuTicks(child.Pid());
        if (c.loseSpeakers) {
            ASSERT_TRUE(rig().Unload("spk"));
        }
        std::this_thread::sleep_for(2s);
        ASSERT_FALSE(child.Wait(0ms)) << "the recording ended early\n" << child.Stderr();
        if (c.closedStream >= 0) {
            // Else the console's lines went into whatever the process opened first.
            const std::string fd = "/proc/" + std::to_string(child.Pid()) + "/fd/" + std::to_string(c.closedStream);
            EXPECT_EQ(std::filesystem::read_symlink(fd), "/dev/null");
        }
        // An input at its end that woke the wait each time would keep a core busy.
        EXPECT_LT(CpuTicks(child.Pid()) - ticksBefore, sysconf(_SC_CLK_TCK) / 2);
        if (c.stop == Stop::Key) {
            child.PressKey();
        } else {
            child.Signal(SIGINT);
        }
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending);
        if (c.stop == Stop::Key) {
            EXPECT_EQ(ending->signal, 0);
            EXPECT_EQ(ending->exitCode, 0) << child.Stderr();
        } else {
            EXPECT_EQ(ending->signal, SIGINT) << "exit " << ending->exitCode;
        }
        EXPECT_EQ(c.consoleAt != nullptr ? ReadText(RunDir() + "/" + c.consoleAt) : child.Stdout(), c.console);
        if (!c.loseSpeakers) {
            EXPECT_EQ(child.Stderr(), "") << "no box";
        }

        const rig::WavFile wav = ReadFile(OutputOf(c.program));
        ExpectFinished(wav, c.label);
        ExpectWholeSignal(wav, MicFormat(), 1.5, c.label);
        std::filesystem::remove(OutputOf(c.program));
    }
}

// A folder the program may not write into: read-only for the user, or a read-only
// filesystem for root, whom permissions do not stop.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
        if (geteuid() != 0) {
            mounted_ = false;
            EXPECT_EQ(chmod(path_.c_str(), 0555), 0);
            return;
        }
        // The folder's contents stay reachable: the filesystem is made, filled and then
        // turned read-only.
        const std::string run = path_ + "/run";
        mounted_ = std::system(("mount -t tmpfs -o size=64k tmpfs '" + path_ + "' && mkdir '" + run +
                                "' && mount -o remount,ro '" + path_ + "'")
                                   .c_str()) == 0;
        EXPECT_TRUE(mounted_) << "cannot make a read-only filesystem at " << path_;
    }
    ~ReadOnlyFolder() {
        if (mounted_) {
            EXPECT_EQ(std::system(("umount '" + path_ + "'").c_str()), 0) << "cannot unmount " << path_;
        } else {
            chmod(path_.c_str(), 0755);
        }
    }
    // What the system says when a file cannot be made there.
    std::string Reason() const { return mounted_ ? "Read-only file system" : "Permission denied"; }

private:
    std::string path_;
    bool mounted_ = false;
};

// A graph that cannot run is a failure: the program ends at once with the one box that
// names the file and a failing status, with no prompt and no wait for a key. What is
// at the path is left as it is: nothing there is waited on, emptied or made.
TEST_F(ConsoleFaultsTest, AnOutputThatCannotBeOpenedEndsTheProgramAtOnceWithOneBoxNamingIt) {
    enum class AtPath { kFolder, kNothingInAReadOnlyFolder, kPipeNobodyReads, kPipeSomebodyReads, kSocket };
    struct Case {
        const char* label;
        const std::string& program;
        const std::string& lines;
        AtPath atPath;
        const char* reason;  // null: the read-only folder's own
    };
    const Case cases[] = {
        {"test.wav is a folder", kMonitor, kMonitorLines, AtPath::kFolder, "Is a directory"},
        {"the folder is read-only", kRecorder, kRecorderLines, AtPath::kNothingInAReadOnlyFolder, nullptr},
        {"test.wav is a pipe nobody reads", kMonitor, kMonitorLines, AtPath::kPipeNobodyReads,
         "it is a pipe (FIFO) that no program reads"},
        {"test.wav is a pipe somebody reads", kRecorder, kRecorderLines, AtPath::kPipeSomebodyReads,
         "it is a pipe (FIFO), and a WAV file must be a file whose start can be written again"},
        {"test.wav is a socket", kMonitor, kMonitorLines, AtPath::kSocket, "it is a socket, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string output = OutputOf(c.program);
        std::string reason = c.reason != nullptr ? c.reason : "";
        std::unique_ptr<ReadOnlyFolder> readOnly;
        int reader = -1;
        std::unique_ptr<support::SilentServer> socket;
        switch (c.atPath) {
            case AtPath::kFolder:
                std::filesystem::create_directory(output);
                break;
            case AtPath::kNothingInAReadOnlyFolder:
                readOnly = std::make_unique<ReadOnlyFolder>(top_ + "/parent");
                reason = readOnly->Reason();
                break;
            case AtPath::kPipeNobodyReads:
            case AtPath::kPipeSomebodyReads:
                ASSERT_EQ(mkfifo(output.c_str(), 0666), 0);
                if (c.atPath == AtPath::kPipeSomebodyReads) reader = open(output.c_str(), O_RDONLY | O_NONBLOCK);
                break;
            case AtPath::kSocket:
                socket = std::make_unique<support::SilentServer>(output);
                ASSERT_TRUE(socket->Bound());
                break;
        }
        const std::filesystem::file_status before = std::filesystem::status(output);
        // Standard input stays open and no key comes: a program that waited would hang.
        ChildProcess& child = Start(c.program);
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << "the program waited after its graph could not run\n" << child.Stdout();
        EXPECT_EQ(ending->signal, 0);
        EXPECT_EQ(ending->exitCode, kAccessDeniedExit);
        EXPECT_EQ(child.Stdout(), WithoutLastLines(c.lines, 2)) << "no start line and no prompt";
        const std::string boxes = child.Stderr();
        EXPECT_NE(boxes.find("Cannot open '" + output + "' for writing: " + reason), std::string::npos) << boxes;
        EXPECT_EQ(boxes.find("Error!", boxes.find("Error!") + 1), std::string::npos) << "more than one box:\n" << boxes;
        EXPECT_EQ(std::filesystem::status(output).type(), before.type()) << "what was there changed";
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(read(reader, &byte, 1), 0) << "something was written into the pipe";
            close(reader);
        }
        program_.reset();
        socket.reset();
        readOnly.reset();
        std::filesystem::remove(output);
    }
}

// A file deleted while it records, or moved to another file system, which deletes it
// where it was: what the program records from then on would go into no file, so it
// stops with a box that says so and a failing status, at the next rewrite of the
// header, within about a second.
TEST_F(ConsoleFaultsTest, TheFileDeletedWhileRecordingEndsTheRecordingWithABoxThatSaysSo) {
    constexpr int kDeletedExit = 47;  // ERROR_DELETE_PENDING, 303, whose low byte is 47
    struct Case {
        const char* label;
        const std::string& program;
        const char* shell;  // with the file as $0
    };
    const Case cases[] = {
        {"rm", kRecorder, R"(rm "$0")"},
        {"mv to another file system", kMonitor,
         R"(mv "$0" /dev/shm/mic-e2e-moved-$$.wav && rm /dev/shm/mic-e2e-moved-$$.wav)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChildProcess& child = StartRecording(c.program);
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(std::system(("bash -c '" + std::string(c.shell) + "' '" + OutputOf(c.program) + "'").c_str()), 0);
        const auto deleted = std::chrono::steady_clock::now();
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << "still recording into a deleted file";
        EXPECT_LT(std::chrono::steady_clock::now() - deleted, 3s);
        EXPECT_EQ(ending->signal, 0);
        EXPECT_EQ(ending->exitCode, kDeletedExit) << child.Stderr();
        EXPECT_NE(child.Stderr().find("'" + OutputOf(c.program) + "' was deleted while recording"), std::string::npos)
            << child.Stderr();
        EXPECT_FALSE(std::filesystem::exists(OutputOf(c.program)));
        program_.reset();
    }
}

}  // namespace
}  // namespace e2e

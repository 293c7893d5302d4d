// The programs under limits of their own process, set as ulimit sets them: threads and
// processes (-u), open files (-n), memory (-v). Whatever the limit, a program either
// records, or ends at once with one box that names the limit it met and a failing
// status: never a hang, a crash or a box that blames the sound server, and never a file
// emptied or made before the recording could start, so the last take is kept.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "recording_fixture.h"

namespace e2e {
namespace {

const std::string kLastTake = "the last take, kept";

// The statuses of a local limit: ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY for a
// thread, E_OUTOFMEMORY.
constexpr int kLocalLimitExits[] = {4, 8, 14};

// The words of those statuses: the thread, the memory or the files the program could
// not have, with what it wanted them for.
const std::regex kNamedLimit("Cannot start a thread |There is not enough memory |Cannot open another file or socket ");

// The sanitizers' run times map terabytes of shadow memory, which no limit on memory
// leaves them; the thread sanitizer starts a thread of its own before main, and short
// of descriptors cannot name the functions of what it reports, so its suppressions no
// longer apply; the leak checker needs a thread to look for leaks at the end, and the
// undefined-behaviour checker, short of descriptors, takes the program's own objects
// for foreign ones.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

bool RunsUnderTheAddressSanitizer(int resource) { return resource == RLIMIT_NPROC || !kAddressSanitizer; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class LocalLimitsTest : public RecordingTest {
protected:
    // A user of its own, whose processes the limit on processes counts (it binds no
    // root): one no other test shares, which may reach the rig's server and the test's
    // folders.
    void SetUp() override {
        RecordingTest::SetUp();
        if (HasFatalFailure()) return;
        user_ = static_cast<uid_t>(50000 + getpid() % 10000);
        for (const std::string& dir : {top_, top_ + "/parent", RunDir(), top_ + "/home"}) {
            std::filesystem::create_directories(dir);
            ASSERT_EQ(chown(dir.c_str(), user_, user_), 0) << dir;
        }
        // The rig is root's: its runtime folder may be passed through, its sockets used.
        const std::string runtime = rig().Dir() + "/runtime";
        ASSERT_EQ(chmod(rig().Dir().c_str(), 0711), 0);
        ASSERT_EQ(chmod(runtime.c_str(), 0711), 0);
        if (rig().Server() == rig::SoundServer::kPipeWire) {
            ASSERT_EQ(chmod((runtime + "/pipewire-0").c_str(), 0777), 0);
        }
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) SetForPrograms(name, top_ + "/home");
        if (kAddressSanitizer) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            SetForPrograms("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        }
    }
    void SetForPrograms(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? old : "");
        setenv(name, value.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        RecordingTest::TearDown();
    }

    // Runs the program under one limit, with the last take in its file, and checks that
    // it recorded or ended naming the limit. Whether it recorded.
    bool RunUnder(const std::string& program, int resource, rlim_t value) {
        const std::string output = OutputOf(program);
        std::filesystem::remove(output);
        std::ofstream(output) << kLastTake;
        if (chown(output.c_str(), user_, user_) != 0) {
            ADD_FAILURE() << "cannot give " << output << " to the test's user: " << std::strerror(errno);
            return false;
        }
        ChildOptions options;
        options.user = user_;
        options.limits = {{resource, value}};
        ChildProcess& child = Start(program, {}, options);
        bool recorded = false;
        for (const auto until = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < until;) {
            if (child.Stdout().find(kPrompt) != std::string::npos) {
                recorded = true;
                break;
            }
            if (child.Wait(0ms)) break;
            std::this_thread::sleep_for(20ms);
        }
        if (recorded) {
            std::this_thread::sleep_for(400ms);
            child.PressKey();
        }
        const auto ending = child.Wait(10s);
        if (!ending) {
            ADD_FAILURE() << "hangs" << (recorded ? " after a key" : " before its prompt") << "\n"
                          << child.Stdout() << child.Stderr();
            return false;
        }
        EXPECT_EQ(ending->signal, 0) << "ended by a signal\n" << child.Stderr();
        const std::string boxes = child.Stderr();
        if (recorded && ending->exitCode == 0) {
            const rig::WavFile wav = ReadFile(output);
            ExpectFinished(wav, "recorded");
            ExpectWholeSignal(wav, MicFormat(), 0.2, "recorded");
            return true;
        }
        EXPECT_NE(std::find(std::begin(kLocalLimitExits), std::end(kLocalLimitExits), ending->exitCode),
                  std::end(kLocalLimitExits))
            << "exit " << ending->exitCode << "\n"
            << boxes;
        EXPECT_EQ(Count(boxes, "Error!"), 1u) << boxes;
        EXPECT_TRUE(std::regex_search(boxes, kNamedLimit)) << "the limit is not named:\n" << boxes;
        EXPECT_EQ(boxes.find("sound server could not be reached"), std::string::npos) << boxes;
        EXPECT_EQ(boxes.find("sound server said"), std::string::npos) << boxes;
        if (!recorded) {
            EXPECT_EQ(ReadText(output), kLastTake) << "the last take was emptied before anything recorded";
        }
        return false;
    }

    uid_t user_ = 0;
    std::vector<std::pair<std::string, std::string>> saved_;
};

struct LimitCase {
    const char* label;
    int resource;
    std::vector<rlim_t> values;  // from too little to enough, for both programs on both servers
};

TEST_F(LocalLimitsTest, UnderEveryLimitAProgramRecordsOrEndsNamingTheLimitAndKeepsTheLastTake) {
    if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer's run time cannot run under these limits";
    const LimitCase cases[] = {
        {"threads (ulimit -u)", RLIMIT_NPROC, {1, 2, 3, 4, 5, 6, 7, 16}},
        {"open files (ulimit -n)", RLIMIT_NOFILE, {4, 6, 9, 12, 15, 18, 24, 30, 40, 64}},
        {"memory (ulimit -v)",
         RLIMIT_AS,
         {15000u << 10, 30000u << 10, 50000u << 10, 70000u << 10, 90000u << 10, 120000u << 10, 400000u << 10}},
    };
    for (const LimitCase& c : cases) {
        if (!RunsUnderTheAddressSanitizer(c.resource)) continue;
        for (const std::string* program : {&kRecorder, &kMonitor}) {
            for (const rlim_t value : c.values) {
                SCOPED_TRACE(std::string(c.label) + " " + std::to_string(value) + ", " + *program);
                const bool recorded = RunUnder(*program, c.resource, value);
                if (value == c.values.back()) {
                    EXPECT_TRUE(recorded) << "no recording with the most";
                }
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace e2e

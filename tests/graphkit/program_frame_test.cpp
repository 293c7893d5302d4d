#include "graphkit/program_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "tests/support/com_classes_for_tests.h"
#include "toolkit_fixture.h"

namespace {

HRESULT EmptyPlan(GraphPlanState&) { return S_OK; }

// A frame whose set-up fails leaves what it made, as the process ends right after;
// the leak checker is told so for that thread.
void ExpectLeftovers() {
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable();
#endif
}

// Runs the frame on a thread of its own, which has not entered COM yet, as a
// program's main thread has not. `before` runs first on that thread.
int RunFrameOnNewThread(GraphPlan plan, void (*before)() = nullptr, bool setUpFails = false) {
    int exitCode = -1;
    std::thread program([&] {
        if (setUpFails) ExpectLeftovers();
        if (before != nullptr) before();
        exitCode = RunProgramFrame(plan);
    });
    program.join();
    return exitCode;
}

class ProgramFrameTest : public ToolkitTest {
protected:
    ProgramFrameTest() {
        // No terminal: an input at its end counts as a key, so the wait ends at once.
        savedStdin_ = dup(STDIN_FILENO);
        const int empty = open("/dev/null", O_RDONLY);
        dup2(empty, STDIN_FILENO);
        close(empty);
    }
    ~ProgramFrameTest() override {
        support::ResetClassFaults();
        dup2(savedStdin_, STDIN_FILENO);
        close(savedStdin_);
    }
    int savedStdin_ = -1;
};

TEST_F(ProgramFrameTest, EmptyPlanRunsTheGraphAndWaitsForAKey) {
    int exitCode = -1;
    EXPECT_EQ(Output([&] { exitCode = RunFrameOnNewThread(EmptyPlan); }),
              "You must be recodring to something!!!\nClose the window to exit or hit any key\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(boxes_.Take().empty());
}

TEST_F(ProgramFrameTest, ComAlreadyEnteredOnTheThreadGoesOn) {
    int exitCode = -1;
    const std::string lines = Output(
        [&] { exitCode = RunFrameOnNewThread(EmptyPlan, [] { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }); });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(lines, "You must be recodring to something!!!\nClose the window to exit or hit any key\n");
}

TEST_F(ProgramFrameTest, EachFailingSetUpStepShowsOneBoxAndEndsWithItsStatus) {
    struct Case {
        const char* label;
        void (*arrange)();
        void (*before)();
        HRESULT status;
    };
    const Case cases[] = {
        {"COM entered with another model", [] {}, [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); },
         RPC_E_CHANGED_MODE},
        {"no filter graph manager", [] { support::FailClass(CLSID_FilterGraph, REGDB_E_CLASSNOTREG); }, nullptr,
         REGDB_E_CLASSNOTREG},
        {"no device enumerator", [] { support::FailClass(CLSID_SystemDeviceEnum, E_OUTOFMEMORY); }, nullptr,
         E_OUTOFMEMORY},
        {"no graph control", [] { support::RefuseGraphInterface(IID_IMediaControl); }, nullptr, E_NOINTERFACE},
        {"no graph events", [] { support::RefuseGraphInterface(IID_IMediaEvent); }, nullptr, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        support::ResetClassFaults();
        c.arrange();
        int exitCode = -1;
        const std::string lines = Output([&] { exitCode = RunFrameOnNewThread(EmptyPlan, c.before, true); });
        EXPECT_EQ(exitCode, ProcessExitCode(c.status)) << c.label;
        EXPECT_NE(exitCode, 0) << c.label;
        EXPECT_EQ(lines, "") << c.label;
        const auto boxes = boxes_.Take();
        ASSERT_EQ(boxes.size(), 1u) << c.label;
        EXPECT_EQ(boxes[0].text, ErrorText(c.status)) << c.label;
    }
}

TEST_F(ProgramFrameTest, PlanThatStopsEndsWithItsStatusWithoutStarting) {
    int exitCode = -1;
    const std::string lines =
        Output([&] { exitCode = RunFrameOnNewThread([](GraphPlanState&) -> HRESULT { return VFW_E_NOT_FOUND; }); });
    EXPECT_EQ(exitCode, ProcessExitCode(VFW_E_NOT_FOUND));
    EXPECT_EQ(lines, "");
}

TEST(ProcessExitCode, AFailureNeverReadsAsSuccessASignalOrAProgramThatCouldNotRun) {
    struct Case {
        const char* label;
        HRESULT status;
        int exitCode;
    };
    const Case cases[] = {
        {"success", S_OK, 0},
        {"a device not found", VFW_E_NOT_FOUND, 0x16},
        {"a full disk", HRESULT_FROM_WIN32(ERROR_DISK_FULL), 112},
        {"the microphone lost", HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), 55},
        {"low byte 0 would read as success", static_cast<HRESULT>(0x80040200u), 1},
        {"126 reads as cannot execute", static_cast<HRESULT>(0x8007007Eu), 125},
        {"143 reads as killed by SIGTERM", static_cast<HRESULT>(0x8007048Fu), 125},
        {"255", static_cast<HRESULT>(0x800700FFu), 125},
    };
    for (const Case& c : cases) EXPECT_EQ(ProcessExitCode(c.status), c.exitCode) << c.label;
}

}  // namespace

#include "graphkit/program_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "graphkit/device_lookup.h"
#include "platform/graph/filter_base.h"
#include "tests/support/com_classes_for_tests.h"
#include "toolkit_fixture.h"

namespace {

using namespace std::chrono_literals;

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

// An event a filter posts: after a delay once the graph runs, or when the graph stops.
struct PostedEvent {
    std::chrono::milliseconds after;
    long code;
    HRESULT status;
};

// A filter without pins that posts its events, as a device or the file writer does when
// something fails while the graph runs or while its file is finished.
class EventPoster : public platform::FilterBase {
public:
    EventPoster(std::vector<PostedEvent> whileRunning, std::vector<PostedEvent> atStop, HRESULT pauseStatus)
        : whileRunning_(std::move(whileRunning)), atStop_(std::move(atStop)), pauseStatus_(pauseStatus) {}

protected:
    platform::Failure OnPause(FILTER_STATE /*from*/) override { return pauseStatus_; }
    platform::Failure OnRun() override {
        poster_ = std::jthread([this](std::stop_token stop) {
            const auto start = std::chrono::steady_clock::now();
            for (const PostedEvent& event : whileRunning_) {
                std::unique_lock lock(mutex_);
                stopping_.wait_until(lock, stop, start + event.after, [] { return false; });
                if (stop.stop_requested()) return;
                PostEvent(event.code, static_cast<LONG_PTR>(event.status));
            }
        });
        return S_OK;
    }
    void OnStop() override {
        poster_ = {};
        for (const PostedEvent& event : atStop_) PostEvent(event.code, static_cast<LONG_PTR>(event.status));
    }

private:
    const std::vector<PostedEvent> whileRunning_;
    const std::vector<PostedEvent> atStop_;
    const HRESULT pauseStatus_;
    std::mutex mutex_;
    std::condition_variable_any stopping_;
    std::jthread poster_;
};

// What the plan of the current test adds to the graph; plans are plain functions.
struct PosterSetup {
    std::vector<PostedEvent> whileRunning = {};
    std::vector<PostedEvent> atStop = {};
    HRESULT pauseStatus = S_OK;
};
PosterSetup posterSetup;

HRESULT PlanWithPoster(GraphPlanState& state) {
    IBaseFilter* pPoster =
        platform::MakeCom<EventPoster>(posterSetup.whileRunning, posterSetup.atStop, posterSetup.pauseStatus);
    const HRESULT hr = state.pGraph->AddFilter(pPoster, OLESTR("poster"));
    pPoster->Release();
    return hr;
}

// Standard input is a pipe the test types into, as a console's input is typed into.
class ProgramFrameTest : public ToolkitTest {
protected:
    ProgramFrameTest() : savedStdin_(dup(STDIN_FILENO)) { NewInput(); }
    ~ProgramFrameTest() override {
        if (typist_.joinable()) typist_.join();
        support::ResetClassFaults();
        posterSetup = {};
        dup2(savedStdin_, STDIN_FILENO);
        close(savedStdin_);
        EndInput();
    }

    // A fresh, empty input, for a case that must not see what an earlier one typed.
    void NewInput() {
        if (typist_.joinable()) typist_.join();
        EndInput();
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        keyboard_ = fds[1];
    }

    void PressKey() { ASSERT_EQ(write(keyboard_, "k", 1), 1); }
    // Types a key from another thread while the frame waits; also a way out for a frame
    // that waits where it should not.
    void PressKeyAfter(std::chrono::milliseconds delay) {
        typist_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            if (write(keyboard_, "k", 1) != 1) std::abort();
        });
    }
    // The writer goes: the input is at its end.
    void EndInput() {
        if (keyboard_ >= 0) close(keyboard_);
        keyboard_ = -1;
    }

    int savedStdin_ = -1;
    int keyboard_ = -1;
    std::thread typist_;
};

const std::string kStartedLines = "You must be recodring to something!!!\nClose the window to exit or hit any key\n";

TEST_F(ProgramFrameTest, EmptyPlanRunsTheGraphAndWaitsForAKey) {
    PressKey();
    int exitCode = -1;
    EXPECT_EQ(Output([&] { exitCode = RunFrameOnNewThread(EmptyPlan); }), kStartedLines);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(boxes_.Take().empty());
}

TEST_F(ProgramFrameTest, ComAlreadyEnteredOnTheThreadGoesOn) {
    PressKey();
    int exitCode = -1;
    const std::string lines = Output(
        [&] { exitCode = RunFrameOnNewThread(EmptyPlan, [] { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }); });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(lines, kStartedLines);
}

TEST_F(ProgramFrameTest, EachFailingSetUpStepShowsOneBoxAndEndsWithItsStatus) {
    struct Case {
        const char* label;
        void (*arrange)();
        void (*before)();
        HRESULT status;
        int exitCode;  // the status's low byte
    };
    const Case cases[] = {
        {"COM entered with another model", [] {}, [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); },
         RPC_E_CHANGED_MODE, 0x06},
        {"no filter graph manager", [] { support::FailClass(CLSID_FilterGraph, REGDB_E_CLASSNOTREG); }, nullptr,
         REGDB_E_CLASSNOTREG, 0x54},
        {"no device enumerator", [] { support::FailClass(CLSID_SystemDeviceEnum, E_OUTOFMEMORY); }, nullptr,
         E_OUTOFMEMORY, 0x0E},
        {"no graph control", [] { support::RefuseGraphInterface(IID_IMediaControl); }, nullptr, E_NOINTERFACE, 0x02},
        {"no graph events", [] { support::RefuseGraphInterface(IID_IMediaEvent); }, nullptr, E_NOINTERFACE, 0x02},
    };
    for (const Case& c : cases) {
        support::ResetClassFaults();
        c.arrange();
        int exitCode = -1;
        const std::string lines = Output([&] { exitCode = RunFrameOnNewThread(EmptyPlan, c.before, true); });
        EXPECT_EQ(exitCode, c.exitCode) << c.label;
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
    EXPECT_EQ(exitCode, 0x16);  // VFW_E_NOT_FOUND's low byte
    EXPECT_EQ(lines, "");
}

// The wait sleeps until something can end it: a key typed later, an error event, or
// nothing at all from an input at its end, which is no key.
TEST_F(ProgramFrameTest, TheWaitEndsAtAKeyOrAnErrorThatEndsTheRecordingAndNotAtTheEndOfInput) {
    constexpr HRESULT kDiskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    constexpr HRESULT kSpeakersLost = VFW_E_NO_AUDIO_HARDWARE;
    enum class Input { KeyLater, AtItsEnd, KeyPending };
    struct Case {
        const char* label;
        Input input;
        PosterSetup poster;
        int exitCode;
        std::vector<HRESULT> boxes;
    };
    const Case cases[] = {
        {"a key typed while the graph is quiet", Input::KeyLater, {}, 0, {}},
        {"the input's end is no key; an error that ends the recording ends the wait",
         Input::AtItsEnd,
         {{{300ms, EC_ERRORABORT, kDiskFull}}},
         112,
         {kDiskFull}},
        {"a branch that fails twice is shown once and the recording goes on to the key",
         Input::KeyLater,
         {{{100ms, EC_ERROR_STILLPLAYING, kSpeakersLost}, {200ms, EC_ERROR_STILLPLAYING, kSpeakersLost}}},
         0,
         {kSpeakersLost}},
        {"a failure while the file is finished after the key is the recording's",
         Input::KeyPending,
         {{}, {{0ms, EC_ERRORABORT, kDiskFull}}},
         112,
         {kDiskFull}},
        {"a branch failure while the file is finished is not shown",
         Input::KeyPending,
         {{}, {{0ms, EC_ERROR_STILLPLAYING, kSpeakersLost}}},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewInput();
        posterSetup = c.poster;
        if (c.input == Input::KeyPending) PressKey();
        // Late enough that the events come first; a wait that misses them still ends.
        if (c.input == Input::KeyLater) PressKeyAfter(600ms);
        if (c.input == Input::AtItsEnd) EndInput();
        int exitCode = -1;
        EXPECT_EQ(Output([&] { exitCode = RunFrameOnNewThread(PlanWithPoster); }), kStartedLines);
        EXPECT_EQ(exitCode, c.exitCode);
        const auto boxes = boxes_.Take();
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].text, ErrorText(c.boxes[i]));
    }
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_);
}

// A graph that cannot run (its file cannot be opened) ends the program at once with its
// one box and status, as a missing device does: no prompt, no wait for a key.
TEST_F(ProgramFrameTest, StartThatFailsEndsTheProgramAtOnceAndOneThatIsUnderWayRecords) {
    constexpr HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    struct Case {
        const char* label;
        HRESULT pauseStatus;
        std::string lines;
        int exitCode;
        std::vector<HRESULT> boxes;
    };
    const Case cases[] = {
        {"the output cannot be opened", kAccessDenied, "", 5, {kAccessDenied}},
        {"a live source still starting (S_FALSE) is a start", S_FALSE, kStartedLines, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NewInput();
        posterSetup = {{}, {}, c.pauseStatus};
        // A frame that waits after a failed start would print the prompt and take this key.
        PressKey();
        int exitCode = -1;
        EXPECT_EQ(Output([&] { exitCode = RunFrameOnNewThread(PlanWithPoster); }), c.lines);
        EXPECT_EQ(exitCode, c.exitCode);
        const auto boxes = boxes_.Take();
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].text, ErrorText(c.boxes[i]));
    }
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_);
}

// The platform gives up a wait with E_ABORT when the user presses a key during it (the
// connection to a sound server that does not answer): the user asked for that stop.
TEST_F(ProgramFrameTest, AWaitTheUserStoppedEndsThePlanWithoutABox) {
    static fakes::CallLog* callLog = nullptr;
    callLog = &log_;
    const GraphPlan stoppedLookup = [](GraphPlanState& s) -> HRESULT {
        auto* pStopped = platform::MakeCom<fakes::FakeDeviceEnum>(*callLog);
        pStopped->FailCategory(CLSID_AudioInputDeviceCategory, E_ABORT);
        s.DEVICE_CLSID = CLSID_AudioInputDeviceCategory;
        s.name = SysAllocString(OLESTR("Front Mic (IDT High Definition "));
        s.pMoniker = FindDeviceMoniker(pStopped, s.DEVICE_CLSID, s.name);
        pStopped->Release();
        return s.RequireFound(kAudioCaptureDevice);
    };
    PressKey();
    int exitCode = -1;
    EXPECT_EQ(Output([&] { exitCode = RunFrameOnNewThread(stoppedLookup); }), "");
    EXPECT_EQ(exitCode, 4);  // E_ABORT's low byte
    EXPECT_TRUE(boxes_.Take().empty());
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_);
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
        {"a file at its largest size", HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA), 24},
        {"the microphone lost", HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), 55},
        {"low byte 0 would read as success", static_cast<HRESULT>(0x80040200u), 1},
        {"126 reads as cannot execute", static_cast<HRESULT>(0x8007007Eu), 125},
        {"143 reads as killed by SIGTERM", static_cast<HRESULT>(0x8007048Fu), 125},
        {"255", static_cast<HRESULT>(0x800700FFu), 125},
    };
    for (const Case& c : cases) EXPECT_EQ(ProcessExitCode(c.status), c.exitCode) << c.label;
}

}  // namespace

/*
 * Runs the cases one after another and turns each outcome into a line of output. A failed check
 * throws CaseFailure, which Attempt catches and turns into text; an empty text means the case
 * passed. Work on a second thread goes through Attempt as well, and FinishesWithin raises its
 * failure again on the calling thread. A crash bypasses all this and ends the process from
 * ReportCrash.
 */
#include "tests/windows/test_runner.h"

#include <cstdio>
#include <exception>

namespace wintest {
namespace {

// Not derived from std::exception, so a case that catches standard exceptions doesn't swallow a
// failed check.
struct CaseFailure {
    std::string what;
};

// Set before each case so that ReportCrash can name it.
const char* runningCase = "";

// A crash in the filter would otherwise end the process with no word of where, or start
// a debugger that waits for nobody.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    std::printf("[ CRASH  ] %s: exception %s at %p\n", runningCase, Hex(record.ExceptionCode).c_str(),
                record.ExceptionAddress);
    // ExitProcess doesn't flush the C streams by itself in every setup, so the line is pushed out
    // first. Status 3 differs from the 0 and 1 of RunCases.
    std::fflush(stdout);
    ExitProcess(3);
}

struct PieceOfCase {
    std::function<void()> work;
    std::string failure;
};

// On a thread of its own, in the process's multithreaded apartment.
DWORD WINAPI RunPiece(void* piece) {
    auto& self = *static_cast<PieceOfCase*>(piece);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // An exception must not leave a thread's entry function, so the failure is kept as text for
    // the waiting thread.
    self.failure = Attempt(self.work);
    // Only a successful CoInitializeEx may be balanced.
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

}  // namespace

void Fail(const std::string& what) { throw CaseFailure{what}; }

std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

void CheckOk(HRESULT hr, const std::string& call) {
    if (FAILED(hr)) Fail(call + " failed with " + Hex(static_cast<unsigned long>(hr)));
}

// Compares the exact status, for calls where one particular success or failure code is the right
// answer.
void CheckStatus(HRESULT hr, HRESULT expected, const std::string& call) {
    if (hr != expected) {
        Fail(call + " gave " + Hex(static_cast<unsigned long>(hr)) + ", expected " +
             Hex(static_cast<unsigned long>(expected)));
    }
}

// Since empty means passed, a failure needs a message that isn't empty.
std::string Attempt(const std::function<void()>& run) {
    try {
        run();
    } catch (const CaseFailure& caught) {
        return caught.what;
    } catch (const std::exception& caught) {
        return std::string("exception: ") + caught.what();
    }
    return "";
}

// After a timeout the work may still run, so it must not refer to locals of a caller that goes on.
bool FinishesWithin(DWORD milliseconds, std::function<void()> work) {
    auto* piece = new PieceOfCase{std::move(work), ""};
    const HANDLE thread = CreateThread(nullptr, 0, RunPiece, piece, 0, nullptr);
    if (thread == nullptr) {
        delete piece;
        Fail("CreateThread failed: error " + std::to_string(GetLastError()));
    }
    const bool ended = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    // Closes only the handle; a thread that is still running goes on.
    CloseHandle(thread);
    if (!ended) return false;
    // Moved out before the delete, because Fail throws and nothing after it would run.
    const std::string failure = std::move(piece->failure);
    delete piece;
    if (!failure.empty()) Fail(failure);
    return true;
}

int RunCases(const std::vector<TestCase>& cases) {
    SetUnhandledExceptionFilter(ReportCrash);
    int passed = 0;
    int failed = 0;
    for (const TestCase& test : cases) {
        runningCase = test.name;
        std::printf("[ RUN    ] %s\n", test.name);
        // Flushed before the case starts, so its name is visible even if it hangs.
        std::fflush(stdout);
        const std::string failure = Attempt(test.run);
        if (failure.empty()) {
            ++passed;
            std::printf("[     OK ] %s\n", test.name);
        } else {
            ++failed;
            std::printf("[ FAILED ] %s: %s\n", test.name, failure.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

}  // namespace wintest

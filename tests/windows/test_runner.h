// A plain runner for the Windows tests, which run under the platform itself (or Wine):
// each case prints its name and its outcome, and the run ends with a line
// "N passed, N failed".
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace wintest {

struct TestCase {
    const char* name;
    std::function<void()> run;
};

// Ends the case that is running, with what went wrong.
[[noreturn]] void Fail(const std::string& what);

inline void Check(bool condition, const std::string& what) {
    if (!condition) Fail(what);
}

// A failed status ends the case, naming the call and the status.
void CheckOk(HRESULT hr, const std::string& call);
void CheckStatus(HRESULT hr, HRESULT expected, const std::string& call);

std::string Hex(unsigned long value);

// Runs one piece of a case outside the runner: empty when it passed, else what failed.
std::string Attempt(const std::function<void()>& run);

// Runs a piece of a case that may hang on a thread of its own and waits for it: false
// when it has not ended in time. A piece that hangs is left hanging, with everything it
// holds, so that nothing it may still touch is freed under it; a failure inside it fails
// the case.
bool FinishesWithin(DWORD milliseconds, std::function<void()> work);

// Runs every case; the process's exit status: 0 when all passed. A case that crashes
// ends the run there, naming the case and the exception.
int RunCases(const std::vector<TestCase>& cases);

}  // namespace wintest

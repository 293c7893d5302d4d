// The Windows tests of "AudioRecorder WAV Dest", run once its DLL is registered:
//   wavdest_tests                      every case
//   wavdest_tests --unregistered       the case that expects it gone again
//   wavdest_tests --record-child PATH  the child that a case ends with TerminateProcess
#include <windows.h>

#include <cwchar>

#include "tests/windows/filter_cases.h"
#include "tests/windows/recording_cases.h"
#include "tests/windows/registration_cases.h"
#include "tests/windows/test_runner.h"

namespace {

std::vector<wintest::TestCase> Every() {
    std::vector<wintest::TestCase> cases = wintest::RegisteredCases();
    for (auto* group : {&wintest::FilterCases, &wintest::RecordingCases, &wintest::UnloadCases}) {
        for (wintest::TestCase& test : group()) cases.push_back(std::move(test));
    }
    return cases;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int status = 0;
    if (argc == 3 && std::wcscmp(argv[1], L"--record-child") == 0) {
        status = wintest::RecordUntilTerminated(argv[2]);
    } else if (argc == 2 && std::wcscmp(argv[1], L"--unregistered") == 0) {
        status = wintest::RunCases(wintest::UnregisteredCases());
    } else if (argc == 1) {
        status = wintest::RunCases(Every());
    } else {
        std::fwprintf(stderr, L"usage: wavdest_tests [--unregistered | --record-child PATH]\n");
        status = 2;
    }
    CoUninitialize();
    return status;
}

// The Windows tests of "AudioRecorder WAV Dest", run once its DLL is registered:
//   wavdest_tests                      every case
//   wavdest_tests --only TEXT          the cases whose names hold TEXT
//   wavdest_tests --unregistered       the case that expects it gone again
//   wavdest_tests --record-child PATH  the child that a case ends with TerminateProcess
//   wavdest_tests --write-formats DIR  a file of each format the cases record, kept
#include <windows.h>

#include <cwchar>
#include <string>

#include "tests/windows/downstream_cases.h"
#include "tests/windows/filter_cases.h"
#include "tests/windows/hostile_caller_cases.h"
#include "tests/windows/recording_cases.h"
#include "tests/windows/registration_cases.h"
#include "tests/windows/test_runner.h"

namespace {

std::vector<wintest::TestCase> Every() {
    std::vector<wintest::TestCase> cases = wintest::RegisteredCases();
    for (auto* group : {&wintest::FilterCases, &wintest::HostileCallerCases, &wintest::DownstreamCases,
                        &wintest::RecordingCases, &wintest::UnloadCases}) {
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
    } else if (argc == 3 && std::wcscmp(argv[1], L"--write-formats") == 0) {
        status = wintest::WriteEveryFormat(argv[2]);
    } else if (argc == 2 && std::wcscmp(argv[1], L"--unregistered") == 0) {
        status = wintest::RunCases(wintest::UnregisteredCases());
    } else if (argc == 3 && std::wcscmp(argv[1], L"--only") == 0) {
        std::vector<wintest::TestCase> chosen;
        const std::wstring wanted = argv[2];
        for (wintest::TestCase& test : Every()) {
            const std::string name = test.name;
            if (std::wstring(name.begin(), name.end()).find(wanted) != std::wstring::npos) chosen.push_back(test);
        }
        status = chosen.empty() ? 2 : wintest::RunCases(chosen);
    } else if (argc == 1) {
        status = wintest::RunCases(Every());
    } else {
        std::fwprintf(
            stderr,
            L"usage: wavdest_tests [--only TEXT | --unregistered | --record-child PATH | --write-formats DIR]\n");
        status = 2;
    }
    CoUninitialize();
    return status;
}

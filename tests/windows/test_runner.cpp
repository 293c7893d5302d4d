#include "tests/windows/test_runner.h"

#include <cstdio>
#include <exception>

namespace wintest {
namespace {

struct CaseFailure {
    std::string what;
};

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

void CheckStatus(HRESULT hr, HRESULT expected, const std::string& call) {
    if (hr != expected) {
        Fail(call + " gave " + Hex(static_cast<unsigned long>(hr)) + ", expected " +
             Hex(static_cast<unsigned long>(expected)));
    }
}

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

int RunCases(const std::vector<TestCase>& cases) {
    int passed = 0;
    int failed = 0;
    for (const TestCase& test : cases) {
        std::printf("[ RUN    ] %s\n", test.name);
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

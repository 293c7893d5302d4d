// A test that needs what this machine does not give it (root, a tmpfs, real-time
// scheduling) must not pass as skipped, since CTest counts a skipped test as passed: it
// fails, unless the developer who runs it without those rights says MIC_ALLOW_SKIPS=1.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace support {

inline bool SkipsAllowed() {
    const char* allowed = std::getenv("MIC_ALLOW_SKIPS");
    return allowed != nullptr && std::string(allowed) == "1";
}

// Ends the test (or its SetUp) that cannot run here: skipped where skips are allowed,
// failed everywhere else.
#define MIC_CANNOT_RUN(why)                                                                           \
    do {                                                                                              \
        if (::support::SkipsAllowed()) GTEST_SKIP() << (why);                                         \
        FAIL() << (why) << " (set MIC_ALLOW_SKIPS=1 to skip the tests that cannot run here instead)"; \
    } while (false)

}  // namespace support

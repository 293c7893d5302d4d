// The cases about what regsvr32 leaves: the class, its listing in the legacy filter
// category, and a DLL that can unload.
#pragma once

#include <vector>

#include "tests/windows/test_runner.h"

namespace wintest {

// Run after `regsvr32 wavdest.dll`.
std::vector<TestCase> RegisteredCases();
// Run after every case, once all of them have released what they held.
std::vector<TestCase> UnloadCases();
// Run after `regsvr32 /u wavdest.dll`.
std::vector<TestCase> UnregisteredCases();

}  // namespace wintest

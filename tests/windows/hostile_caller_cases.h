// The cases of a caller that breaks the platform's contracts, as any program that lists
// the platform's filters may: samples whose claims do not hold, calls in the wrong
// state, callbacks while the filter calls out, formats that lie about themselves. Each
// must end in a status, never a crash, a hang or a damaged file.
#pragma once

#include <vector>

#include "tests/windows/test_runner.h"

namespace wintest {

std::vector<TestCase> HostileCallerCases();

}  // namespace wintest

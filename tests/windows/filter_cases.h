// The cases about the filter as an object: the interfaces it and its pins answer, the
// references they take, the formats "In" takes, and the rules of its connections.
#pragma once

#include <vector>

#include "tests/windows/test_runner.h"

namespace wintest {

std::vector<TestCase> FilterCases();

}  // namespace wintest

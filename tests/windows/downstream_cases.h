// The cases about what the WAV writer's neighbours may do to it: a downstream filter
// that calls back into it on the streaming thread or does not take a piece, buffers that
// end at a guard page, types asked about on the connected input, and a graph whose Run
// fails.
#pragma once

#include <vector>

#include "tests/windows/test_runner.h"

namespace wintest {

std::vector<TestCase> DownstreamCases();

}  // namespace wintest

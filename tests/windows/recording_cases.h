// The cases that record through a graph and hold the file to the source's pattern.
#pragma once

#include <vector>

#include "tests/windows/test_runner.h"

namespace wintest {

std::vector<TestCase> RecordingCases();

// The child's side of the case that ends a recording process with TerminateProcess:
// records into path until the parent ends it. Its exit status is only for a failure.
int RecordUntilTerminated(const wchar_t* path);

}  // namespace wintest

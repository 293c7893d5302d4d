// The cases that record through a graph and hold the file to the source's pattern.
#pragma once

#include <vector>

#include "tests/windows/test_runner.h"

namespace wintest {

std::vector<TestCase> RecordingCases();

// The child's side of the case that ends a recording process with TerminateProcess:
// records into path until the parent ends it. Its exit status is only for a failure.
int RecordUntilTerminated(const wchar_t* path);

// Records each format of the recording cases that ends at its end of stream into a file
// of its own in folder, named for the case, and keeps them there, for the readers of
// the Linux compatibility table to be held to. Its exit status is only for a failure.
int WriteEveryFormat(const wchar_t* folder);

}  // namespace wintest

// Failures of the process's own resources, named as what they are and never blamed on
// the sound server or the file they were wanted for: a thread that cannot start (the
// limit on processes and threads, or no memory for its stack), memory that cannot be
// had, a descriptor over the limit on open files. Each one sets its words on this
// thread and returns its status; `job` says what the resource was for ("to record from
// \"Front Mic\"").
#pragma once

#include <string>

#include "platform/com/types.h"

namespace platform {

HRESULT ThreadStartStatus();
HRESULT TooManyFilesStatus();

HRESULT FailThreadStart(const std::string& job, int error);
HRESULT FailOutOfMemory(const std::string& job);
HRESULT FailTooManyFiles(const std::string& job, int error);

// Whether errno `error` of a call that failed is one of those limits.
bool IsLocalLimit(int error);
// The failure of that limit for `job`, or S_OK when `error` is none of them.
HRESULT FailLocalLimit(int error, const std::string& job);

}  // namespace platform

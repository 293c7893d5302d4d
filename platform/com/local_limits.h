// Failures of the process's own resources, named as what they are and never blamed on
// the sound server or the file they were wanted for: a thread that cannot start (the
// limit on processes and threads, or no memory for its stack), memory that cannot be
// had, a descriptor over the limit on open files. Each one is a failure with its status
// and words; `job` says what the resource was for ("to record from \"Front Mic\"").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/failure.h"
#include "platform/com/types.h"

namespace platform {

HRESULT ThreadStartStatus();
HRESULT TooManyFilesStatus();
HRESULT FileTooLargeStatus();

Failure FailThreadStart(const std::string& job, int error);
Failure FailOutOfMemory(const std::string& job);
Failure FailTooManyFiles(const std::string& job, int error);
// A write to `path` that failed with EFBIG at `size` bytes: past this process's limit on
// file size (ulimit -f) where that is the limit it met, past the file system's otherwise.
// The process ignores SIGXFSZ from its start, so the limit fails the write rather than
// ending the process.
Failure FailFileTooLarge(const std::string& path, std::uint64_t size);

// Whether errno `error` of a call that failed is one of those limits.
bool IsLocalLimit(int error);
// For a call that failed without saying why (a client library's): the errno of a limit
// this process is at now, as a pair of sockets it cannot make shows, or `memory` more
// that it cannot map (what the call would have mapped at once); 0 when it is at none.
int LimitReachedNow(std::size_t memory = 8u << 20);
// Whether the process may open `wanted` more descriptors before its limit: a sound
// server's stream takes a dozen or more, and its library does not always say that it
// could not have them (its stream then just never opens, or never plays).
bool DescriptorsLeft(unsigned wanted);
// Whether the process may map `bytes` more of memory before its limit: a sound
// server's library that cannot map a stream's buffers may say nothing, or crash.
bool MemoryLeft(std::size_t bytes);
// The limit as a clause, for words that go on after a colon ("Too many open files
// (this process's limit on open files was reached, see ulimit -n)").
std::string LocalLimitWords(int error);
// The failure of that limit for `job`, or none when `error` is none of them.
Failure FailLocalLimit(int error, const std::string& job);

}  // namespace platform

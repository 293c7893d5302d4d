// A disk that misbehaves, for the tests of what writes files. Every pwrite, pwritev and
// fdatasync of a test program that links disk_faults.cpp (the test_disk objects) goes
// through it, and so do those of a real program started with the shared library
// disk_faults.so in LD_PRELOAD:
//   - a stalled disk: each write, or each sync, waits until the test releases it, as on
//     a disk that hangs;
//   - a slow disk: with DISK_FAULTS_SYNC_DELAY_MS=700 in the environment, each sync
//     takes that much longer, as on a slow USB stick;
//   - a short-writing disk: a write that reaches past a given end of the file takes only
//     what lies before it, and the next one nothing, failing with a given error: ENOSPC
//     as a full disk does at any byte, odd ones too, EDQUOT as a quota, EIO as a failing
//     disk, EFBIG as the largest file a file system takes, EROFS as a file system
//     remounted read-only after an error. DISK_FAULTS_WRITE_END=N in the environment
//     gives the end, DISK_FAULTS_WRITE_ERROR=EDQUOT (one of those names) the error;
//   - a failing disk: each sync fails with EIO.
// With DISK_FAULTS_LOG=path, each write and each sync adds a line to that file, in the
// order they happened ("write OFFSET END", "sync-start", "sync-end"; a write at offset 0
// that begins a RIFF file is "header END" for the end of the data its header counts),
// so a test can see that the fault was there and check what the writer did around it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace support {

inline constexpr const char* kSyncDelayVariable = "DISK_FAULTS_SYNC_DELAY_MS";
inline constexpr const char* kLogVariable = "DISK_FAULTS_LOG";
inline constexpr const char* kWriteEndVariable = "DISK_FAULTS_WRITE_END";
inline constexpr const char* kWriteErrorVariable = "DISK_FAULTS_WRITE_ERROR";

void StallWrites(bool stalled);
void StallSyncs(bool stalled);
inline constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
void TakeWritesUpTo(std::uint64_t end, int error = ENOSPC);
void FailSyncs(bool failing);
// Writes made since the program started.
std::size_t WritesMade();

}  // namespace support

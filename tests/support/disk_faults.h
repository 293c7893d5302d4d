// A disk that misbehaves, for the tests of what writes files. Every pwrite, pwritev and
// fdatasync of a test program that links disk_faults.cpp (the test_disk objects) goes
// through it, and so do those of a real program started with the shared library
// disk_faults.so in LD_PRELOAD:
//   - a stalled disk: each write, or each sync, waits until the test releases it, as on
//     a disk that hangs;
//   - a slow disk: with DISK_FAULTS_SYNC_DELAY_MS=700 in the environment, each sync
//     takes that much longer, as on a slow USB stick; with DISK_FAULTS_LOG=path as well,
//     each sync adds a line to that file, so a test sees that the fault was there.
#pragma once

#include <cstddef>

namespace support {

inline constexpr const char* kSyncDelayVariable = "DISK_FAULTS_SYNC_DELAY_MS";
inline constexpr const char* kLogVariable = "DISK_FAULTS_LOG";

void StallWrites(bool stalled);
void StallSyncs(bool stalled);
// Writes made since the program started.
std::size_t WritesMade();

}  // namespace support

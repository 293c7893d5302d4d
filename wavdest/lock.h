// The lock of the DLL's objects: the platform's slim reader/writer lock, taken
// exclusively, in the shape std::lock_guard takes. The compiler's own std::mutex needs a
// threading runtime that a DLL linked only against the system's DLLs does not have.
#pragma once

#include <windows.h>

namespace wavdest {

class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != FALSE; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace wavdest

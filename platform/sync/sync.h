// Kernel objects the programs wait on: events and the console's input (console.h), with
// the platform's wait, and a lock. Each handle is backed by a file descriptor that polls
// readable while the object is signalled, so one poll() sleeps on any mix of them.
#pragma once

#include <pthread.h>

#include "platform/com/types.h"

struct SECURITY_ATTRIBUTES;  // Never used: the programs' objects are private to the process.
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// An unnamed manual-reset event: it stays signalled from SetEvent to ResetEvent. Only
// that kind is implemented, as nothing here needs another; asking for another gives null.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE object);

// Sleeps until one of the objects is signalled or the timeout (INFINITE: none) passes:
// WAIT_OBJECT_0 plus the lowest index signalled, WAIT_TIMEOUT, or WAIT_FAILED (an
// invalid handle, or waitAll, which is not implemented). Nothing is consumed.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A lock that may be held while its holder blocks; taken and given back on one thread.
struct SRWLOCK {
    pthread_mutex_t mutex;
};
#define SRWLOCK_INIT \
    { PTHREAD_MUTEX_INITIALIZER }
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);

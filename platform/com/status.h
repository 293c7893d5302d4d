// Status codes with the platform's values, and the platform's text for each.
#pragma once

#include "platform/com/types.h"

// MakeStatus, S_OK, E_NOINTERFACE and E_POINTER come from the COM base
// (combase/com_basics.h).
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeStatus(0x80004001u);
constexpr HRESULT E_ABORT = MakeStatus(0x80004004u);
constexpr HRESULT E_FAIL = MakeStatus(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeStatus(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeStatus(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeStatus(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeStatus(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeStatus(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeStatus(0x800401F0u);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeStatus(0x80010106u);
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = MakeStatus(0x8007007Au);

constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeStatus(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeStatus(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeStatus(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeStatus(0x80040209u);
constexpr HRESULT VFW_E_NOT_FOUND = MakeStatus(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeStatus(0x80040217u);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeStatus(0x80040224u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeStatus(0x8004022Au);
constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeStatus(0x8004022Du);
constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeStatus(0x0004022Du);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeStatus(0x8004025Fu);
// A capture's buffer overflowed: the recording fell behind its source and lost audio.
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeStatus(0x8004020Du);
// The speakers stopped playing (their device went away, or the sound server did).
constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MakeStatus(0x80040256u);

// A system error code e as a status: 0x80070000 | e.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
    return error == 0 ? S_OK : MakeStatus(0x80070000u | (error & 0xFFFFu));
}
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
// The process may open no more files (its limit on descriptors was reached).
constexpr std::uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
// A thread could not be started: no memory for it, or the limit on threads was reached.
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_DISK_FULL = 112;
// The file reached the largest size it may have: this process's limit on file size
// (ulimit -f), or the file system's. The platform's ERROR_FILE_TOO_LARGE (223) would
// reach a Linux parent as 125, the status of any other failure; the limit is a quota,
// and this one reaches it as 24.
constexpr std::uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;
// The disk did not take the recording: it fell a long way behind, or stopped answering.
constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
// The file is another program's: a second recorder aimed at the file of a running one.
constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
// The sound server could not be reached: the audio service is not running.
constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
// A recording device went away, or its stream failed, while the graph ran.
constexpr std::uint32_t ERROR_DEV_NOT_EXIST = 55;
// A device another program holds open for itself (ALSA's hardware devices take one
// program at a time); it reaches a Linux parent as 100.
constexpr std::uint32_t ERROR_DEVICE_IN_USE = 2404;
// The file being recorded into was deleted (removed, or moved to another file system).
constexpr std::uint32_t ERROR_DELETE_PENDING = 303;

// The calling thread's last system error code, as a call that fails without a status of
// its own leaves it (SetConsoleCtrlHandler).
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// The platform's text for a status, cut to fit maxLength units with its terminator.
// Returns the number of units stored, 0 when the platform has no text for the status.
DWORD WINAPI AMGetErrorTextW(HRESULT hr, WCHAR* buffer, DWORD maxLength);

// A Linux parent sees only the low 8 bits of an exit code, and reads 126 and above as a
// program that could not run or was killed by a signal. A failing status exits with its
// low byte where that byte is 1 to 125, with 1 where it is 0 and with 125 otherwise.
int ProcessExitCode(HRESULT hr);

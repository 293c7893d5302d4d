/*
 * Turns status codes into text for people and into exit codes for a parent process. A failure's
 * own words are kept in one slot per thread, filled through Report or SetErrorText, and
 * AMGetErrorTextW prefers them to the fixed table when the status matches. The text must therefore
 * be fetched on the thread that reported the failure, before another failure replaces it there.
 * The last error code is a separate per-thread value that none of this touches, so a caller that
 * wants both sets both.
 */
#include <algorithm>
#include <utility>

#include "platform/com/error_text.h"
#include "platform/com/failure.h"
#include "platform/com/status.h"
#include "platform/com/utf.h"

namespace {

struct StatusText {
    HRESULT hr;
    // Points at a string literal, which lives as long as the program, so entries own nothing.
    const char16_t* text;
};

// Our own plain words for every status that the platform returns.
const StatusText kTexts[] = {
    {S_OK, u"The operation succeeded."},
    {S_FALSE, u"The operation succeeded but returned no result (for a device category: it has no entries)."},
    {E_NOTIMPL, u"This operation is not implemented."},
    {E_NOINTERFACE, u"The object does not offer the requested interface."},
    {E_POINTER, u"A required pointer was null."},
    {E_ABORT, u"The operation was aborted."},
    {E_FAIL, u"The operation failed."},
    {E_UNEXPECTED, u"An unexpected failure occurred."},
    {E_OUTOFMEMORY, u"There is not enough memory for this operation."},
    {E_INVALIDARG, u"An argument is not valid."},
    {CLASS_E_NOAGGREGATION, u"This object cannot be created as part of an aggregate."},
    {REGDB_E_CLASSNOTREG, u"The requested class is not available on this system."},
    {CO_E_NOTINITIALIZED, u"COM has not been initialised on this thread."},
    {RPC_E_CHANGED_MODE, u"COM was already initialised on this thread with another threading model."},
    {STRSAFE_E_INSUFFICIENT_BUFFER, u"The text did not fit into its buffer and was cut."},
    {VFW_E_ALREADY_CONNECTED, u"The pin is already connected."},
    {VFW_E_NO_ACCEPTABLE_TYPES, u"The two pins have no media format that both accept."},
    {VFW_E_INVALID_DIRECTION,
     u"The pins cannot be connected in this direction: connect an output pin to an input pin."},
    {VFW_E_NOT_CONNECTED, u"The pin is not connected; connect the filter's input first."},
    {VFW_E_NOT_FOUND, u"The requested object was not found."},
    {VFW_E_CANNOT_CONNECT, u"The pins could not be connected."},
    {VFW_E_NOT_STOPPED, u"The operation needs a stopped graph, and the graph is running or paused."},
    {VFW_E_TYPE_NOT_ACCEPTED, u"The pin does not accept this media format."},
    {VFW_E_DUPLICATE_NAME, u"A filter of this name is already in the graph."},
    {VFW_S_DUPLICATE_NAME,
     u"A filter of this name was already in the graph, so the filter was added under a changed name."},
    {VFW_E_NOT_IN_GRAPH, u"The filters are not in one filter graph."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"The file was not found."},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), u"The folder of the file was not found."},
    {HRESULT_FROM_WIN32(ERROR_DELETE_PENDING), u"The file was deleted while it was being written."},
    {HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), u"This program has too many files open."},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), u"Access to the file was denied."},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), u"There are not enough resources to start a thread."},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), u"The disk is full."},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA), u"The file reached the largest size it may have."},
    {HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), u"The disk did not keep up with the recording."},
    {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), u"The file is in use by another program."},
    {HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE), u"The sound server could not be reached."},
    {HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), u"The recording device stopped working, so the recording has ended."},
    {HRESULT_FROM_WIN32(ERROR_DEVICE_IN_USE), u"Another program is using the audio device."},
    {VFW_E_BUFFER_OVERFLOW, u"The recording fell behind the microphone and lost audio, so it has ended."},
    {VFW_E_NO_AUDIO_HARDWARE, u"The audio device stopped playing; the recording goes on without it."},
};

// This thread's latest failure that came with words of its own.
struct ThreadError {
    // S_OK with an empty text stands for no recorded failure; a lookup of S_OK then falls through
    // to the table.
    HRESULT hr = S_OK;
    std::u16string text;
};

thread_local ThreadError threadError;
thread_local DWORD lastError = 0;

}  // namespace

namespace platform {

void SetErrorText(HRESULT hr, std::u16string text) { threadError = {hr, std::move(text)}; }

void ClearErrorText() { threadError = {}; }

HRESULT Report(const Failure& failure) {
    // A success leaves the slot as it was, so the words of an earlier failure stay readable until
    // they are replaced or cleared.
    if (failure.Failed()) SetErrorText(failure.Status(), FromUtf8(failure.Words()));
    return failure.Status();
}

}  // namespace platform

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }

DWORD WINAPI AMGetErrorTextW(HRESULT hr, WCHAR* buffer, DWORD maxLength) {
    // Besides guarding the pointer, this keeps maxLength - 1 below from wrapping round to a huge
    // length.
    if (buffer == nullptr || maxLength == 0) return 0;
    // Words recorded for another status are passed over, so they never describe the wrong failure.
    // The slot is copied, not consumed: asking again gives the same text.
    std::u16string text = threadError.hr == hr ? threadError.text : std::u16string();
    if (text.empty()) {
        const auto* known =
            std::find_if(std::begin(kTexts), std::end(kTexts), [&](const StatusText& entry) { return entry.hr == hr; });
        // The buffer is left unwritten here, so a caller must check for 0 before reading it.
        if (known == std::end(kTexts)) return 0;
        text = known->text;
    }
    // One unit is kept for the terminator. "The disk is full." has 17 units: with maxLength 10, 9
    // are copied, the zero goes to buffer[9] and 9 is returned.
    const DWORD length = std::min<DWORD>(static_cast<DWORD>(text.size()), maxLength - 1);
    std::copy_n(text.data(), length, buffer);
    buffer[length] = 0;
    return length;
}

int ProcessExitCode(HRESULT hr) {
    constexpr int kFirstReserved = 126;
    // The low byte is taken from the unsigned value, so the sign bit of a failing status plays no
    // part.
    const int low = static_cast<int>(static_cast<std::uint32_t>(hr) & 0xFFu);
    // A success keeps its low byte unchanged, without the limits below: S_OK exits with 0, but
    // S_FALSE with 1.
    if (!FAILED(hr)) return low;
    // A failure must not look like success to the parent, as an exit code of 0 would.
    if (low == 0) return 1;
    // E_FAIL (0x80004005) exits with 5; E_UNEXPECTED (0x8000FFFF) has the low byte 255 and exits
    // with 125.
    return low < kFirstReserved ? low : kFirstReserved - 1;
}

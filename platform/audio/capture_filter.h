// The capture device filter of one sound-server source: output pin "Capture", 16-bit
// PCM at the source's own rate and channel count, with no resampling.
//
// The server's read callback only copies into a lock-free ring; a thread of the filter's
// own delivers from there downstream, so the callback never blocks, allocates or waits
// for a disk. Losing the source or the server while streaming posts EC_ERRORABORT with
// HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), whose detail names the device and what
// the server said.
#pragma once

#include <string>

#include "platform/com/interfaces.h"

namespace platform {

// sourceName is the server's name of the source, description what the user sees.
HRESULT CreateCaptureFilter(const std::string& sourceName, const std::u16string& description, IBaseFilter** out);

}  // namespace platform

// The capture device filter of one sound-server source: output pin "Capture", PCM in the
// source's own sample format, rate and channel count (16-bit offered second), its
// channels in the order the WAV channel mask gives them, with no resampling.
//
// The server's thread only copies into a lock-free ring of whole frames; a thread of the
// filter's own delivers from there downstream, so the server's thread never blocks,
// allocates or waits for a disk. Losing the source or the server while streaming posts
// EC_ERRORABORT with HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), whose words name the
// device and what the server said; a ring that overflowed because the delivery fell
// behind posts EC_ERRORABORT with VFW_E_BUFFER_OVERFLOW once everything before the loss
// went on, so a recording never silently misses audio.
#pragma once

#include <string>

#include "platform/com/interfaces.h"

namespace platform {

// sourceName is the server's name of the source, description what the user sees.
HRESULT CreateCaptureFilter(const std::string& sourceName, const std::u16string& description, IBaseFilter** out);

}  // namespace platform

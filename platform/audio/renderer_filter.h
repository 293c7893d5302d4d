// The renderer device filter of one sound-server sink: input pin "Audio Input pin
// (rendered)", 16, 24 or 32-bit integer or 32-bit float PCM of up to eight channels,
// which the sound server converts for its sink, played with a few milliseconds of
// server buffer.
//
// Receive only copies into a lock-free ring and never waits: the tee's thread that calls
// it must not be held up, or the capture would be. A capture that delivers the very
// format the pin was connected with writes into the ring itself, on its server's thread,
// as a live feed (playback_feed.h), and Receive is then given nothing. The server takes
// from the ring on its own thread; when more than a few tens of milliseconds wait there,
// the oldest audio is dropped, so the speakers stay close to the microphone. Losing the
// sink or the server posts EC_ERROR_STILLPLAYING with VFW_E_NO_AUDIO_HARDWARE (the detail
// names the device and what the server said); the filter then takes and drops what it
// receives, so the recording goes on.
#pragma once

#include <string>

#include "platform/com/interfaces.h"

namespace platform {

HRESULT CreateRendererFilter(const std::string& sinkName, const std::u16string& description, IBaseFilter** out);

}  // namespace platform

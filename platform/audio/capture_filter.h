// The capture device filter of one sound-server source: output pin "Capture", PCM in the
// source's own sample format, rate and channel count (16-bit offered second), its
// channels in the order the WAV channel mask gives them, with no resampling.
//
// The server's thread only copies into a lock-free ring of whole frames; a thread of the
// filter's own delivers from there downstream, so the server's thread never blocks,
// allocates or waits for a disk. A consumer that takes a live feed of the very samples
// the server hands over (the speakers, through a tee) has them copied into its own ring
// on the server's thread as well, and the filter's thread delivers the rest at their
// pace. Losing the source or the server while streaming posts
// EC_ERRORABORT with HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), whose words name the
// device and what the server said.
//
// Nothing is lost silently. Audio the server says it lost (a hole in its stream, or
// cycles of its clock that passed without reaching the stream) is filled with silence
// of its length, so what follows keeps its time, counted (CaptureLossesOf) and named on
// standard error. A loss of half a second or more, a source that delivers nothing for
// half a second while the graph runs, or a ring that overflowed because the delivery
// fell behind, ends the recording instead: EC_ERRORABORT with VFW_E_BUFFER_OVERFLOW once
// everything before the loss went on, its words saying what happened.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/failure.h"
#include "platform/com/interfaces.h"

namespace platform {

// sourceName is the server's name of the source, description what the user sees.
// A failure's words name the microphone or the server.
Failure CreateCaptureFilter(const std::string& sourceName, const std::u16string& description, IBaseFilter** out);

// The losses that a capture filter filled with silence since the graph last started,
// and the frames of silence that stand in for them.
struct CaptureLossCounts {
    std::uint64_t losses = 0;
    std::uint64_t frames = 0;
};

// {0825FE93-499C-4CA8-AFE5-C5EB284C170A}
inline constexpr IID IID_ICaptureLosses = {
    0x0825FE93, 0x499C, 0x4CA8, {0xAF, 0xE5, 0xC5, 0xEB, 0x28, 0x4C, 0x17, 0x0A}};

// On the capture pin, an interface of this platform's own beside IAMDroppedFrames, which
// counts only the frames: the losses as well. Any thread, at any time.
struct ICaptureLosses : IUnknown {
    virtual HRESULT GetCaptureLosses(CaptureLossCounts* counts) = 0;
};

// What the filter's "Capture" pin answers through ICaptureLosses; zeros for a filter
// whose pins do not.
CaptureLossCounts CaptureLossesOf(IBaseFilter* filter);

}  // namespace platform

// "AudioRecorder WAV Dest": PCM audio on "In" becomes a WAV file streamed from "Out" to
// the platform's File writer, each piece stamped with its byte offset in the file.
#pragma once

#include <dshow.h>

namespace wavdest {

// {EABE6732-8338-4BF5-943D-C345A2BF4E6A}
extern const CLSID CLSID_AudioRecorderWavDest;
inline constexpr wchar_t kWavDestName[] = L"AudioRecorder WAV Dest";

HRESULT CreateWavDestFilter(IBaseFilter** out);

}  // namespace wavdest

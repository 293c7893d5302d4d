// "Front Mic (IDT High Definition " for Wine, which lists the microphone under that name
// but whose capture filter has no pins: an output pin "Capture" carrying what Wine's
// waveIn records from the sound server's device of that name, 16-bit stereo at 48 kHz,
// the rig microphone's own format, so the sound really comes from the server.
#pragma once

#include <dshow.h>

#include "wavfile/wav_format.h"

namespace standins {

// The rig microphone's own format, which the stand-ins take and give.
inline wavfile::WavFormat MicFormat() {
    wavfile::WavFormat format;
    format.rate = 48000;
    format.channels = 2;
    format.containerBits = 16;
    return format;
}

extern const CLSID CLSID_StandInCapture;
inline constexpr wchar_t kCaptureName[] = L"Front Mic (IDT High Definition ";

HRESULT CreateCaptureFilter(IBaseFilter** out);

}  // namespace standins

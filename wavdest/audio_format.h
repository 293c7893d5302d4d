// Between the platform's audio media types (MEDIATYPE_Audio, FORMAT_WaveFormatEx) and
// the WAV file's own description of its samples.
#pragma once

#include <dshow.h>

#include "wavdest/media_type.h"
#include "wavfile/wav_format.h"

namespace wavdest {

// Reads a PCM, IEEE float or extensible (PCM or float) format whose samples a WAV file
// can hold, keeping its channel mask and valid bits; false for anything else.
bool WavFormatOf(const AM_MEDIA_TYPE& type, wavfile::WavFormat* format);

// The media type that states the format with the given format tag (WAVE_FORMAT_PCM,
// WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_EXTENSIBLE), as an audio source offers it.
MediaType AudioMediaType(const wavfile::WavFormat& format, WORD formatTag);

}  // namespace wavdest

// Between the platform's audio media types (MEDIATYPE_Audio, FORMAT_WaveFormatEx) and
// the WAV file's own description of its samples.
#pragma once

#include <dshow.h>

#include "wavdest/media_type.h"
#include "wavfile/wav_format.h"

namespace wavdest {

// Reads a PCM, IEEE float or extensible (PCM or float) format whose samples a WAV file
// can hold, keeping its channel mask and valid bits; false for anything else. PCM may
// come as the bare 16-byte PCMWAVEFORMAT, which some sources offer; a format whose bytes
// per second do not fit the file's 32-bit field is refused. Nothing past the block's
// own size (its WAVEFORMATEX and the cbSize bytes it counts) is read.
bool WavFormatOf(const AM_MEDIA_TYPE& type, wavfile::WavFormat* format);

// The bytes of a wave format block that are its own, which may be fewer than cbFormat
// says: a caller that claims more has no more to give.
ULONG WaveFormatBytes(const AM_MEDIA_TYPE& type);

// Whether two formats carry the same samples, however each states them.
bool SameSamples(const wavfile::WavFormat& a, const wavfile::WavFormat& b);

// The media type that states the format with the given format tag (WAVE_FORMAT_PCM,
// WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_EXTENSIBLE), as an audio source offers it.
MediaType AudioMediaType(const wavfile::WavFormat& format, WORD formatTag);

}  // namespace wavdest

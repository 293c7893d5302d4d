#include "platform/graph/media_sample.h"

namespace platform {

AM_MEDIA_TYPE PcmMediaType(DWORD rate, WORD channels, WORD bitsPerSample) {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.bFixedSizeSamples = TRUE;
    const WORD blockAlign = static_cast<WORD>(channels * ((bitsPerSample + 7) / 8));
    type.lSampleSize = blockAlign;
    type.format.wFormatTag = WAVE_FORMAT_PCM;
    type.format.nChannels = channels;
    type.format.nSamplesPerSec = rate;
    type.format.nBlockAlign = blockAlign;
    type.format.nAvgBytesPerSec = rate * blockAlign;
    type.format.wBitsPerSample = bitsPerSample;
    return type;
}

AM_MEDIA_TYPE ByteStreamMediaType() {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_WAVE;
    type.formattype = GUID_NULL;
    type.lSampleSize = 1;
    return type;
}

bool IsPcm(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX& wave = type.format;
    if (type.majortype != MEDIATYPE_Audio || type.subtype != MEDIASUBTYPE_PCM) return false;
    if (type.formattype != FORMAT_WaveFormatEx) return false;
    if (wave.wFormatTag != WAVE_FORMAT_PCM && wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return false;
    if (wave.nChannels == 0 || wave.nSamplesPerSec == 0 || wave.wBitsPerSample == 0) return false;
    return wave.nBlockAlign == wave.nChannels * ((wave.wBitsPerSample + 7) / 8);
}

bool IsByteStream(const AM_MEDIA_TYPE& type) { return type.majortype == MEDIATYPE_Stream; }

bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    // Field by field: the structure has padding that memcmp would read.
    const WAVEFORMATEX& x = a.format;
    const WAVEFORMATEX& y = b.format;
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
           x.wFormatTag == y.wFormatTag && x.nChannels == y.nChannels && x.nSamplesPerSec == y.nSamplesPerSec &&
           x.nAvgBytesPerSec == y.nAvgBytesPerSec && x.nBlockAlign == y.nBlockAlign &&
           x.wBitsPerSample == y.wBitsPerSample && x.cbSize == y.cbSize;
}

}  // namespace platform

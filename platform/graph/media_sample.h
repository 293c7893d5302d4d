// What travels from an output pin to an input pin, and the formats of the connections.
#pragma once

#include <vector>

#include "platform/com/interfaces.h"

namespace platform {

struct MediaSample {
    std::vector<BYTE> data;
    // PCM: the index of the first frame in the stream since the graph started.
    // Byte stream: the file offset the bytes belong at, so a writer writes each sample
    // where it says and a header rewrite at offset 0 is just another sample.
    LONGLONG position = 0;
};

AM_MEDIA_TYPE PcmMediaType(DWORD rate, WORD channels, WORD bitsPerSample);
AM_MEDIA_TYPE ByteStreamMediaType();
// Audio, PCM subtype, a WAVEFORMATEX with a PCM or extensible tag and sane sizes.
bool IsPcm(const AM_MEDIA_TYPE& type);
bool IsByteStream(const AM_MEDIA_TYPE& type);
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

}  // namespace platform

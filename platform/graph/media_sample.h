// What travels from an output pin to an input pin, and the formats of the connections.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/com/interfaces.h"
#include "wavfile/wav_format.h"

namespace platform {

// Bytes that are never changed once a sample holds them, so that every filter and branch
// that passes a sample on shares them instead of copying.
using SampleBuffer = std::shared_ptr<const std::vector<BYTE>>;

// A sample moves along the graph by its buffers: the capture copies out of its ring once,
// a tee hands the same buffers to every branch and joins short ones into a longer block
// by listing them, a filter that only restamps a sample (the WAV writer) passes them on,
// and the file writer hands them all to the disk in one call.
struct MediaSample {
    // In order; together the sample's bytes.
    std::vector<SampleBuffer> buffers;
    // PCM: the index of the first frame in the stream since the graph started.
    // Byte stream: the file offset the bytes belong at, so a writer writes each sample
    // where it says and a header rewrite at offset 0 is just another sample.
    LONGLONG position = 0;

    // A sample of these bytes, which it takes over.
    static MediaSample Of(std::vector<BYTE> bytes, LONGLONG position);
    std::size_t Size() const;
    bool Empty() const { return Size() == 0; }
    // Every byte in one piece, for a consumer that must see them so (a test's sink).
    std::vector<BYTE> Bytes() const;
};

// Audio in the given sample format: the plain PCM tag where it says all (integers of 8
// or 16 bits, mono or stereo, the usual layout), the extensible tag otherwise.
AM_MEDIA_TYPE AudioMediaType(const wavfile::WavFormat& format);
// Integer samples of the given size, the usual channel layout.
AM_MEDIA_TYPE PcmMediaType(DWORD rate, WORD channels, WORD bitsPerSample);
AM_MEDIA_TYPE ByteStreamMediaType();
// The sample format of an audio type: true for linear PCM (integer or float samples)
// with a PCM, float or extensible tag whose sizes agree with each other.
bool WavFormatOf(const AM_MEDIA_TYPE& type, wavfile::WavFormat* format);
bool IsPcm(const AM_MEDIA_TYPE& type);
bool IsByteStream(const AM_MEDIA_TYPE& type);
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

}  // namespace platform

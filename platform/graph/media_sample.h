// What travels from an output pin to an input pin, and the formats of the connections.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "platform/com/interfaces.h"
#include "wavfile/wav_format.h"

namespace platform {

// Bytes that are never changed once a sample holds them, so that every filter and branch
// that passes a sample on shares them instead of copying. Their storage may be longer
// than they are: a pool's buffer (sample_buffer_pool.h) keeps its storage from block to
// block.
class SampleBytes {
public:
    SampleBytes() = default;
    explicit SampleBytes(std::vector<BYTE> bytes) : storage_(std::move(bytes)), size_(storage_.size()) {}

    const BYTE* data() const { return storage_.data(); }
    std::size_t size() const { return size_; }
    const BYTE* begin() const { return data(); }
    const BYTE* end() const { return data() + size_; }

private:
    friend class SampleBufferPool;
    std::vector<BYTE> storage_;
    std::size_t size_ = 0;
};
using SampleBuffer = std::shared_ptr<const SampleBytes>;

// A sample's buffers, in order. The one a sample usually has is kept in place, so that
// a block passed along allocates nothing; a tee's joined block lists more.
class SampleBufferList {
public:
    SampleBufferList() = default;
    SampleBufferList(std::initializer_list<SampleBuffer> buffers) {
        for (const SampleBuffer& buffer : buffers) push_back(buffer);
    }

    const SampleBuffer* begin() const { return more_.empty() ? &first_ : more_.data(); }
    const SampleBuffer* end() const { return begin() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const SampleBuffer& operator[](std::size_t index) const { return begin()[index]; }

    void push_back(SampleBuffer buffer) {
        if (size_ == 0) {
            first_ = std::move(buffer);
        } else {
            if (more_.empty()) more_.push_back(std::move(first_));
            more_.push_back(std::move(buffer));
        }
        ++size_;
    }
    void append(const SampleBufferList& other) {
        for (const SampleBuffer& buffer : other) push_back(buffer);
    }

private:
    // The only buffer, until there is a second: then all of them are in more_.
    SampleBuffer first_;
    std::vector<SampleBuffer> more_;
    std::size_t size_ = 0;
};

// A sample moves along the graph by its buffers: the capture copies out of its ring once,
// a tee hands the same buffers to every branch and joins short ones into a longer block
// by listing them, a filter that only restamps a sample (the WAV writer) passes them on,
// and the file writer hands them all to the disk in one call.
struct MediaSample {
    // In order; together the sample's bytes.
    SampleBufferList buffers;
    // PCM: the index of the first frame in the stream since the graph started.
    // Byte stream: the file offset the bytes belong at, so a writer writes each sample
    // where it says and a header rewrite at offset 0 is just another sample.
    LONGLONG position = 0;

    // A sample of these bytes, which it takes over.
    static MediaSample Of(std::vector<BYTE> bytes, LONGLONG position);
    // A sample of this buffer, which it shares.
    static MediaSample OfBuffer(SampleBuffer buffer, LONGLONG position);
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

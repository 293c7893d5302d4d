/*
 * Makes samples out of shared, unchanging buffers and translates between a connection's media type
 * and the WavFormat that describes its audio. AudioMediaType writes a format into a type and
 * WavFormatOf reads it back, refusing a type whose fields disagree. Both directions use the same
 * extension size, so an extensible block written here is long enough to be read here. The
 * functions keep no state between calls.
 */
#include "platform/graph/media_sample.h"

namespace platform {

namespace {

// The bytes that follow WAVEFORMATEX in an extensible block: 2 for the valid bits, 4 for the
// channel mask and 16 for the sub-format GUID.
constexpr WORD kExtensionSize = 22;

// A connection states plain PCM only for the integers of 8 or 16 bits that every
// consumer takes so; a file states the plainest tag that says all (wav_header.h).
bool PlainTagSays(const wavfile::WavFormat& format) {
    return format.encoding == wavfile::Encoding::Integer && format.containerBits <= 16 &&
           wavfile::PlainTagSaysAll(format);
}

// The encoding a media subtype or an extensible block's sub-format names: they are the
// same GUIDs for PCM and IEEE float.
bool EncodingOf(const GUID& guid, wavfile::Encoding* encoding) {
    // For any other GUID the result is false and *encoding keeps its old value.
    if (guid == MEDIASUBTYPE_PCM) {
        *encoding = wavfile::Encoding::Integer;
        return true;
    }
    if (guid == MEDIASUBTYPE_IEEE_FLOAT) {
        *encoding = wavfile::Encoding::Float;
        return true;
    }
    return false;
}

}  // namespace

MediaSample MediaSample::Of(std::vector<BYTE> bytes, LONGLONG position) {
    return OfBuffer(std::make_shared<const SampleBytes>(std::move(bytes)), position);
}

// The buffer must not be null, since Size and Bytes dereference each one they list.
MediaSample MediaSample::OfBuffer(SampleBuffer buffer, LONGLONG position) {
    MediaSample sample;
    sample.buffers.push_back(std::move(buffer));
    sample.position = position;
    return sample;
}

std::size_t MediaSample::Size() const {
    std::size_t size = 0;
    for (const SampleBuffer& buffer : buffers) size += buffer->size();
    return size;
}

std::vector<BYTE> MediaSample::Bytes() const {
    std::vector<BYTE> bytes;
    // Sizing first means the joined bytes are allocated once, however many buffers follow.
    bytes.reserve(Size());
    for (const SampleBuffer& buffer : buffers) bytes.insert(bytes.end(), buffer->begin(), buffer->end());
    return bytes;
}

AM_MEDIA_TYPE AudioMediaType(const wavfile::WavFormat& format) {
    const bool isFloat = format.encoding == wavfile::Encoding::Float;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = format.BlockAlign();
    WAVEFORMATEX& wave = type.format.Format;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.rate;
    wave.nBlockAlign = static_cast<WORD>(format.BlockAlign());
    wave.nAvgBytesPerSec = static_cast<DWORD>(format.BytesPerSecond());
    wave.wBitsPerSample = format.containerBits;
    // The plain tag returns with cbSize still zero from the initialisation above. 16-bit integers
    // can end here; 24-bit integers and floats go on to the extensible fields.
    if (PlainTagSays(format)) {
        wave.wFormatTag = WAVE_FORMAT_PCM;
        return type;
    }
    wave.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.cbSize = kExtensionSize;
    type.format.Samples.wValidBitsPerSample = format.ValidBits();
    type.format.dwChannelMask = wavfile::ChannelMaskOf(format);
    type.format.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return type;
}

AM_MEDIA_TYPE PcmMediaType(DWORD rate, WORD channels, WORD bitsPerSample) {
    wavfile::WavFormat format;
    format.rate = rate;
    format.channels = channels;
    format.containerBits = bitsPerSample;
    return AudioMediaType(format);
}

// The wave block stays all zero, so SameMediaType finds two byte stream types equal.
AM_MEDIA_TYPE ByteStreamMediaType() {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_WAVE;
    type.formattype = GUID_NULL;
    type.lSampleSize = 1;
    return type;
}

bool WavFormatOf(const AM_MEDIA_TYPE& type, wavfile::WavFormat* format) {
    const WAVEFORMATEX& wave = type.format.Format;
    if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx) return false;
    wavfile::WaveFormatFields block = wavfile::LeadingFieldsOf(wave);
    // The subtype and the extension's sub-format are noted separately, each with a flag for
    // whether it was recognised, and ReadWaveFormat gets both.
    block.hasSubtype = EncodingOf(type.subtype, &block.subtype);
    // The tag alone is not enough: the extension's fields are read only when cbSize says they are
    // there.
    if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= kExtensionSize) {
        block.hasSubFormat = EncodingOf(type.format.SubFormat, &block.subFormat);
        block.validBits = type.format.Samples.wValidBitsPerSample;
        block.channelMask = type.format.dwChannelMask;
    }
    wavfile::WavFormat found;
    // The byte rate must match the one computed from the format: 48000 Hz stereo at 16 bits needs
    // 192000. On failure the caller's format is left untouched.
    if (!wavfile::ReadWaveFormat(block, &found) || wave.nAvgBytesPerSec != found.BytesPerSecond()) return false;
    if (format != nullptr) *format = found;
    return true;
}

bool IsPcm(const AM_MEDIA_TYPE& type) { return WavFormatOf(type, nullptr); }

bool IsByteStream(const AM_MEDIA_TYPE& type) { return type.majortype == MEDIATYPE_Stream; }

bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    // Field by field: the structure has padding that memcmp would read.
    const WAVEFORMATEX& x = a.format.Format;
    const WAVEFORMATEX& y = b.format.Format;
    const bool sameWave = x.wFormatTag == y.wFormatTag && x.nChannels == y.nChannels &&
                          x.nSamplesPerSec == y.nSamplesPerSec && x.nAvgBytesPerSec == y.nAvgBytesPerSec &&
                          x.nBlockAlign == y.nBlockAlign && x.wBitsPerSample == y.wBitsPerSample &&
                          x.cbSize == y.cbSize;
    // Testing one tag suffices, as sameWave already demands equal tags. For other tags the
    // extension is ignored, so leftovers there cannot make equal formats differ.
    const bool sameExtension =
        x.wFormatTag != WAVE_FORMAT_EXTENSIBLE ||
        (a.format.Samples.wValidBitsPerSample == b.format.Samples.wValidBitsPerSample &&
         a.format.dwChannelMask == b.format.dwChannelMask && a.format.SubFormat == b.format.SubFormat);
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype && sameWave &&
           sameExtension;
}

}  // namespace platform

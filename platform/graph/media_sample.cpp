#include "platform/graph/media_sample.h"

namespace platform {

namespace {

constexpr WORD kExtensionSize = 22;

bool PlainTagSays(const wavfile::WavFormat& format) {
    return format.encoding == wavfile::Encoding::Integer && format.containerBits <= 16 && format.channels <= 2 &&
           format.ValidBits() == format.containerBits &&
           wavfile::ChannelMaskOf(format) == wavfile::UsualChannelMask(format.channels);
}

}  // namespace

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
    wavfile::WavFormat found;
    found.rate = wave.nSamplesPerSec;
    found.channels = wave.nChannels;
    found.containerBits = wave.wBitsPerSample;
    switch (wave.wFormatTag) {
        case WAVE_FORMAT_PCM:
            if (type.subtype != MEDIASUBTYPE_PCM) return false;
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            if (type.subtype != MEDIASUBTYPE_IEEE_FLOAT) return false;
            found.encoding = wavfile::Encoding::Float;
            break;
        case WAVE_FORMAT_EXTENSIBLE:
            if (wave.cbSize < kExtensionSize) return false;
            if (type.format.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
                found.encoding = wavfile::Encoding::Float;
            } else if (type.format.SubFormat != KSDATAFORMAT_SUBTYPE_PCM) {
                return false;
            }
            if (type.subtype != type.format.SubFormat) return false;
            found.validBits = type.format.Samples.wValidBitsPerSample;
            found.channelMask = type.format.dwChannelMask;
            break;
        default:
            return false;
    }
    if (!wavfile::IsRecordable(found)) return false;
    if (wave.nBlockAlign != found.BlockAlign() || wave.nAvgBytesPerSec != found.BytesPerSecond()) return false;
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
    const bool sameExtension =
        x.wFormatTag != WAVE_FORMAT_EXTENSIBLE ||
        (a.format.Samples.wValidBitsPerSample == b.format.Samples.wValidBitsPerSample &&
         a.format.dwChannelMask == b.format.dwChannelMask && a.format.SubFormat == b.format.SubFormat);
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype && sameWave &&
           sameExtension;
}

}  // namespace platform

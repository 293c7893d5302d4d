/*
 * Translates in both directions between DirectShow audio media types and the WAV side's WavFormat.
 * Reading gathers the wave block's fields, and the extension's only where the block really holds
 * one, then leaves it to wavfile::ReadWaveFormat whether they make a usable format. Writing fills
 * a wave block on the stack and returns a MediaType with its own copy. Both directions share one
 * mapping between encodings and sub-format GUIDs, and the extension is read only within the limit
 * that WaveFormatBytes sets.
 */
#include "wavdest/audio_format.h"

#include <mmreg.h>

#include <algorithm>

namespace wavdest {
namespace {

using wavfile::Encoding;
using wavfile::WavFormat;

// An extensible format's sub-formats are the same GUIDs as the media subtypes for PCM
// and IEEE float (KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT).
const GUID& SubFormatOf(Encoding encoding) {
    return encoding == Encoding::Float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
}

// The encoding such a GUID names, for wavfile::ReadWaveFormat.
bool EncodingOf(const GUID& guid, Encoding* encoding) {
    // Searching SubFormatOf's own answers keeps the two directions from drifting apart. With no
    // match, *encoding is left as it was.
    for (const Encoding named : {Encoding::Integer, Encoding::Float}) {
        if (!IsEqualGUID(guid, SubFormatOf(named))) continue;
        *encoding = named;
        return true;
    }
    return false;
}

}  // namespace

bool WavFormatOf(const AM_MEDIA_TYPE& type, WavFormat* format) {
    // The size is checked before the cast below, so at least the 16 bytes of a PCMWAVEFORMAT are
    // there to read.
    if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) ||
        type.pbFormat == nullptr || type.cbFormat < sizeof(PCMWAVEFORMAT)) {
        return false;
    }
    // The fields up to cbSize are PCMWAVEFORMAT's; cbSize itself is read only where the
    // block has it.
    const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    const bool hasCbSize = type.cbFormat >= sizeof(WAVEFORMATEX);
    // A block of 16 or 17 bytes has no complete cbSize, so it passes only under the plain PCM tag.
    if (!hasCbSize && wave.wFormatTag != WAVE_FORMAT_PCM) return false;
    wavfile::WaveFormatFields block = wavfile::LeadingFieldsOf(wave);
    block.hasSubtype = EncodingOf(type.subtype, &block.subtype);
    // The extension counts only if both cbFormat and cbSize cover it: 18 + 22 = 40 bytes. With
    // cbFormat 40 but cbSize 0, WaveFormatBytes gives 18 and the extension is not read.
    if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && WaveFormatBytes(type) >= sizeof(WAVEFORMATEXTENSIBLE)) {
        const auto& extensible = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type.pbFormat);
        block.hasSubFormat = EncodingOf(extensible.SubFormat, &block.subFormat);
        block.validBits = extensible.Samples.wValidBitsPerSample;
        block.channelMask = extensible.dwChannelMask;
    }
    // The file states the samples from the format alone, in its 32-bit fields.
    WavFormat read;
    // The result is built in a local, so a refused type leaves the caller's format untouched.
    if (!wavfile::ReadWaveFormat(block, &read) || read.BytesPerSecond() > 0xFFFFFFFFu) return false;
    *format = read;
    return true;
}

ULONG WaveFormatBytes(const AM_MEDIA_TYPE& type) {
    if (type.pbFormat == nullptr) return 0;
    // Too short to hold cbSize, so there is no count to consult and the given size stands.
    if (type.cbFormat < sizeof(WAVEFORMATEX)) return type.cbFormat;
    const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    // The smaller claim wins: cbFormat 64 with cbSize 22 gives 40, while cbFormat 30 with cbSize
    // 22 gives 30.
    return std::min<ULONG>(type.cbFormat, sizeof(WAVEFORMATEX) + wave.cbSize);
}

bool SameSamples(const WavFormat& a, const WavFormat& b) {
    // Valid bits and channel mask are compared as the accessors report them, not as raw fields.
    return a.rate == b.rate && a.channels == b.channels && a.containerBits == b.containerBits &&
           a.ValidBits() == b.ValidBits() && a.encoding == b.encoding &&
           wavfile::ChannelMaskOf(a) == wavfile::ChannelMaskOf(b);
}

MediaType AudioMediaType(const WavFormat& format, WORD formatTag) {
    // WAVEFORMATEXTENSIBLE begins with a WAVEFORMATEX, so one zeroed structure serves every tag;
    // for the plain tags cbSize stays 0.
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = formatTag;
    wave.Format.nChannels = format.channels;
    wave.Format.nSamplesPerSec = format.rate;
    wave.Format.nAvgBytesPerSec = static_cast<DWORD>(format.BytesPerSecond());
    wave.Format.nBlockAlign = static_cast<WORD>(format.BlockAlign());
    wave.Format.wBitsPerSample = format.containerBits;
    const bool extensible = formatTag == WAVE_FORMAT_EXTENSIBLE;
    if (extensible) {
        // cbSize counts only the bytes after the WAVEFORMATEX: 40 - 18 = 22.
        wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        wave.Samples.wValidBitsPerSample = format.ValidBits();
        wave.dwChannelMask = wavfile::ChannelMaskOf(format);
        wave.SubFormat = SubFormatOf(format.encoding);
    }

    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = SubFormatOf(format.encoding);
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = format.BlockAlign();
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    type.pbFormat = reinterpret_cast<BYTE*>(&wave);
    // pbFormat points at the local wave block, so the deep copy that this constructor makes has to
    // happen before the function returns.
    return MediaType(type);
}

}  // namespace wavdest

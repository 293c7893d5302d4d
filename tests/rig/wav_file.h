// Reads back what the WAV writer wrote, independently of the code that wrote it: the
// chunks in file order and the fields of the RIFF/RF64, ds64, "fmt " and "fact" chunks.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wav_test {

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
T LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes.at(at + i)) << (8 * i));
    return value;
}

struct Chunk {
    std::string tag;
    std::uint32_t size;
    std::size_t payload;  // offset of the first payload byte
};

struct WavFile {
    std::string error;  // empty when the file parsed
    std::string riffTag;
    std::uint32_t riffSize = 0;
    std::string waveTag;
    std::vector<Chunk> chunks;

    // ds64 (RF64 only)
    std::uint64_t ds64RiffSize = 0, ds64DataSize = 0, ds64Frames = 0;
    std::uint32_t ds64TableLength = 0;

    // "fmt "
    std::uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    std::uint32_t rate = 0, bytesPerSecond = 0;
    std::uint16_t extensionSize = 0, validBits = 0;
    std::uint32_t channelMask = 0;
    std::array<std::uint8_t, 16> subFormat{};

    // "fact": the number of sample frames (0xFFFFFFFF in RF64, which keeps it in ds64)
    bool hasFact = false;
    std::uint32_t factFrames = 0;

    std::uint32_t dataSize32 = 0;
    std::size_t dataOffset = 0;

    std::vector<std::string> Tags() const {
        std::vector<std::string> tags;
        for (const Chunk& chunk : chunks) tags.push_back(chunk.tag);
        return tags;
    }
};

inline std::string TagAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4);
}

// Walks the chunks up to and including "data", which is the last one the writer makes
// and whose size may be a placeholder (RF64), so nothing after it is read.
inline WavFile ParseWav(const std::vector<std::uint8_t>& bytes) {
    WavFile wav;
    if (bytes.size() < 12) {
        wav.error = "shorter than a RIFF header";
        return wav;
    }
    wav.riffTag = TagAt(bytes, 0);
    wav.riffSize = LittleEndian<std::uint32_t>(bytes, 4);
    wav.waveTag = TagAt(bytes, 8);
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        Chunk chunk{TagAt(bytes, at), LittleEndian<std::uint32_t>(bytes, at + 4), at + 8};
        wav.chunks.push_back(chunk);
        if (chunk.tag == "data") {
            wav.dataSize32 = chunk.size;
            wav.dataOffset = chunk.payload;
            return wav;
        }
        if (chunk.payload + chunk.size > bytes.size()) {
            wav.error = "chunk " + chunk.tag + " runs past the end";
            return wav;
        }
        if (chunk.tag == "ds64" && chunk.size >= 28) {
            wav.ds64RiffSize = LittleEndian<std::uint64_t>(bytes, chunk.payload);
            wav.ds64DataSize = LittleEndian<std::uint64_t>(bytes, chunk.payload + 8);
            wav.ds64Frames = LittleEndian<std::uint64_t>(bytes, chunk.payload + 16);
            wav.ds64TableLength = LittleEndian<std::uint32_t>(bytes, chunk.payload + 24);
        }
        if (chunk.tag == "fact" && chunk.size >= 4) {
            wav.hasFact = true;
            wav.factFrames = LittleEndian<std::uint32_t>(bytes, chunk.payload);
        }
        if (chunk.tag == "fmt " && chunk.size >= 16) {
            const std::size_t f = chunk.payload;
            wav.formatTag = LittleEndian<std::uint16_t>(bytes, f);
            wav.channels = LittleEndian<std::uint16_t>(bytes, f + 2);
            wav.rate = LittleEndian<std::uint32_t>(bytes, f + 4);
            wav.bytesPerSecond = LittleEndian<std::uint32_t>(bytes, f + 8);
            wav.blockAlign = LittleEndian<std::uint16_t>(bytes, f + 12);
            wav.bitsPerSample = LittleEndian<std::uint16_t>(bytes, f + 14);
            if (chunk.size >= 18) wav.extensionSize = LittleEndian<std::uint16_t>(bytes, f + 16);
            if (chunk.size >= 40) {
                wav.validBits = LittleEndian<std::uint16_t>(bytes, f + 18);
                wav.channelMask = LittleEndian<std::uint32_t>(bytes, f + 20);
                std::memcpy(wav.subFormat.data(), bytes.data() + f + 24, 16);
            }
        }
        at = chunk.payload + chunk.size + (chunk.size & 1);
    }
    wav.error = "no data chunk";
    return wav;
}

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT as a file stores them.
constexpr std::array<std::uint8_t, 16> kPcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::array<std::uint8_t, 16> kFloatSubFormat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace wav_test

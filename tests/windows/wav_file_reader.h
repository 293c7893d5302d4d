// Reads a WAV file back the way a player does, chunk by chunk, independently of the
// code that wrote it, so the tests can hold the file to what it claims.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wintest {

struct WavFileContent {
    std::uint64_t fileSize = 0;
    std::string riffId;          // "RIFF" or "RF64"
    std::uint32_t riffSize = 0;  // as the 32-bit field says
    std::uint64_t ds64Riff = 0;  // RF64 only
    std::uint64_t ds64Data = 0;
    std::vector<std::string> chunkIds;  // in file order
    // "fmt "
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t formatChunkSize = 0;
    std::uint16_t validBits = 0;    // extensible only
    std::uint32_t channelMask = 0;  // extensible only
    std::uint8_t subFormat[16] = {};
    // "data"
    std::uint64_t dataOffset = 0;
    std::uint32_t dataSize = 0;      // as the 32-bit field says
    std::vector<std::uint8_t> data;  // the bytes the data chunk claims that the file has
    bool hasPadByte = false;
    std::uint8_t padByte = 0;
    // The bytes after the end the RIFF size gives.
    std::uint64_t trailingBytes = 0;
};

// Reads the file; an empty string on success, else what is wrong with its layout.
std::string ReadWavFile(const std::wstring& path, WavFileContent* content);
// The same, of a file's bytes in memory.
std::string ReadWavBytes(const std::vector<std::uint8_t>& file, WavFileContent* content);

}  // namespace wintest

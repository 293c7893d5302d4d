/*
 * Reads a WAV file into memory and takes its header apart, reporting the first thing that does not
 * add up as text, or an empty string when the sizes agree. The path version only loads the bytes
 * and passes them on, so both entry points apply the same checks. Chunks are walked from the RIFF
 * header to the data chunk, where the walk stops; then the data size, the RIFF size and the real
 * file length are held against each other.
 */
#include "tests/windows/wav_file_reader.h"

#include <windows.h>

#include <cstring>

namespace wintest {
namespace {

// The top byte is widened to unsigned first: as a promoted int, a value of 128 or more shifted by
// 24 would reach the sign bit.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | std::uint64_t{Le32(p + 4)} << 32; }

// Shared with every other opener: the File writer may still be writing the file.
bool ReadAll(const std::wstring& path, std::vector<std::uint8_t>* bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::uint8_t block[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file; a failed read ends the loop with ok
    // false.
    while ((ok = ReadFile(file, block, sizeof block, &got, nullptr) != FALSE) && got > 0) {
        bytes->insert(bytes->end(), block, block + got);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

std::string ReadWavFile(const std::wstring& path, WavFileContent* content) {
    std::vector<std::uint8_t> file;
    if (!ReadAll(path, &file)) return "cannot open the file";
    return ReadWavBytes(file, content);
}

// Fields are filled as they are met, so after an error the content holds what came before it.
// Chunk ids are appended, so pass a fresh content for each file.
std::string ReadWavBytes(const std::vector<std::uint8_t>& file, WavFileContent* content) {
    WavFileContent& c = *content;
    c.fileSize = file.size();
    if (file.size() < 12) return "shorter than a RIFF header: " + std::to_string(file.size()) + " bytes";
    c.riffId.assign(reinterpret_cast<const char*>(file.data()), 4);
    c.riffSize = Le32(&file[4]);
    if ((c.riffId != "RIFF" && c.riffId != "RF64") || std::memcmp(&file[8], "WAVE", 4) != 0) {
        return "not a RIFF/RF64 WAVE file";
    }
    const bool rf64 = c.riffId == "RF64";
    std::uint64_t riffEnd = 0;
    std::uint64_t dataClaim = 0;
    bool haveFormat = false;
    size_t at = 12;
    for (;;) {
        if (at + 8 > file.size()) return "the file ends before its data chunk";
        const std::string id(reinterpret_cast<const char*>(&file[at]), 4);
        const std::uint32_t size = Le32(&file[at + 4]);
        const size_t payload = at + 8;
        c.chunkIds.push_back(id);
        if (id == "ds64") {
            // Only the first two of its 64-bit sizes are used: the RIFF size, then the data size.
            if (size < 28 || payload + 28 > file.size()) return "a short ds64 chunk";
            c.ds64Riff = Le64(&file[payload]);
            c.ds64Data = Le64(&file[payload + 8]);
        } else if (id == "fmt ") {
            if (size < 16 || payload + size > file.size()) return "a short fmt chunk";
            const std::uint8_t* f = &file[payload];
            c.formatChunkSize = size;
            c.formatTag = Le16(f);
            c.channels = Le16(f + 2);
            c.rate = Le32(f + 4);
            c.bytesPerSecond = Le32(f + 8);
            c.blockAlign = Le16(f + 12);
            c.bitsPerSample = Le16(f + 14);
            if (c.formatTag == 0xFFFE) {
                // The 16 common bytes, a 2-byte length and the 22 bytes it announces make 40.
                if (size < 40 || Le16(f + 16) != 22) return "an extensible fmt chunk without its 22 bytes";
                c.validBits = Le16(f + 18);
                c.channelMask = Le32(f + 20);
                std::memcpy(c.subFormat, f + 24, 16);
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return "a data chunk before the fmt chunk";
            c.dataOffset = payload;
            c.dataSize = size;
            // In an RF64 file a 32-bit size of all ones defers to ds64; any other value counts as
            // it stands. dataSize keeps the raw field.
            dataClaim = rf64 && size == 0xFFFFFFFFu ? c.ds64Data : size;
            break;
        }
        // Chunks start on even offsets: one of 5 bytes is followed by a pad byte, so 6 are
        // skipped.
        at = payload + size + (size & 1);
    }
    // The RIFF size leaves out its own 8-byte header. With 100 data bytes at offset 44 it must be
    // 136, which puts both ends at 144.
    riffEnd = 8 + (rf64 && c.riffSize == 0xFFFFFFFFu ? c.ds64Riff : c.riffSize);
    const std::uint64_t dataEnd = c.dataOffset + dataClaim;
    // Must come before the copy below, whose end iterator would otherwise lie past the buffer.
    if (dataEnd > file.size()) {
        return "the data chunk claims " + std::to_string(dataClaim) + " bytes, the file has " +
               std::to_string(file.size() - c.dataOffset);
    }
    c.data.assign(file.begin() + static_cast<std::ptrdiff_t>(c.dataOffset),
                  file.begin() + static_cast<std::ptrdiff_t>(dataEnd));
    const std::uint64_t chunkEnd = dataEnd + (dataClaim & 1);
    // Equality means nothing may follow the data chunk inside the RIFF: 5 data bytes at offset 44
    // end at 49, and with the pad at 50.
    if (riffEnd != chunkEnd) {
        return "the RIFF size ends the file at " + std::to_string(riffEnd) + ", its data chunk ends at " +
               std::to_string(chunkEnd);
    }
    // After the checks above this can only be a missing pad byte, so reading the pad below stays
    // within the file.
    if (riffEnd > file.size()) return "the RIFF size claims more than the file has";
    c.hasPadByte = (dataClaim & 1) != 0;
    if (c.hasPadByte) c.padByte = file[dataEnd];
    // Bytes behind the RIFF's end are counted for the caller and are no error here.
    c.trailingBytes = file.size() - riffEnd;
    return "";
}

}  // namespace wintest

// Holds WAV files made elsewhere (the Windows DLL's, under Wine) to every reader of the
// compatibility table, against what their own headers say:
//   read_with_every_reader FILE...
// Prints a table line for each reader and file; exits 1 if any reader gets a file
// wrong, warns or is missing, or a file keeps fewer valid bits than its container,
// which sox does not read and ffmpeg misreads; 2 if a file does not parse.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/compatibility/readers.h"
#include "tests/rig/wav_file.h"
#include "wavfile/wav_format.h"

namespace {

// What the header says the file holds; false with the reason when it does not parse.
bool ExpectedOf(const std::string& path, readers::Expected* expected, std::string* why) {
    const std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
    const wav_test::WavFile wav = wav_test::ParseWav(bytes);
    if (!wav.error.empty()) {
        *why = wav.error;
        return false;
    }
    wavfile::WaveFormatFields block;
    block.formatTag = wav.formatTag;
    block.channels = wav.channels;
    block.rate = wav.rate;
    block.blockAlign = wav.blockAlign;
    block.bitsPerSample = wav.bitsPerSample;
    if (wav.formatTag == wavfile::kFormatTagExtensible) {
        // The sub-format GUID's first two bytes are the plain tag it stands for.
        const std::uint16_t tag = static_cast<std::uint16_t>(wav.subFormat[0] | wav.subFormat[1] << 8);
        block.hasSubFormat = tag == wavfile::kFormatTagPcm || tag == wavfile::kFormatTagFloat;
        block.subFormat = tag == wavfile::kFormatTagFloat ? wavfile::Encoding::Float : wavfile::Encoding::Integer;
        block.validBits = wav.validBits;
        block.channelMask = wav.channelMask;
    }
    // A file has no media subtype: its samples are what its tags say.
    block.hasSubtype = true;
    block.subtype = wav.formatTag == wavfile::kFormatTagFloat ? wavfile::Encoding::Float : block.subFormat;
    if (!wavfile::ReadWaveFormat(block, &expected->format)) {
        *why = "a format the file cannot hold";
        return false;
    }
    const std::uint64_t dataBytes = wav.riffTag == "RF64" ? wav.ds64DataSize : wav.dataSize32;
    if (wav.dataOffset + dataBytes > bytes.size()) {
        *why = "the header counts more data than the file holds";
        return false;
    }
    expected->samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(wav.dataOffset),
                             bytes.begin() + static_cast<std::ptrdiff_t>(wav.dataOffset + dataBytes));
    expected->frames = dataBytes / expected->format.BlockAlign();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: read_with_every_reader FILE...\n";
        return 2;
    }
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "read-with-every-reader";
    std::filesystem::create_directories(scratch);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string label = std::filesystem::path(path).filename().string();
        readers::Expected expected;
        std::string why;
        if (!ExpectedOf(path, &expected, &why)) {
            std::cout << label << " | does not parse: " << why << "\n";
            status = 2;
            continue;
        }
        if (expected.format.ValidBits() != expected.format.containerBits) {
            std::cout << label << " | FAILS: " << expected.format.ValidBits() << " valid bits in "
                      << expected.format.containerBits << ", which sox does not read and ffmpeg misreads\n";
            status = status == 0 ? 1 : status;
        }
        for (const readers::Verdict& verdict : readers::ReadWithEveryReader(path, expected, scratch.string())) {
            std::cout << readers::TableLine(label, verdict) << "\n";
            if (!verdict.installed || !verdict.problems.empty()) status = status == 0 ? 1 : status;
        }
    }
    std::filesystem::remove_all(scratch);
    return status;
}

// The programs people open our files with, run on a file as a user runs them: sox and
// soxi, libsndfile's sndfile-info, ffmpeg's ffprobe, Python's wave module, file(1) and
// aplay. Each reader that takes the file's form says what it makes of the rate, the
// channels, the length and the kind of sample, and where it decodes the samples, those
// are compared with the ones the header counts. Every warning counts as a problem
// unless it is one of the few that are the reader's own fault, which readers.cpp lists
// with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wavfile/wav_format.h"

namespace readers {

// What a file must be found to hold.
struct Expected {
    wavfile::WavFormat format;
    // The frames the header counts, and their bytes as the data chunk holds them.
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> samples;
};

// One reader on one file.
struct Verdict {
    std::string reader;
    bool reads = true;                  // false where the reader does not take this form of WAV
    std::string said;                   // what it made of the file, or why it does not read it
    bool installed = true;              // false: the reader is missing on this machine
    std::vector<std::string> problems;  // what it got wrong, and warnings not listed as its own
    std::vector<std::string> known;     // warnings that are the reader's own fault, with why
};

// Every reader on the file at path; scratchDir takes what they write.
std::vector<Verdict> ReadWithEveryReader(const std::string& path, const Expected& expected,
                                         const std::string& scratchDir);

// A line of the compatibility table for the verdict.
std::string TableLine(const std::string& label, const Verdict& verdict);

// Every reader on the file, each verdict printed as a line of the table under the label,
// and a test failure for each reader with a problem (or a test that cannot run, where a
// reader is not installed).
void ExpectEveryReaderOpens(const std::string& label, const std::string& path, const Expected& expected,
                            const std::string& scratchDir);

}  // namespace readers

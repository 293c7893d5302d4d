// What the programs write on standard error when audio was lost: one notice a line,
// each naming the frames it stood in for.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// The frames of every loss the program named on standard error.
inline std::size_t NamedLostFrames(const std::string& errors, std::size_t* losses) {
    static const std::regex kNotice(": lost [0-9.]+ m?s of audio \\(([0-9]+) frames\\)");
    std::size_t frames = 0;
    *losses = 0;
    for (auto m = std::sregex_iterator(errors.begin(), errors.end(), kNotice); m != std::sregex_iterator(); ++m) {
        frames += std::stoul((*m)[1]);
        ++*losses;
    }
    return frames;
}

// The notices the program wrote, one a line.
inline std::size_t Notices(const std::string& errors) {
    std::size_t count = 0;
    for (const char* prefix : {"micrecorder: ", "micmonitor: "}) {
        for (std::size_t at = errors.find(prefix); at != std::string::npos; at = errors.find(prefix, at + 1)) ++count;
    }
    return count;
}

}  // namespace e2e

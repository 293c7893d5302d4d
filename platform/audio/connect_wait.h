// How long setting up with a sound server may wait for it, and the key that ends the
// wait sooner. A server that accepts a connection and never answers would otherwise
// hold the program for as long as the client library's own timeout (30 s for
// PulseAudio), with the user's key unseen.
#pragma once

#include <chrono>
#include <string>

#include "platform/com/failure.h"

namespace platform::audio {

class ConnectWait {
public:
    static constexpr std::chrono::milliseconds kLimit{5000};
    // Between two looks at the clock and the console.
    static constexpr std::chrono::milliseconds kTick{20};

    // `keyEnds`: a key pending in the console input ends the wait (while looking for
    // devices, before anything records), or only the time does (opening a stream).
    explicit ConnectWait(bool keyEnds = true);

    // S_OK while the wait may go on. Otherwise the failure, with its words: E_ABORT for
    // a key, ServerUnreachableStatus() once the time is up, with `server` named and
    // `waitedFor` saying what did not come ("did not answer").
    Failure Check(const std::string& server, const std::string& waitedFor) const;

    std::chrono::steady_clock::time_point End() const { return end_; }

    // A stream that did not open in time, as a clause: "the sound server did not answer
    // within 5 s".
    static std::string TimedOutWords();

private:
    const std::chrono::steady_clock::time_point start_;
    const std::chrono::steady_clock::time_point end_;
    const bool keyEnds_;
};

}  // namespace platform::audio

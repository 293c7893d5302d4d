#include "platform/audio/connect_wait.h"

#include "platform/audio/sound_server.h"
#include "platform/console/console.h"

namespace platform::audio {

namespace {

std::string Limit() { return std::to_string(ConnectWait::kLimit.count() / 1000) + " s"; }

}  // namespace

ConnectWait::ConnectWait(bool keyEnds)
    : start_(std::chrono::steady_clock::now()), end_(start_ + kLimit), keyEnds_(keyEnds) {}

Failure ConnectWait::Check(const std::string& server, const std::string& waitedFor) const {
    const auto now = std::chrono::steady_clock::now();
    // Only a wait that lasts is the user's to end: a server that answers at once is never
    // held up by a look at the console. The key stays unread for the program's own wait.
    if (keyEnds_ && now - start_ >= kTick && _kbhit() != 0)
        return {E_ABORT, "Stopped waiting for the sound server (" + server + "): a key was pressed."};
    if (now < end_) return S_OK;
    return {ServerUnreachableStatus(),
            "The sound server could not be reached (" + server + "): it " + waitedFor + " within " + Limit() + "."};
}

std::string ConnectWait::TimedOutWords() { return "the sound server did not answer within " + Limit(); }

}  // namespace platform::audio

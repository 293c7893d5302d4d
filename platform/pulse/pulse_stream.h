// The steps the record and the playback stream take alike: waiting for a stream to
// open, corking it, and saying why it ended.
#pragma once

#include <string>

#include "platform/pulse/pulse_server.h"

namespace platform::pulse {

// Under the loop's lock: lets the loop run until `stream`, which is connecting, is ready
// or has failed, within the connect time limit. A key pressed meanwhile is left for the
// program, which sees it once it records. On failure *why says what happened, as a
// clause; the caller disconnects the stream.
Failure AwaitStreamReady(PulseServer& server, pa_stream* stream, std::string* why);

// Takes the loop's lock. A null stream (one already disconnected) is left alone.
void SetStreamRunning(PulseServer& server, pa_stream* stream, bool running);

// What the server said when `stream` failed, as a clause.
std::string StreamFailedWords(pa_stream* stream);

// A stream's state callback, on the loop's thread, for the record and the playback
// stream alike: a ready stream that failed or ended is ready no more, and its peer (the
// capture's target, the playback's source) hears why, once; the loop's waiter is woken.
template <class Peer>
void NoteStreamState(PulseServer& server, pa_stream* stream, bool* ready, Peer& peer) {
    const pa_stream_state_t state = Pulse().stream_get_state(stream);
    if (*ready && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
        *ready = false;
        peer.StreamFailed(StreamFailedWords(stream));
    }
    Pulse().threaded_mainloop_signal(server.Loop(), 0);
}

}  // namespace platform::pulse

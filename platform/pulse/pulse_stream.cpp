/*
 * Waits for a stream to open, corks it and words its failure. AwaitStreamReady sleeps in the
 * server's Await, so a signal from the stream's state callback lets it go on at once.
 */
#include "platform/pulse/pulse_stream.h"

namespace platform::pulse {

Failure AwaitStreamReady(PulseServer& server, pa_stream* stream, std::string* why) {
    const Failure hr = server.Await(
        [stream] {
            const pa_stream_state_t state = Pulse().stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        audio::ConnectWait(false), "did not open the stream");
    if (FAILED(hr)) {
        *why = audio::ConnectWait::TimedOutWords();
        return hr;
    }
    // Await also ends when the stream fails, so its success alone does not mean ready.
    if (Pulse().stream_get_state(stream) != PA_STREAM_READY) {
        *why = "the sound server said: " + server.LastError();
        return E_FAIL;
    }
    return S_OK;
}

void SetStreamRunning(PulseServer& server, pa_stream* stream, bool running) {
    LoopLock lock(server.Loop());
    if (stream == nullptr) return;
    // Cork takes 1 to hold the stream and 0 to let it run; dropping the operation does not cancel
    // it.
    if (pa_operation* operation = Pulse().stream_cork(stream, running ? 0 : 1, nullptr, nullptr))
        Pulse().operation_unref(operation);
}

std::string StreamFailedWords(pa_stream* stream) {
    return "the sound server said: " +
           std::string(Pulse().strerror(Pulse().context_errno(Pulse().stream_get_context(stream))));
}

}  // namespace platform::pulse

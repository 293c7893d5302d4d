// libpulse, opened when the PulseAudio backend is first wanted instead of linked: where
// the server is PipeWire it is never loaded, and neither are the two dozen libraries
// behind it (X11, codecs, compression), which took 1.7 MB of a recording's memory there.
// The functions' types come from libpulse's own headers.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <string>

namespace platform::pulse {

// Every libpulse function the backend calls, without its pa_ prefix.
// clang-format off
#define MIC_PULSE_FUNCTIONS(X) \
    X(context_connect) \
    X(context_disconnect) \
    X(context_errno) \
    X(context_get_server_info) \
    X(context_get_sink_info_list) \
    X(context_get_source_info_list) \
    X(context_get_state) \
    X(context_new) \
    X(context_rttime_new) \
    X(context_rttime_restart) \
    X(context_set_state_callback) \
    X(context_unref) \
    X(frame_size) \
    X(mainloop_api_once) \
    X(operation_cancel) \
    X(operation_get_state) \
    X(operation_unref) \
    X(proplist_gets) \
    X(rtclock_now) \
    X(stream_begin_write) \
    X(stream_cancel_write) \
    X(stream_connect_playback) \
    X(stream_connect_record) \
    X(stream_cork) \
    X(stream_disconnect) \
    X(stream_drop) \
    X(stream_get_context) \
    X(stream_get_state) \
    X(stream_is_suspended) \
    X(stream_new) \
    X(stream_peek) \
    X(stream_set_read_callback) \
    X(stream_set_state_callback) \
    X(stream_set_suspended_callback) \
    X(stream_set_write_callback) \
    X(stream_unref) \
    X(stream_writable_size) \
    X(stream_write) \
    X(strerror) \
    X(threaded_mainloop_free) \
    X(threaded_mainloop_get_api) \
    X(threaded_mainloop_lock) \
    X(threaded_mainloop_new) \
    X(threaded_mainloop_set_name) \
    X(threaded_mainloop_signal) \
    X(threaded_mainloop_start) \
    X(threaded_mainloop_stop) \
    X(threaded_mainloop_unlock) \
    X(threaded_mainloop_wait) \
    X(usec_to_bytes)
// clang-format on

struct PulseLibrary {
#define MIC_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    MIC_PULSE_FUNCTIONS(MIC_PULSE_MEMBER)
#undef MIC_PULSE_MEMBER
};

// Opens the library of that name and finds every function in it; false, with the
// loader's words in *why and errno as opening left it, where it cannot. The library
// stays loaded.
bool OpenPulseLibrary(const char* soname, PulseLibrary* library, std::string* why);

// The build's libpulse, opened on the first call; false, with why and errno, where it
// cannot be.
bool LoadPulseLibrary(std::string* why);

namespace detail {
extern PulseLibrary loadedPulse;  // filled once, by LoadPulseLibrary
}  // namespace detail

// The functions, once LoadPulseLibrary said true. Inline: the audio callbacks call
// through it several times a packet.
inline const PulseLibrary& Pulse() { return detail::loadedPulse; }

}  // namespace platform::pulse

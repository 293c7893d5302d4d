// libpipewire, opened when a PipeWire socket is there to connect to instead of linked:
// where PulseAudio serves it is never loaded, and neither are the libraries behind it,
// whose loading and linking at every start cost the dynamic loader about 2.4 M
// instructions there. Only the library's exported functions are here: its stream,
// pod and hook helpers are inline and its core and registry calls are macros over
// interface methods, which take nothing from the loader. The functions' types come from
// libpipewire's own headers.
#pragma once

#include <pipewire/data-loop.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <string>

namespace platform::pipewire {

// Every libpipewire function the backend calls, without its pw_ prefix.
// clang-format off
#define MIC_PIPEWIRE_FUNCTIONS(X) \
    X(context_add_spa_lib) \
    X(context_connect) \
    X(context_destroy) \
    X(context_get_data_loop) \
    X(context_load_module) \
    X(context_new) \
    X(core_disconnect) \
    X(data_loop_get_thread) \
    X(data_loop_start) \
    X(data_loop_stop) \
    X(init) \
    X(properties_new) \
    X(properties_set) \
    X(properties_setf) \
    X(proxy_destroy) \
    X(stream_add_listener) \
    X(stream_connect) \
    X(stream_dequeue_buffer) \
    X(stream_destroy) \
    X(stream_disconnect) \
    X(stream_get_node_id) \
    X(stream_get_state) \
    X(stream_new) \
    X(stream_queue_buffer) \
    X(stream_set_active) \
    X(thread_loop_destroy) \
    X(thread_loop_get_loop) \
    X(thread_loop_get_time) \
    X(thread_loop_lock) \
    X(thread_loop_new) \
    X(thread_loop_signal) \
    X(thread_loop_start) \
    X(thread_loop_stop) \
    X(thread_loop_timed_wait_full) \
    X(thread_loop_unlock)
// clang-format on

struct PipeWireLibrary {
#define MIC_PIPEWIRE_MEMBER(name) decltype(&::pw_##name) name = nullptr;
    MIC_PIPEWIRE_FUNCTIONS(MIC_PIPEWIRE_MEMBER)
#undef MIC_PIPEWIRE_MEMBER
};

// Opens the library of that name and finds every function in it; false, with the
// loader's words in *why and errno as opening left it, where it cannot. The library
// stays loaded.
bool OpenPipeWireLibrary(const char* soname, PipeWireLibrary* library, std::string* why);

// The build's libpipewire, opened and initialised (pw_init) on the first call; false,
// with why and errno, where it cannot be.
bool LoadPipeWireLibrary(std::string* why);

namespace detail {
extern PipeWireLibrary loadedPipeWire;  // filled once, by LoadPipeWireLibrary
}  // namespace detail

// The functions, once LoadPipeWireLibrary said true. Inline: the process callbacks call
// through it at every cycle.
inline const PipeWireLibrary& PipeWire() { return detail::loadedPipeWire; }

}  // namespace platform::pipewire

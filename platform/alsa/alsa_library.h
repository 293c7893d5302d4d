// libasound, opened when no sound server answers and ALSA is wanted, instead of linked:
// the package installs and runs where it is missing, and a machine with a sound server
// never loads it. The functions' types come from libasound's own headers.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace platform::alsa {

// Every libasound function the backend calls, without its snd_ prefix.
// clang-format off
#define MIC_ALSA_FUNCTIONS(X) \
    X(card_next) \
    X(device_name_free_hint) \
    X(device_name_get_hint) \
    X(device_name_hint) \
    X(lib_error_set_handler) \
    X(pcm_close) \
    X(pcm_free_chmaps) \
    X(pcm_hw_params) \
    X(pcm_hw_params_any) \
    X(pcm_hw_params_free) \
    X(pcm_hw_params_get_buffer_size) \
    X(pcm_hw_params_get_channels_min) \
    X(pcm_hw_params_get_period_size) \
    X(pcm_hw_params_get_rate_max) \
    X(pcm_hw_params_malloc) \
    X(pcm_hw_params_set_access) \
    X(pcm_hw_params_set_buffer_size_near) \
    X(pcm_hw_params_set_channels) \
    X(pcm_hw_params_set_format) \
    X(pcm_hw_params_set_period_size_near) \
    X(pcm_hw_params_set_rate) \
    X(pcm_hw_params_set_rate_resample) \
    X(pcm_hw_params_test_channels) \
    X(pcm_hw_params_test_format) \
    X(pcm_hw_params_test_rate) \
    X(pcm_open) \
    X(pcm_poll_descriptors) \
    X(pcm_poll_descriptors_count) \
    X(pcm_poll_descriptors_revents) \
    X(pcm_prepare) \
    X(pcm_query_chmaps) \
    X(pcm_readi) \
    X(pcm_avail_update) \
    X(pcm_resume) \
    X(pcm_start) \
    X(pcm_drop) \
    X(pcm_state) \
    X(pcm_status) \
    X(pcm_status_free) \
    X(pcm_status_get_avail) \
    X(pcm_status_get_trigger_htstamp) \
    X(pcm_status_malloc) \
    X(pcm_sw_params) \
    X(pcm_sw_params_current) \
    X(pcm_sw_params_free) \
    X(pcm_sw_params_malloc) \
    X(pcm_sw_params_set_avail_min) \
    X(pcm_sw_params_set_start_threshold) \
    X(pcm_sw_params_set_tstamp_mode) \
    X(pcm_sw_params_set_tstamp_type) \
    X(pcm_writei) \
    X(strerror)
// clang-format on

struct AlsaLibrary {
#define MIC_ALSA_MEMBER(name) decltype(&::snd_##name) name = nullptr;
    MIC_ALSA_FUNCTIONS(MIC_ALSA_MEMBER)
#undef MIC_ALSA_MEMBER
};

// The build's libasound, opened on the first call; false, with the loader's words in
// *why, where it cannot be. The library stays loaded.
bool LoadAlsaLibrary(std::string* why);

namespace detail {
extern AlsaLibrary loadedAlsa;  // filled once, by LoadAlsaLibrary
}  // namespace detail

// The functions, once LoadAlsaLibrary said true.
inline const AlsaLibrary& Alsa() { return detail::loadedAlsa; }

}  // namespace platform::alsa

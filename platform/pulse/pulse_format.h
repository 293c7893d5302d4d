// Sample formats and channel maps between PulseAudio's terms and the seam's.
#pragma once

#include <span>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/audio/sound_server.h"

namespace platform::pulse {

// The format a capture of this device keeps in full (audio::KeptSamples), at the
// device's rate and channel count: the one its audio.format property states, as
// PipeWire's PulseAudio layer passes a node's on, else the one the server lists, which
// that layer lists as float for every device. `stated` may be null.
wavfile::WavFormat DeviceFormatOf(const pa_sample_spec& spec, const char* stated);
// What a stream of these samples asks the server for.
pa_sample_spec SampleSpecOf(const wavfile::WavFormat& format);

std::vector<audio::Speaker> SpeakersOf(const pa_channel_map& map);
// Unnamed channels become the auxiliary inputs 0, 1, ... in their order.
pa_channel_map ChannelMapOf(std::span<const audio::Speaker> speakers);
pa_channel_map ChannelMapOf(std::span<const std::uint32_t> serverPositions);

}  // namespace platform::pulse

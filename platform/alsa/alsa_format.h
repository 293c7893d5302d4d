// Sample formats, rates and channel maps between ALSA's terms and the seam's, and what
// a PCM offers of them.
#pragma once

#include <string>
#include <vector>

#include "platform/alsa/alsa_library.h"
#include "platform/audio/sound_server.h"

namespace platform::alsa {

// What a stream of these samples asks the PCM for: little-endian, interleaved.
snd_pcm_format_t PcmFormatOf(const wavfile::WavFormat& format);

// The device's own format, as the first the PCM offers of 16-bit, packed 24-bit, 32-bit
// and float samples (8-bit ones where it has nothing else, kept as 16-bit as the servers
// keep them), at 48 or 44.1 kHz where it takes either, and its speakers from its channel
// map, or ALSA's usual order for the channel count where it gives none. The PCM is open
// and its hardware parameters not yet chosen.
void DescribePcm(snd_pcm_t* pcm, audio::Device* device);

// The speakers of ALSA's channel positions.
std::vector<audio::Speaker> SpeakersOf(const snd_pcm_chmap_t& map);

}  // namespace platform::alsa

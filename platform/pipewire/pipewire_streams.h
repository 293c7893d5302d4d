// The PipeWire streams behind the seam's capture and playback streams.
#pragma once

#include <memory>
#include <string>

#include "platform/pipewire/pipewire_server.h"

namespace platform::pipewire {

// `server` is taken by value because the stream keeps a share in it for as long as it lives;
// `target` is a plain reference, and no ownership of it passes.
Failure OpenPipeWireCapture(std::shared_ptr<PipeWireServer> server, const audio::Device& source,
                            const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                            std::unique_ptr<audio::Stream>* stream, std::string* why);

// As for capture, but `latency` takes the place of `fragment`, and the format is an
// audio::StreamFormat.
Failure OpenPipeWirePlayback(std::shared_ptr<PipeWireServer> server, const audio::Device& sink,
                             const audio::StreamFormat& format, std::uint32_t latency, audio::PlaybackSource& source,
                             std::unique_ptr<audio::Stream>* stream, std::string* why);

}  // namespace platform::pipewire

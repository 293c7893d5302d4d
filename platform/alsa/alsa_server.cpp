/*
 * Finds out whether ALSA is worth using here, lists its PCMs and opens streams on them. Connect
 * loads the library and must succeed before anything else, since the other methods call through
 * Alsa(). Listing reads name hints only; Describe opens a PCM briefly to learn its format, and the
 * two Open methods hand over to the stream classes, giving each stream a share in the server.
 */
#include "platform/alsa/alsa_server.h"

#include <cstdlib>
#include <filesystem>

#include "platform/alsa/alsa_format.h"
#include "platform/alsa/alsa_library.h"
#include "platform/alsa/alsa_pcm.h"
#include "platform/alsa/alsa_streams.h"

namespace platform::alsa {

namespace {

// Where ALSA reads a configuration beyond its own defaults.
bool HasConfiguration() {
    // With an error code, exists does not throw: a path that cannot be looked at counts as absent.
    std::error_code ignored;
    const auto exists = [&](const std::string& path) { return std::filesystem::exists(path, ignored); };
    if (const char* home = std::getenv("HOME");
        home != nullptr && *home != 0 && exists(std::string(home) + "/.asoundrc"))
        return true;
    // When XDG_CONFIG_HOME is set, it replaces ~/.config, which is then not tried even if the file
    // is missing here.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != 0) {
        if (exists(std::string(config) + "/alsa/asoundrc")) return true;
    } else if (const char* home = std::getenv("HOME");
               home != nullptr && *home != 0 && exists(std::string(home) + "/.config/alsa/asoundrc")) {
        return true;
    }
    return exists("/etc/asound.conf");
}

// ALSA allocates the value with malloc and leaves it to the caller to free, so it is copied first.
// A hint that is not there reads as an empty string.
std::string Hint(void* hint, const char* id) {
    char* value = Alsa().device_name_get_hint(hint, id);
    if (value == nullptr) return {};
    std::string text = value;
    std::free(value);
    return text;
}

// A description of several lines ("HDA Intel PCH, ALC892 Analog\nFront microphone")
// reads as one.
std::string OneLine(std::string text) {
    // The search goes on from the place just replaced, which is enough because the text put in
    // holds no newline.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, ", ");
    return text;
}

void IgnoreAlsaComplaint(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                         const char* /*format*/, ...) {}

}  // namespace

std::string AlsaSaid(int error) { return std::string("ALSA said: ") + Alsa().strerror(error); }

// On S_FALSE *out is left as it was. The constructor is private, so this is the one way to get a
// server, and it comes owned by a shared_ptr, as shared_from_this requires.
Failure AlsaServer::Connect(std::shared_ptr<AlsaServer>* out) {
    std::string why;
    if (!LoadAlsaLibrary(&why)) return S_FALSE;
    int card = -1;
    // Starting from -1, card_next gives the first card, or leaves -1 where there is none. Either a
    // card or a configuration is enough to go on.
    if ((Alsa().card_next(&card) != 0 || card < 0) && !HasConfiguration()) return S_FALSE;
    // ALSA's own complaints (a plugin whose card is missing) would land on the
    // terminal; what matters reaches the user through the statuses.
    Alsa().lib_error_set_handler(IgnoreAlsaComplaint);
    *out = std::shared_ptr<AlsaServer>(new AlsaServer);
    return S_OK;
}

Failure AlsaServer::List(snd_pcm_stream_t direction, std::vector<audio::Device>* devices) {
    devices->clear();
    void** hints = nullptr;
    if (const int listed = Alsa().device_name_hint(-1, "pcm", &hints); listed < 0)
        return {audio::ServerUnreachableStatus(), "ALSA did not list its devices: " + AlsaSaid(listed) + "."};
    // A PCM that works both ways has no IOID, and Hint then returns an empty string. So the
    // opposite direction is ruled out rather than the wanted one required, which would drop those
    // PCMs.
    const char* const other = direction == SND_PCM_STREAM_CAPTURE ? "Output" : "Input";
    // The hints are an array that ends with a null pointer. They stay ALSA's until freed below, so
    // each device keeps copies of the strings.
    for (void** hint = hints; *hint != nullptr; ++hint) {
        audio::Device device;
        device.name = Hint(*hint, "NAME");
        if (device.name.empty() || Hint(*hint, "IOID") == other) continue;
        device.description = OneLine(Hint(*hint, "DESC"));
        if (device.description.empty()) device.description = device.name;
        devices->push_back(std::move(device));
    }
    Alsa().device_name_free_hint(hints);
    return S_OK;
}

// Needs the name and description that List filled in: the first opens the PCM, the second is what
// the user reads in the error.
Failure AlsaServer::Describe(audio::Device* source) {
    snd_pcm_t* pcm = nullptr;
    const int opened = Alsa().pcm_open(&pcm, source->name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (opened < 0) {
        const std::string words =
            "Cannot record from \"" + source->description + "\": " + WhyPcmFailed(source->name, opened) + ".";
        // A device in use gets a status of its own; every other failure to open counts as the
        // device not being there.
        if (opened == -EBUSY) return {HRESULT_FROM_WIN32(ERROR_DEVICE_IN_USE), words};
        return {HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), words};
    }
    DescribePcm(pcm, source);
    Alsa().pcm_close(pcm);
    return S_OK;
}

Failure AlsaServer::ListSources(std::vector<audio::Device>* sources) { return List(SND_PCM_STREAM_CAPTURE, sources); }

Failure AlsaServer::ListSinks(std::vector<audio::Device>* sinks) { return List(SND_PCM_STREAM_PLAYBACK, sinks); }

Failure AlsaServer::OpenCapture(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                                audio::CaptureTarget& target, std::unique_ptr<audio::Stream>* stream,
                                std::string* why) {
    // The stream shares ownership of the server, so it can outlive the caller's own pointer.
    return OpenAlsaCapture(shared_from_this(), source, samples, fragment, target, stream, why);
}

Failure AlsaServer::OpenPlayback(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                                 audio::PlaybackSource& source, std::unique_ptr<audio::Stream>* stream,
                                 std::string* why) {
    return OpenAlsaPlayback(shared_from_this(), sink, format, latency, source, stream, why);
}

}  // namespace platform::alsa

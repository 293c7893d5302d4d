// The C++ side of the sound-server rig (sound_rig.sh): a private sound server with
// virtual devices for one test, and a fixture that gives every test its own. The
// server is PulseAudio, or PipeWire when MIC_RIG_SERVER=pipewire, so every test that
// uses the rig runs on either; MIC_RIG_SERVER=pulseaudio-stock starts PulseAudio on the
// system's stock script rather than the rig's bare one.
//
//   class CaptureTest : public rig::SoundServerTest {};     // default devices
//   TEST_F(CaptureTest, Arrives) { ... rig().Record("spk.monitor", ...) ... }
//
// Starting a rig puts its environment (PULSE_SERVER and friends) into this process, so
// the platform's own connection reaches it; Environment() gives it for child processes.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/signal.h"

namespace rig {

// The descriptions the programs look for, uncut.
inline constexpr const char* kMicDescription = "Front Mic (IDT High Definition Audio CODEC)";
inline constexpr const char* kSpeakersDescription = "Speakers/HP (IDT High Definition Audio CODEC)";

// The stand-in ALSA microphone's module (alsa_mic_standin.cpp), for sound_rig.sh's
// --standin-mic.
std::string AlsaMicStandin();

// kAlsa is a PulseAudio server whose devices the programs reach only as ALSA's PCMs:
// their own route to the server is closed in this process's environment.
enum class SoundServer { kPulseAudio, kPipeWire, kAlsa };

// The server MIC_RIG_SERVER names (pulseaudio, the default, pulseaudio-stock, which
// *stock tells apart, pipewire or alsa); false with a reason in *error for another name.
bool SoundServerFromEnvironment(SoundServer* server, std::string* error, bool* stock = nullptr);

class SoundRig {
public:
    // Starts a rig in a new temporary directory with sound_rig.sh start's options, on
    // the server MIC_RIG_SERVER names. Null, with the script's complaint in *error, when
    // it did not start.
    static std::unique_ptr<SoundRig> Start(const std::vector<std::string>& options, std::string* error);
    ~SoundRig();
    SoundRig(const SoundRig&) = delete;
    SoundRig& operator=(const SoundRig&) = delete;

    // Stops every process of the rig; the environment stays, now naming a dead server.
    void Stop();
    // Kills only the server, as a crash would.
    bool KillServer(const std::string& signal = "KILL");
    // Sends the server's processes a signal and waits for nothing: "STOP", then
    // "CONT", is a server that stalls, as a busy machine makes it.
    bool SignalServer(const std::string& signal);
    // PipeWire only: kills the session manager, which takes the links it made with it.
    bool KillSessionManager();
    // Unloads the module that made the sink or source (e.g. "spk", "mic").
    bool Unload(const std::string& deviceName);

    const std::string& Dir() const { return dir_; }
    SoundServer Server() const { return server_; }
    // NAME=value for each variable a client of this server needs.
    const std::vector<std::string>& Environment() const { return environment_; }
    // Runs a shell command (pactl, ...) against this server, whose route stays open for
    // it on an ALSA rig too; its standard output.
    std::string Shell(const std::string& command, int* status = nullptr) const;

    // What a recording asks the server for; an empty map is the server's default one.
    struct RecordFormat {
        int rate = 48000;
        int channels = 2;
        SampleFormat format = SampleFormat::kS16;
        std::string channelMap;
    };
    // Records a source (a monitor such as "spk.monitor", or "mic") in the background,
    // as interleaved samples, until Finish.
    class Recording {
    public:
        ~Recording();
        // The samples of a 16-bit recording.
        std::vector<std::int16_t> Finish();
        // The samples of a recording in any format, as wide values (signal.h).
        std::vector<std::int32_t> FinishWide();

    private:
        friend class SoundRig;
        std::string Stop();
        pid_t pid_ = -1;
        std::string path_;
        SampleFormat format_ = SampleFormat::kS16;
    };
    std::unique_ptr<Recording> Record(const std::string& source, const RecordFormat& format) const;
    std::unique_ptr<Recording> Record(const std::string& source, int rate = 48000, int channels = 2) const {
        return Record(source, RecordFormat{rate, channels, SampleFormat::kS16, {}});
    }

private:
    SoundRig() = default;
    std::string Script(const std::string& arguments, int* status) const;

    std::string dir_;
    SoundServer server_ = SoundServer::kPulseAudio;
    std::vector<std::string> environment_;
    // NAME=value of the server's own address, for the rig's tools.
    std::string serverAddress_;
    bool running_ = false;
};

// Every test gets its own rig, started before it and stopped after it. A suite that
// needs other devices overrides RigOptions.
class SoundServerTest : public ::testing::Test {
protected:
    virtual std::vector<std::string> RigOptions() const { return {}; }
    void SetUp() override;
    void TearDown() override;
    SoundRig& rig() { return *rig_; }

private:
    std::unique_ptr<SoundRig> rig_;
};

}  // namespace rig

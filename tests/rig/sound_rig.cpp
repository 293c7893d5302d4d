/*
 * Runs a throwaway sound server for tests by driving a shell script, and records from it with
 * parec. Starting a rig makes a temporary directory, has the script bring the server up there,
 * then copies the variables the script left in an env file into this process, so that later child
 * processes inherit them. Control calls go through the same script, with its exit status as the
 * verdict. Recordings are child processes writing raw files into the rig's directory, so they must
 * be read before the rig is destroyed, which deletes it.
 */
#include "tests/rig/sound_rig.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig {

namespace {

// Makes text one shell word. Inside single quotes only the quote itself is special, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text
// becomes '', which still counts as an argument.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Returns what the command wrote to standard output; callers that want its errors too add 2>&1.
// The status is the exit code, or -1 when the pipe could not be opened or the shell did not exit
// normally.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return output;
    }
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int result = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

}  // namespace

// Unset, empty and "pulseaudio" all select the same server. The stock flag is cleared first, so it
// is true only for "pulseaudio-stock". An unknown name leaves *server unset and fills *error,
// which must not be null.
bool SoundServerFromEnvironment(SoundServer* server, std::string* error, bool* stock) {
    const char* name = std::getenv("MIC_RIG_SERVER");
    if (stock != nullptr) *stock = false;
    if (name == nullptr || *name == '\0' || std::string(name) == "pulseaudio") {
        *server = SoundServer::kPulseAudio;
        return true;
    }
    if (std::string(name) == "pulseaudio-stock") {
        *server = SoundServer::kPulseAudio;
        if (stock != nullptr) *stock = true;
        return true;
    }
    if (std::string(name) == "pipewire") {
        *server = SoundServer::kPipeWire;
        return true;
    }
    if (std::string(name) == "alsa") {
        *server = SoundServer::kAlsa;
        return true;
    }
    *error = std::string("MIC_RIG_SERVER=") + name +
             ": not a sound server the rig runs (pulseaudio, pulseaudio-stock, pipewire, alsa)";
    return false;
}

std::string AlsaMicStandin() { return RIG_ALSA_MIC; }

std::unique_ptr<SoundRig> SoundRig::Start(const std::vector<std::string>& options, std::string* error) {
    SoundServer server;
    bool stock = false;
    if (!SoundServerFromEnvironment(&server, error, &stock)) return nullptr;
    char pattern[] = "/tmp/mic-rig-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *error = "cannot make a temporary directory";
        return nullptr;
    }
    std::unique_ptr<SoundRig> rig(new SoundRig);
    // mkdtemp has replaced the X's in place, so pattern now holds the real directory name.
    rig->dir_ = pattern;
    rig->server_ = server;
    std::string arguments = "start " + Quote(rig->dir_) + " --signal " + Quote(RIG_SIGNAL) + " --server " +
                            (server == SoundServer::kPipeWire ? "pipewire"
                             : server == SoundServer::kAlsa   ? "alsa"
                                                              : "pulseaudio");
    // A test's clients join a graph that keeps its pace, and a long one: the microphone's
    // remap resamples and drops audio for seconds whenever the quantum changes or the
    // machine stalls for longer than a cycle. At 256 frames (5 ms) a 15 ms stall of the
    // server did that; at 2048 (43 ms at 48 kHz) a 30 ms stall leaves the audio whole.
    if (server == SoundServer::kPipeWire) arguments += " --quantum 2048";
    if (stock) arguments += " --stock-config";
    for (const std::string& option : options) {
        // Appended in two steps: GCC 12's -O2 flags `" " + Quote(...)` with a false -Wrestrict.
        arguments += ' ';
        arguments += Quote(option);
    }
    int status = 0;
    const std::string output = rig->Script(arguments + " 2>&1", &status);
    // Set before the status is checked: when the script fails, the return below destroys the rig,
    // and its destructor still runs "stop" on whatever had come up.
    rig->running_ = true;
    if (status != 0) {
        *error = "sound_rig.sh " + arguments + ": " + output;
        return nullptr;
    }
    std::ifstream env(rig->dir_ + "/env");
    for (std::string line; std::getline(env, line);) {
        // Splits at the first '=', so a value may itself contain one.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // On an ALSA rig, clients in this process get an address inside the rig's directory
        // instead of the server's. The real one is kept for Shell and Record. The name is
        // unchanged, so equals still marks the split in the new line.
        if (server == SoundServer::kAlsa && line.compare(0, equals, "PULSE_SERVER") == 0) {
            rig->serverAddress_ = line;
            line = "PULSE_SERVER=unix:" + rig->dir_ + "/no-server";
        }
        setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        rig->environment_.push_back(line);
    }
    return rig;
}

SoundRig::~SoundRig() {
    // The script is given the directory, so it has to run before the directory is removed.
    Stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// Runs the script's "stop" at most once, so a test may call it early and leave the destructor
// nothing to stop.
void SoundRig::Stop() {
    if (!running_) return;
    running_ = false;
    Script("stop " + Quote(dir_) + " >/dev/null 2>&1", nullptr);
}

// Leaves running_ set, so Stop still runs the script for the rest of the rig.
bool SoundRig::KillServer(const std::string& signal) {
    int status = 0;
    Script("kill-server " + Quote(dir_) + " " + Quote(signal) + " 2>&1", &status);
    return status == 0;
}

bool SoundRig::SignalServer(const std::string& signal) {
    int status = 0;
    Script("signal-server " + Quote(dir_) + " " + Quote(signal) + " 2>&1", &status);
    return status == 0;
}

bool SoundRig::KillSessionManager() {
    int status = 0;
    Script("kill-session " + Quote(dir_) + " 2>&1", &status);
    return status == 0;
}

bool SoundRig::Unload(const std::string& deviceName) {
    int status = 0;
    Script("unload " + Quote(dir_) + " " + Quote(deviceName) + " 2>&1", &status);
    return status == 0;
}

std::string SoundRig::Shell(const std::string& command, int* status) const {
    // This process already carries the environment, but for the server's address on an
    // ALSA rig.
    if (serverAddress_.empty()) return RunCommand(command, status);
    // The export lasts only for this command's shell, and covers every part of a pipeline or list
    // in it.
    return RunCommand("export " + Quote(serverAddress_) + "; " + command, status);
}

// The arguments reach the shell as they are, redirections included, so callers must Quote each
// value.
std::string SoundRig::Script(const std::string& arguments, int* status) const {
    return RunCommand("bash " + Quote(RIG_SCRIPT) + " " + arguments, status);
}

// Returns as soon as the child is forked, without waiting for audio to arrive. If the fork fails,
// pid_ is -1 and the recording reads as empty.
std::unique_ptr<SoundRig::Recording> SoundRig::Record(const std::string& source, const RecordFormat& format) const {
    auto recording = std::unique_ptr<Recording>(new Recording);
    // The object's address keeps the file names of recordings alive at the same time apart.
    recording->path_ =
        dir_ + "/recording-" + std::to_string(reinterpret_cast<std::uintptr_t>(recording.get())) + ".raw";
    recording->format_ = format.format;
    std::vector<std::string> arguments = {"parec",
                                          "--device=" + source,
                                          "--raw",
                                          std::string("--format=") + SampleFormatName(format.format),
                                          "--rate=" + std::to_string(format.rate),
                                          "--channels=" + std::to_string(format.channels),
                                          "--latency-msec=10"};
    if (!format.channelMap.empty()) arguments.push_back("--channel-map=" + format.channelMap);
    // On an ALSA rig the recorder still reaches the server itself.
    if (!serverAddress_.empty()) arguments.insert(arguments.begin(), {"env", serverAddress_});
    // These pointers refer into the strings of arguments, which must not change from here until
    // the exec.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(recording->path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(127);
        dup2(out, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // Reached only if the exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    recording->pid_ = pid;
    return recording;
}

SoundRig::Recording::~Recording() {
    if (pid_ > 0) Stop();
}

// Ends the recorder, then returns the whole file. Later calls skip the first part and read the
// file again, so Finish may follow Stop. The check on pid_ also matters after a failed fork, as
// kill with -1 would signal every process it may.
std::string SoundRig::Recording::Stop() {
    if (pid_ > 0) {
        // A recorder that does not end on SIGINT (seen now and then with a suspended
        // source) would hold the test up for good: what it wrote is in the file anyway.
        kill(pid_, SIGINT);
        int status = 0;
        for (int tries = 0; waitpid(pid_, &status, WNOHANG) == 0; ++tries) {
            // 200 tries at 10 ms give the recorder about two seconds before it is killed; the loop
            // then goes on until it is reaped.
            if (tries == 200) kill(pid_, SIGKILL);
            usleep(10000);
        }
        pid_ = -1;
    }
    std::ifstream in(path_, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Takes two bytes per sample in the machine's byte order whatever format_ says, so it suits 16-bit
// recordings only. An odd last byte is dropped: 5 bytes give 2 samples.
std::vector<std::int16_t> SoundRig::Recording::Finish() {
    const std::string data = Stop();
    std::vector<std::int16_t> samples(data.size() / 2);
    std::copy_n(data.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

// Decodes by the recorded format. A sample cut short at the end is dropped: at 3 bytes each, 10
// bytes give 3 samples.
std::vector<std::int32_t> SoundRig::Recording::FinishWide() {
    const std::string data = Stop();
    const std::size_t bytes = static_cast<std::size_t>(BytesPerSample(format_));
    std::vector<std::int32_t> wide(data.size() / bytes);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = DecodeSample(reinterpret_cast<const std::uint8_t*>(data.data()) + i * bytes, format_);
    return wide;
}

void SoundServerTest::SetUp() {
    std::string error;
    rig_ = SoundRig::Start(RigOptions(), &error);
    // A fatal failure here makes GoogleTest skip the test body, so tests can use rig_ without
    // checking it.
    ASSERT_TRUE(rig_) << error;
}

// Destroying the rig stops its server and deletes its directory, so each test starts with a new
// one.
void SoundServerTest::TearDown() { rig_.reset(); }

}  // namespace rig

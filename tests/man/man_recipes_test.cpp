// The renaming recipes of the manual pages, run as the pages give them on the servers
// that can show them: a real microphone (and speakers) under another name is found by the
// programs afterwards, and none of the recipes keeps the real device open while nothing
// records. The recipes are read from the pages as they are installed and as man shows
// them, so what is tested is what a user copies.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rig/signal_check.h"
#include "tests/rig/sound_rig.h"

namespace {

using namespace std::chrono_literals;

const std::string kBuildDir = BUILD_DIR;
const std::string kSourceDir = SOURCE_DIR;
const std::string kMonitor = MICMONITOR_PATH;
const std::string kRecorder = MICRECORDER_PATH;

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The build installed into a folder of its own, once for every test of the process, and
// taken away as the process ends.
class InstalledBuild {
public:
    InstalledBuild() {
        char pattern[] = "/tmp/mic-installed-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        prefix_ = pattern;
        if (std::system(("cmake --install '" + kBuildDir + "' --prefix " + prefix_ + " >/dev/null").c_str()) != 0) {
            Remove();
        }
    }
    ~InstalledBuild() { Remove(); }
    InstalledBuild(const InstalledBuild&) = delete;
    InstalledBuild& operator=(const InstalledBuild&) = delete;
    const std::string& Prefix() const { return prefix_; }

private:
    void Remove() {
        std::error_code ignored;
        if (!prefix_.empty()) std::filesystem::remove_all(prefix_, ignored);
        prefix_.clear();
    }
    std::string prefix_;
};

const std::string& InstalledPrefix() {
    static const InstalledBuild build;
    return build.Prefix();
}

std::string InstalledPage(const std::string& page) { return InstalledPrefix() + "/share/man/man1/" + page + ".1.gz"; }

// What roff's escapes in an example stand for.
std::string Unescaped(std::string line) {
    const std::pair<const char*, const char*> escapes[] = {{"\\(aq", "'"}, {"\\(ti", "~"}, {"\\-", "-"},
                                                           {"\\e", "\\"},  {"\\&", ""},    {"\\ ", " "}};
    for (const auto& [escape, text] : escapes) {
        for (std::size_t at; (at = line.find(escape)) != std::string::npos;)
            line.replace(at, std::strlen(escape), text);
    }
    return line;
}

// The example after the installed page's line `.\" recipe: NAME`, as man shows it: the
// run of the shown page's lines that holds the example's lines, in its own indentation
// relative to its first. Empty when the page does not show the example as it stands.
std::string Recipe(const std::string& page, const std::string& name) {
    std::istringstream source(Output("gzip -dc " + InstalledPage(page)));
    std::string line;
    while (std::getline(source, line) && line != ".\\\" recipe: " + name) {
    }
    while (std::getline(source, line) && line != ".EX") {
    }
    std::vector<std::string> example;
    while (std::getline(source, line) && line != ".EE") example.push_back(Unescaped(line));
    if (example.empty()) return "";

    // Wide enough that no line of the page's text is folded into an example's.
    const std::vector<std::string> shown = Lines(Output("LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=250 man -E UTF-8 -l " +
                                                        InstalledPage(page) + " 2>/dev/null | col -bx"));
    for (std::size_t first = 0; first + example.size() <= shown.size(); ++first) {
        const std::size_t indent = shown[first].find_first_not_of(' ');
        std::string text;
        std::size_t i = 0;
        for (; i < example.size(); ++i) {
            const std::string& row = shown[first + i];
            if (row.size() < indent || row.find_first_not_of(' ') < indent || row.substr(indent) != example[i]) break;
            text += row.substr(indent) + "\n";
        }
        if (i == example.size()) return text;
    }
    return "";
}

// README's example that holds this text, as it stands there: a shell one, or one of
// another fence (a configuration file's, "```").
std::string ReadmeExample(const std::string& holding, const std::string& fence = "```sh") {
    std::ifstream readme(kSourceDir + "/README.md");
    std::string text;
    std::string opened;  // the fence of the example the line is in, if any
    for (std::string line; std::getline(readme, line);) {
        if (opened.empty()) {
            if (line.rfind("```", 0) == 0) opened = line;
            text.clear();
        } else if (line == "```") {
            if (opened == fence && text.find(holding) != std::string::npos) return text;
            opened.clear();
        } else {
            text += line + "\n";
        }
    }
    return "";
}

// A recipe of a manual page (by its marker) or of README (by a command it holds).
std::string RecipeOf(const std::string& page, const std::string& name) {
    return page == "README" ? ReadmeExample(name) : Recipe(page, name);
}

std::string WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

// The server's state of a source or sink (RUNNING, IDLE, SUSPENDED).
std::string StateOf(const rig::SoundRig& rig, const std::string& kind, const std::string& name) {
    return rig.Shell("pactl list short " + kind + " | awk -v n=" + name + " '$2 == n {print $NF}'");
}

// README's way to the manual pages of a build that is not installed shows each page
// whole, renaming recipes and all, from the build that README's hand build makes.
TEST(ReadmesManualPages, ShowEachBuiltPage) {
    const std::string commands = ReadmeExample("man -l ");
    ASSERT_NE(commands, "") << "README says nowhere how to read the built pages";
    for (const char* page : {"micrecorder", "micmonitor"}) {
        SCOPED_TRACE(page);
        std::string command;
        for (const std::string& line : Lines(commands)) {
            if (line.find(std::string("/") + page + ".1") != std::string::npos) command = line;
        }
        ASSERT_EQ(command.rfind("man -l build/", 0), 0u) << commands;
        command.replace(std::strlen("man -l "), std::strlen("build"), kBuildDir);
        const std::string shown = Output("LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=100 " + command + " 2>&1 | col -bx");
        EXPECT_NE(shown.find("Naming a real microphone"), std::string::npos) << shown;
        EXPECT_NE(shown.find("pacmd update-source-proplist @DEFAULT_SOURCE@"), std::string::npos) << shown;
    }
}

// One recipe of one page, and the program that must then find its devices.
struct RecipeCase {
    const char* label;
    std::string page;  // or README
    std::string program;
    std::string recipe;  // the marker's name, or for README a command its example holds
};

class RenamingRecipes : public rig::SoundServerTest {
protected:
    std::vector<std::string> RigOptions() const override {
        // A microphone and speakers under the names a sound card gives them.
        return {"--mic", "Built-in Audio Analog Stereo", "--speakers", "Built-in Audio Analog Stereo"};
    }
    void SetUp() override {
        rig::SoundServerTest::SetUp();
        char pattern[] = "/tmp/mic-recipes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/parent/run");
    }
    void TearDown() override {
        for (const std::string& pid : started_) kill(std::stoi(pid), SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        rig::SoundServerTest::TearDown();
    }
    bool OnPipeWire() { return rig().Server() == rig::SoundServer::kPipeWire; }

    // Until the server lists this many copies of the microphone, for five seconds at most.
    void WaitForCopies(const std::string& count) {
        for (auto end = std::chrono::steady_clock::now() + 5s;
             rig().Shell("pactl list short sources | grep -c frontmic") != count &&
             std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(50ms);
        }
    }

    // Runs a shell text against the rig; what it leaves running in the background is
    // stopped after the test.
    void Run(const std::string& script) {
        const std::string path = WriteFile(dir_ + "/recipe.sh", script + "\njobs -p > " + dir_ + "/started\n");
        int status = 0;
        // Its output to a file: what it leaves running would hold a pipe open.
        const std::string log = dir_ + "/recipe.log";
        rig().Shell("bash " + path + " </dev/null >" + log + " 2>&1", &status);
        std::ifstream output(log);
        std::stringstream text;
        text << output.rdbuf();
        ASSERT_EQ(status, 0) << script << text.str();
        std::ifstream started(dir_ + "/started");
        for (std::string pid; std::getline(started, pid);) started_.push_back(pid);
    }

    // Records for a moment as a user does, stops with SIGINT; the frames in the file.
    // `environment` is NAME=value words the program runs with.
    std::size_t Record(const std::string& program, const std::string& environment = "") {
        const bool monitor = program == kMonitor;
        const std::string file = dir_ + (monitor ? "/parent/run/test.wav" : "/parent/test.wav");
        // Until a second of audio is in the file, or for ten seconds: the first recording
        // from a server's idle source may take a moment to start. A command a shell puts in
        // the background, or one started from such, has SIGINT ignored; a user's has not.
        rig().Shell("cd " + dir_ + "/parent/run && { env --default-signal=INT " + environment + program +
                    " </dev/null >../../out 2>../../err & pid=$!; " + "for i in $(seq 100); do [ $(stat -c %s " + file +
                    " 2>/dev/null || echo 0) -gt 200000 ] && " +
                    "break; sleep 0.1; done; kill -INT $pid; wait $pid; echo $? > ../../rc; }");
        std::ifstream err(dir_ + "/err");
        std::stringstream boxes;
        boxes << err.rdbuf();
        std::ifstream rc(dir_ + "/rc");
        std::string status;
        std::getline(rc, status);
        EXPECT_EQ(status, "130") << boxes.str();
        rig::WavFile wav;
        std::string error;
        EXPECT_TRUE(rig::ReadWav(file, &wav, &error)) << file << ": " << error << "\n" << boxes.str();
        EXPECT_EQ(wav.declaredDataBytes, wav.dataBytesInFile);
        return wav.Frames();
    }

    std::string dir_;
    std::vector<std::string> started_;
};

// PulseAudio renames the device itself: no copy, nothing left open.
TEST_F(RenamingRecipes, PulseAudioRenamesTheDefaultDevicesThemselves) {
    if (OnPipeWire()) GTEST_SKIP() << "pacmd speaks to PulseAudio only";
    // The rig's own streams are moved back to where they were: PulseAudio moves the
    // streams that follow the default along with it, and the microphone's feed would
    // then play into the speakers, leaving the microphone silent.
    rig().Shell(
        "inputs=$(pactl list short sink-inputs | awk '{print $1, $2}') && "
        "pactl set-default-source mic && pactl set-default-sink spk && sleep 0.2 && "
        "echo \"$inputs\" | while read id sink; do pactl move-sink-input $id $sink; done");
    // pacmd finds the daemon by the pid file a desktop's daemon writes; the rig's does not.
    rig().Shell("mkdir -p \"$PULSE_RUNTIME_PATH\" && awk '$1 == \"server\" {print $2}' " + rig().Dir() +
                "/pids > \"$PULSE_RUNTIME_PATH/pid\" && pactl load-module module-cli-protocol-unix >/dev/null");
    const RecipeCase cases[] = {
        {"micrecorder, until the server restarts", "micrecorder", kRecorder, "pulseaudio-once"},
        {"micmonitor, until the server restarts", "micmonitor", kMonitor, "pulseaudio-once"},
        // default.pa is a script of the commands pacmd takes; its .include of the system's
        // own set-up would load a desktop's modules into the rig.
        {"micmonitor, in default.pa", "micmonitor", kMonitor, "pulseaudio-lasting"},
        {"micmonitor, as README gives it", "README", kMonitor, "pacmd update-source-proplist"},
    };
    for (const RecipeCase& c : cases) {
        SCOPED_TRACE(c.label);
        rig().Shell(
            "pacmd update-source-proplist mic 'device.description=\"Built-in Audio Analog Stereo\"'; "
            "pacmd update-sink-proplist spk 'device.description=\"Built-in Audio Analog Stereo\"'");
        const std::string sources = rig().Shell("pactl list short sources | wc -l");
        const std::string recipe = RecipeOf(c.page, c.recipe);
        ASSERT_NE(recipe, "");
        if (c.recipe == "pulseaudio-lasting") {
            std::string commands = recipe.substr(recipe.find('\n') + 1);
            ASSERT_EQ(recipe.rfind(".include /etc/pulse/default.pa\n", 0), 0u) << recipe;
            Run("pacmd < " + WriteFile(dir_ + "/default.pa", commands));
        } else {
            Run(recipe);
        }
        EXPECT_EQ(rig().Shell("pactl list short sources | wc -l"), sources) << "a copy was made";
        EXPECT_GT(Record(c.program), 24000u);
    }
}

// PipeWire takes a copy whose capture is passive: a sound card's microphone is not opened
// until something records from the copy. The rig's devices are fed and run all along, so
// the card's here are null sinks nothing plays into, idle as a sound card is.
TEST_F(RenamingRecipes, PipeWiresCopiesLeaveTheRealDevicesIdleUntilSomethingRecords) {
    if (!OnPipeWire()) GTEST_SKIP() << "pw-loopback needs PipeWire";
    // Made the defaults, which the copies take; the rig's own streams are moved back to
    // where they were, as a session manager moves those that follow the default.
    rig().Shell(
        "pactl load-module module-null-sink sink_name=card_in "
        "sink_properties='device.description=\"Card input\"' >/dev/null && "
        "pactl load-module module-null-sink sink_name=card_out "
        "sink_properties='device.description=\"Card output\"' >/dev/null && "
        "inputs=$(pactl list short sink-inputs | awk '{print $1, $2}') && "
        "outputs=$(pactl list short source-outputs | awk '{print $1, $2}') && "
        "pactl set-default-source card_in.monitor && pactl set-default-sink card_out && sleep 0.5 && "
        "echo \"$inputs\" | while read id sink; do pactl move-sink-input $id $sink; done && "
        "echo \"$outputs\" | while read id source; do pactl move-source-output $id $source; done");
    const RecipeCase cases[] = {
        {"micrecorder, while the copy runs", "micrecorder", kRecorder, "pipewire-once"},
        {"micmonitor, while the copies run", "micmonitor", kMonitor, "pipewire-once"},
        {"micmonitor, from PipeWire's configuration", "micmonitor", kMonitor, "pipewire-lasting"},
        {"micrecorder, as README gives it", "README", kRecorder, "pw-loopback"},
    };
    for (const RecipeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string recipe = RecipeOf(c.page, c.recipe);
        ASSERT_NE(recipe, "");
        if (c.recipe == "pipewire-lasting") {
            // The fragment as the daemon would read it, in a PipeWire process of its own
            // that connects to the rig's daemon, as a filter chain runs: its modules
            // follow the ones a client needs, in one list.
            const std::string list = "context.modules = [\n";
            std::string conf = recipe;
            ASSERT_EQ(conf.rfind(list, 0), 0u) << conf;
            conf.insert(list.size(),
                        "  { name = libpipewire-module-protocol-native }\n"
                        "  { name = libpipewire-module-client-node }\n"
                        "  { name = libpipewire-module-adapter }\n");
            conf =
                "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert "
                "support.* = support/libspa-support }\n" +
                conf;
            Run("pipewire -c " + WriteFile(dir_ + "/lasting.conf", conf) + " </dev/null >" + dir_ +
                "/lasting.log 2>&1 &");
        } else {
            Run(recipe);
        }
        WaitForCopies("1\n");
        std::this_thread::sleep_for(1s);
        EXPECT_NE(StateOf(rig(), "sources", "card_in.monitor"), "RUNNING\n") << "the copy holds the microphone";
        EXPECT_NE(StateOf(rig(), "sinks", "card_out"), "RUNNING\n") << "the copy holds the speakers";
        EXPECT_GT(Record(c.program), 24000u);
        for (const std::string& pid : started_) kill(std::stoi(pid), SIGTERM);
        started_.clear();
        WaitForCopies("0\n");
    }

    // A default microphone that is itself a remap of a device the graph runs anyway (the
    // rig's, fed all along) runs along with the copy from the start, as the pages say.
    rig().Shell(
        "outputs=$(pactl list short source-outputs | awk '{print $1, $2}') && "
        "pactl set-default-source mic && sleep 0.5 && "
        "echo \"$outputs\" | while read id source; do pactl move-source-output $id $source; done");
    ASSERT_NE(StateOf(rig(), "sources", "mic"), "RUNNING\n") << "the remap runs before the copy";
    Run(RecipeOf("README", "pw-loopback"));
    WaitForCopies("1\n");
    std::string state;
    for (auto end = std::chrono::steady_clock::now() + 3s;
         (state = StateOf(rig(), "sources", "mic")) != "RUNNING\n" && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(state, "RUNNING\n");
    EXPECT_GT(Record(kRecorder), 24000u);
}

// Bare ALSA takes a PCM of the user's own under the name, for the device ALSA uses by
// default: here the rig's devices, reached through ALSA's PulseAudio plugin by a program
// whose own route to the server is closed.
TEST_F(RenamingRecipes, AlsaTakesAPcmOfTheUsersOwnForItsDefaultDevice) {
    if (rig().Server() != rig::SoundServer::kAlsa) GTEST_SKIP() << "for the ALSA rig";
    const std::string asoundrc = rig().Dir() + "/home/.asoundrc";
    std::string rigs;
    {
        std::ifstream in(asoundrc);
        std::stringstream text;
        text << in.rdbuf();
        rigs = text.str() + "pcm.!default {\n    type asym\n    capture.pcm \"mic\"\n    playback.pcm \"spk\"\n}\n";
    }
    const std::string closed = "PULSE_SERVER=unix:" + rig().Dir() + "/no-server ";
    const RecipeCase cases[] = {
        {"micrecorder", "micrecorder", kRecorder, "alsa-asoundrc"},
        {"micmonitor", "micmonitor", kMonitor, "alsa-asoundrc"},
    };
    for (const RecipeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string recipe = RecipeOf(c.page, c.recipe);
        ASSERT_NE(recipe, "");
        WriteFile(asoundrc, rigs + recipe);
        EXPECT_GT(Record(c.program, closed), 24000u);
    }
    EXPECT_EQ(ReadmeExample("pcm.frontmic", "```"), RecipeOf("micrecorder", "alsa-asoundrc"))
        << "README's ~/.asoundrc is not the page's";
}

}  // namespace

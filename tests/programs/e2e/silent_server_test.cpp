// A sound server that accepts the connection and never answers: both programs give up
// within the time limit with one box that names the server, a failing exit, and no file.
// The silent server is PulseAudio's socket, or PipeWire's when the rig's server is.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recording_fixture.h"
#include "tests/support/silent_server.h"

namespace e2e {
namespace {

class SilentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mic-e2e-silent-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top_ = pattern;
        std::filesystem::create_directories(top_ + "/parent/run");
        std::filesystem::create_directories(top_ + "/runtime");
        chmod((top_ + "/runtime").c_str(), 0700);
        std::ofstream(top_ + "/client.conf") << "autospawn = no\n";
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", top_ + "/runtime"},
                                                              {"PIPEWIRE_RUNTIME_DIR", top_ + "/runtime"},
                                                              {"PULSE_RUNTIME_PATH", top_ + "/runtime/pulse"},
                                                              {"HOME", top_},
                                                              {"PULSE_CLIENTCONFIG", top_ + "/client.conf"},
                                                              {"PULSE_SERVER", "unix:" + top_ + "/silent"}}) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        unsetenv("PIPEWIRE_REMOTE");
        rig::SoundServer server = rig::SoundServer::kPulseAudio;
        std::string error;
        ASSERT_TRUE(rig::SoundServerFromEnvironment(&server, &error)) << error;
        socket_ = top_ + (server == rig::SoundServer::kPipeWire ? "/runtime/pipewire-0" : "/silent");
        server_ = std::make_unique<support::SilentServer>(socket_);
        ASSERT_TRUE(server_->Bound());
    }
    void TearDown() override {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(top_, ignored);
    }

    std::string top_;
    std::string socket_;
    std::unique_ptr<support::SilentServer> server_;
};

TEST_F(SilentServerTest, GivesUpWithinTheLimitNamingTheServer) {
    for (const std::string* program : {&kRecorder, &kMonitor}) {
        SCOPED_TRACE(*program);
        ChildProcess child(*program, top_ + "/parent/run");
        // The client library's own limit is 30 s.
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending) << "still waiting for the server";
        EXPECT_EQ(ending->exitCode, 0x26) << "ERROR_SERVICE_NOT_ACTIVE's low byte";
        EXPECT_EQ(child.Stdout(), "");
        const std::string boxes = child.Stderr();
        EXPECT_NE(boxes.find("The sound server could not be reached (unix:" + socket_ + "): it did not"),
                  std::string::npos)
            << boxes;
        EXPECT_EQ(boxes.find("Error!", boxes.find("Error!") + 1), std::string::npos) << "more than one box:\n" << boxes;
        EXPECT_FALSE(std::filesystem::exists(top_ + "/parent/run/test.wav"));
        EXPECT_FALSE(std::filesystem::exists(top_ + "/parent/test.wav"));
    }
}

// Nothing records yet while the program waits for the server: a signal ends it at once,
// as that signal ends a program, and leaves no file.
TEST_F(SilentServerTest, ASignalWhileItWaitsEndsItAtOnce) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        ChildProcess child(kRecorder, top_ + "/parent/run");
        std::this_thread::sleep_for(1s);
        ASSERT_FALSE(child.Wait(0ms)) << "gave up on the server already";
        child.Signal(signal);
        const auto signalled = std::chrono::steady_clock::now();
        const auto ending = child.Wait(10s);
        ASSERT_TRUE(ending);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s) << "waited for the server after the signal";
        EXPECT_EQ(ending->signal, signal) << "exit " << ending->exitCode << "\n" << child.Stderr();
        EXPECT_EQ(child.Stderr(), "");
        EXPECT_FALSE(std::filesystem::exists(top_ + "/parent/test.wav"));
    }
}

}  // namespace
}  // namespace e2e

// A sound server that accepts the connection and never answers: a socket of the test's
// own. Looking for devices gives up within the time limit with words that name the
// server, and at once when a key is pending, which stays unread.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"
#include "tests/support/silent_server.h"

namespace {

using namespace std::chrono_literals;
using platform::ComPtr;

class SilentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mic-silent-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/runtime");
        chmod((dir_ + "/runtime").c_str(), 0700);
        std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
        // A world of its own, so no real server of the machine answers instead.
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", dir_ + "/runtime"},
                                                              {"PIPEWIRE_RUNTIME_DIR", dir_ + "/runtime"},
                                                              {"PULSE_RUNTIME_PATH", dir_ + "/runtime/pulse"},
                                                              {"HOME", dir_},
                                                              {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"},
                                                              {"PULSE_SERVER", "unix:" + dir_ + "/silent"}}) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        unsetenv("PIPEWIRE_REMOTE");
        // Standard input a pipe of the test's own, open at both ends: no key, no end.
        savedInput_ = dup(STDIN_FILENO);
        ASSERT_EQ(pipe(input_), 0);
        dup2(input_[0], STDIN_FILENO);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   devices_.ReceiveVoid()),
                  S_OK);
    }
    void TearDown() override {
        devices_.Reset();
        dup2(savedInput_, STDIN_FILENO);
        close(savedInput_);
        close(input_[0]);
        close(input_[1]);
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string Text(HRESULT hr) {
        WCHAR buffer[512];
        return platform::ToUtf8(std::u16string(buffer, AMGetErrorTextW(hr, buffer, 512)));
    }

    // A socket file that nobody listens on, as a server that died leaves behind.
    static void LeaveStaleSocket(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }

    std::string dir_;
    std::unique_ptr<support::SilentServer> server_;
    int savedInput_ = -1;
    int input_[2] = {-1, -1};
    ComPtr<ICreateDevEnum> devices_;
};

TEST_F(SilentServerTest, LookingForDevicesGivesUpInTimeOrAtAKey) {
    struct Case {
        const char* label;
        bool silentPipeWire;  // the silent socket is PipeWire's, else PulseAudio's
        bool stalePipeWire;   // a PipeWire socket that nobody listens on is there too
        bool keyPending;
        HRESULT status;
        const char* words;                 // after "(unix:<dir>/"
        std::chrono::milliseconds within;  // far below the client libraries' own 30 s
    };
    const HRESULT unreachable = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
    const Case cases[] = {
        {"PulseAudio does not answer", false, false, false, unreachable, "silent): it did not answer within 5 s.",
         8000ms},
        {"a key while PulseAudio is waited for", false, false, true, E_ABORT, "silent): a key was pressed.", 1000ms},
        {"PipeWire does not answer", true, false, false, unreachable,
         "runtime/pipewire-0): it did not answer within 5 s.", 8000ms},
        {"a key while PipeWire is waited for", true, false, true, E_ABORT, "runtime/pipewire-0): a key was pressed.",
         1000ms},
        {"a PipeWire that is gone leaves it to PulseAudio", false, true, false, unreachable,
         "silent): it did not answer within 5 s.", 8000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string silent = dir_ + (c.silentPipeWire ? "/runtime/pipewire-0" : "/silent");
        server_ = std::make_unique<support::SilentServer>(silent);
        ASSERT_TRUE(server_->Bound());
        if (c.stalePipeWire) LeaveStaleSocket(dir_ + "/runtime/pipewire-0");
        if (c.keyPending) {
            ASSERT_EQ(write(input_[1], "k", 1), 1);
        }
        const auto start = std::chrono::steady_clock::now();
        IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
        const HRESULT hr = devices_->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &monikers, 0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(hr, c.status);
        EXPECT_EQ(monikers, nullptr);
        EXPECT_LT(took, c.within);
        const std::string opening = c.keyPending ? "Stopped waiting for the sound server (unix:"
                                                 : "The sound server could not be reached (unix:";
        EXPECT_EQ(Text(hr), opening + dir_ + "/" + c.words);
        EXPECT_GT(server_->Accepted(), 0u) << "the server's socket was never reached";
        if (c.keyPending) {
            // The key is still there for the program's own key wait.
            pollfd pending{STDIN_FILENO, POLLIN, 0};
            ASSERT_EQ(poll(&pending, 1, 0), 1);
            char key = 0;
            EXPECT_EQ(read(STDIN_FILENO, &key, 1), 1);
            EXPECT_EQ(key, 'k');
        }
        server_.reset();
        std::filesystem::remove(silent);
        std::filesystem::remove(dir_ + "/runtime/pipewire-0");
    }
}

}  // namespace

// A server that is not there at all: what the system said of its address, not the
// "Connection refused" libpulse says of every address it could not reach.
TEST_F(SilentServerTest, AnAddressNoServerAnswersAtSaysWhatTheSystemSaidOfIt) {
    // The system's own words for a name that does not resolve, here and now (no
    // network may give "Temporary failure in name resolution" instead).
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int unresolved = getaddrinfo("nosuchhost.invalid", "4713", &hints, &found);
    ASSERT_NE(unresolved, 0);
    struct Case {
        const char* label;
        std::string server;  // PULSE_SERVER, empty for none
        std::string words;   // after "The sound server could not be reached ("
    };
    const std::string missing = "unix:" + dir_ + "/missing";
    const std::string stale = "unix:" + dir_ + "/stale";
    const std::string runtime = dir_ + "/runtime/pulse";
    const Case cases[] = {
        {"a socket file that is not there", missing, missing + "): No such file or directory."},
        {"a socket file nobody listens on", stale, stale + "): Connection refused."},
        {"a host name that does not resolve", "tcp:nosuchhost.invalid",
         std::string("tcp:nosuchhost.invalid): ") + gai_strerror(unresolved) + "."},
        {"a port nobody listens on", "tcp:127.0.0.1:1", "tcp:127.0.0.1:1): Connection refused."},
        {"several addresses, each with its own words", missing + " " + stale,
         missing + " " + stale + "): " + missing + ": No such file or directory; " + stale + ": Connection refused."},
        {"none named: the user's own socket and the system's", "",
         "the default server): unix:" + runtime + "/native: No such file or directory; unix:/run/pulse/native: " +
             std::strerror(access("/run/pulse/native", F_OK) == 0 ? ECONNREFUSED : ENOENT) + "."},
    };
    LeaveStaleSocket(dir_ + "/stale");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.server.empty()) {
            unsetenv("PULSE_SERVER");
        } else {
            setenv("PULSE_SERVER", c.server.c_str(), 1);
        }
        IEnumMoniker* monikers = nullptr;
        const HRESULT hr = devices_->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &monikers, 0);
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE));
        EXPECT_EQ(monikers, nullptr);
        EXPECT_EQ(Text(hr), "The sound server could not be reached (" + c.words);
    }
}

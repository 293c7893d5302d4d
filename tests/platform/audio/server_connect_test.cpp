// A sound server that accepts the connection and never answers: a socket of the test's
// own. Looking for devices gives up within the time limit with words that name the
// server, and at once when a key is pending, which stays unread.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
        server_ = std::make_unique<support::SilentServer>(dir_ + "/silent");
        ASSERT_TRUE(server_->Bound());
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

    std::string dir_;
    std::unique_ptr<support::SilentServer> server_;
    int savedInput_ = -1;
    int input_[2] = {-1, -1};
    ComPtr<ICreateDevEnum> devices_;
};

TEST_F(SilentServerTest, LookingForDevicesGivesUpInTimeOrAtAKey) {
    struct Case {
        const char* label;
        bool keyPending;
        HRESULT status;
        std::string words;
        std::chrono::milliseconds within;  // far below the client library's own 30 s
    };
    const std::string server = "unix:" + dir_ + "/silent";
    const Case cases[] = {
        {"no answer", false, HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE),
         "The sound server could not be reached (" + server + "): it did not answer within 5 s.", 8000ms},
        {"a key while it waits", true, E_ABORT,
         "Stopped waiting for the sound server (" + server + "): a key was pressed.", 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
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
        EXPECT_EQ(Text(hr), c.words);
        EXPECT_GT(server_->Accepted(), 0u) << "the server's socket was never reached";
        if (c.keyPending) {
            // The key is still there for the program's own key wait.
            pollfd pending{STDIN_FILENO, POLLIN, 0};
            ASSERT_EQ(poll(&pending, 1, 0), 1);
            char key = 0;
            EXPECT_EQ(read(STDIN_FILENO, &key, 1), 1);
            EXPECT_EQ(key, 'k');
        }
    }
}

}  // namespace

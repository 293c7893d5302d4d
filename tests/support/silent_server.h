// A sound server that accepts every connection and never answers: a Unix socket that a
// test listens on, for the client side's time limits.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace support {

// Listens on a Unix socket, accepts every connection and says nothing.
class SilentServer {
public:
    explicit SilentServer(const std::string& path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 8) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentServer() {
        stop_.store(true);
        thread_.join();
        for (int fd : accepted_) close(fd);
        if (listener_ >= 0) close(listener_);
    }
    bool Bound() const { return bound_; }
    std::size_t Accepted() const { return acceptedCount_.load(); }

private:
    void Serve() {
        while (!stop_.load()) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            accepted_.push_back(fd);
            acceptedCount_.fetch_add(1);
        }
    }

    int listener_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::vector<int> accepted_;
    std::atomic<std::size_t> acceptedCount_{0};
    std::thread thread_;
};

}  // namespace support

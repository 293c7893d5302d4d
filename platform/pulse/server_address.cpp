/*
 * Finds out why a server cannot be reached by connecting to its addresses with plain sockets and
 * keeping the system's error words. A list is split at white space, each address is sorted by its
 * prefix into a Unix socket or a TCP host, and both end in one connect with a time limit.
 * Throughout, an empty string means the connection was taken; it is closed at once, with nothing
 * sent.
 */
#include "platform/pulse/server_address.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace platform::pulse {

namespace {

// PulseAudio's usual TCP port, for addresses that name none.
constexpr const char* kDefaultPort = "4713";
// A host that takes no packets is given up on after this, as the connection's own
// wait has already run by the time this asks.
constexpr int kConnectMilliseconds = 1000;

// The socket's connect, waited for at most the moment above: errno's words, or empty
// when it connected.
std::string TryConnect(int family, const sockaddr* address, socklen_t length) {
    // Non-blocking, so that connect returns at once and poll sets the limit.
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::strerror(errno);
    int error = connect(fd, address, length) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd pending{fd, POLLOUT, 0};
        if (poll(&pending, 1, kConnectMilliseconds) == 1) {
            socklen_t size = sizeof error;
            // A socket turns writable when its connect fails as well as when it succeeds; SO_ERROR
            // tells which, with 0 for connected.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        } else {
            error = ETIMEDOUT;
        }
    }
    // The error is already in a local, so close cannot overwrite it.
    close(fd);
    return error == 0 ? std::string() : std::strerror(error);
}

std::string TryUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero: where sun_path has 108 bytes, as on Linux, 107
    // characters fit and 108 are refused rather than cut to another path. copy() adds no zero; the
    // zeroed struct provides it.
    if (path.size() >= sizeof address.sun_path) return std::strerror(ENAMETOOLONG);
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return TryConnect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// "host", "host:port", "[v6]" or "[v6]:port".
std::string TryTcp(const std::string& where, int family) {
    std::string host = where;
    std::string port = kDefaultPort;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close != std::string::npos) {
            // "[::1]:4714" has its bracket at 4, so the port is the text from 6, "4714", and the
            // host the 3 characters from 1, "::1".
            if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
            host = host.substr(1, close - 1);
        }
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
        // Only a lone colon splits off a port: "sound:4714" gives "sound" and "4714", while a bare
        // "::1" stays whole and keeps the default port.
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0)
        return failed == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(failed);
    std::string why;
    // A name may resolve to several addresses, each with its own time limit. The first that
    // connects ends the search; otherwise the last one's words are returned.
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        why = TryConnect(address->ai_family, address->ai_addr, address->ai_addrlen);
        if (why.empty()) break;
    }
    freeaddrinfo(found);
    return why;
}

std::string StartingWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
}

std::string TryAddress(std::string address) {
    // "{machine-id}" before an address limits it to that machine; it says nothing of why.
    if (!address.empty() && address.front() == '{') {
        const std::size_t close = address.find('}');
        address = close == std::string::npos ? std::string() : address.substr(close + 1);
    }
    // The prefix is taken off before TryTcp, which would otherwise count its colon as part of the
    // host.
    if (address.rfind("unix:", 0) == 0) return TryUnix(address.substr(5));
    if (!address.empty() && address.front() == '/') return TryUnix(address);
    if (address.rfind("tcp4:", 0) == 0) return TryTcp(StartingWith(address, "tcp4:"), AF_INET);
    if (address.rfind("tcp6:", 0) == 0) return TryTcp(StartingWith(address, "tcp6:"), AF_INET6);
    if (address.rfind("tcp:", 0) == 0) return TryTcp(StartingWith(address, "tcp:"), AF_UNSPEC);
    return TryTcp(address, AF_UNSPEC);
}

}  // namespace

std::string DefaultServerAddresses() {
    std::string own;
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime != 0) {
        // With XDG_RUNTIME_DIR at /run/user/1000 and no PULSE_RUNTIME_PATH, the result is
        // "unix:/run/user/1000/pulse/native unix:/run/pulse/native", separated by a space as
        // WhyUnreachable expects.
        own = std::string("unix:") + runtime + "/native";
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != 0) {
        own = std::string("unix:") + xdg + "/pulse/native";
    }
    return own.empty() ? "unix:/run/pulse/native" : own + " unix:/run/pulse/native";
}

std::string WhyUnreachable(const std::string& servers) {
    std::istringstream list(servers);
    std::vector<std::pair<std::string, std::string>> reasons;
    for (std::string address; list >> address;) {
        std::string why = TryAddress(address);
        // One address that connects voids the reasons gathered so far: the refusal then came from
        // the server, not from the way to it.
        if (why.empty()) return {};
        reasons.emplace_back(std::move(address), std::move(why));
    }
    // One address is named already with the failure; several each say their own.
    if (reasons.size() == 1) return reasons.front().second;
    std::string joined;
    // Two failures read "ADDRESS: words; ADDRESS: words". An empty list leaves this empty, and the
    // caller falls back on libpulse's words.
    for (const auto& [address, why] : reasons) joined += (joined.empty() ? "" : "; ") + address + ": " + why;
    return joined;
}

}  // namespace platform::pulse

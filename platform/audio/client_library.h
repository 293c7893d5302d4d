// A sound server's client library, opened at run time rather than linked: where another
// server serves, it and the libraries behind it are never loaded. Each backend keeps a
// table of the functions it calls (a struct of pointers filled by name) and opens it
// once through these.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace platform::audio {

// Opens the library of that name, bound lazily (binding every function of it and of the
// libraries behind it at once cost the loader about 1.2 M instructions of each start,
// and every function a backend calls is looked up at once anyway); null, with the
// loader's words in *why and errno as opening left it, where it cannot.
void* OpenClientLibrary(const char* soname, std::string* why);

// The function of that name; null, the library closed and *why saying which function
// it lacks, where it has none.
void* FindClientFunction(void* handle, const char* soname, const char* symbol, std::string* why);

// Runs `open` on the first call only; every call answers as that one did, with its
// words in *why and its errno.
class OpenedOnce {
public:
    bool Open(const std::function<bool(std::string*)>& open, std::string* why);

private:
    std::once_flag once_;
    bool opened_ = false;
    std::string failure_;
    int failedWith_ = 0;
};

}  // namespace platform::audio

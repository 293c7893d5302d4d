// A claim of this machine's programs on the file a recording goes into, so that a second
// recording into the same file is refused before its File writer opens the file, which
// the platform's File writer would empty under the first. A named kernel object holds
// it, so it goes with the process however the process ends.
#pragma once

#include <dshow.h>

#include <string>

namespace wavdest {

class FileClaim {
public:
    FileClaim() = default;
    ~FileClaim() { Release(); }
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // Claims the file the File writer downstream of this pin writes, if it is one:
    // S_OK, claimed or with no file to claim; HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)
    // with the words of it as the thread's COM error information when another recording
    // holds the file.
    HRESULT ClaimFileBehind(IPin* downstream);
    void Release();

private:
    HANDLE claim_ = nullptr;
};

// The name by which two paths to one file claim it alike: its full path, the folder's
// long form, in capitals, as the file system compares names.
std::wstring ClaimNameOf(const std::wstring& path);

}  // namespace wavdest

// The file under the file writer filter: created or emptied when the graph starts,
// written at byte offsets, synced to the disk about once a second, and complete when
// Close returns. Not thread-safe: the filter opens and closes it while its queue's
// worker is stopped, and only that worker writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/status.h"

namespace platform {

// A path in the platform's syntax as Linux spells it: `\` and `/` both separate, the
// text becomes UTF-8; a relative path stays relative to the current directory.
std::string FileSystemPath(std::u16string_view platformPath);

class SinkFile {
public:
    SinkFile() = default;
    SinkFile(const SinkFile&) = delete;
    SinkFile& operator=(const SinkFile&) = delete;
    ~SinkFile() { Close(); }

    // Creates the file, or empties an existing one so no byte of an older, longer file
    // is left. A failure returns its status and gives it a text that names the file.
    HRESULT Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // Writes the bytes at the offset. After the first failure nothing more is written
    // and every call returns that failure, whose text names the file.
    HRESULT WriteAt(std::uint64_t offset, const BYTE* data, std::size_t length);

    // Syncs and closes. Returns the first failure since Open, or S_OK.
    HRESULT Close();

    // The path as the user should read it: absolute, without "." and "..".
    const std::string& DisplayPath() const { return displayPath_; }

private:
    void Sync();
    void Fail(int error);

    int fd_ = -1;
    std::string displayPath_;
    HRESULT failure_ = S_OK;
    bool unsynced_ = false;
    std::uint64_t end_ = 0;
    std::chrono::steady_clock::time_point lastSync_{};
};

}  // namespace platform

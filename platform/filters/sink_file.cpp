#include "platform/filters/sink_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/com/status.h"
#include "platform/com/error_text.h"
#include "platform/com/utf.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSyncInterval = std::chrono::seconds(1);

HRESULT StatusFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case ENOSPC:
        case EDQUOT:
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return E_FAIL;
    }
}

std::string ErrnoText(int error) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string DisplayPathOf(const std::string& path) {
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    if (failed) return path;
    return absolute.lexically_normal().string();
}

}  // namespace

std::string FileSystemPath(std::u16string_view platformPath) {
    std::string path = ToUtf8(platformPath);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

HRESULT SinkFile::Open(const std::string& path) {
    Close();
    displayPath_ = DisplayPathOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        const HRESULT hr = StatusFromErrno(error);
        std::string reason = ErrnoText(error);
        if (error == ENOENT) {
            reason = "the folder '" + std::filesystem::path(displayPath_).parent_path().string() + "' does not exist";
        }
        SetErrorTextUtf8(hr, "Cannot open '" + displayPath_ + "' for writing: " + reason);
        return hr;
    }
    fd_ = fd;
    failure_ = S_OK;
    unsynced_ = false;
    end_ = 0;
    lastSync_ = Clock::now();
    return S_OK;
}

HRESULT SinkFile::WriteAt(std::uint64_t offset, const BYTE* data, std::size_t length) {
    if (fd_ < 0) return E_UNEXPECTED;
    // After a failure nothing more is written: a header rewrite that succeeded after
    // lost samples would claim audio that is not in the file.
    if (failure_ != S_OK) return failure_;
    // A rewrite of earlier bytes (the WAV header) must not reach the disk before what
    // it describes.
    if (offset < end_) Sync();
    while (length > 0 && failure_ == S_OK) {
        const ssize_t written = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            Fail(written < 0 ? errno : ENOSPC);
            break;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
        unsynced_ = true;
    }
    end_ = std::max(end_, offset);
    if (Clock::now() - lastSync_ >= kSyncInterval) Sync();
    return failure_;
}

HRESULT SinkFile::Close() {
    if (fd_ < 0) return S_OK;
    Sync();
    if (::close(fd_) != 0) Fail(errno);
    fd_ = -1;
    return failure_;
}

void SinkFile::Sync() {
    lastSync_ = Clock::now();
    if (failure_ != S_OK || !unsynced_) return;
    // Devices and pipes cannot be synced; that is no failure of the recording.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        Fail(errno);
        return;
    }
    unsynced_ = false;
}

void SinkFile::Fail(int error) {
    if (failure_ != S_OK) return;
    failure_ = StatusFromErrno(error);
    SetErrorTextUtf8(failure_, "Cannot write to '" + displayPath_ + "': " + ErrnoText(error));
}

}  // namespace platform

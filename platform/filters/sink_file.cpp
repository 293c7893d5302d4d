#include "platform/filters/sink_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/com/local_limits.h"
#include "platform/com/status.h"
#include "platform/com/utf.h"
#include "platform/sync/thread.h"

namespace platform {
namespace {

using Clock = SinkFile::Clock;

constexpr auto kSyncInterval = std::chrono::seconds(1);
// IOV_MAX, which Linux has at 1024: a 100 ms block of 2 ms buffers is fifty.
constexpr std::size_t kMostPiecesInACall = 1024;

// Why a path that names no file is refused.
constexpr const char* kPipeNobodyReads = "it is a pipe (FIFO) that no program reads";
constexpr const char* kPipe = "it is a pipe (FIFO), and a WAV file must be a file whose start can be written again";
constexpr const char* kSocket = "it is a socket, not a file";
constexpr const char* kDiskDevice = "it is a disk device, not a file";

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

// Marks a thread as in a call to the disk for as long as it lives.
class CallUnderWay {
public:
    explicit CallUnderWay(std::atomic<Clock::rep>& since) : since_(since) {
        since_.store(Clock::now().time_since_epoch().count());
    }
    ~CallUnderWay() { since_.store(0); }
    CallUnderWay(const CallUnderWay&) = delete;
    CallUnderWay& operator=(const CallUnderWay&) = delete;

private:
    std::atomic<Clock::rep>& since_;
};

void RaiseTo(std::atomic<std::uint64_t>& value, std::uint64_t at_least) {
    std::uint64_t seen = value.load();
    while (seen < at_least && !value.compare_exchange_weak(seen, at_least)) {
    }
}

}  // namespace

std::string FileSystemPath(std::u16string_view platformPath) {
    std::string path = ToUtf8(platformPath);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

Failure SinkFile::Open(const std::string& path) {
    Close();
    displayPath_ = DisplayPathOf(path);
    const auto refuse = [this](HRESULT hr, const std::string& reason) {
        return Failure(hr, "Cannot open '" + displayPath_ + "' for writing: " + reason);
    };
    const auto openFailure = [&](int error) -> Failure {
        if (IsLocalLimit(error)) return FailLocalLimit(error, "to write '" + displayPath_ + "'");
        if (error == ENOENT) {
            return refuse(
                StatusFromErrno(error),
                "the folder '" + std::filesystem::path(displayPath_).parent_path().string() + "' does not exist");
        }
        // A socket, or a pipe with no reader, cannot be opened for writing; a pipe is
        // never waited on for a reader that may not come.
        struct stat named {};
        if (error == ENXIO && ::stat(path.c_str(), &named) == 0) {
            if (S_ISFIFO(named.st_mode)) return refuse(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), kPipeNobodyReads);
            if (S_ISSOCK(named.st_mode)) return refuse(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), kSocket);
        }
        return refuse(StatusFromErrno(error), ErrnoText(error));
    };
    // A disk device is no place for a recording, and is not even opened.
    if (struct stat named{}; ::stat(path.c_str(), &named) == 0 && S_ISBLK(named.st_mode))
        return refuse(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), kDiskDevice);
    // Made, but not emptied yet: the file may be another recording's, and the graph may
    // still fail to start, which leaves the last take as it was.
    created_ = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created_ = false;
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) return openFailure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) info.st_mode = 0;
    regular_ = S_ISREG(info.st_mode);
    identity_ = {info.st_dev, info.st_ino};
    // A WAV file's start is written again at the end; a pipe cannot go back there.
    const char* notAFile = S_ISFIFO(info.st_mode)   ? kPipe
                           : S_ISBLK(info.st_mode)  ? kDiskDevice
                           : S_ISSOCK(info.st_mode) ? kSocket
                                                    : nullptr;
    if (notAFile != nullptr) {
        ::close(fd);
        return refuse(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), notAFile);
    }
    // Writes may wait for the device (a terminal, say) on the writer's own thread.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A file system that cannot lock still records: the lock only keeps out a second
    // recorder of ours. A device is never emptied, so two may write into it.
    if (regular_ && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return refuse(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), "another program is recording into it");
    }

    fd_ = fd;
    path_ = path;
    emptied_ = false;
    written_ = 0;
    failed_ = false;
    failure_ = S_OK;
    failureText_.clear();
    rewrites_.clear();
    synced_ = 0;
    rewroteSinceSync_ = false;
    syncStopping_ = false;
    if (const Failure hr =
            StartThread(&syncer_, "file syncer", "to sync '" + displayPath_ + "'", [this] { SyncLoop(); });
        FAILED(hr)) {
        Close();
        return hr;
    }
    return S_OK;
}

// On the first write: the graph has everything it needs to record by then.
bool SinkFile::Empty() {
    if (emptied_) return true;
    emptied_ = true;
    if (regular_ && ::ftruncate(fd_, 0) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

// The file's link count at each rewrite of its start (about once a second): a file
// removed, or moved to another file system, has none, and what goes into it is lost.
bool SinkFile::StillNamed() {
    struct stat info {};
    if (!regular_ || ::fstat(fd_, &info) != 0 || info.st_nlink > 0) return true;
    FailWith(HRESULT_FROM_WIN32(ERROR_DELETE_PENDING),
             "'" + displayPath_ +
                 "' was deleted while recording (removed, or moved to another file system), so the recording was "
                 "stopped: what it took from then on is in no file");
    return false;
}

Failure SinkFile::Write(std::uint64_t offset, std::span<const Piece> pieces) {
    if (fd_ < 0) return E_UNEXPECTED;
    if (failed_ || !Empty()) return FirstFailure();
    if (offset >= written_.load()) return FAILED(WriteOut(writerCall_, offset, pieces)) ? FirstFailure() : S_OK;
    if (!StillNamed()) return FirstFailure();
    std::vector<BYTE> bytes;
    for (const Piece& piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
    std::lock_guard held(syncLock_);
    // Rewrites of one place that wait: the oldest, which the next sync lets out, and
    // the newest. Replacing the oldest instead would starve a disk whose every sync
    // ends after the next rewrite came.
    const auto samePlace = [offset](const Rewrite& r) { return r.offset == offset; };
    if (std::count_if(rewrites_.begin(), rewrites_.end(), samePlace) >= 2) {
        rewrites_.erase(std::find_if(rewrites_.rbegin(), rewrites_.rend(), samePlace).base() - 1);
    }
    rewrites_.push_back({offset, std::move(bytes), written_.load()});
    syncWake_.notify_one();
    return S_OK;
}

Failure SinkFile::Finish(const MakeFileEnding& ending) {
    if (fd_ < 0) return E_UNEXPECTED;
    Empty();
    StillNamed();
    // Everything written is synced before the start is made; the rewrites that wait
    // are older starts, which this one replaces.
    {
        std::lock_guard held(syncLock_);
        rewrites_.clear();
    }
    StopSyncing();
    const FileEnding end = ending(written_.load());
    // The start first: it never counts more than the disk took, whatever the length.
    if (SUCCEEDED(WriteOut(writerCall_, 0, end.start.data(), end.start.size())) && regular_ &&
        ::ftruncate(fd_, static_cast<off_t>(end.length)) != 0) {
        Fail(errno);
    }
    SyncData(writerCall_);
    return FirstFailure();
}

Failure SinkFile::Close() {
    if (fd_ < 0) return S_OK;
    StopSyncing();
    // A file made for a recording that never began goes again, as long as it is still
    // the one that was made.
    struct stat named {};
    if (created_ && !emptied_ && ::stat(path_.c_str(), &named) == 0 && named.st_dev == identity_.first &&
        named.st_ino == identity_.second)
        ::unlink(path_.c_str());
    if (::close(fd_) != 0) Fail(errno);
    fd_ = -1;
    return FirstFailure();
}

SinkFile::Clock::duration SinkFile::LongestCallUnderWay() const {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep longest = 0;
    for (const CallClock* call : {&writerCall_, &syncerCall_}) {
        if (const Clock::rep since = call->load(); since != 0) longest = std::max(longest, now - since);
    }
    return Clock::duration(longest);
}

Failure SinkFile::WriteOut(CallClock& clock, std::uint64_t offset, const BYTE* data, std::size_t length) {
    const Piece piece(data, length);
    return WriteOut(clock, offset, std::span(&piece, 1));
}

Failure SinkFile::WriteOut(CallClock& clock, std::uint64_t offset, std::span<const Piece> pieces) {
    CallUnderWay call(clock);
    std::vector<iovec> parts;
    parts.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        if (!piece.empty()) parts.push_back({const_cast<BYTE*>(piece.data()), piece.size()});
    }
    for (std::size_t first = 0; first < parts.size();) {
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, kMostPiecesInACall));
        const ssize_t done = ::pwritev(fd_, &parts[first], count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A full disk may take part of a write and refuse the rest.
            Fail(done < 0 ? errno : ENOSPC);
            return FirstFailure();
        }
        offset += static_cast<std::uint64_t>(done);
        RaiseTo(written_, offset);
        // Past what went out: whole pieces first, then into the one it ended in.
        for (auto left = static_cast<std::size_t>(done); left > 0;) {
            const std::size_t taken = std::min(left, parts[first].iov_len);
            parts[first].iov_base = static_cast<BYTE*>(parts[first].iov_base) + taken;
            parts[first].iov_len -= taken;
            left -= taken;
            if (parts[first].iov_len == 0) ++first;
        }
    }
    return S_OK;
}

bool SinkFile::SyncData(CallClock& clock) {
    CallUnderWay call(clock);
    // Devices and pipes cannot be synced; that is no failure of the recording.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        Fail(errno);
        return false;
    }
    return true;
}

// Syncs about once a second while data comes, and at once when a rewrite waits for it;
// a rewrite goes out once the data written before it is synced, and is synced itself.
void SinkFile::SyncLoop() {
    std::unique_lock lock(syncLock_);
    for (;;) {
        syncWake_.wait_for(lock, kSyncInterval, [this] { return syncStopping_ || !rewrites_.empty(); });
        if (failed_) {
            // Nothing more goes out; Finish repairs what the file says.
            rewrites_.clear();
            if (syncStopping_) return;
            continue;
        }
        const std::uint64_t upTo = written_.load();
        if (upTo > synced_ || rewroteSinceSync_) {
            rewroteSinceSync_ = false;
            lock.unlock();
            const bool synced = SyncData(syncerCall_);
            lock.lock();
            if (!synced) continue;
            synced_ = std::max(synced_, upTo);
        }
        // Of the rewrites whose data is synced, the newest of each place goes out.
        std::vector<Rewrite> due;
        for (auto r = rewrites_.begin(); r != rewrites_.end();) {
            if (r->dataBefore > synced_) {
                ++r;
                continue;
            }
            std::erase_if(due, [&](const Rewrite& older) { return older.offset == r->offset; });
            due.push_back(std::move(*r));
            r = rewrites_.erase(r);
        }
        if (!due.empty()) {
            lock.unlock();
            for (const Rewrite& r : due) WriteOut(syncerCall_, r.offset, r.bytes.data(), r.bytes.size());
            lock.lock();
            rewroteSinceSync_ = true;
            continue;
        }
        if (syncStopping_ && rewrites_.empty() && written_.load() <= synced_) return;
    }
}

void SinkFile::StopSyncing() {
    if (!syncer_.joinable()) return;
    {
        std::lock_guard held(syncLock_);
        syncStopping_ = true;
    }
    syncWake_.notify_one();
    syncer_.join();
}

void SinkFile::Fail(int error) {
    if (error == EFBIG) {
        const Failure tooLarge = FailFileTooLarge(displayPath_, written_.load());
        FailWith(tooLarge.Status(), tooLarge.Words());
        return;
    }
    FailWith(StatusFromErrno(error), "Cannot write to '" + displayPath_ + "': " + ErrnoText(error));
}

void SinkFile::FailWith(HRESULT hr, std::string text) {
    std::lock_guard held(failureLock_);
    if (failure_ != S_OK) return;
    failure_ = hr;
    failureText_ = std::move(text);
    failed_ = true;
}

Failure SinkFile::FirstFailure() const {
    std::lock_guard held(failureLock_);
    return {failure_, failureText_};
}

}  // namespace platform

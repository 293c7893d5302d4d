// The file under the file writer filter, from the moment the graph starts to the
// moment the file is complete.
//
// Opening takes an advisory lock on the file, as the platform refuses to open a file
// that another program is recording into, and empties it only with the first write, so
// a second recorder fails without touching the first one's file, and a recording that
// cannot start (no thread for it) leaves the last take as it was. The lock goes with the
// file's last descriptor, so it is released on every way out, a killed process included.
// A file deleted while recording is noticed at the next rewrite of its start.
//
// One thread writes (the file writer's queue worker). A write that extends the file goes
// out at once, all its pieces in one call (a block of the recording's buffers, as they
// come); a rewrite of earlier bytes (the WAV header) waits, on a sync thread of the
// file's own, until the data written before it is synced, so the disk never holds a
// header that counts data it does not hold, and a slow sync never holds up the writing. After the first failure nothing
// more is written, and every call returns that failure with words that name the file, but the file can still be
// finished: Finish asks the one who knows the stream's layout what the file must say about what really reached it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/failure.h"
#include "platform/com/status.h"
#include "platform/filters/file_finisher.h"

namespace platform {

// A path in the platform's syntax as Linux spells it: `\` and `/` both separate, the
// text becomes UTF-8; a relative path stays relative to the current directory.
std::string FileSystemPath(std::u16string_view platformPath);

class SinkFile {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes to write, which the caller keeps for the call.
    using Piece = std::span<const BYTE>;

    SinkFile() = default;
    SinkFile(const SinkFile&) = delete;
    SinkFile& operator=(const SinkFile&) = delete;
    ~SinkFile() { Close(); }

    // Opens the file, made if it is not there, without waiting for anything: a pipe, a
    // socket or a disk device is refused. A failure's words name the file; a file that
    // another recording holds is ERROR_SHARING_VIOLATION and stays as it is. The first
    // write empties an existing file, so no byte of an older, longer one is left; a file
    // closed before any write is left as it was, and one made by Open goes again.
    Failure Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // The writing thread's calls. Write puts the pieces one after the other at the
    // offset: at or beyond what was written they go out at once, in one call; below it
    // they are a rewrite, which goes out after the next sync.
    Failure Write(std::uint64_t offset, std::span<const Piece> pieces);
    Failure Write(std::uint64_t offset, const BYTE* data, std::size_t length) {
        const Piece piece(data, length);
        return Write(offset, std::span(&piece, 1));
    }
    // Completes the file: the data written and synced, then the start of the file and
    // its length as ending says for the length that reached the disk, synced again. It
    // does so after a failure too, within what the disk took.
    Failure Finish(const MakeFileEnding& ending);

    // Syncs and closes. Returns the first failure since Open, or none.
    Failure Close();

    // Any thread. Whether a write or a sync failed.
    bool Failed() const { return failed_.load(); }
    // How long the disk has been in the call it has been in longest; zero when none.
    Clock::duration LongestCallUnderWay() const;
    // The path as the user should read it: absolute, without "." and "..".
    const std::string& DisplayPath() const { return displayPath_; }

private:
    struct Rewrite {
        std::uint64_t offset;
        std::vector<BYTE> bytes;
        std::uint64_t dataBefore;  // what was written before it, to be synced first
    };
    using CallClock = std::atomic<Clock::rep>;

    bool Empty();
    bool StillNamed();
    Failure WriteOut(CallClock& clock, std::uint64_t offset, const BYTE* data, std::size_t length);
    // The pieces one after the other from the offset, in as few calls as the disk takes.
    Failure WriteOut(CallClock& clock, std::uint64_t offset, std::span<const Piece> pieces);
    bool SyncData(CallClock& clock);
    void SyncLoop();
    void StopSyncing();
    void Fail(int error);
    void FailWith(HRESULT hr, std::string text);
    Failure FirstFailure() const;

    int fd_ = -1;
    bool regular_ = false;  // a device cannot be synced, cut or deleted
    std::string path_;
    bool created_ = false;  // by Open
    bool emptied_ = false;  // by the first write: the writing thread's
    std::pair<dev_t, ino_t> identity_{};
    std::string displayPath_;

    // The end of the last write that reached the file.
    std::atomic<std::uint64_t> written_{0};

    mutable std::mutex failureLock_;
    std::atomic<bool> failed_{false};
    HRESULT failure_ = S_OK;
    std::string failureText_;

    // Since when each thread has been in a call to the disk; 0 when it is in none.
    CallClock writerCall_{0};
    CallClock syncerCall_{0};

    std::mutex syncLock_;
    std::condition_variable syncWake_;
    std::vector<Rewrite> rewrites_;
    std::uint64_t synced_ = 0;
    bool rewroteSinceSync_ = false;
    bool syncStopping_ = false;
    std::thread syncer_;
};

}  // namespace platform

#include "platform/filters/sink_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/com/status.h"
#include "platform/com/utf.h"
#include "tests/platform/filters/file_fixtures.h"
#include "tests/rig/wav_file.h"
#include "tests/support/disk_faults.h"

namespace {

using filters_test::ScratchDir;
using wav_test::ReadFileBytes;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct PathCase {
    const char* name;
    std::u16string platformPath;
    std::string linuxPath;
};

TEST(FileSystemPath, SpellsThePlatformsPathsTheLinuxWay) {
    const PathCase cases[] = {
        {"backslash separates", u"..\\test.wav", "../test.wav"},
        {"slash separates", u"rec/take1.wav", "rec/take1.wav"},
        {"both mixed", u"a\\b/c\\d.wav", "a/b/c/d.wav"},
        {"rooted stays rooted", u"\\tmp\\x.wav", "/tmp/x.wav"},
        {"plain name", u"test.wav", "test.wav"},
        {"UTF-16 becomes UTF-8", u"Aufnahme-\u00fc-\u6d4b.wav", "Aufnahme-\xc3\xbc-\xe6\xb5\x8b.wav"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(platform::FileSystemPath(c.platformPath), c.linuxPath) << c.name;
    }
}

TEST(SinkFile, WritesEachBlockAtItsOffsetAndRewritesBeforeClosing) {
    ScratchDir dir;
    platform::SinkFile file;
    ASSERT_EQ(file.Open(dir / "out.bin"), S_OK);
    const BYTE tail[] = {7, 8, 9};
    const BYTE head[] = {1, 2};
    EXPECT_EQ(file.Write(5, tail, sizeof tail), S_OK);
    EXPECT_EQ(file.Write(0, head, sizeof head), S_OK);
    EXPECT_EQ(file.Close(), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / "out.bin"), (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 7, 8, 9}));
}

TEST(SinkFile, ReplacesALongerFileWithoutLeavingItsBytes) {
    ScratchDir dir;
    WriteFile(dir / "old.wav", std::string(10000, 'x'));
    platform::SinkFile file;
    ASSERT_EQ(file.Open(dir / "old.wav"), S_OK);
    // Emptied by the first write, before it writes.
    EXPECT_EQ(std::filesystem::file_size(dir / "old.wav"), 10000u);
    const BYTE bytes[] = {1, 2, 3};
    EXPECT_EQ(file.Write(0, bytes, sizeof bytes), S_OK);
    EXPECT_EQ(std::filesystem::file_size(dir / "old.wav"), 3u);
    EXPECT_EQ(file.Close(), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / "old.wav"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(SinkFile, ARelativePathIsTakenFromTheCurrentDirectory) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "bin");
    filters_test::CurrentDirectory inBin(dir / "bin");
    platform::SinkFile file;
    ASSERT_EQ(file.Open(platform::FileSystemPath(u"..\\test.wav")), S_OK);
    EXPECT_EQ(file.DisplayPath(), dir / "test.wav");
    const BYTE byte = 1;
    EXPECT_EQ(file.Write(0, &byte, 1), S_OK);
    EXPECT_EQ(file.Close(), S_OK);
    EXPECT_TRUE(std::filesystem::exists(dir / "test.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/test.wav"));
}

struct OpenFailureCase {
    const char* name;
    std::string relativePath;
    HRESULT status;
    std::string reason;
};

TEST(SinkFile, AFailedOpenNamesTheFileAndTheReason) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder");
    WriteFile(dir / "plain", "x");
    std::filesystem::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    const OpenFailureCase cases[] = {
        {"missing folder", "nowhere/test.wav", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
         "the folder '" + (dir / "nowhere") + "' does not exist"},
        {"a file where a folder should be", "plain/test.wav", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
         "Not a directory"},
        {"a folder where the file should be", "folder", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Is a directory"},
        {"no write permission", "locked/test.wav", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Permission denied"},
    };
    filters_test::WithoutPermissionOverride asUser;
    ASSERT_TRUE(asUser.Active()) << "cannot give up root's permission override";
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SinkFile file;
        const std::string path = dir / c.relativePath;
        const platform::Failure opened = file.Open(path);
        EXPECT_EQ(opened, c.status);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(opened.Words(), "Cannot open '" + path + "' for writing: " + c.reason);
    }
}

TEST(SinkFile, AFileAnotherRecordingHoldsIsLeftAsItIs) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    platform::SinkFile first;
    ASSERT_EQ(first.Open(path), S_OK);
    const std::vector<BYTE> bytes(1000, 0x42);
    ASSERT_EQ(first.Write(0, bytes.data(), bytes.size()), S_OK);

    platform::SinkFile second;
    const HRESULT sharing = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    const platform::Failure held = second.Open(path);
    EXPECT_EQ(held, sharing);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(held.Words(), "Cannot open '" + path + "' for writing: another program is recording into it");
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size()) << "emptied by the second";

    // The lock goes with the file, which the next recording empties when it writes.
    ASSERT_EQ(first.Close(), S_OK);
    EXPECT_EQ(second.Open(path), S_OK);
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size()) << "emptied before anything was written";
    ASSERT_EQ(second.Write(0, bytes.data(), 10), S_OK);
    EXPECT_EQ(std::filesystem::file_size(path), 10u);
}

// A recording that cannot start (no thread for it, say) opens the file and closes it
// again without a write: the last take stays as it was, and a file it made goes again.
TEST(SinkFile, AFileClosedBeforeAnyWriteIsLeftAsItWas) {
    struct Case {
        const char* name;
        const char* before;  // the file's content before; null: no file
        bool replacedMeanwhile;
        const char* after;  // null: no file
    };
    const Case cases[] = {
        {"the last take stays", "the last take", false, "the last take"},
        {"a file made for it goes", nullptr, false, nullptr},
        {"another's file in its place stays", nullptr, true, "another's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir / "test.wav";
        if (c.before != nullptr) WriteFile(path, c.before);
        platform::SinkFile file;
        ASSERT_EQ(file.Open(path), S_OK);
        if (c.replacedMeanwhile) {
            std::filesystem::remove(path);
            WriteFile(path, "another's");
        }
        EXPECT_EQ(file.Close(), S_OK);
        ASSERT_EQ(std::filesystem::exists(path), c.after != nullptr);
        if (c.after != nullptr) {
            const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.after);
        }
    }
}

// A path that names no file is refused at once with the reason, never waited on: a pipe
// that nobody reads would hold open() until someone did.
TEST(SinkFile, WhatIsNoFileIsRefusedAtOnceAndAPipeIsNeverWaitedOn) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "unread.wav").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((dir / "read.wav").c_str(), 0666), 0);
    const int reader = ::open((dir / "read.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket.wav";
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A disk device of its own, which need not exist: it is refused without being opened.
    ASSERT_EQ(::mknod((dir / "disk.wav").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0) << "needs root";
    std::filesystem::create_symlink("/dev/null", dir / "nothing.wav");
    struct Case {
        const char* name;
        std::string path;
        const char* reason;  // null: opened
    };
    const Case cases[] = {
        {"a pipe nobody reads", dir / "unread.wav", "it is a pipe (FIFO) that no program reads"},
        {"a pipe somebody reads", dir / "read.wav",
         "it is a pipe (FIFO), and a WAV file must be a file whose start can be written again"},
        {"a socket", socketPath, "it is a socket, not a file"},
        {"a disk device", dir / "disk.wav", "it is a disk device, not a file"},
        {"a device that takes anything", dir / "nothing.wav", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SinkFile file;
        const auto started = std::chrono::steady_clock::now();
        const platform::Failure hr = file.Open(c.path);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        if (c.reason == nullptr) {
            EXPECT_EQ(hr, S_OK);
            continue;
        }
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(hr.Words(), "Cannot open '" + c.path + "' for writing: " + c.reason);
    }
    ::close(socket);
    ::close(reader);
}

// The file deleted while recording, or moved to another file system, which deletes it:
// the next rewrite of its start sees no name left and fails, naming it.
TEST(SinkFile, AFileDeletedWhileRecordingFailsTheNextRewriteOfItsStart) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    platform::SinkFile file;
    ASSERT_EQ(file.Open(path), S_OK);
    const std::vector<BYTE> bytes(100, 1);
    ASSERT_EQ(file.Write(0, bytes.data(), bytes.size()), S_OK);
    ASSERT_EQ(file.Write(100, bytes.data(), bytes.size()), S_OK);
    ASSERT_EQ(file.Write(0, bytes.data(), 10), S_OK) << "a rewrite while the file has its name";
    std::filesystem::remove(path);
    const HRESULT deleted = HRESULT_FROM_WIN32(ERROR_DELETE_PENDING);
    EXPECT_EQ(file.Write(200, bytes.data(), bytes.size()), S_OK) << "noticed at the next rewrite";
    const platform::Failure rewrite = file.Write(0, bytes.data(), 10);
    EXPECT_EQ(rewrite, deleted);
    EXPECT_EQ(rewrite.Words(), "'" + path +
                                   "' was deleted while recording (removed, or moved to another file system), so "
                                   "the recording was stopped: what it took from then on is in no file");
    EXPECT_EQ(file.Close(), deleted);
}

// A device is never emptied, so the lock that keeps a second recorder out of a file
// does not keep it out of a device.
TEST(SinkFile, TwoRecordingsMayWriteIntoOneDevice) {
    platform::SinkFile first, second;
    ASSERT_EQ(first.Open("/dev/null"), S_OK);
    EXPECT_EQ(second.Open("/dev/null"), S_OK);
}

// Pieces of 40000 bytes, each of its own value, written from the start as one block of
// them, as the file writer writes the buffers of one sample; what the file then holds.
struct Pieces {
    std::vector<std::uint8_t> expected;
    platform::Failure lastWrite = S_OK;
    std::size_t calls = 0;  // to the disk
};
Pieces WritePieces(platform::SinkFile& file, int count) {
    Pieces made;
    std::vector<std::vector<BYTE>> pieces;
    std::vector<platform::SinkFile::Piece> spans;
    for (int i = 0; i < count; ++i) pieces.emplace_back(40000, static_cast<BYTE>(i + 1));
    for (const std::vector<BYTE>& piece : pieces) {
        spans.emplace_back(piece);
        made.expected.insert(made.expected.end(), piece.begin(), piece.end());
    }
    const std::size_t before = support::WritesMade();
    made.lastWrite = file.Write(0, spans);
    made.calls = support::WritesMade() - before;
    return made;
}

// The pieces of a block go out together, in one call to a disk that takes them all, and
// a disk that takes part of them keeps what it took, and says so.
TEST(SinkFile, ABlocksPiecesGoOutInOneCallAndAPartTakenIsKept) {
    ScratchDir dir;
    platform::SinkFile roomy;
    ASSERT_EQ(roomy.Open(dir / "roomy.bin"), S_OK);
    const Pieces all = WritePieces(roomy, 5);
    EXPECT_EQ(all.lastWrite, S_OK);
    EXPECT_EQ(all.calls, 1u);
    EXPECT_EQ(roomy.Close(), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / "roomy.bin"), all.expected);

    filters_test::TinyDisk disk(64 * 1024);
    if (!disk.Mounted()) MIC_CANNOT_RUN(disk.Failure());
    platform::SinkFile cut;
    ASSERT_EQ(cut.Open(disk / "cut.bin"), S_OK);
    const Pieces some = WritePieces(cut, 5);
    EXPECT_EQ(some.lastWrite, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    std::uint64_t toldWritten = 0;
    cut.Finish([&](std::uint64_t written) {
        toldWritten = written;
        return platform::FileEnding{{1}, written};
    });
    cut.Close();
    const std::vector<std::uint8_t> held = ReadFileBytes(disk / "cut.bin");
    // Into the second piece: the disk took what it had room for.
    ASSERT_GT(held.size(), 40000u);
    ASSERT_LT(held.size(), 80000u);
    EXPECT_EQ(toldWritten, held.size());
    EXPECT_TRUE(std::equal(held.begin(), held.end(), some.expected.begin()));
}

// Blocks of 4 KiB until the disk refuses one, each written out at once; the refusal.
std::uint64_t FillTheDisk(platform::SinkFile& file, platform::Failure* refused) {
    const std::vector<BYTE> block(4096, 0x55);
    std::uint64_t offset = 0;
    for (int i = 0; i < 64; ++i, offset += block.size()) {
        *refused = file.Write(offset, block.data(), block.size());
        if (refused->Status() != S_OK) break;
    }
    return offset;
}

TEST(SinkFile, AFullDiskFailsTheWriteAndTheFileIsFinishedWithinWhatItHolds) {
    filters_test::TinyDisk disk(64 * 1024);
    if (!disk.Mounted()) MIC_CANNOT_RUN(disk.Failure());
    platform::SinkFile file;
    ASSERT_EQ(file.Open(disk / "test.wav"), S_OK);
    platform::Failure refused;
    const std::uint64_t refusedAt = FillTheDisk(file, &refused);
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    ASSERT_TRUE(file.Failed());
    EXPECT_EQ(refused, full);
    EXPECT_EQ(refused.Words(), "Cannot write to '" + (disk / "test.wav") + "': No space left on device");
    const auto onDisk = std::filesystem::file_size(disk / "test.wav");
    EXPECT_GE(onDisk, refusedAt);

    // Later writes change nothing, not even those that would fit.
    const BYTE header[] = {9, 9, 9, 9};
    EXPECT_EQ(file.Write(0, header, sizeof header), full);
    EXPECT_EQ(file.Write(onDisk, header, sizeof header), full);
    EXPECT_EQ(std::filesystem::file_size(disk / "test.wav"), onDisk);
    EXPECT_EQ(ReadFileBytes(disk / "test.wav").at(0), 0x55);

    // Finishing still says what the disk holds, and cuts what it says to drop.
    std::uint64_t toldWritten = 0;
    EXPECT_EQ(file.Finish([&](std::uint64_t written) {
        toldWritten = written;
        return platform::FileEnding{{1, 2, 3, 4}, written - 3};
    }),
              full);
    EXPECT_EQ(toldWritten, onDisk);
    EXPECT_EQ(file.Close(), full);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(disk / "test.wav");
    ASSERT_EQ(bytes.size(), onDisk - 3);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 0x55}));
}

// Each way a disk refuses a write, at the same byte: the status the recording ends with,
// and the words of its box, which name the file.
TEST(SinkFile, EachRefusalOfTheDiskEndsWithItsStatusAndWords) {
    struct Case {
        const char* name;
        int error;
        HRESULT status;
        std::string words;  // after the file's name
    };
    const Case cases[] = {
        {"a full disk", ENOSPC, HRESULT_FROM_WIN32(ERROR_DISK_FULL), ": No space left on device"},
        {"a quota, which is the user's full disk", EDQUOT, HRESULT_FROM_WIN32(ERROR_DISK_FULL),
         ": Disk quota exceeded"},
        {"a failing disk", EIO, E_FAIL, ": Input/output error"},
        {"the largest file the file system takes", EFBIG, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA),
         " past 1000 bytes, the largest file the file system holding it takes, so the recording was stopped there."},
        {"a file system remounted read-only", EROFS, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
         ": Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        platform::SinkFile file;
        ASSERT_EQ(file.Open(dir / "test.wav"), S_OK);
        support::TakeWritesUpTo(1000, c.error);
        const std::vector<BYTE> block(600, 0x55);
        EXPECT_EQ(file.Write(0, block.data(), block.size()), S_OK);
        const platform::Failure refused = file.Write(600, block.data(), block.size());
        support::TakeWritesUpTo(support::kNoEnd);
        EXPECT_EQ(refused, c.status);
        EXPECT_EQ(refused.Words(), "Cannot write to '" + (dir / "test.wav") + "'" + c.words);
        EXPECT_EQ(file.Close(), c.status);
        EXPECT_EQ(std::filesystem::file_size(dir / "test.wav"), 1000u) << "what the disk took is kept";
    }
}

TEST(SinkFile, ADeviceThatIsAlwaysFullFailsTheFirstWrite) {
    platform::SinkFile file;
    ASSERT_EQ(file.Open("/dev/full"), S_OK);
    const BYTE bytes[] = {1};
    const platform::Failure written = file.Write(0, bytes, 1);
    EXPECT_EQ(written, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(written.Words(), "Cannot write to '/dev/full': No space left on device");
}

}  // namespace

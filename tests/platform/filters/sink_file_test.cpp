#include "platform/filters/sink_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/com/status.h"
#include "platform/com/utf.h"
#include "tests/platform/filters/file_fixtures.h"
#include "tests/rig/wav_file.h"

namespace {

using wav_test::ReadFileBytes;
using filters_test::ScratchDir;

std::string StatusText(HRESULT hr) {
    WCHAR text[512];
    const DWORD length = AMGetErrorTextW(hr, text, 512);
    return platform::ToUtf8(std::u16string_view(text, length));
}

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

TEST(SinkFile, WritesEachBlockAtItsOffset) {
    ScratchDir dir;
    platform::SinkFile file;
    ASSERT_EQ(file.Open(dir / "out.bin"), S_OK);
    const BYTE tail[] = {7, 8, 9};
    const BYTE head[] = {1, 2};
    EXPECT_EQ(file.WriteAt(5, tail, sizeof tail), S_OK);
    EXPECT_EQ(file.WriteAt(0, head, sizeof head), S_OK);
    EXPECT_EQ(file.Close(), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / "out.bin"), (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 7, 8, 9}));
}

TEST(SinkFile, ReplacesALongerFileWithoutLeavingItsBytes) {
    ScratchDir dir;
    WriteFile(dir / "old.wav", std::string(10000, 'x'));
    platform::SinkFile file;
    ASSERT_EQ(file.Open(dir / "old.wav"), S_OK);
    // Emptied when opened, before any write.
    EXPECT_EQ(std::filesystem::file_size(dir / "old.wav"), 0u);
    const BYTE bytes[] = {1, 2, 3};
    EXPECT_EQ(file.WriteAt(0, bytes, sizeof bytes), S_OK);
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
        EXPECT_EQ(file.Open(path), c.status);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(StatusText(c.status), "Cannot open '" + path + "' for writing: " + c.reason);
    }
}

TEST(SinkFile, AFullDiskFailsTheWriteAndStopsWriting) {
    filters_test::TinyDisk disk(64 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    platform::SinkFile file;
    ASSERT_EQ(file.Open(disk / "test.wav"), S_OK);
    const std::vector<BYTE> block(4096, 0x55);
    HRESULT hr = S_OK;
    std::uint64_t offset = 0;
    for (int i = 0; i < 64 && hr == S_OK; ++i, offset += block.size())
        hr = file.WriteAt(offset, block.data(), block.size());
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    ASSERT_EQ(hr, full);
    EXPECT_EQ(StatusText(full), "Cannot write to '" + (disk / "test.wav") + "': No space left on device");

    // Later writes change nothing, not even those that would fit.
    const auto sizeAtFailure = std::filesystem::file_size(disk / "test.wav");
    const BYTE header[] = {9, 9, 9, 9};
    EXPECT_EQ(file.WriteAt(0, header, sizeof header), full);
    EXPECT_EQ(file.Close(), full);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(disk / "test.wav");
    EXPECT_EQ(bytes.size(), sizeAtFailure);
    EXPECT_EQ(bytes.at(0), 0x55);
}

TEST(SinkFile, ADeviceThatIsAlwaysFullFailsTheFirstWrite) {
    platform::SinkFile file;
    ASSERT_EQ(file.Open("/dev/full"), S_OK);
    const BYTE bytes[] = {1};
    EXPECT_EQ(file.WriteAt(0, bytes, 1), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(StatusText(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), "Cannot write to '/dev/full': No space left on device");
}

}  // namespace

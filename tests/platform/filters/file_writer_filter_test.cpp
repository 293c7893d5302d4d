#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/filters/sink_file.h"
#include "tests/support/disk_stall.h"
#include "tests/platform/filters/file_fixtures.h"
#include "tests/platform/filters/filter_fixtures.h"
#include "tests/rig/wav_file.h"

namespace {

using filters_test::Event;
using filters_test::MakeBlockSource;
using filters_test::MakeFilter;
using wav_test::ParseWav;
using wav_test::ReadFileBytes;
using filters_test::RecordingChain;
using filters_test::ScratchDir;
using filters_test::StatusText;
using wav_test::WavFile;
using platform::ComPtr;

std::u16string Wide(const std::string& path) { return platform::FromUtf8(path); }

ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(FileWriterFilter, AnswersItsInterfacesOnOneObject) {
    auto fileWriter = MakeFilter(platform::CreateFileWriterFilter);
    EXPECT_EQ(References(fileWriter.Get()), 1u);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
    EXPECT_EQ(References(fileWriter.Get()), 2u);
    ComPtr<IUnknown> fromFilter, fromSink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IUnknown, fromFilter.ReceiveVoid()), S_OK);
    ASSERT_EQ(sink->QueryInterface(IID_IUnknown, fromSink.ReceiveVoid()), S_OK);
    EXPECT_EQ(fromFilter.Get(), fromSink.Get());
    ComPtr<IBaseFilter> back;
    ASSERT_EQ(sink->QueryInterface(IID_IBaseFilter, back.ReceiveVoid()), S_OK);
    EXPECT_EQ(back.Get(), fileWriter.Get());
    ComPtr<IMediaControl> refused;
    EXPECT_EQ(fileWriter->QueryInterface(IID_IMediaControl, refused.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_EQ(refused.Get(), nullptr);
    sink.Reset();
    fromFilter.Reset();
    fromSink.Reset();
    back.Reset();
    EXPECT_EQ(References(fileWriter.Get()), 1u);

    ComPtr<IPin> pin;
    EXPECT_EQ(fileWriter->FindPin(u"In", pin.Receive()), VFW_E_NOT_FOUND);
    EXPECT_EQ(fileWriter->FindPin(u"in", pin.Receive()), S_OK);
}

TEST(FileWriterFilter, KeepsTheFileNameAsGiven) {
    auto fileWriter = MakeFilter(platform::CreateFileWriterFilter);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
    LPOLESTR name = nullptr;
    EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_FAIL);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(sink->SetFileName(u"", nullptr), E_INVALIDARG);
    ASSERT_EQ(sink->SetFileName(u"..\\test.wav", nullptr), S_OK);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(sink->GetCurFile(&name, &type), S_OK);
    EXPECT_EQ(std::u16string(name), u"..\\test.wav");
    CoTaskMemFree(name);
}

TEST(FileWriterFilter, ARelativeNameLandsInTheCurrentDirectorysParent) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "bin");
    filters_test::CurrentDirectory inBin(dir / "bin");
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), u"..\\test.wav");
    ASSERT_EQ(chain.graph.Run(), S_OK);
    ASSERT_EQ(source->Push(std::vector<BYTE>(400, 3)), S_OK);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/test.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/..\\test.wav"));
    const WavFile wav = ParseWav(ReadFileBytes(dir / "test.wav"));
    EXPECT_EQ(wav.error, "");
    EXPECT_EQ(wav.dataSize32, 400u);
}

TEST(FileWriterFilter, ReplacesALongerFileWithNoBytesLeftBehind) {
    ScratchDir dir;
    std::ofstream(dir / "test.wav", std::ios::binary) << std::string(100000, '\x7f');
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
    ASSERT_EQ(chain.graph.Run(), S_OK);
    ASSERT_EQ(source->Push(std::vector<BYTE>(40, 1)), S_OK);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
    ASSERT_EQ(file.size(), 80u + 40);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 80, file.end()), std::vector<std::uint8_t>(40, 1));
}

struct RunFailureCase {
    const char* name;
    std::string relativePath;
    HRESULT status;
    std::string reason;
};

TEST(FileWriterFilter, AFileThatCannotBeOpenedFailsRunWithItsName) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    const RunFailureCase cases[] = {
        {"missing folder", "missing/test.wav", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
         "the folder '" + (dir / "missing") + "' does not exist"},
        {"no permission", "locked/test.wav", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Permission denied"},
    };
    filters_test::WithoutPermissionOverride asUser;
    ASSERT_TRUE(asUser.Active()) << "cannot give up root's permission override";
    for (const RunFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
        RecordingChain chain(source.Get(), Wide(dir / c.relativePath).c_str());
        EXPECT_EQ(chain.graph.Run(), c.status);
        EXPECT_EQ(StatusText(c.status), "Cannot open '" + (dir / c.relativePath) + "' for writing: " + c.reason);
        EXPECT_FALSE(std::filesystem::exists(dir / c.relativePath));
    }
}

// The first EC_ERRORABORT among the events, or S_OK.
HRESULT AbortStatus(const std::vector<Event>& events) {
    for (const Event& event : events) {
        if (event.code == EC_ERRORABORT) return static_cast<HRESULT>(event.param1);
    }
    return S_OK;
}

TEST(FileWriterFilter, AFullDiskIsPostedAsAnAbortThatNamesTheFile) {
    filters_test::TinyDisk disk(64 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(disk / "test.wav").c_str());
    ASSERT_EQ(chain.graph.Run(), S_OK);
    // Twice what the disk holds, all taken at once: the failure is the writer's.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(source->Push(std::vector<BYTE>(3840, 0x11)), S_OK);
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    std::vector<Event> events = chain.graph.Events(500);
    EXPECT_EQ(AbortStatus(events), full);
    EXPECT_EQ(chain.graph.Stop(), S_OK);
    events = chain.graph.Events(100);
    EXPECT_EQ(AbortStatus(events), S_OK) << "posted twice";
    EXPECT_EQ(StatusText(full), "Cannot write to '" + (disk / "test.wav") + "': No space left on device");

    // What made it to the disk is still a WAV whose sizes claim no more than is there.
    const std::vector<std::uint8_t> file = ReadFileBytes(disk / "test.wav");
    const WavFile wav = ParseWav(file);
    ASSERT_EQ(wav.error, "");
    EXPECT_LE(wav.dataSize32, file.size() - 80);
}

TEST(FileWriterFilter, AWriteThatFailsAtOnceIsPostedToo) {
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), u"/dev/full");
    ASSERT_EQ(chain.graph.Run(), S_OK);
    EXPECT_EQ(source->Push(std::vector<BYTE>(400, 1)), S_OK);
    EXPECT_EQ(AbortStatus(chain.graph.Events(500)), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(chain.graph.Stop(), S_OK);
}

TEST(FileWriterFilter, AStalledDiskIsAbsorbedForMoreThanAMinuteOfAudio) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(path).c_str());
    support::StallDisk(true);
    ASSERT_EQ(chain.graph.Run(), S_OK);
    // Should a Push wait for the disk, this releases it, and the test fails.
    std::atomic<bool> pushed{false}, released{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !pushed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = !pushed;
        support::StallDisk(false);
    });
    std::vector<BYTE> block(1920);  // 10 ms
    const int blocks = 6100;        // 61 s
    HRESULT hr = S_OK;
    for (int i = 0; i < blocks && hr == S_OK; ++i) {
        for (std::size_t b = 0; b < block.size(); ++b) block[b] = static_cast<BYTE>(i + b);
        hr = source->Push(block);
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_LT(std::filesystem::file_size(path), 80u) << "written while the disk was stalled";
    pushed = true;
    watchdog.join();
    EXPECT_FALSE(released.load()) << "a Push waited for the stalled disk";

    ASSERT_EQ(chain.graph.Stop(), S_OK);
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 80u + blocks * block.size());
    EXPECT_EQ(ParseWav(file).dataSize32, blocks * block.size());
    for (int i = 0; i < blocks; i += 61) {
        const std::size_t at = 80 + static_cast<std::size_t>(i) * block.size();
        ASSERT_EQ(file[at], static_cast<BYTE>(i)) << "block " << i;
        ASSERT_EQ(file[at + 1919], static_cast<BYTE>(i + 1919)) << "block " << i;
    }
}

}  // namespace

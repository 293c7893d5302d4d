/*
 * Runs the file writer filter inside small graphs and checks both the files it leaves on disk and
 * the events it posts when a disk fails, fills or hangs. A test usually builds a block source and
 * a recording chain, runs the graph, pushes known bytes, stops, and then parses the file and
 * compares it with the same pattern. Disk faults come from switches in the support namespace that
 * stay set until they are turned back, so a test must undo each one. Events are read after the
 * pushes or the stop that should cause them, and the file contents are mostly judged after Stop,
 * which finishes the file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/filters/sink_file.h"
#include "tests/platform/filters/file_fixtures.h"
#include "tests/platform/filters/filter_fixtures.h"
#include "tests/rig/wav_file.h"
#include "tests/support/disk_faults.h"
#include "tests/support/synthetic_filters.h"

namespace {

using filters_test::Event;
using filters_test::MakeBlockSource;
using filters_test::MakeFilter;
using filters_test::RecordingChain;
using filters_test::ScratchDir;
using filters_test::StatusText;
using platform::ComPtr;
using wav_test::ParseWav;
using wav_test::ReadFileBytes;
using wav_test::WavFile;

std::u16string Wide(const std::string& path) { return platform::FromUtf8(path); }

// AddRef followed by Release leaves the count as it was, and Release returns that count. The
// caller's own pointer is included, so 1 means nobody else holds the object.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(FileWriterFilter, AnswersItsInterfacesOnOneObject) {
    auto fileWriter = MakeFilter(platform::CreateFileWriterFilter);
    EXPECT_EQ(References(fileWriter.Get()), 1u);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
    // One reference for fileWriter and one for sink: the interface counts on the filter itself,
    // not on an object of its own.
    EXPECT_EQ(References(fileWriter.Get()), 2u);
    ComPtr<IUnknown> fromFilter, fromSink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IUnknown, fromFilter.ReceiveVoid()), S_OK);
    ASSERT_EQ(sink->QueryInterface(IID_IUnknown, fromSink.ReceiveVoid()), S_OK);
    // COM identity: asking for IUnknown must give the same pointer from whichever interface the
    // question is put to, since callers compare these pointers to tell objects apart.
    EXPECT_EQ(fromFilter.Get(), fromSink.Get());
    ComPtr<IBaseFilter> back;
    ASSERT_EQ(sink->QueryInterface(IID_IBaseFilter, back.ReceiveVoid()), S_OK);
    EXPECT_EQ(back.Get(), fileWriter.Get());
    ComPtr<IMediaControl> refused;
    EXPECT_EQ(fileWriter->QueryInterface(IID_IMediaControl, refused.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_EQ(refused.Get(), nullptr);
    // With the four extra pointers released the count must fall back to 1. A higher number would
    // mean that a QueryInterface, perhaps the refused one, had added a reference that nobody gives
    // back.
    sink.Reset();
    fromFilter.Reset();
    fromSink.Reset();
    back.Reset();
    EXPECT_EQ(References(fileWriter.Get()), 1u);

    ComPtr<IPin> pin;
    // Pin names are matched by case: "In" finds nothing, although the pin called "in" exists.
    EXPECT_EQ(fileWriter->FindPin(u"In", pin.Receive()), VFW_E_NOT_FOUND);
    EXPECT_EQ(fileWriter->FindPin(u"in", pin.Receive()), S_OK);
    // The pin finishes the file for the filter above it, and counts for its filter.
    ComPtr<platform::IFileFinisher> finisher;
    ASSERT_EQ(pin->QueryInterface(platform::IID_IFileFinisher, finisher.ReceiveVoid()), S_OK);
    // Three references: fileWriter, pin and finisher. The pin has no lifetime of its own, so
    // holding either of its interfaces keeps the whole filter alive.
    EXPECT_EQ(References(fileWriter.Get()), 3u);
    // Finishing needs a connected pin; without one the call is refused with an error.
    EXPECT_EQ(finisher->FinishFile([](std::uint64_t) { return platform::FileEnding{}; }), VFW_E_NOT_CONNECTED);
    ComPtr<IPin> backToPin;
    ASSERT_EQ(finisher->QueryInterface(IID_IPin, backToPin.ReceiveVoid()), S_OK);
    EXPECT_EQ(backToPin.Get(), pin.Get());
    // The finisher belongs to the pin. The filter above reaches it through its connection, and the
    // filter object itself does not offer it.
    ComPtr<platform::IFileFinisher> notOnTheFilter;
    EXPECT_EQ(fileWriter->QueryInterface(platform::IID_IFileFinisher, notOnTheFilter.ReceiveVoid()), E_NOINTERFACE);
    finisher.Reset();
    backToPin.Reset();
    pin.Reset();
    EXPECT_EQ(References(fileWriter.Get()), 1u);
}

TEST(FileWriterFilter, KeepsTheFileNameAsGiven) {
    auto fileWriter = MakeFilter(platform::CreateFileWriterFilter);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
    LPOLESTR name = nullptr;
    // Before a name is set the call fails, and the out pointer must stay null so that a caller has
    // nothing to free.
    EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_FAIL);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(sink->SetFileName(u"", nullptr), E_INVALIDARG);
    // The backslashes must come back untouched: any translation to a Linux path belongs to opening
    // the file, not to the stored name.
    ASSERT_EQ(sink->SetFileName(u"..\\test.wav", nullptr), S_OK);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(sink->GetCurFile(&name, &type), S_OK);
    EXPECT_EQ(std::u16string(name), u"..\\test.wav");
    // GetCurFile hands out a string allocated with the COM allocator, and the caller owns it.
    CoTaskMemFree(name);
}

TEST(FileWriterFilter, ARelativeNameLandsInTheCurrentDirectorysParent) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "bin");
    // Declared after dir and so destroyed before it: the process leaves the directory before the
    // directory is deleted.
    filters_test::CurrentDirectory inBin(dir / "bin");
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), u"..\\test.wav");
    ASSERT_EQ(chain.graph.Run(), S_OK);
    ASSERT_EQ(source->Push(std::vector<BYTE>(400, 3)), S_OK);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/test.wav"));
    // On Linux a backslash is an ordinary character in a file name, so a name passed on
    // untranslated would create a file in bin literally called "..\test.wav".
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/..\\test.wav"));
    const WavFile wav = ParseWav(ReadFileBytes(dir / "test.wav"));
    EXPECT_EQ(wav.error, "");
    EXPECT_EQ(wav.dataSize32, 400u);
}

TEST(FileWriterFilter, ReplacesALongerFileWithNoBytesLeftBehind) {
    ScratchDir dir;
    // The old file is far longer than the new one and filled with 0x7f, so a missing truncation
    // shows in the size, and leftover bytes differ from the 1s pushed below.
    std::ofstream(dir / "test.wav", std::ios::binary) << std::string(100000, '\x7f');
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
    ASSERT_EQ(chain.graph.Run(), S_OK);
    ASSERT_EQ(source->Push(std::vector<BYTE>(40, 1)), S_OK);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
    // A header of 80 bytes and 40 bytes of samples, with nothing left of the old 100000.
    ASSERT_EQ(file.size(), 80u + 40);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 80, file.end()), std::vector<std::uint8_t>(40, 1));
}

// One path that cannot be opened: the status Run must return, and the end of the message that must
// be reported for it.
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
    // Root ignores the 0555 mode of the locked folder, so without this the second case would open
    // its file and fail the test.
    filters_test::WithoutPermissionOverride asUser;
    ASSERT_TRUE(asUser.Active()) << "cannot give up root's permission override";
    for (const RunFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
        RecordingChain chain(source.Get(), Wide(dir / c.relativePath).c_str());
        EXPECT_EQ(chain.graph.Run(), c.status);
        EXPECT_EQ(StatusText(c.status), "Cannot open '" + (dir / c.relativePath) + "' for writing: " + c.reason);
        // A failed Run must not leave an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(dir / c.relativePath));
    }
}

// The first EC_ERRORABORT among the events, or S_OK.
HRESULT AbortStatus(const std::vector<Event>& events) {
    for (const Event& event : events) {
        // EC_ERRORABORT carries the HRESULT of the failure in its first parameter.
        if (event.code == EC_ERRORABORT) return static_cast<HRESULT>(event.param1);
    }
    return S_OK;
}

// Bytes that differ from frame to frame: a sample lost or moved shows.
std::vector<BYTE> Pattern(std::size_t length, std::size_t from) {
    std::vector<BYTE> bytes(length);
    // Each value depends on the absolute position p = from + i, so Pattern(1000, 1000) continues
    // Pattern(1000, 0) and pushes can be checked as one run. With p * 7 alone the bytes would
    // repeat every 256; the p / 251 term breaks that: position 0 gives 0, while position 256 gives
    // 1792 + 1, which is 1 as a byte.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>((from + i) * 7 + (from + i) / 251);
    return bytes;
}

// A format together with the offset at which its samples start. The header is longer for the
// six-channel format, so the offset cannot be one constant.
struct FullDiskCase {
    const char* name;
    AM_MEDIA_TYPE type;
    std::size_t headerSize;
};

TEST(FileWriterFilter, AFullDiskEndsWithAFileThatSaysExactlyWhatItHolds) {
    const FullDiskCase cases[] = {
        {"16-bit stereo", platform::PcmMediaType(48000, 2, 16), 80},
        {"8-bit mono, frames of one byte", platform::PcmMediaType(8000, 1, 8), 80},
        {"24-bit mono, frames of three bytes", platform::PcmMediaType(44100, 1, 24), 80},
        {"16-bit 5.1, frames of twelve bytes", platform::PcmMediaType(48000, 6, 16), 116},
    };
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        filters_test::TinyDisk disk(64 * 1024);
        if (!disk.Mounted()) MIC_CANNOT_RUN(disk.Failure());
        auto source = MakeBlockSource(c.type);
        RecordingChain chain(source.Get(), Wide(disk / "test.wav").c_str());
        ASSERT_EQ(chain.graph.Run(), S_OK);
        // Twice what the disk holds, in blocks of whole frames.
        const std::size_t frame = c.type.format.Format.nBlockAlign;
        // Blocks are 1000 frames whatever the format, so their length in bytes differs: with
        // frames of 12 bytes, 11 pushes of 12000 bytes pass the 131072 byte goal; with frames of
        // one byte it takes 132.
        const std::size_t block = 1000 * frame;
        std::size_t pushed = 0;
        while (pushed < 128 * 1024) {
            // The result is ignored on purpose: once the disk is full, later blocks may be
            // refused, and how many were taken depends on timing.
            source->Push(Pattern(block, pushed));
            pushed += block;
        }
        std::vector<Event> events = chain.graph.Events(500);
        EXPECT_EQ(AbortStatus(events), full);
        EXPECT_EQ(StatusText(full), "Cannot write to '" + (disk / "test.wav") + "': No space left on device");
        EXPECT_EQ(chain.graph.Stop(), S_OK);
        // Stop finishes the file on the same full disk, and must not report the failure a second
        // time.
        EXPECT_EQ(AbortStatus(chain.graph.Events(100)), S_OK) << "posted twice";

        // The sizes cover the file to its last byte, in whole frames: a frame the disk
        // took only part of is cut off.
        const std::vector<std::uint8_t> file = ReadFileBytes(disk / "test.wav");
        const WavFile wav = ParseWav(file);
        ASSERT_EQ(wav.error, "");
        EXPECT_EQ(wav.dataOffset, c.headerSize);
        // The RIFF size leaves out the 8 bytes of the chunk's own id and size field.
        EXPECT_EQ(wav.riffSize, file.size() - 8);
        EXPECT_EQ(wav.dataSize32, file.size() - c.headerSize);
        EXPECT_EQ(wav.dataSize32 % frame, 0u);
        if (wav.hasFact) {
            EXPECT_EQ(wav.factFrames, wav.dataSize32 / frame);
        }
        // RIFF pads a chunk of odd length with one byte, which a full disk could not take, so the
        // data has to end on an even count.
        EXPECT_EQ(wav.dataSize32 % 2, 0u) << "no room was left for a pad byte";
        EXPECT_GT(wav.dataSize32, 48u * 1024) << "most of the disk";
        EXPECT_TRUE(std::equal(file.begin() + c.headerSize, file.end(), Pattern(wav.dataSize32, 0).begin()))
            << "the samples are not the ones recorded";
    }
}

// A disk that stops at an odd byte, inside a frame or right after one: the file keeps an
// even number of bytes of whole frames, so that no pad byte needs a place the disk may
// not have, and its sizes cover it exactly. (A full tmpfs stops at a page, an even count.)
TEST(FileWriterFilter, ADiskThatStopsAtAnOddByteLeavesAnEvenCountOfWholeFrames) {
    // The byte at which the disk stops, and the data size that must be left after cutting back to
    // whole frames and an even count.
    struct Case {
        const char* name;
        AM_MEDIA_TYPE type;
        std::uint64_t diskEnd;  // the disk takes the file up to this byte
        std::uint32_t dataBytes;
    };
    // In the first case 101 bytes fit, and one frame goes to make 100. In the second 99 bytes are
    // 33 whole frames, an odd count of bytes, so one more frame goes and 96 remain. In the third
    // 100 bytes are 33 frames and a stray byte: the stray byte goes first, then a frame, which
    // again leaves 96.
    const Case cases[] = {
        {"8-bit mono, an odd frame count", platform::PcmMediaType(8000, 1, 8), 80 + 101, 100},
        {"24-bit mono, after an odd count of whole frames", platform::PcmMediaType(44100, 1, 24), 80 + 3 * 33, 96},
        {"24-bit mono, inside a frame", platform::PcmMediaType(44100, 1, 24), 80 + 3 * 33 + 1, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto source = MakeBlockSource(c.type);
        RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
        // Set before Run, so the limit already holds when the file is opened and its header
        // written.
        support::TakeWritesUpTo(c.diskEnd);
        ASSERT_EQ(chain.graph.Run(), S_OK);
        const std::size_t frame = c.type.format.Format.nBlockAlign;
        source->Push(Pattern(300 * frame, 0));
        EXPECT_EQ(AbortStatus(chain.graph.Events(500)), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
        EXPECT_EQ(chain.graph.Stop(), S_OK);
        // The limit outlives the chain, so it is lifted here for the next case and for later
        // tests.
        support::TakeWritesUpTo(support::kNoEnd);
        const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
        const WavFile wav = ParseWav(file);
        ASSERT_EQ(wav.error, "");
        EXPECT_EQ(wav.dataSize32, c.dataBytes);
        EXPECT_EQ(wav.riffSize, file.size() - 8);
        // Equal sizes show that neither a pad byte nor a partial frame was left after the data.
        EXPECT_EQ(file.size(), 80 + wav.dataSize32) << "a pad byte past what the disk took";
        EXPECT_TRUE(std::equal(file.begin() + 80, file.end(), Pattern(wav.dataSize32, 0).begin()));
    }
}

// A failure that shows only once the file is closed (its last sync) ends the recording
// with an event all the same: the file lacks what the disk did not keep.
TEST(FileWriterFilter, AFailureThatShowsOnlyAtCloseIsPosted) {
    ScratchDir dir;
    // A plain byte stream goes straight into the file writer with no WAV writer between, so no
    // header updates take part in this test.
    AM_MEDIA_TYPE bytes = platform::ByteStreamMediaType();
    bytes.format.Format.nBlockAlign = 1;  // positions count bytes
    auto source = MakeBlockSource(bytes);
    filters_test::Graph graph;
    ComPtr<IBaseFilter> fileWriter = MakeFilter(platform::CreateFileWriterFilter);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
    ASSERT_EQ(sink->SetFileName(Wide(dir / "test.bin").c_str(), nullptr), S_OK);
    graph.Add(source.Get(), u"source");
    graph.Add(fileWriter.Get(), u"test.bin");
    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", fileWriter.Get(), u"in"), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(source->Push(Pattern(1000, 0)), S_OK);
    // Reads the events before the fault is switched on, so that the failure found later can only
    // come from what follows.
    EXPECT_EQ(AbortStatus(graph.Events(100)), S_OK) << "the writes went well";
    support::FailSyncs(true);
    ASSERT_EQ(source->Push(Pattern(1000, 1000)), S_OK);
    // Stop itself still succeeds; the failed sync is reported through the event alone.
    EXPECT_EQ(graph.Stop(), S_OK);
    support::FailSyncs(false);
    EXPECT_EQ(AbortStatus(graph.Events(200)), E_FAIL);
    EXPECT_EQ(StatusText(E_FAIL), "Cannot write to '" + (dir / "test.bin") + "': Input/output error");
}

TEST(FileWriterFilter, AWriteThatFailsAtOnceIsPostedToo) {
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    // Linux opens /dev/full normally but fails every write to it with "no space left", so Run
    // succeeds and the first write, the header, fails.
    RecordingChain chain(source.Get(), u"/dev/full");
    ASSERT_EQ(chain.graph.Run(), S_OK);
    // Taken, or refused once the file writer has seen its header fail.
    EXPECT_TRUE(SUCCEEDED(source->Push(std::vector<BYTE>(400, 1))));
    EXPECT_EQ(AbortStatus(chain.graph.Events(500)), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(chain.graph.Stop(), S_OK);
}

// Releases what a test stalled, however it ends.
struct StalledDisk {
    // Takes the switch itself, StallWrites or StallSyncs, so that one guard serves both kinds of
    // stall.
    StalledDisk(void (*stall)(bool)) : stall(stall) { stall(true); }
    ~StalledDisk() { stall(false); }
    void (*stall)(bool);
};

TEST(FileWriterFilter, AStalledDiskIsAbsorbedForMoreThanAMinuteOfAudio) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(path).c_str());
    // Declared after the chain and so destroyed before it: if an assertion ends the test early,
    // the disk answers again before the graph is torn down.
    StalledDisk stalled(support::StallWrites);
    ASSERT_EQ(chain.graph.Run(), S_OK);
    // Should a Push wait for the disk, this releases it, and the test fails.
    std::atomic<bool> pushed{false}, released{false};
    std::thread watchdog([&] {
        // Waits at most 300 times 50 ms, about 15 seconds, and leaves early once the pushes are
        // done.
        for (int i = 0; i < 300 && !pushed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = !pushed;
        // Releases the disk in both outcomes, because the Stop below needs it to write out the
        // queued minute.
        support::StallWrites(false);
    });
    // 480 frames of 4 bytes at 48000 frames a second.
    std::vector<BYTE> block(1920);  // 10 ms
    const int blocks = 6100;        // 61 s
    // A failed push is kept here and checked without ASSERT, because returning from the test
    // before the join would destroy a running std::thread, which ends the process.
    HRESULT hr = S_OK;
    for (int i = 0; i < blocks && hr == S_OK; ++i) {
        // Each block starts one value higher than the last, so a lost or swapped block shows in
        // the checks after Stop.
        for (std::size_t b = 0; b < block.size(); ++b) block[b] = static_cast<BYTE>(i + b);
        hr = source->Push(block);
    }
    EXPECT_EQ(hr, S_OK);
    // Less than a header on disk proves that the stall was in force, so all 61 seconds were held
    // in memory.
    EXPECT_LT(std::filesystem::file_size(path), 80u) << "written while the disk was stalled";
    pushed = true;
    watchdog.join();
    EXPECT_FALSE(released.load()) << "a Push waited for the stalled disk";

    ASSERT_EQ(chain.graph.Stop(), S_OK);
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 80u + blocks * block.size());
    EXPECT_EQ(ParseWav(file).dataSize32, blocks * block.size());
    // Checks every 61st block, 100 in all, at its first and its last byte.
    for (int i = 0; i < blocks; i += 61) {
        const std::size_t at = 80 + static_cast<std::size_t>(i) * block.size();
        ASSERT_EQ(file[at], static_cast<BYTE>(i)) << "block " << i;
        ASSERT_EQ(file[at + 1919], static_cast<BYTE>(i + 1919)) << "block " << i;
    }
}

}  // namespace

namespace {

// One status covers both ways a disk can be too slow, a queue that passes its limit and a Stop
// that runs out of patience; the message text tells them apart.
constexpr HRESULT kDiskBehind = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);

// Limits that the caller's initializer does not name keep the defaults of FileWriterLimits, so a
// test changes just the one it is about.
ComPtr<IBaseFilter> FileWriterWith(const platform::FileWriterLimits& limits) {
    ComPtr<IBaseFilter> fileWriter;
    EXPECT_EQ(platform::CreateFileWriterFilterWithLimits(limits, fileWriter.Receive()), S_OK);
    return fileWriter;
}

TEST(FileWriterFilter, ADiskThatFallsTooFarBehindEndsTheRecordingThereWithAFinishedFile) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(path).c_str(), MakeFilter(platform::CreateWavDestFilter),
                         FileWriterWith({.queueBytes = 256 * 1024}));
    // Counts the bytes of pushes answered with S_OK, which is exactly what the finished file must
    // hold.
    std::size_t accepted = 0;
    {
        StalledDisk stalled(support::StallWrites);
        ASSERT_EQ(chain.graph.Run(), S_OK);
        const std::size_t block = 19200;
        // Blocks of 100 ms go in until one is refused. The 262144 byte limit equals about 13.6 of
        // them, so at least 10 must be taken; the bound of 1000 ends the loop if the limit never
        // takes effect.
        for (int i = 0; i < 1000 && source->Push(Pattern(block, accepted)) == S_OK; ++i) accepted += block;
        EXPECT_GE(accepted, 10 * block);
        const std::vector<Event> events = chain.graph.Events(200);
        EXPECT_EQ(AbortStatus(events), kDiskBehind);
        EXPECT_EQ(StatusText(kDiskBehind), "The disk holding '" + path +
                                               "' fell 256 kB of audio behind the recording, so the recording "
                                               "was stopped there");
        // Nothing more is taken, so that the file has no gap.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(source->Push(Pattern(block, accepted)), S_FALSE);
    }
    // The end of the recording is final: audio taken after the refused blocks would follow a gap.
    EXPECT_EQ(source->Push(Pattern(400, accepted)), S_FALSE) << "taken again once the disk came back";
    ASSERT_EQ(chain.graph.Stop(), S_OK);

    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    const WavFile wav = ParseWav(file);
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.dataSize32, accepted);
    ASSERT_EQ(file.size(), 80 + accepted);
    EXPECT_TRUE(std::equal(file.begin() + 80, file.end(), Pattern(accepted, 0).begin()));
}

// Whether a lock on the file can be had, which the file writer holds while it has the
// file open.
bool Unlocked(const std::string& path) {
    // A separate open gives a separate flock owner, so the test conflicts with the file writer's
    // lock even within one process. A file that cannot be opened counts as locked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB answers at once instead of waiting for the holder. A lock obtained here goes away
    // with the close below.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(FileWriterFilter, StopGivesUpOnADiskThatDoesNotComeBackAndSaysSo) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    {
        // Declared first and so destroyed last: the chain is torn down while the disk still hangs,
        // which is the situation under test.
        StalledDisk stalled(support::StallWrites);
        auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
        RecordingChain chain(source.Get(), Wide(path).c_str(), MakeFilter(platform::CreateWavDestFilter),
                             FileWriterWith({.stopPatience = std::chrono::milliseconds(300)}));
        ASSERT_EQ(chain.graph.Run(), S_OK);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(source->Push(Pattern(19200, 0)), S_OK);
        // Should Stop wait for the disk, this ends the wait and the test fails.
        std::atomic<bool> stopped{false}, released{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Unlike the watchdog of the minute-long stall, this one leaves the disk stalled when
            // all goes well, since the checks after Stop need the write to be still hanging.
            if (stopped) return;
            released = true;
            support::StallWrites(false);
        });
        // Giving up is not an error from Stop; the event posted below tells what happened.
        EXPECT_EQ(chain.graph.Stop(), S_OK);
        stopped = true;
        watchdog.join();
        EXPECT_FALSE(released.load()) << "Stop waited for the hung disk";
        EXPECT_EQ(AbortStatus(chain.graph.Events(100)), kDiskBehind);
        EXPECT_EQ(StatusText(kDiskBehind), "The disk holding '" + path +
                                               "' has not answered for 300 ms, so the file was left as the disk "
                                               "had it, without the rest");
        EXPECT_FALSE(Unlocked(path)) << "the file is still in the hung call";
        // The graph and its filters go before the disk comes back.
    }
    // What was left behind finishes by itself once the disk answers, and lets go of the
    // file, whose header still claims nothing that is not there.
    bool unlocked = false;
    // Polls for up to 5 seconds, because the abandoned write ends on a thread that the test has no
    // handle to join.
    for (int i = 0; i < 250 && !(unlocked = Unlocked(path)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(unlocked);
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    const WavFile wav = ParseWav(file);
    ASSERT_EQ(wav.error, "");
    // The header may count less than the file holds, but never more, so a reader is not sent past
    // the end.
    EXPECT_LE(wav.dataSize32, file.size() - 80);
}

TEST(FileWriterFilter, WritingGoesOnWhileASyncHangsAndNoHeaderCountsUnsyncedData) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(path).c_str());
    // 24000 frames of 4 bytes.
    const std::size_t halfSecond = 96000;  // each makes the WAV writer send a header
    {
        StalledDisk stalled(support::StallSyncs);
        ASSERT_EQ(chain.graph.Run(), S_OK);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(source->Push(Pattern(halfSecond, i * halfSecond)), S_OK);
        // Waits up to 5 seconds for the header and all 384000 bytes of samples to reach the file
        // while the syncs still hang.
        for (int i = 0; i < 250 && std::filesystem::file_size(path) < 80 + 4 * halfSecond; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<std::uint8_t> file = ReadFileBytes(path);
        EXPECT_EQ(file.size(), 80 + 4 * halfSecond) << "the writes waited for a sync";
        EXPECT_EQ(ParseWav(file).dataSize32, 0u) << "a header went out before the data it counts was synced";
    }
    WavFile wav;
    // The header has to catch up while the graph is still running; checked after Stop, the final
    // header would hide a missing update.
    for (int i = 0; i < 250 && wav.dataSize32 != 4 * halfSecond; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wav = ParseWav(ReadFileBytes(path));
    }
    EXPECT_EQ(wav.dataSize32, 4 * halfSecond) << "the header did not catch up once the sync came back";
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    EXPECT_EQ(ParseWav(ReadFileBytes(path)).dataSize32, 4 * halfSecond);
}

// A source that feeds speakers too delivers in short samples; the file still gets its
// audio in blocks of its pace, which the tee cuts for it, each in one write.
TEST(FileWriterFilter, SmallSamplesGoOutInBlocks) {
    ScratchDir dir;
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    filters_test::Graph graph;
    ComPtr<IBaseFilter> tee = MakeFilter(platform::CreateTeeFilter);
    ComPtr<IBaseFilter> wavDest = MakeFilter(platform::CreateWavDestFilter);
    ComPtr<IBaseFilter> fileWriter = MakeFilter(platform::CreateFileWriterFilter);
    // Plays the part of the speakers on the tee's second output, and counts samples to show that
    // the blocks cut for the file do not change what this branch receives.
    auto hurried = ComPtr<support::CountingSink>::Adopt(
        platform::MakeCom<support::CountingSink>(support::CountingSinkSettings{.deadline = 20000}));
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(fileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
    ASSERT_EQ(sink->SetFileName(Wide(dir / "test.wav").c_str(), nullptr), S_OK);
    graph.Add(source.Get(), u"source");
    graph.Add(tee.Get(), u"tee");
    graph.Add(wavDest.Get(), u"AudioRecorder WAV Dest");
    graph.Add(fileWriter.Get(), u"test.wav");
    graph.Add(hurried.Get(), u"hurried");
    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
    ASSERT_EQ(graph.Connect(tee.Get(), u"Output1", wavDest.Get(), u"In"), S_OK);
    ASSERT_EQ(graph.Connect(wavDest.Get(), u"Out", fileWriter.Get(), u"in"), S_OK);
    ASSERT_EQ(graph.Connect(tee.Get(), u"Output2", hurried.Get(), u"In"), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    // The counter runs on across tests, so the difference from here is what matters.
    const std::size_t before = support::WritesMade();
    // A second of audio in samples of 2 ms, as a capture that feeds speakers too makes them.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(source->Push(Pattern(384, i * 384u)), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(hurried->Samples(), 500u) << "the speakers' branch gets every sample as it came";
    // 192000 bytes in at most 20 writes, header updates included, means 9600 bytes or more a write
    // on average, against the 384 of each sample pushed.
    EXPECT_LE(support::WritesMade() - before, 20u) << "a write for each small sample";
    const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
    ASSERT_EQ(file.size(), 80u + 500 * 384);
    EXPECT_TRUE(std::equal(file.begin() + 80, file.end(), Pattern(500 * 384, 0).begin()));
}

}  // namespace

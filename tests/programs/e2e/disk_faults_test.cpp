// The programs against the faults of the disk and of a second recorder: a disk that
// fills, a disk whose every sync is slow, a second program aimed at the same file. The
// file is finished and whole whatever ends the recording.
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "recording_fixture.h"
#include "tests/rig/wav_file.h"
#include "tests/support/disk_faults.h"
#include "tests/support/tiny_disk.h"

namespace e2e {
namespace {

constexpr int kDiskFullExit = 0x70;          // ERROR_DISK_FULL's low byte
constexpr int kSharingViolationExit = 0x20;  // ERROR_SHARING_VIOLATION's

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Finished: both sizes cover the file to its last byte, which ends a whole frame.
void ExpectFinishedInWholeFrames(const std::string& path, int channels, const std::string& label, rig::WavFile* wav) {
    const std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
    const wav_test::WavFile header = wav_test::ParseWav(bytes);
    ASSERT_EQ(header.error, "") << label;
    EXPECT_EQ(header.riffSize, bytes.size() - 8) << label;
    EXPECT_EQ(header.dataSize32, bytes.size() - header.dataOffset) << label;
    std::string error;
    ASSERT_TRUE(rig::ReadWav(path, wav, &error)) << label << ": " << error;
    EXPECT_EQ(wav->channels, channels) << label;
    ASSERT_TRUE(wav->decoded) << label;
    EXPECT_EQ(wav->declaredDataBytes % (wav->bitsPerSample / 8u * channels), 0u) << label << ": a frame cut in two";
}

// Finished, and whole: every frame of the rig's counter is there once, at least this
// much of it.
void ExpectFinishedAndWhole(const std::string& path, int channels, double atLeastSeconds, const std::string& label) {
    rig::WavFile wav;
    ExpectFinishedInWholeFrames(path, channels, label, &wav);
    if (::testing::Test::HasFatalFailure()) return;
    const rig::CounterReport counter = rig::CheckCounter(wav.wide.data(), wav.Frames(), channels, 1);
    EXPECT_TRUE(counter.Clean()) << label << ": " << counter.discontinuities << " gaps, " << counter.dropped
                                 << " frames dropped, " << counter.repeated << " repeated";
    EXPECT_GE(counter.frames, static_cast<std::size_t>(atLeastSeconds * 48000)) << label;
}

// ---- A disk that fills ---------------------------------------------------------------

struct FullDiskCase {
    const char* label;
    const std::string* program;
    int channels;
};
void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.label; }

// The parent folder on a filesystem that fills after one or two seconds of audio.
class FullDiskTest : public RecordingTest, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    std::vector<std::string> RigOptions() const override { return {"--channels", std::to_string(GetParam().channels)}; }
    void SetUp() override {
        RecordingTest::SetUp();
        if (HasFatalFailure()) return;
        disk_ = std::make_unique<support::TinyDisk>(top_ + "/parent", 400 * 1024);
        if (!disk_->Mounted()) MIC_CANNOT_RUN(disk_->Failure());
        std::filesystem::create_directories(RunDir());
    }
    void TearDown() override {
        program_.reset();
        disk_.reset();
        RecordingTest::TearDown();
    }

    std::unique_ptr<support::TinyDisk> disk_;
};

TEST_P(FullDiskTest, EndsTheRecordingWithOneBoxAndAFileThatHoldsWhatItSays) {
    const FullDiskCase& c = GetParam();
    ChildProcess& child = StartRecording(*c.program);
    const auto ending = child.Wait(15s);
    ASSERT_TRUE(ending) << "still waiting for a key after the disk filled";
    EXPECT_EQ(ending->exitCode, kDiskFullExit) << "the exit code is not the disk-full status";
    const std::string boxes = child.Stderr();
    EXPECT_EQ(Count(boxes, "Error!"), 1u) << boxes;
    EXPECT_EQ(Count(boxes, "Cannot write to '" + OutputOf(*c.program) + "': No space left on device"), 1u) << boxes;
    // All but the header and a frame of the disk: what it took is in the file.
    ExpectFinishedAndWhole(OutputOf(*c.program), c.channels,
                           350.0 * 1024 / (48000.0 * rig::BytesPerSample(MicFormat()) * c.channels), c.label);
}

// micmonitor's file branch runs behind the tee, and three channels make frames of six
// bytes, which the disk cuts in two when it fills.
INSTANTIATE_TEST_SUITE_P(EachProgram, FullDiskTest,
                         ::testing::Values(FullDiskCase{"micrecorder", &kRecorder, 2},
                                           FullDiskCase{"micmonitor", &kMonitor, 2},
                                           FullDiskCase{"micrecorder_three_channels", &kRecorder, 3}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- A limit on file size -----------------------------------------------------------

constexpr int kFileTooLargeExit = 0x18;  // ERROR_NOT_ENOUGH_QUOTA's low byte (1816, 0x718)

struct FileSizeLimitCase {
    const char* label;
    const std::string* program;
    rlim_t limit;  // in bytes, as RLIMIT_FSIZE counts; ulimit -f counts kilobytes
};
void PrintTo(const FileSizeLimitCase& c, std::ostream* out) { *out << c.label; }

class FileSizeLimitTest : public RecordingTest, public ::testing::WithParamInterface<FileSizeLimitCase> {};

// The process's own limit, set as `ulimit -f` sets it, binds its standard output and
// error too, which are files here: the small limit leaves them room for their lines.
TEST_P(FileSizeLimitTest, EndsTheRecordingAsAFullDiskDoesNamingTheFileAndTheLimit) {
    const FileSizeLimitCase& c = GetParam();
    ChildOptions options;
    options.limits = {{RLIMIT_FSIZE, c.limit}};
    ChildProcess& child = Start(*c.program, {}, options);
    const auto ending = child.Wait(20s);
    ASSERT_TRUE(ending) << "still recording past its limit on file size\n" << child.Stdout() << child.Stderr();
    EXPECT_EQ(ending->signal, 0) << "ended by signal " << ending->signal << " (SIGXFSZ is " << SIGXFSZ << ")";
    EXPECT_EQ(ending->exitCode, kFileTooLargeExit) << child.Stderr();
    EXPECT_NE(child.Stdout().find(kPrompt), std::string::npos) << child.Stdout();
    const std::string boxes = child.Stderr();
    EXPECT_EQ(Count(boxes, "Error!"), 1u) << boxes;
    EXPECT_EQ(Count(boxes, "Cannot write to '" + OutputOf(*c.program) + "' past " + std::to_string(c.limit) +
                               " bytes, the largest file this process may write (its limit on file size, see "
                               "ulimit -f)"),
              1u)
        << boxes;
    // Everything up to the limit but the part of a frame, and a frame for the pad byte.
    const std::uintmax_t size = std::filesystem::file_size(OutputOf(*c.program));
    EXPECT_LE(size, c.limit);
    EXPECT_GE(size + 2 * 2 * rig::BytesPerSample(MicFormat()), c.limit);
    // The microphone's signal begins a moment into the recording on PipeWire, which
    // links it only then: a limit inside that moment holds no frame of it.
    const double signalSeconds = (c.limit - 256.0) / BytesPerSecond() - 0.25;
    if (signalSeconds > 0) {
        ExpectFinishedAndWhole(OutputOf(*c.program), 2, signalSeconds, c.label);
    } else {
        rig::WavFile wav;
        ExpectFinishedInWholeFrames(OutputOf(*c.program), 2, c.label, &wav);
    }
}

// A limit of seconds, in the middle of the data; one of a few kilobytes, inside the
// recording's first block; an odd one, which cuts a frame in two.
INSTANTIATE_TEST_SUITE_P(EachProgram, FileSizeLimitTest,
                         ::testing::Values(FileSizeLimitCase{"micrecorder_1MB", &kRecorder, 1u << 20},
                                           FileSizeLimitCase{"micmonitor_1MB", &kMonitor, 1u << 20},
                                           FileSizeLimitCase{"micrecorder_4kB", &kRecorder, 4u << 10},
                                           FileSizeLimitCase{"micmonitor_odd", &kMonitor, 300001}),
                         [](const ::testing::TestParamInfo<FileSizeLimitCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- A slow disk ---------------------------------------------------------------------

// Environment variables for the programs started while it lives.
class ProgramEnvironment {
public:
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProgramEnvironment() {
        for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
            if (saved->second) {
                setenv(saved->first.c_str(), saved->second->c_str(), 1);
            } else {
                unsetenv(saved->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- A disk that refuses -------------------------------------------------------------

struct RefusingDiskCase {
    const char* label;
    const std::string* program;
    const char* error;  // as the disk fault library names it
    int exitCode;
    std::string words;  // of the box, after the file's name
};
void PrintTo(const RefusingDiskCase& c, std::ostream* out) { *out << c.label; }

constexpr int kFailedWriteExit = 0x05;  // E_FAIL's and ERROR_ACCESS_DENIED's low byte
// The disk takes the file up to this byte, inside a frame: about a second of audio.
constexpr std::uint64_t kRefusingDiskEnd = 200001;

class RefusingDiskTest : public RecordingTest, public ::testing::WithParamInterface<RefusingDiskCase> {};

// Each way a disk refuses ends the recording at once, with its own status and one box
// that names the file and what the system said, and a file finished at what the disk
// took, in whole frames.
TEST_P(RefusingDiskTest, EndsTheRecordingWithItsStatusAndBoxAndAFinishedFile) {
    const RefusingDiskCase& c = GetParam();
    ChildProcess* child = nullptr;
    {
        ProgramEnvironment environment;
        environment.Set("LD_PRELOAD", DISK_FAULTS_PATH);
        environment.Set(support::kWriteEndVariable, std::to_string(kRefusingDiskEnd));
        environment.Set(support::kWriteErrorVariable, c.error);
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.Set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
        child = &StartRecording(*c.program);
    }
    const auto ending = child->Wait(15s);
    ASSERT_TRUE(ending) << "still waiting for a key after the disk refused";
    EXPECT_EQ(ending->signal, 0);
    EXPECT_EQ(ending->exitCode, c.exitCode) << child->Stderr();
    const std::string boxes = child->Stderr();
    EXPECT_EQ(Count(boxes, "Error!"), 1u) << boxes;
    EXPECT_EQ(Count(boxes, "Cannot write to '" + OutputOf(*c.program) + "'" + c.words), 1u) << boxes;
    const std::uintmax_t size = std::filesystem::file_size(OutputOf(*c.program));
    EXPECT_LE(size, kRefusingDiskEnd);
    EXPECT_GE(size + 2 * 2 * rig::BytesPerSample(MicFormat()), kRefusingDiskEnd);
    ExpectFinishedAndWhole(OutputOf(*c.program), 2, (kRefusingDiskEnd - 256.0) / BytesPerSecond() - 0.25, c.label);
}

INSTANTIATE_TEST_SUITE_P(
    EachError, RefusingDiskTest,
    ::testing::Values(RefusingDiskCase{"full", &kRecorder, "ENOSPC", kDiskFullExit, ": No space left on device"},
                      RefusingDiskCase{"quota", &kRecorder, "EDQUOT", kDiskFullExit, ": Disk quota exceeded"},
                      RefusingDiskCase{"quota_micmonitor", &kMonitor, "EDQUOT", kDiskFullExit, ": Disk quota exceeded"},
                      RefusingDiskCase{"failing", &kRecorder, "EIO", kFailedWriteExit, ": Input/output error"},
                      RefusingDiskCase{
                          "largest_file", &kRecorder, "EFBIG", kFileTooLargeExit,
                          " past " + std::to_string(kRefusingDiskEnd) +
                              " bytes, the largest file the file system holding it takes, so the recording was "
                              "stopped there."},
                      RefusingDiskCase{"read_only", &kRecorder, "EROFS", kFailedWriteExit, ": Read-only file system"}),
    [](const ::testing::TestParamInfo<RefusingDiskCase>& info) { return std::string(info.param.label); });

class SlowDiskTest : public RecordingTest {};

// What the disk's log says of the order of syncs and header writes: every header must
// count only data that a sync finished before it covered, which a sync covers when the
// data was written before that sync began.
struct SyncOrder {
    std::size_t syncs = 0;
    std::size_t headers = 0;
    std::vector<std::string> early;  // headers that counted unsynced data
};
SyncOrder ReadSyncOrder(const std::string& path) {
    SyncOrder order;
    std::ifstream log(path);
    std::uint64_t written = 0, coveredAtStart = 0, synced = 0;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "write") {
            std::uint64_t offset = 0, end = 0;
            words >> offset >> end;
            written = std::max(written, end);
        } else if (word == "sync-start") {
            coveredAtStart = written;
        } else if (word == "sync-end") {
            ++order.syncs;
            synced = std::max(synced, coveredAtStart);
        } else if (word == "header") {
            std::uint64_t counted = 0;
            words >> counted;
            ++order.headers;
            // The first header, of an empty file, counts nothing yet.
            if (order.headers > 1 && counted > synced)
                order.early.push_back("header counting up to " + std::to_string(counted) + " with " +
                                      std::to_string(synced) + " synced");
        }
    }
    return order;
}

TEST_F(SlowDiskTest, WritesKeepThePaceAndCtrlCLeavesEverythingFinished) {
    const std::string syncLog = top_ + "/syncs.log";
    const std::string path = OutputOf(kRecorder);
    ChildProcess* child = nullptr;
    {
        ProgramEnvironment environment;
        environment.Set("LD_PRELOAD", DISK_FAULTS_PATH);
        // Longer than two of the header's rewrites apart (0.5 s): a writer that lets a
        // newer rewrite push an older one out of its turn never writes a header at all.
        environment.Set(support::kSyncDelayVariable, "1200");
        environment.Set(support::kLogVariable, syncLog);
        // A sanitizer's run time wants to be first among the libraries; this one is
        // preloaded before it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.Set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
        child = &StartRecording(kRecorder);
    }
    const auto started = std::chrono::steady_clock::now();
    std::chrono::duration<double> elapsed{};
    std::uint64_t onDisk = 0;
    while (elapsed < 15s) {
        std::this_thread::sleep_for(1s);
        elapsed = std::chrono::steady_clock::now() - started;
        const std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
        const wav_test::WavFile header = wav_test::ParseWav(bytes);
        ASSERT_EQ(header.error, "") << "at " << elapsed.count() << " s";
        onDisk = bytes.size() - header.dataOffset;
        EXPECT_LE(header.dataSize32, onDisk) << "the header claims what the file lacks at " << elapsed.count() << " s";
        // Nor does it trail the disk by more than a few syncs (two or three seconds, four
        // under a sanitizer), where one that is never let out falls further behind at
        // every second.
        if (elapsed > 6s) {
            EXPECT_GE(header.dataSize32 + 5 * BytesPerSecond(), onDisk)
                << "the header trails the disk by more than 5 s at " << elapsed.count() << " s";
        }
    }
    // The writes keep the capture's pace: what is on disk lags by a block or two, not by
    // a sync for every header.
    EXPECT_GE(static_cast<double>(onDisk) / BytesPerSecond(), elapsed.count() - 2.5)
        << "the file fell behind the recording";

    child->Signal(SIGINT);
    const auto ending = child->Wait(20s);
    ASSERT_TRUE(ending) << "still finishing the file after 20 s";
    EXPECT_EQ(ending->signal, SIGINT) << "exit " << ending->exitCode << "\n" << child->Stderr();
    ExpectFinishedAndWhole(path, 2, elapsed.count() - 1.0, "slow disk");

    const SyncOrder order = ReadSyncOrder(syncLog);
    EXPECT_GE(order.syncs, 10u) << "the disk was not slowed";
    EXPECT_GE(order.headers, 10u) << "the header was not brought up to date";
    EXPECT_TRUE(order.early.empty()) << order.early.size() << " headers went out before their data was synced, first "
                                     << order.early.front();
}

// ---- A second recorder ---------------------------------------------------------------

class OneRecordingPerFileTest : public RecordingTest {};

TEST_F(OneRecordingPerFileTest, ASecondRecorderFailsAtOnceAndLeavesTheFirstOnesFileAlone) {
    ChildProcess& first = StartRecording(kMonitor);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);

    ChildProcess second(kMonitor, RunDir());
    const auto ending = second.Wait(10s);
    const std::string boxes = second.Stderr();
    EXPECT_EQ(Count(boxes, "Error!"), 1u) << boxes;
    EXPECT_EQ(Count(boxes, "Cannot open '" + RunDir() + "/test.wav' for writing: another program is recording into it"),
              1u)
        << boxes;
    EXPECT_EQ(second.Stdout().find(kPrompt), std::string::npos) << second.Stdout();
    EXPECT_EQ(second.Stdout().find("You must be recodring"), std::string::npos) << second.Stdout();
    EXPECT_TRUE(ending) << "the second recorder waited for a key without its file";
    if (ending) {
        EXPECT_EQ(ending->exitCode, kSharingViolationExit);
    }

    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(first.Wait(0ms)) << "the first recorder ended";
    first.PressKey();
    const std::chrono::duration<double> recorded = std::chrono::steady_clock::now() - started;
    const auto firstEnding = first.Wait(10s);
    ASSERT_TRUE(firstEnding);
    EXPECT_EQ(firstEnding->exitCode, 0) << first.Stderr();
    EXPECT_EQ(first.Stderr(), "");
    // A second recorder that emptied the file would leave zeros where the first
    // recording began, which are not counted as signal.
    ExpectFinishedAndWhole(RunDir() + "/test.wav", 2, recorded.count() - 1.0, "first recorder");
}

TEST_F(OneRecordingPerFileTest, ARecorderKilledOutrightLetsGoOfTheFile) {
    ChildProcess& first = StartRecording(kRecorder);
    std::this_thread::sleep_for(1s);
    first.Signal(SIGKILL);
    ASSERT_TRUE(first.Wait(5s));

    ChildProcess& third = StartRecording(kRecorder);
    std::this_thread::sleep_for(1500ms);
    third.PressKey();
    const auto ending = third.Wait(10s);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exitCode, 0) << third.Stderr();
    EXPECT_EQ(third.Stderr(), "");
    ExpectFinishedAndWhole(OutputOf(kRecorder), 2, 1.0, "after a killed recorder");
}

}  // namespace
}  // namespace e2e

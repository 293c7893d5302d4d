#include <dirent.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/api.h"
#include "platform/audio/capture_filter.h"
#include "platform/audio/renderer_filter.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"
#include "platform/filters/builtin_filters.h"
#include "tests/platform/audio/keeping_sink.h"
#include "tests/platform/audio/rig_graph_fixture.h"
#include "tests/rig/signal_check.h"
#include "tests/rig/sound_rig.h"
#include "tests/support/cannot_run.h"
#include "tests/support/synthetic_filters.h"

namespace {

using platform::ComPtr;
using support::CountingSink;
using support::CountingSinkSettings;

const std::u16string kMic = u"Front Mic (IDT High Definition Audio CODEC)";
const std::u16string kSpeakers = u"Speakers/HP (IDT High Definition Audio CODEC)";

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Text(HRESULT hr) {
    WCHAR buffer[512];
    return platform::ToUtf8(std::u16string(buffer, AMGetErrorTextW(hr, buffer, 512)));
}

std::vector<std::int16_t> Samples(const std::vector<BYTE>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Whether a thread of this process may be given real-time scheduling: tried on a thread
// of its own, which ends with it.
bool MayRunInRealTime() {
    bool may = false;
    std::thread([&may] {
        const sched_param param{1};
        may = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }).join();
    return may;
}

// How many threads of this process run with real-time scheduling.
int RealTimeThreads() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* task = readdir(tasks)) {
        const int tid = std::atoi(task->d_name);
        if (tid <= 0) continue;
        const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        if (policy == SCHED_FIFO || policy == SCHED_RR) ++count;
    }
    closedir(tasks);
    return count;
}

// Whether a library whose file name holds this text is loaded in this process.
bool Loaded(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

// Allocations this thread makes meanwhile are not leaks to the leak checker.
#ifdef __SANITIZE_ADDRESS__
using IgnoreLeaks = __lsan::ScopedDisabler;
#else
struct IgnoreLeaks {};
#endif

// Takes from this process, for good, what lets it take real-time scheduling without
// asking RTKit: the capability that lets root, the limit that lets others. Capabilities
// belong to a thread; the threads this one makes from now on inherit the loss.
void GiveUpRealTimeRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    const rlimit none{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
}

// The longest stretch of frames over which the counter channel goes up by one.
std::size_t LongestCounterRun(const std::vector<std::int16_t>& samples, int channels) {
    std::size_t best = 0, run = 0;
    for (std::size_t frame = 1; frame < samples.size() / channels; ++frame) {
        const auto now = static_cast<std::uint16_t>(samples[frame * channels + 1]);
        const auto before = static_cast<std::uint16_t>(samples[(frame - 1) * channels + 1]);
        run = static_cast<std::uint16_t>(now - before) == 1 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

class DeviceFilterTest : public audio_test::RigGraphTest {
protected:
    CountingSink* MakeSink() {
        CountingSinkSettings settings;
        settings.pinId = u"In";
        return platform::MakeCom<CountingSink>(settings);
    }

    IBaseFilter* MakeCapture(const char* source = "mic") {
        IBaseFilter* capture = nullptr;
        EXPECT_EQ(platform::CreateCaptureFilter(source, kMic, &capture), S_OK);
        return capture;
    }

    // The microphone's capture connected to a counting sink, both held by the graph.
    void CaptureIntoCountingSink(ComPtr<IBaseFilter>* capture, CountingSink** sink) {
        *capture = Add(MakeCapture(), u"capture");
        *sink = MakeSink();
        const ComPtr<IBaseFilter> sinkFilter = Add(*sink, u"sink");
        ASSERT_EQ(Connect(capture->Get(), u"Capture", sinkFilter.Get(), u"In"), S_OK);
    }

    // The next event of this code within the time; other codes are collected in *others.
    bool WaitForEvent(long wanted, LONG_PTR* param1, int timeoutMs, std::vector<long>* others = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (events_->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
            events_->FreeEventParams(code, p1, p2);
            if (code == wanted) {
                *param1 = p1;
                return true;
            }
            if (others != nullptr) others->push_back(code);
        }
        return false;
    }

    std::vector<long> PendingEvents() {
        std::vector<long> codes;
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            events_->FreeEventParams(code, p1, p2);
            codes.push_back(code);
        }
        return codes;
    }
};

using wavfile::Encoding;

struct FormatCase {
    const char* name;
    DWORD rate;
    WORD channels;
    rig::SampleFormat format;
    const char* channelMap;  // the server's default when empty
    // What the capture offers first.
    WORD bits;
    wavfile::Encoding encoding;
    DWORD channelMask;
    // The rig channel that each channel of the capture carries, in the file's order.
    std::vector<int> rigChannels;
    // Whether the microphone's node states its format to PipeWire (audio.format).
    bool stated = false;
};
void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }

class CaptureFormats : public DeviceFilterTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    std::vector<std::string> RigOptions() const override {
        const FormatCase& c = GetParam();
        std::vector<std::string> options = {"--no-speakers",
                                            "--rate",
                                            std::to_string(c.rate),
                                            "--channels",
                                            std::to_string(c.channels),
                                            "--format",
                                            rig::SampleFormatName(c.format)};
        if (*c.channelMap != 0) options.insert(options.end(), {"--channel-map", c.channelMap});
        if (c.stated) options.push_back("--mic-states-format");
        return options;
    }
};

std::vector<std::int32_t> Wide(const std::vector<BYTE>& bytes, rig::SampleFormat format) {
    const std::size_t size = static_cast<std::size_t>(rig::BytesPerSample(format));
    std::vector<std::int32_t> wide(bytes.size() / size);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = rig::DecodeSample(&bytes[i * size], format);
    return wide;
}

// The capture in the source's own format, and beside it one in 16 bits for a consumer
// that takes nothing else: every frame of every channel arrives once, in the file's
// channel order, with every bit the format holds.
TEST_P(CaptureFormats, EveryFrameArrivesInTheSourcesOwnFormatAndInTheFilesChannelOrder) {
    const FormatCase& c = GetParam();
    // The source's own format as its server states it: PipeWire carries every node's
    // samples as 32-bit floats, whatever the feed's format, unless the node states its
    // own.
    const bool pipewire = rig().Server() == rig::SoundServer::kPipeWire;
    const bool graphsFloat = pipewire && !c.stated;
    const WORD bits = graphsFloat ? 32 : c.bits;
    const Encoding encoding = graphsFloat ? Encoding::Float : c.encoding;
    const rig::SampleFormat ownFormat = encoding == Encoding::Float ? rig::SampleFormat::kFloat32 : c.format;
    ComPtr<IBaseFilter> own = Add(MakeCapture(), u"capture");
    auto* keeping = platform::MakeCom<audio_test::KeepingSink>();
    ComPtr<IBaseFilter> keepingFilter = Add(keeping, u"keeping");
    ASSERT_EQ(Connect(own.Get(), u"Capture", keepingFilter.Get(), u"In"), S_OK);
    const bool sixteen = ownFormat == rig::SampleFormat::kS16;
    ComPtr<IBaseFilter> narrow, countingFilter;
    CountingSink* counting = nullptr;
    if (!sixteen) {
        narrow = Add(MakeCapture(), u"capture for 16 bits");
        counting = MakeSink();
        countingFilter = Add(counting, u"16-bit sink");
        ASSERT_EQ(Connect(narrow.Get(), u"Capture", countingFilter.Get(), u"In"), S_OK);
    }

    AM_MEDIA_TYPE type{};
    ASSERT_EQ(keeping->Input().ConnectionMediaType(&type), S_OK);
    wavfile::WavFormat offered;
    ASSERT_TRUE(platform::WavFormatOf(type, &offered));
    EXPECT_EQ(offered.rate, c.rate);
    EXPECT_EQ(offered.channels, c.channels);
    EXPECT_EQ(offered.containerBits, bits);
    EXPECT_EQ(offered.encoding, encoding);
    EXPECT_EQ(wavfile::ChannelMaskOf(offered), c.channelMask);
    if (!sixteen) {
        ASSERT_EQ(counting->Input().ConnectionMediaType(&type), S_OK);
        wavfile::WavFormat second;
        ASSERT_TRUE(platform::WavFormatOf(type, &second));
        EXPECT_EQ(second.containerBits, 16);
        EXPECT_EQ(second.encoding, wavfile::Encoding::Integer);
        EXPECT_EQ(wavfile::ChannelMaskOf(second), c.channelMask);
    }

    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(2000);
    ASSERT_EQ(control_->Stop(), S_OK);

    struct Delivered {
        const char* label;
        std::vector<std::int32_t> wide;
        int resolution;
        // The server scales floats to integers by 32767, not 2^15: a counter comes out
        // of that a step off here and there, so only its channel is asked. PipeWire's
        // graph carries floats even for a node that states integers.
        bool exact;
    };
    std::vector<Delivered> delivered = {
        {"own format", Wide(keeping->Bytes(), ownFormat), rig::Resolution(ownFormat), true}};
    if (!sixteen) {
        delivered.push_back({"16 bits", Wide(counting->Bytes(), rig::SampleFormat::kS16), 16,
                             !pipewire && encoding == Encoding::Integer});
    }
    for (const Delivered& d : delivered) {
        SCOPED_TRACE(d.label);
        const std::size_t frames = d.wide.size() / c.channels;
        EXPECT_GT(frames, c.rate * 15 / 10);
        EXPECT_LT(frames, c.rate * 3);
        const auto reports =
            rig::CheckChannels(d.wide.data(), frames, c.channels, rig::Resolution(c.format), d.resolution);
        for (int channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            EXPECT_EQ(reports[channel].rigChannel, c.rigChannels[channel]);
            if (reports[channel].rigChannel <= 0 || !d.exact) continue;
            EXPECT_TRUE(reports[channel].counter.Clean())
                << reports[channel].counter.discontinuities << " gaps: " << reports[channel].counter.dropped
                << " dropped, " << reports[channel].counter.repeated << " repeated";
            EXPECT_EQ(reports[channel].inexact, 0u) << "bits lost or altered";
        }
    }
    // Positions count frames from the start without a gap.
    const std::vector<LONGLONG> positions = keeping->Positions();
    const std::vector<std::size_t> blocks = keeping->BlockBytes();
    ASSERT_FALSE(positions.empty());
    LONGLONG expected = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i], expected);
        EXPECT_EQ(blocks[i] % (offered.BlockAlign()), 0u) << "a block cut a frame";
        expected += static_cast<LONGLONG>(blocks[i] / offered.BlockAlign());
    }
    EXPECT_TRUE(PendingEvents().empty());
}

using rig::SampleFormat;
INSTANTIATE_TEST_SUITE_P(
    Sources, CaptureFormats,
    ::testing::Values(
        FormatCase{"cd", 44100, 2, SampleFormat::kS16, "", 16, Encoding::Integer, 0x3, {0, 1}},
        FormatCase{"cd_stated", 44100, 2, SampleFormat::kS16, "", 16, Encoding::Integer, 0x3, {0, 1}, true},
        FormatCase{"quad_server_default", 32000, 4, SampleFormat::kS16, "", 16, Encoding::Integer, 0x107, {0, 2, 1, 3}},
        FormatCase{"s24", 48000, 2, SampleFormat::kS24, "", 24, Encoding::Integer, 0x3, {0, 1}},
        FormatCase{"s32", 96000, 2, SampleFormat::kS32, "", 32, Encoding::Integer, 0x3, {0, 1}},
        FormatCase{"float", 48000, 2, SampleFormat::kFloat32, "", 32, Encoding::Float, 0x3, {0, 1}},
        // Channels whose server order differs from the file's, and counts whose frames a
        // cut would shift.
        FormatCase{"six_alsa_order",
                   48000,
                   6,
                   SampleFormat::kS16,
                   "front-left,front-right,rear-left,rear-right,front-center,lfe",
                   16,
                   Encoding::Integer,
                   0x3F,
                   {0, 1, 4, 5, 2, 3}},
        FormatCase{"six_24_stated",
                   48000,
                   6,
                   SampleFormat::kS24,
                   "front-left,front-right,rear-left,rear-right,front-center,lfe",
                   24,
                   Encoding::Integer,
                   0x3F,
                   {0, 1, 4, 5, 2, 3},
                   true},
        FormatCase{
            "six_server_default", 48000, 6, SampleFormat::kS24, "", 24, Encoding::Integer, 0x1C7, {0, 3, 2, 1, 4, 5}},
        FormatCase{
            "three", 48000, 3, SampleFormat::kS24, "front-left,front-right,lfe", 24, Encoding::Integer, 0xB, {0, 1, 2}},
        FormatCase{"five",
                   44100,
                   5,
                   SampleFormat::kS32,
                   "front-center,front-left,front-right,rear-left,rear-right",
                   32,
                   Encoding::Integer,
                   0x37,
                   {1, 2, 0, 3, 4}},
        FormatCase{"seven",
                   48000,
                   7,
                   SampleFormat::kFloat32,
                   "side-left,side-right,front-left,front-right,front-center,lfe,rear-center",
                   32,
                   Encoding::Float,
                   0x70F,
                   {2, 3, 4, 5, 6, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

using DeviceFilters = DeviceFilterTest;

// What the speakers carried, read back from their monitor, of a synthetic source played
// into the renderer for `milliseconds`.
class SpeakersReadBack : public DeviceFilterTest {
protected:
    void Play(support::SyntheticSourceSettings settings, int milliseconds, std::vector<std::int16_t>* played) {
        settings.realTime = true;
        ComPtr<IBaseFilter> source = Add(platform::MakeCom<support::SyntheticSource>(settings), u"source");
        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(platform::CreateRendererFilter("spk", kSpeakers, &renderer), S_OK);
        ComPtr<IBaseFilter> speakers = Add(renderer, u"speakers");
        ASSERT_EQ(Connect(source.Get(), u"Capture", speakers.Get(), u"Audio Input pin (rendered)"), S_OK);
        auto recording = rig().Record("spk.monitor");
        Wait(300);
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        Wait(milliseconds);
        *played = recording->Finish();
        ASSERT_EQ(control_->Stop(), S_OK);
    }
};

TEST_F(SpeakersReadBack, WhatTheRendererReceivesComesOutOfTheSpeakers) {
    std::vector<std::int16_t> played;
    ASSERT_NO_FATAL_FAILURE(Play({}, 2000, &played));

    // The synthetic source's channel 1 counts frames as the rig's microphone does.
    const rig::CounterReport counter = rig::CheckCounter(played.data(), played.size() / 2, 2);
    ASSERT_GT(counter.frames, 48000u);
    EXPECT_GT(LongestCounterRun(played, 2), 24000u) << rig::Describe(counter);
    EXPECT_NEAR(rig::LevelDb(played.data() + counter.leadingSilence * 2, counter.frames / 2, 2), -9.03, 1.0);
    EXPECT_TRUE(PendingEvents().empty());
}

// A delivery the machine held up costs the speakers one break at most: the audio that
// then comes at once is played, not dropped down to less than the server's next request.
// On the PipeWire rig a cycle is 2048 frames (43 ms), so that two cycles wait after the
// late one.
TEST_F(SpeakersReadBack, ALateDeliveryCostsTheSpeakersOneBreakAtMost) {
    support::SyntheticSourceSettings settings;
    settings.framesPerBlock = 240;
    settings.lateAtFrame = 240 * 200;
    settings.lateMilliseconds = 60;
    std::vector<std::int16_t> played;
    ASSERT_NO_FATAL_FAILURE(Play(settings, 2500, &played));

    // The breaks that the late block and what came after it left: those whose last frame
    // before the silence (the counter in channel 1) is from a tenth of a second before
    // the late block to half a second after it. A break the loaded machine leaves
    // elsewhere is not this one's. Within 2^16 frames of the first audio, so that the
    // counter names one frame.
    const std::size_t frames = played.size() / 2;
    const std::size_t first = rig::FindSilences(played.data(), frames, 2, 24, 0).leadingSilence;
    ASSERT_GT(frames, first + 65536);
    std::vector<std::string> breaks;
    for (std::size_t frame = first, run = 0; frame < first + 65536; ++frame) {
        if (std::abs(played[2 * frame]) < 100) {
            ++run;
            continue;
        }
        const auto before = static_cast<std::uint16_t>(played[2 * (frame - run - 1) + 1]);
        if (run >= 24 && before + 4800 >= settings.lateAtFrame && before < settings.lateAtFrame + 24000)
            breaks.push_back(std::to_string(run) + " frames after frame " + std::to_string(before));
        run = 0;
    }
    EXPECT_LE(breaks.size(), 1u) << testing::PrintToString(breaks);
}

wavfile::WavFormat Format(DWORD rate, WORD channels, WORD bits, wavfile::Encoding encoding) {
    wavfile::WavFormat format;
    format.rate = rate;
    format.channels = channels;
    format.containerBits = bits;
    format.encoding = encoding;
    return format;
}

TEST_F(DeviceFilters, RendererTakesWhatTheServerPlaysAndRefusesTheRest) {
    IBaseFilter* made = nullptr;
    ASSERT_EQ(platform::CreateRendererFilter("spk", kSpeakers, &made), S_OK);
    ComPtr<IBaseFilter> renderer = ComPtr<IBaseFilter>::Adopt(made);
    ComPtr<IPin> input;
    ASSERT_EQ(renderer->FindPin(u"Audio Input pin (rendered)", input.Receive()), S_OK);
    using wavfile::Encoding;
    struct Case {
        const char* label;
        AM_MEDIA_TYPE type;
        bool accepted;
    };
    const Case cases[] = {
        {"16-bit stereo", platform::PcmMediaType(48000, 2, 16), true},
        {"24-bit", platform::PcmMediaType(96000, 2, 24), true},
        {"32-bit, eight channels", platform::PcmMediaType(48000, 8, 32), true},
        {"float", platform::AudioMediaType(Format(44100, 1, 32, Encoding::Float)), true},
        {"384 kHz", platform::PcmMediaType(384000, 2, 16), true},
        {"8-bit", platform::PcmMediaType(48000, 2, 8), false},
        {"ten channels", platform::PcmMediaType(48000, 10, 16), false},
        {"768 kHz", platform::PcmMediaType(768000, 2, 16), false},
        {"a byte stream", platform::ByteStreamMediaType(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(input->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE);
    }
    ComPtr<IPin> missing;
    EXPECT_EQ(renderer->FindPin(u"Capture", missing.Receive()), VFW_E_NOT_FOUND);
}

// Microphone -> tee -> (a sink that keeps what it gets, speakers), as micmonitor's graph.
class MonitorGraph : public DeviceFilterTest {
protected:
    void Build() {
        capture_ = Add(MakeCapture(), u"capture");
        IBaseFilter* tee = nullptr;
        ASSERT_EQ(platform::CreateTeeFilter(&tee), S_OK);
        tee_ = Add(tee, u"tee");
        sink_ = platform::MakeCom<audio_test::KeepingSink>();
        sinkFilter_ = Add(sink_, u"sink");
        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(platform::CreateRendererFilter("spk", kSpeakers, &renderer), S_OK);
        speakers_ = Add(renderer, u"speakers");
        ASSERT_EQ(Connect(capture_.Get(), u"Capture", tee_.Get(), u"Input"), S_OK);
        ASSERT_EQ(Connect(tee_.Get(), u"Output1", sinkFilter_.Get(), u"In"), S_OK);
        ASSERT_EQ(Connect(tee_.Get(), u"Output2", speakers_.Get(), u"Audio Input pin (rendered)"), S_OK);
    }
    // The counter of what the sink kept.
    rig::CounterReport Counter() {
        const std::vector<std::int32_t> wide = sink_->Wide();
        return rig::CheckCounter(wide.data(), wide.size() / 2, 2, 1);
    }
    ComPtr<IBaseFilter> capture_, tee_, sinkFilter_, speakers_;
    audio_test::KeepingSink* sink_ = nullptr;
};

TEST_F(MonitorGraph, LosingTheSpeakersPostsStillPlayingAndTheCaptureGoesOn) {
    Build();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(800);
    ASSERT_TRUE(rig().Unload("spk"));
    LONG_PTR status = 0;
    std::vector<long> others;
    ASSERT_TRUE(WaitForEvent(EC_ERROR_STILLPLAYING, &status, 3000, &others));
    EXPECT_EQ(static_cast<HRESULT>(status), VFW_E_NO_AUDIO_HARDWARE);
    const std::string text = Text(VFW_E_NO_AUDIO_HARDWARE);
    EXPECT_NE(text.find(platform::ToUtf8(kSpeakers)), std::string::npos) << text;
    EXPECT_NE(text.find("the sound server"), std::string::npos) << text;
    const std::size_t before = sink_->Bytes().size();
    Wait(1000);
    ASSERT_EQ(control_->Stop(), S_OK);

    const std::size_t frameBytes = sink_->Format().BlockAlign();
    EXPECT_GT(sink_->Bytes().size(), before + 40000u * frameBytes) << "the capture stopped with the speakers";
    const rig::CounterReport counter = Counter();
    EXPECT_TRUE(counter.Clean()) << rig::Describe(counter);
    others = PendingEvents();
    EXPECT_EQ(std::count(others.begin(), others.end(), EC_ERRORABORT), 0);
}

TEST_F(MonitorGraph, KillingTheServerPostsErrorAbort) {
    Build();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(800);
    ASSERT_TRUE(rig().KillServer());
    LONG_PTR status = 0;
    ASSERT_TRUE(WaitForEvent(EC_ERRORABORT, &status, 3000));
    EXPECT_EQ(static_cast<HRESULT>(status), HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST));
    const std::string text = Text(static_cast<HRESULT>(status));
    EXPECT_NE(text.find(platform::ToUtf8(kMic)), std::string::npos) << text;
    EXPECT_NE(text.find("sound server said"), std::string::npos) << text;
    EXPECT_EQ(control_->Stop(), S_OK);
    // What was captured before the server died is whole.
    EXPECT_TRUE(Counter().Clean());
}

TEST_F(MonitorGraph, LosingTheMicrophonePostsErrorAbortWithItsWords) {
    Build();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(800);
    ASSERT_TRUE(rig().Unload("mic"));
    LONG_PTR status = 0;
    ASSERT_TRUE(WaitForEvent(EC_ERRORABORT, &status, 3000));
    EXPECT_EQ(static_cast<HRESULT>(status), HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST));
    const std::string text = Text(static_cast<HRESULT>(status));
    EXPECT_NE(text.find("The recording from \"" + platform::ToUtf8(kMic) + "\": the sound server"), std::string::npos)
        << text;
    EXPECT_EQ(control_->Stop(), S_OK);
    // What was captured before the microphone went is whole.
    const rig::CounterReport counter = Counter();
    EXPECT_TRUE(counter.Clean()) << rig::Describe(counter);
    EXPECT_GT(counter.frames, 24000u);
}

// A consumer that falls seconds behind, with the ring's half second long full: nothing
// ends the recording and nothing is lost silently. PulseAudio keeps what the capture
// has no room for, so the audio comes whole; PipeWire keeps nothing, so what did not
// fit is silence of exactly its length, ahead of the audio after it.
TEST_F(DeviceFilters, AConsumerFallenBehindLosesNothingOrHasItsLossFilled) {
    ComPtr<IBaseFilter> capture;
    CountingSink* sink = nullptr;
    ASSERT_NO_FATAL_FAILURE(CaptureIntoCountingSink(&capture, &sink));
    sink->Stall();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(2000);
    sink->Resume();
    Wait(1500);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_TRUE(PendingEvents().empty()) << "the recording was ended";

    const std::vector<std::int16_t> samples = Samples(sink->Bytes());
    std::vector<std::int32_t> wide(samples.begin(), samples.end());
    for (std::int32_t& sample : wide) sample *= 65536;
    const rig::TimelineReport timeline = rig::CheckTimeline(wide.data(), wide.size() / 2, 2, 1);
    EXPECT_EQ(timeline.unfilledDiscontinuities, 0u) << rig::Describe(timeline);
    EXPECT_TRUE(timeline.KeptTime()) << rig::Describe(timeline);
    if (rig().Server() == rig::SoundServer::kPulseAudio) {
        EXPECT_TRUE(timeline.filled.empty()) << rig::Describe(timeline);
    } else {
        EXPECT_GE(timeline.filled.size(), 1u) << rig::Describe(timeline);
        EXPECT_EQ(platform::CaptureLossesOf(capture.Get()).frames, timeline.FilledFrames());
    }
    // The time that passed, whole, less the moments before the first audio.
    EXPECT_NEAR(static_cast<double>(samples.size() / 2) / 48000, elapsed, 0.4);
}

// A native PipeWire client takes each graph cycle's audio on its data thread, and a
// cycle it is late for is lost, so that thread needs real-time scheduling on a loaded
// machine. PulseAudio's client library reads on an ordinary thread, behind the server's
// own buffering.
TEST_F(DeviceFilters, OnPipeWireTheAudioIsTakenOnARealTimeThread) {
    if (rig().Server() != rig::SoundServer::kPipeWire) GTEST_SKIP() << "only PipeWire's client runs in real time";
    if (!MayRunInRealTime()) MIC_CANNOT_RUN("this process may not run in real time (root may)");
    ComPtr<IBaseFilter> capture;
    CountingSink* sink = nullptr;
    ASSERT_NO_FATAL_FAILURE(CaptureIntoCountingSink(&capture, &sink));
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(500);
    EXPECT_EQ(RealTimeThreads(), 1);
    // Taken without RTKit, so without the D-Bus client that asks it.
    EXPECT_FALSE(Loaded("libdbus-1"));
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_GT(sink->Bytes().size(), 0u);
}

// Each server's client library is opened where that server serves, and the other's never
// is: loading libpipewire where PulseAudio serves cost every start the loader's work for
// it and the libraries behind it.
TEST_F(DeviceFilters, OnlyTheServingServersClientLibraryIsLoaded) {
    const bool pipewire = rig().Server() == rig::SoundServer::kPipeWire;
    ComPtr<IBaseFilter> capture;
    CountingSink* sink = nullptr;
    ASSERT_NO_FATAL_FAILURE(CaptureIntoCountingSink(&capture, &sink));
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(300);
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_GT(sink->Bytes().size(), 0u);
    EXPECT_EQ(Loaded("libpipewire-0.3.so"), pipewire);
    EXPECT_EQ(Loaded("libpulse.so"), !pipewire);
}

// Where the process may not take it, the client asks RTKit for it; where there is no
// RTKit either (the rig has none), the audio still comes, on an ordinary thread. The
// connection made here must be the process's first, as it is when ctest runs the test.
TEST_F(DeviceFilters, OnPipeWireAProcessWithoutRealTimeRightsStillRecords) {
    if (rig().Server() != rig::SoundServer::kPipeWire) GTEST_SKIP() << "only PipeWire's client runs in real time";
    GiveUpRealTimeRights();
    ASSERT_FALSE(MayRunInRealTime());
    ComPtr<IBaseFilter> capture;
    {
        // PipeWire's real-time module, finding neither the right nor RTKit, fails to load
        // and is unloaded without freeing what it allocated (about 1.5 KB, once).
        [[maybe_unused]] const IgnoreLeaks theirs;
        capture = Add(MakeCapture(), u"capture");
    }
    CountingSink* sink = MakeSink();
    ComPtr<IBaseFilter> sinkFilter = Add(sink, u"sink");
    ASSERT_EQ(Connect(capture.Get(), u"Capture", sinkFilter.Get(), u"In"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(700);
    ASSERT_EQ(control_->Stop(), S_OK);
    const std::vector<std::int16_t> samples = Samples(sink->Bytes());
    const rig::CounterReport counter = rig::CheckCounter(samples.data(), samples.size() / 2, 2);
    EXPECT_TRUE(counter.Clean()) << rig::Describe(counter);
    EXPECT_GT(counter.frames, 24000u);
}

// What the capture lost and filled with silence is counted on the filter for anyone who
// asks while it records: one loss for each filled gap, and the frames of silence. A
// suspended microphone is a loss on PulseAudio; PipeWire loses a cycle or nothing.
TEST_F(DeviceFilters, WhatTheCaptureFillsIsCountedOnTheFilter) {
    ComPtr<IBaseFilter> capture = Add(MakeCapture(), u"capture");
    auto* sink = platform::MakeCom<audio_test::KeepingSink>();
    ComPtr<IBaseFilter> sinkFilter = Add(sink, u"sink");
    ASSERT_EQ(Connect(capture.Get(), u"Capture", sinkFilter.Get(), u"In"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(800);
    EXPECT_EQ(platform::CaptureLossesOf(capture.Get()).losses, 0u);
    rig().Shell("pactl suspend-source mic 1");
    Wait(300);
    rig().Shell("pactl suspend-source mic 0");
    Wait(700);
    const platform::CaptureLossCounts counted = platform::CaptureLossesOf(capture.Get());
    ASSERT_EQ(control_->Stop(), S_OK);

    const std::vector<std::int32_t> wide = sink->Wide();
    const rig::TimelineReport timeline = rig::CheckTimeline(wide.data(), wide.size() / 2, 2, 1);
    EXPECT_EQ(counted.losses, timeline.filled.size()) << rig::Describe(timeline);
    EXPECT_EQ(counted.frames, timeline.FilledFrames()) << rig::Describe(timeline);
    if (rig().Server() == rig::SoundServer::kPulseAudio) {
        EXPECT_EQ(counted.losses, 1u);
        EXPECT_NEAR(static_cast<double>(counted.frames) / 48000, 0.3, 0.1);
    }
    EXPECT_EQ(platform::CaptureLossesOf(sinkFilter.Get()).losses, 0u) << "a filter that is no capture counts none";
    EXPECT_TRUE(PendingEvents().empty());
}

TEST_F(DeviceFilters, RunFailsWhenTheMicrophoneWentAwayAfterItsFilterWasMade) {
    ComPtr<IBaseFilter> capture = Add(MakeCapture(), u"capture");
    ComPtr<IBaseFilter> sink = Add(MakeSink(), u"sink");
    ASSERT_EQ(Connect(capture.Get(), u"Capture", sink.Get(), u"In"), S_OK);
    ASSERT_TRUE(rig().Unload("mic"));
    const HRESULT hr = control_->Run();
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST));
    const std::string text = Text(hr);
    EXPECT_NE(text.find(platform::ToUtf8(kMic)), std::string::npos) << text;
    IBaseFilter* none = reinterpret_cast<IBaseFilter*>(0x1);
    EXPECT_EQ(platform::CreateCaptureFilter("mic", kMic, &none), HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST));
    EXPECT_EQ(none, nullptr);
}

}  // namespace

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/audio/capture_filter.h"
#include "platform/audio/renderer_filter.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"
#include "platform/filters/builtin_filters.h"
#include "tests/platform/audio/rig_graph_fixture.h"
#include "tests/rig/signal_check.h"
#include "tests/rig/sound_rig.h"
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

struct FormatCase {
    const char* name;
    DWORD rate;
    WORD channels;
};
void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }

class CaptureFormats : public DeviceFilterTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    std::vector<std::string> RigOptions() const override {
        return {"--no-speakers", "--rate", std::to_string(GetParam().rate), "--channels",
                std::to_string(GetParam().channels)};
    }
};

TEST_P(CaptureFormats, EveryFrameArrivesAtTheSourcesOwnFormat) {
    const FormatCase& format = GetParam();
    ComPtr<IBaseFilter> capture = Add(MakeCapture(), u"capture");
    CountingSink* sink = MakeSink();
    ComPtr<IBaseFilter> sinkFilter = Add(sink, u"sink");
    ASSERT_EQ(Connect(capture.Get(), u"Capture", sinkFilter.Get(), u"In"), S_OK);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(sink->Input().ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(platform::IsPcm(type));
    EXPECT_EQ(type.format.Format.nSamplesPerSec, format.rate);
    EXPECT_EQ(type.format.Format.nChannels, format.channels);
    EXPECT_EQ(type.format.Format.wBitsPerSample, 16);

    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(3000);
    ASSERT_EQ(control_->Stop(), S_OK);

    const std::vector<std::int16_t> samples = Samples(sink->Bytes());
    const std::size_t frames = samples.size() / format.channels;
    EXPECT_GT(frames, format.rate * 25 / 10);
    EXPECT_LT(frames, format.rate * 4);
    const rig::CounterReport counter = rig::CheckCounter(samples.data(), frames, format.channels);
    EXPECT_TRUE(counter.Clean()) << counter.discontinuities << " gaps: " << counter.dropped << " dropped, "
                                 << counter.repeated << " repeated";
    EXPECT_NEAR(
        rig::LevelDb(samples.data() + counter.leadingSilence * format.channels, counter.frames, format.channels), -9.03,
        0.5);
    // Positions count frames from the start without a gap.
    const std::vector<LONGLONG> positions = sink->Positions();
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_TRUE(PendingEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, CaptureFormats,
                         ::testing::Values(FormatCase{"cd", 44100, 2}, FormatCase{"dvd", 48000, 2},
                                           FormatCase{"quad", 32000, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

using DeviceFilters = DeviceFilterTest;

TEST_F(DeviceFilters, WhatTheRendererReceivesComesOutOfTheSpeakers) {
    support::SyntheticSourceSettings settings;
    settings.realTime = true;
    ComPtr<IBaseFilter> source = Add(platform::MakeCom<support::SyntheticSource>(settings), u"source");
    IBaseFilter* renderer = nullptr;
    ASSERT_EQ(platform::CreateRendererFilter("spk", kSpeakers, &renderer), S_OK);
    ComPtr<IBaseFilter> speakers = Add(renderer, u"speakers");
    ASSERT_EQ(Connect(source.Get(), u"Capture", speakers.Get(), u"Audio Input pin (rendered)"), S_OK);

    auto recording = rig().Record("spk.monitor");
    Wait(300);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Wait(2000);
    const std::vector<std::int16_t> played = recording->Finish();
    ASSERT_EQ(control_->Stop(), S_OK);

    // The synthetic source's channel 1 counts frames as the rig's microphone does.
    const rig::CounterReport counter = rig::CheckCounter(played.data(), played.size() / 2, 2);
    ASSERT_GT(counter.frames, 48000u);
    EXPECT_GT(LongestCounterRun(played, 2), 24000u) << counter.discontinuities << " gaps";
    EXPECT_NEAR(rig::LevelDb(played.data() + counter.leadingSilence * 2, counter.frames / 2, 2), -9.03, 1.0);
    EXPECT_TRUE(PendingEvents().empty());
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

// Microphone -> tee -> (counting sink, speakers), as micmonitor's graph.
class MonitorGraph : public DeviceFilterTest {
protected:
    void Build() {
        capture_ = Add(MakeCapture(), u"capture");
        IBaseFilter* tee = nullptr;
        ASSERT_EQ(platform::CreateTeeFilter(&tee), S_OK);
        tee_ = Add(tee, u"tee");
        sink_ = MakeSink();
        sinkFilter_ = Add(sink_, u"sink");
        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(platform::CreateRendererFilter("spk", kSpeakers, &renderer), S_OK);
        speakers_ = Add(renderer, u"speakers");
        ASSERT_EQ(Connect(capture_.Get(), u"Capture", tee_.Get(), u"Input"), S_OK);
        ASSERT_EQ(Connect(tee_.Get(), u"Output1", sinkFilter_.Get(), u"In"), S_OK);
        ASSERT_EQ(Connect(tee_.Get(), u"Output2", speakers_.Get(), u"Audio Input pin (rendered)"), S_OK);
    }
    ComPtr<IBaseFilter> capture_, tee_, sinkFilter_, speakers_;
    CountingSink* sink_ = nullptr;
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
    EXPECT_NE(text.find("sound server said"), std::string::npos) << text;
    const std::size_t before = sink_->Bytes().size();
    Wait(1000);
    ASSERT_EQ(control_->Stop(), S_OK);

    const std::vector<std::int16_t> samples = Samples(sink_->Bytes());
    EXPECT_GT(samples.size() * 2, before + 40000u * 4) << "the capture stopped with the speakers";
    const rig::CounterReport counter = rig::CheckCounter(samples.data(), samples.size() / 2, 2);
    EXPECT_TRUE(counter.Clean()) << counter.discontinuities << " gaps";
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
    const std::vector<std::int16_t> samples = Samples(sink_->Bytes());
    EXPECT_TRUE(rig::CheckCounter(samples.data(), samples.size() / 2, 2).Clean());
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

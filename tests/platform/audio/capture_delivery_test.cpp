// The capture filter between its sound server and what it feeds, driven directly. A
// server of the test's own serves it: ConnectSoundServer here takes the place of the
// platform's choice between the real ones (platform/sound_servers.cpp), so no server
// runs, and the test itself is the server's thread, handing the filter audio and holes
// in exactly the order a case gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/capture_filter.h"
#include "platform/audio/sound_server.h"
#include "tests/platform/filters/filter_fixtures.h"
#include "tests/support/synthetic_filters.h"

namespace {

constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * 2;

}  // namespace

namespace platform::audio {
namespace {

class HeldStream : public Stream {
public:
    void SetRunning(bool /*running*/) override {}
};

// One 48 kHz 16-bit stereo microphone; the capture stream it opens is the test's to feed.
class TestServer : public SoundServer {
public:
    const std::string& Name() const override { return name_; }
    bool Alive() const override { return true; }
    // Always there: a source that gives nothing is the test's to make.
    bool Ask() override { return true; }
    std::chrono::steady_clock::time_point Answered() const override { return std::chrono::steady_clock::now(); }
    Failure ListSources(std::vector<Device>* sources) override {
        Device mic;
        mic.name = "mic";
        mic.description = "Front Mic";
        mic.format.rate = 48000;
        mic.format.channels = kChannels;
        mic.format.containerBits = 16;
        mic.speakers = {Speaker::FrontLeft, Speaker::FrontRight};
        *sources = {mic};
        return S_OK;
    }
    Failure ListSinks(std::vector<Device>* sinks) override {
        sinks->clear();
        return S_OK;
    }
    Failure OpenCapture(const Device& /*source*/, const wavfile::WavFormat& /*samples*/, std::uint32_t /*fragment*/,
                        CaptureTarget& target, std::unique_ptr<Stream>* stream, std::string* /*why*/) override {
        target_.store(&target);
        *stream = std::make_unique<HeldStream>();
        return S_OK;
    }
    Failure OpenPlayback(const Device& /*sink*/, const StreamFormat& /*format*/, std::uint32_t /*latency*/,
                         PlaybackSource& /*source*/, std::unique_ptr<Stream>* /*stream*/, std::string* why) override {
        *why = "the test's server plays nothing";
        return E_FAIL;
    }

    // The capture stream opened last, null before.
    CaptureTarget* Target() const { return target_.load(); }

private:
    const std::string name_ = "the test's server";
    std::atomic<CaptureTarget*> target_{nullptr};
};

std::shared_ptr<TestServer> TheServer() {
    static const auto server = std::make_shared<TestServer>();
    return server;
}

}  // namespace

Failure ConnectSoundServer(std::shared_ptr<SoundServer>* out) {
    *out = TheServer();
    return S_OK;
}

}  // namespace platform::audio

namespace {

using filters_test::Graph;
using platform::ComPtr;
using support::CountingSink;
using support::CountingSinkSettings;

// A stretch of the stream as the server hands it over: audio, or a hole (null data).
struct Piece {
    bool hole;
    std::size_t frames;
};

// Frames whose every sample is the frame's place in the stream; a hole's place is
// silence in the file.
std::vector<std::uint16_t> Samples(const std::vector<Piece>& pieces) {
    std::vector<std::uint16_t> samples;
    std::size_t frame = 0;
    for (const Piece& piece : pieces) {
        for (std::size_t i = 0; i < piece.frames; ++i, ++frame)
            samples.insert(samples.end(), kChannels, piece.hole ? 0 : static_cast<std::uint16_t>(frame + 1));
    }
    return samples;
}

// The capture filter into a sink that counts what it gets, running, with the test's
// server holding the capture stream's target.
struct RunningCapture {
    Graph graph;
    ComPtr<IBaseFilter> capture;
    ComPtr<CountingSink> sink;
    platform::audio::CaptureTarget* server = nullptr;
};

void StartCapture(RunningCapture* running) {
    ASSERT_EQ(platform::CreateCaptureFilter("mic", u"Front Mic", running->capture.Receive()), S_OK);
    running->sink = ComPtr<CountingSink>::Adopt(platform::MakeCom<CountingSink>(CountingSinkSettings{}));
    running->graph.Add(running->capture.Get(), u"Front Mic");
    running->graph.Add(running->sink.Get(), u"sink");
    ASSERT_EQ(running->graph.Connect(running->capture.Get(), u"Capture", running->sink.Get(), u"In"), S_OK);
    ASSERT_TRUE(SUCCEEDED(running->graph.Run()));
    running->server = platform::audio::TheServer()->Target();
    ASSERT_NE(running->server, nullptr);
}

// Every case stores everything at once and ends with a hole, so that nothing of it may
// wait for a block of the consumer's pace (a tenth of a second): audio before a hole goes
// on however short, and each hole at its place, before the audio after it.
TEST(CaptureDelivery, AudioAndHolesGoOnInTheirOrderAndNothingBeforeAHoleWaits) {
    constexpr Piece kFirst{false, 480};  // the first audio, which goes on as it comes
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"short audio before a hole", {kFirst, {false, 240}, {true, 960}}},
        {"a hole before any audio", {{true, 480}, kFirst, {false, 100}, {true, 20}}},
        {"two holes in a row", {kFirst, {false, 96}, {true, 100}, {true, 200}}},
        {"short stretches between holes",
         {kFirst, {false, 10}, {true, 10}, {false, 1}, {true, 3000}, {false, 250}, {true, 1}}},
        {"a hole nearly as long as the ring, which it takes no room in",
         {kFirst, {false, 48}, {true, 20000}, {false, 48}, {true, 48}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningCapture running;
        ASSERT_NO_FATAL_FAILURE(StartCapture(&running));
        Graph& graph = running.graph;
        ComPtr<IBaseFilter>& capture = running.capture;
        CountingSink* sink = running.sink.Get();
        platform::audio::CaptureTarget* server = running.server;

        const std::vector<std::uint16_t> expected = Samples(c.pieces);
        std::size_t at = 0;
        bool firstAudio = true;
        for (const Piece& piece : c.pieces) {
            server->Store(piece.hole ? nullptr : expected.data() + at, piece.frames * kFrameBytes);
            at += piece.frames * kChannels;
            // What comes after the first audio is held to the consumer's pace.
            if (!piece.hole && std::exchange(firstAudio, false)) {
                ASSERT_TRUE(sink->WaitForBytes(at * 2, 5000));
            }
        }
        const std::size_t bytes = expected.size() * 2;
        EXPECT_TRUE(sink->WaitForBytes(bytes, 5000)) << sink->Bytes().size() << " of " << bytes << " bytes came";
        const std::vector<BYTE> received = sink->Bytes();
        EXPECT_EQ(received.size(), bytes);
        EXPECT_TRUE(received.size() == bytes && std::memcmp(received.data(), expected.data(), bytes) == 0)
            << "audio and holes out of their order";
        // Counted on the capture pin, where the status line reads them; two holes in a
        // row may count as one loss.
        std::size_t holes = 0, holeFrames = 0;
        for (const Piece& piece : c.pieces) {
            holes += piece.hole ? 1 : 0;
            holeFrames += piece.hole ? piece.frames : 0;
        }
        const platform::CaptureLossCounts counted = platform::CaptureLossesOf(capture.Get());
        EXPECT_EQ(counted.frames, holeFrames);
        EXPECT_GE(counted.losses, 1u);
        EXPECT_LE(counted.losses, holes);
        EXPECT_EQ(platform::CaptureLossesOf(sink).frames, 0u) << "a filter that is no capture counts none";
        EXPECT_EQ(graph.Stop(), S_OK);
    }
}

// A source that goes quiet while part of a block waits for the rest: that part goes on
// before the silence that then stands in for the source, not after it.
TEST(CaptureDelivery, AudioWaitingForAWholeBlockGoesOnBeforeTheSilenceOfAQuietSource) {
    RunningCapture running;
    ASSERT_NO_FATAL_FAILURE(StartCapture(&running));
    const std::vector<std::uint16_t> audio = Samples({{false, 720}});
    running.server->Store(audio.data(), 480 * kFrameBytes);
    ASSERT_TRUE(running.sink->WaitForBytes(480 * kFrameBytes, 5000));
    running.server->Store(audio.data() + 480 * kChannels, 240 * kFrameBytes);
    // Long enough for the silence to stand in: half a second without audio, looked at
    // every tenth of one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(running.graph.Stop(), S_OK);
    const std::vector<BYTE> received = running.sink->Bytes();
    ASSERT_GT(received.size(), audio.size() * 2) << "no silence stood in";
    EXPECT_EQ(std::memcmp(received.data(), audio.data(), audio.size() * 2), 0) << "the audio went on after the silence";
    EXPECT_TRUE(std::all_of(received.begin() + static_cast<std::ptrdiff_t>(audio.size() * 2), received.end(),
                            [](BYTE b) { return b == 0; }));
}

// A stream that fails twice (the device went, then the server): the recording ends
// with the first failure's words, which the deliverer may still be about to read when
// the second comes. The deliverer is held in the sink meanwhile.
TEST(CaptureDelivery, AStreamThatFailsTwiceEndsWithTheFirstFailure) {
    RunningCapture running;
    ASSERT_NO_FATAL_FAILURE(StartCapture(&running));
    Graph& graph = running.graph;
    CountingSink* sink = running.sink.Get();
    platform::audio::CaptureTarget* server = running.server;

    sink->Stall();
    const std::vector<std::uint16_t> audio = Samples({{false, 480}});
    server->Store(audio.data(), audio.size() * 2);
    for (int waited = 0; sink->Arrived() == 0 && waited < 5000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sink->Arrived(), 1u) << "the deliverer never reached the sink";
    server->StreamFailed("the sound server said: No such entity");
    server->StreamFailed("the sound server said: Connection terminated");
    sink->Resume();

    const std::vector<filters_test::Event> events = graph.Events(1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_ERRORABORT);
    const auto status = static_cast<HRESULT>(events[0].param1);
    EXPECT_EQ(status, HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST));
    EXPECT_EQ(filters_test::StatusText(status),
              "The recording from \"Front Mic\": the sound server said: No such entity.");
    EXPECT_EQ(graph.Stop(), S_OK);
}

}  // namespace

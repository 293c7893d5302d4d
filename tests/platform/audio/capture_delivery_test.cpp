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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/capture_filter.h"
#include "platform/audio/renderer_filter.h"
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

// A server's thread of the test's own, for a stream that runs by itself: `turn` over and
// over, a millisecond apart, from the stream's opening until it goes.
class ServerThread {
public:
    explicit ServerThread(std::function<void()> turn)
        : thread_([this, turn = std::move(turn)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  turn();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}

private:
    std::jthread thread_;
};

// A capture stream whose server hands over a 128-frame cycle of counting audio at each
// turn, as PipeWire's data thread does.
class PumpedCaptureStream : public Stream {
public:
    explicit PumpedCaptureStream(CaptureTarget& target)
        : thread_([&target, frame = std::uint16_t{0}]() mutable {
              std::uint16_t cycle[128 * kChannels];
              for (std::size_t i = 0; i < 128; ++i, ++frame) cycle[i * 2] = cycle[i * 2 + 1] = frame;
              target.Store(cycle, sizeof cycle);
          }) {}
    void SetRunning(bool /*running*/) override {}

private:
    ServerThread thread_;
};

// A playback stream that the test takes from itself (Take, on the test's thread as the
// server's), or that takes a cycle at each turn of a thread of its own. Whatever is left
// when it goes is taken at its last turn and kept.
class PlayedStream : public Stream {
public:
    PlayedStream(PlaybackSource& source, bool pumped, std::vector<std::uint8_t>* left) : source_(source), left_(left) {
        if (pumped) thread_.emplace([this] { Take(128 * kFrameBytes); });
    }
    ~PlayedStream() override {
        thread_.reset();
        std::vector<std::uint8_t> rest;
        for (std::vector<std::uint8_t> taken = Take(4096); !taken.empty(); taken = Take(4096))
            rest.insert(rest.end(), taken.begin(), taken.end());
        *left_ = std::move(rest);
    }
    void SetRunning(bool /*running*/) override {}
    void AudioQueued() override { queued_.fetch_add(1); }

    std::vector<std::uint8_t> Take(std::size_t bytes) {
        std::vector<std::uint8_t> taken(bytes);
        taken.resize(source_.Take(taken.data(), bytes));
        return taken;
    }
    std::uint64_t Queued() const { return queued_.load(); }

private:
    PlaybackSource& source_;
    std::vector<std::uint8_t>* const left_;
    std::atomic<std::uint64_t> queued_{0};
    std::optional<ServerThread> thread_;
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
        mic.speakers = micSpeakers;
        *sources = {mic};
        return S_OK;
    }
    Failure ListSinks(std::vector<Device>* sinks) override {
        Device speakers;
        speakers.name = "spk";
        speakers.description = "Speakers";
        speakers.format.rate = 48000;
        speakers.format.channels = kChannels;
        speakers.format.containerBits = 16;
        speakers.speakers = {Speaker::FrontLeft, Speaker::FrontRight};
        *sinks = {speakers};
        return S_OK;
    }
    Failure OpenCapture(const Device& /*source*/, const wavfile::WavFormat& /*samples*/, std::uint32_t /*fragment*/,
                        CaptureTarget& target, std::unique_ptr<Stream>* stream, std::string* /*why*/) override {
        target_.store(&target);
        if (pumped)
            *stream = std::make_unique<PumpedCaptureStream>(target);
        else
            *stream = std::make_unique<HeldStream>();
        return S_OK;
    }
    Failure OpenPlayback(const Device& /*sink*/, const StreamFormat& /*format*/, std::uint32_t /*latency*/,
                         PlaybackSource& source, std::unique_ptr<Stream>* stream, std::string* /*why*/) override {
        auto played = std::make_unique<PlayedStream>(source, pumped, &playedLast_);
        played_.store(played.get());
        *stream = std::move(played);
        return S_OK;
    }

    // The capture stream opened last, null before.
    CaptureTarget* Target() const { return target_.load(); }
    // The playback stream opened last while it is open, and what was left in its source
    // when the last one went.
    PlayedStream* Played() const { return played_.load(); }
    const std::vector<std::uint8_t>& LeftAtTheEnd() const { return playedLast_; }

    // Set between the tests: the microphone's channels, and whether the streams run by
    // themselves on threads of their own rather than the test's.
    std::vector<Speaker> micSpeakers = {Speaker::FrontLeft, Speaker::FrontRight};
    bool pumped = false;

private:
    const std::string name_ = "the test's server";
    std::atomic<CaptureTarget*> target_{nullptr};
    std::atomic<PlayedStream*> played_{nullptr};
    std::vector<std::uint8_t> playedLast_;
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

namespace {

using platform::audio::PlayedStream;

// Microphone -> tee -> (a sink for the file, the speakers), as micmonitor's graph, on
// the test's server.
struct MonitoringCapture {
    Graph graph;
    ComPtr<IBaseFilter> capture, tee, speakers;
    ComPtr<CountingSink> file;
    platform::audio::CaptureTarget* server = nullptr;
    PlayedStream* played = nullptr;
};

void StartMonitoring(MonitoringCapture* running) {
    ASSERT_EQ(platform::CreateCaptureFilter("mic", u"Front Mic", running->capture.Receive()), S_OK);
    ASSERT_EQ(platform::CreateTeeFilter(running->tee.Receive()), S_OK);
    ASSERT_EQ(platform::CreateRendererFilter("spk", u"Speakers", running->speakers.Receive()), S_OK);
    running->file = ComPtr<CountingSink>::Adopt(platform::MakeCom<CountingSink>(CountingSinkSettings{}));
    Graph& graph = running->graph;
    graph.Add(running->capture.Get(), u"Front Mic");
    graph.Add(running->tee.Get(), u"tee");
    graph.Add(running->file.Get(), u"file");
    graph.Add(running->speakers.Get(), u"speakers");
    ASSERT_EQ(graph.Connect(running->capture.Get(), u"Capture", running->tee.Get(), u"Input"), S_OK);
    ASSERT_EQ(graph.Connect(running->tee.Get(), u"Output1", running->file.Get(), u"In"), S_OK);
    ASSERT_EQ(graph.Connect(running->tee.Get(), u"Output2", running->speakers.Get(), u"Audio Input pin (rendered)"),
              S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    running->server = platform::audio::TheServer()->Target();
    running->played = platform::audio::TheServer()->Played();
    ASSERT_NE(running->server, nullptr);
    ASSERT_NE(running->played, nullptr);
}

std::vector<std::uint8_t> AsBytes(const std::vector<std::uint16_t>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The speakers are handed each cycle on the server's thread as it comes: it is there for
// the playback's very next turn, and the capture's own thread hands them nothing more,
// while the file gets every frame. A pause stops the feed at once, a run starts it again.
TEST(LiveFeed, TheSpeakersGetEachCycleAtOnceAndOnlyOnceAndNoneWhilePaused) {
    MonitoringCapture running;
    ASSERT_NO_FATAL_FAILURE(StartMonitoring(&running));
    constexpr std::size_t kCycle = 128;
    constexpr int kCycles = 40;
    const std::vector<std::uint16_t> samples = Samples({{false, kCycle * kCycles}});
    const std::vector<std::uint8_t> bytes = AsBytes(samples);
    const std::size_t cycleBytes = kCycle * kFrameBytes;
    const auto cycle = [&](int i) {
        return std::vector<std::uint8_t>(bytes.begin() + i * cycleBytes, bytes.begin() + (i + 1) * cycleBytes);
    };
    const std::uint64_t queuedBefore = running.played->Queued();
    for (int i = 0; i < kCycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        if (i == kCycles / 2) {
            ASSERT_EQ(running.graph.Pause(), S_OK);
            running.server->Store(bytes.data() + i * cycleBytes, cycleBytes);
            EXPECT_TRUE(running.played->Take(4 * cycleBytes).empty()) << "the feed went on while paused";
            ASSERT_TRUE(SUCCEEDED(running.graph.Run()));
            continue;
        }
        running.server->Store(bytes.data() + i * cycleBytes, cycleBytes);
        EXPECT_EQ(running.played->Take(4 * cycleBytes), cycle(i));
    }
    EXPECT_EQ(running.played->Queued() - queuedBefore, static_cast<std::uint64_t>(kCycles - 1));
    // The stop hands the file what still waits for a whole block.
    ASSERT_EQ(running.graph.Stop(), S_OK);
    EXPECT_EQ(running.file->Bytes(), bytes);
    EXPECT_EQ(platform::audio::TheServer()->LeftAtTheEnd().size(), 0u) << "the speakers were handed audio twice";
}

// A microphone whose channels the capture puts in the file's order hands on other bytes
// than the server's: the speakers get them from the capture's own thread, in that order.
TEST(LiveFeed, ChannelsPutInAnotherOrderReachTheSpeakersThroughTheTee) {
    platform::audio::TheServer()->micSpeakers = {platform::audio::Speaker::FrontRight,
                                                 platform::audio::Speaker::FrontLeft};
    MonitoringCapture running;
    ASSERT_NO_FATAL_FAILURE(StartMonitoring(&running));
    platform::audio::TheServer()->micSpeakers = {platform::audio::Speaker::FrontLeft,
                                                 platform::audio::Speaker::FrontRight};
    // Left counts the frames, right is silent: the speakers must hear the count on the right.
    std::vector<std::uint16_t> samples(480 * kChannels, 0);
    for (std::size_t i = 0; i < 480; ++i) samples[i * 2] = static_cast<std::uint16_t>(i + 1);
    running.server->Store(samples.data(), samples.size() * 2);
    std::vector<std::uint8_t> played;
    for (int waited = 0; played.size() < samples.size() * 2 && waited < 5000; waited += 5) {
        const std::vector<std::uint8_t> taken = running.played->Take(samples.size() * 2);
        played.insert(played.end(), taken.begin(), taken.end());
        if (taken.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(played.size(), samples.size() * 2);
    std::vector<std::uint16_t> swapped(samples.size());
    for (std::size_t i = 0; i < 480; ++i) swapped[i * 2 + 1] = samples[i * 2];
    EXPECT_EQ(played, AsBytes(swapped));
    ASSERT_EQ(running.graph.Stop(), S_OK);
}

// Both servers' threads run by themselves while the graph pauses, runs and stops over
// and over: the feed never reaches a ring that went (the thread sanitizer's build sees
// every access), and the file gets its audio all along.
TEST(LiveFeed, PausesAndStopsWhileTheServersThreadsWriteAndRead) {
    platform::audio::TheServer()->pumped = true;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MonitoringCapture running;
        ASSERT_NO_FATAL_FAILURE(StartMonitoring(&running));
        for (int change = 0; change < 10; ++change) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ASSERT_EQ(running.graph.Pause(), S_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(SUCCEEDED(running.graph.Run()));
        }
        ASSERT_TRUE(running.file->WaitForBytes(128 * kFrameBytes, 5000));
        ASSERT_EQ(running.graph.Stop(), S_OK);
        EXPECT_GT(running.file->Bytes().size(), 0u);
    }
    platform::audio::TheServer()->pumped = false;
}

}  // namespace

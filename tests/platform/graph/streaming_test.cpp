#include <thread>

#include "graph_fixtures.h"
#include "platform/graph/sample_queue.h"

namespace graphtest {
namespace {

// Source and sink in one graph, connected.
struct Line {
    explicit Line(SyntheticSourceSettings sourceSettings, CountingSinkSettings sinkSettings = {})
        : source(MakeSource(sourceSettings)), sink(MakeSink(std::move(sinkSettings))) {
        EXPECT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
        EXPECT_EQ(source->Capture().Connect(&sink->Input(), nullptr), S_OK);
    }
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ComPtr<IMediaEvent> events = Query<IMediaEvent>(graph.Get(), IID_IMediaEvent);
    ComPtr<SyntheticSource> source;
    ComPtr<CountingSink> sink;
};

std::int16_t SampleAt(const std::vector<BYTE>& bytes, std::size_t index) {
    return static_cast<std::int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

struct FormatCase {
    const char* name;
    DWORD rate;
    WORD channels;
    DWORD framesPerBlock;
    bool queued;
};

TEST(Streaming, SourceToSinkDeliversEverySampleInOrder) {
    const FormatCase cases[] = {
        {"stereo 48 kHz, direct", 48000, 2, 480, false},
        {"stereo 48 kHz, queued", 48000, 2, 480, true},
        {"mono 44.1 kHz, odd blocks", 44100, 1, 441, true},
        {"six channels 8 kHz", 8000, 6, 100, false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Not a whole number of blocks, so the last one is short.
        const LONGLONG total = 20 * c.framesPerBlock + 7;
        Line line({.rate = c.rate, .channels = c.channels, .framesPerBlock = c.framesPerBlock, .totalFrames = total},
                  {.queued = c.queued});
        ASSERT_EQ(line.control->Run(), S_OK);
        const std::size_t frameBytes = 2u * c.channels;
        ASSERT_TRUE(line.sink->WaitForEndOfStream(5000));
        ASSERT_EQ(line.control->Stop(), S_OK);

        const std::vector<BYTE> bytes = line.sink->Bytes();
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(total) * frameBytes);
        const std::vector<LONGLONG> positions = line.sink->Positions();
        ASSERT_EQ(positions.size(), 21u);
        for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], LONGLONG(i * c.framesPerBlock));
        std::size_t wrong = 0;
        for (LONGLONG frame = 0; frame < total; ++frame) {
            for (WORD channel = 0; channel < c.channels; ++channel) {
                const std::int16_t expected = SyntheticSource::SampleValue(c.rate, frame, channel);
                if (SampleAt(bytes, frame * c.channels + channel) != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(line.sink->EndsOfStream(), 1u);
    }
}

TEST(Streaming, TheSignalIsASineAndACounter) {
    // Frame 12 at 48 kHz: a quarter of a 1 kHz period, the sine's peak at half scale.
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 12, 0), 16383);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 36, 0), -16383);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 0, 0), 0);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 5, 1), 5);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 65536 + 3, 1), 3);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 65535, 1), -1);
}

TEST(Streaming, StopDrainsWhatIsQueued) {
    Line line({.framesPerBlock = 256}, {.queued = true});
    line.sink->Stall();
    ASSERT_EQ(line.control->Run(), S_OK);
    while (line.sink->Arrived() < 50) std::this_thread::yield();
    std::thread resume([&line] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line.sink->Resume();
    });
    ASSERT_EQ(line.control->Stop(), S_OK);
    resume.join();
    // Everything the source handed over is counted by the time Stop returns.
    EXPECT_EQ(line.sink->Samples(), line.sink->Arrived());
    EXPECT_EQ(line.sink->Bytes().size(), static_cast<std::size_t>(line.source->FramesDelivered()) * 4);
}

TEST(Streaming, AStalledConsumerDoesNotHoldUpTheSource) {
    // A minute of 48 kHz stereo, delivered as fast as it is taken, while the queue's
    // consumer is stalled throughout.
    const LONGLONG minute = 48000 * 60;
    Line line({.framesPerBlock = 4800, .totalFrames = minute}, {.queued = true});
    line.sink->Stall();
    ASSERT_EQ(line.control->Run(), S_OK);
    for (int waited = 0; line.source->FramesDelivered() < minute && waited < 10000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(line.source->FramesDelivered(), minute);
    EXPECT_EQ(line.sink->Samples(), 0u);
    line.sink->Resume();
    ASSERT_EQ(line.control->Stop(), S_OK);
    EXPECT_EQ(line.sink->Bytes().size(), static_cast<std::size_t>(minute) * 4);
    const std::vector<LONGLONG> positions = line.sink->Positions();
    for (std::size_t i = 0; i < positions.size(); ++i) ASSERT_EQ(positions[i], LONGLONG(i * 4800));
}

struct ErrorCase {
    const char* name;
    bool queued;
};

TEST(Streaming, AReceiveFailureBecomesOneEvent) {
    const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    const ErrorCase cases[] = {{"reported by the queue", true}, {"reported by the source", false}};
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Line line({.framesPerBlock = 100, .totalFrames = 1000}, {.queued = c.queued, .receiveStatus = diskFull});
        ASSERT_EQ(line.control->Run(), S_OK);
        long code = 0;
        LONG_PTR first = 0, second = 0;
        ASSERT_EQ(line.events->GetEvent(&code, &first, &second, 5000), S_OK);
        EXPECT_EQ(code, EC_ERRORABORT);
        EXPECT_EQ(static_cast<HRESULT>(first), diskFull);
        ASSERT_EQ(line.control->Stop(), S_OK);
        EXPECT_EQ(line.events->GetEvent(&code, &first, &second, 0), E_ABORT) << "reported once";
    }
}

TEST(SampleQueue, KeepsOrderAcrossEndOfStreamAndRestarts) {
    ComPtr<CountingSink> owner = MakeSink();
    std::vector<std::string> seen;
    platform::SampleQueue queue(
        *owner.Get(),
        [&seen](const platform::MediaSample& sample) {
            seen.push_back("sample " + std::to_string(sample.position));
            return S_OK;
        },
        [&seen] {
            seen.push_back("end");
            return S_OK;
        });
    queue.Stop();  // never started: nothing to do
    queue.Push({{1, 2, 3}, 0});
    EXPECT_EQ(queue.PendingSamples(), 1u);
    EXPECT_EQ(queue.PendingBytes(), 3u);
    queue.Start();
    queue.Push({{4}, 3});
    queue.PushEndOfStream();
    queue.Stop();
    EXPECT_EQ(queue.PendingSamples(), 0u);
    EXPECT_EQ(queue.PendingBytes(), 0u);
    queue.Start();
    queue.Push({{5}, 4});
    queue.Stop();
    const std::vector<std::string> expected = {"sample 0", "sample 3", "end", "sample 4"};
    EXPECT_EQ(seen, expected);
}

TEST(SampleQueue, PushNeverWaitsForTheConsumer) {
    ComPtr<CountingSink> owner = MakeSink();
    std::mutex gate;
    std::unique_lock closed(gate);
    std::atomic<int> consumed{0};
    platform::SampleQueue queue(*owner.Get(), [&](const platform::MediaSample&) {
        std::lock_guard wait(gate);
        ++consumed;
        return S_OK;
    });
    queue.Start();
    // With the consumer blocked on the gate, every push still returns.
    for (int i = 0; i < 1000; ++i) queue.Push({std::vector<BYTE>(100), i});
    EXPECT_EQ(consumed.load(), 0);
    EXPECT_GE(queue.PendingSamples(), 999u);
    closed.unlock();
    queue.Stop();
    EXPECT_EQ(consumed.load(), 1000);
}

}  // namespace
}  // namespace graphtest

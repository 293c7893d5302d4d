/*
 * Runs a synthetic source into a counting sink through a filter graph, and drives SampleQueue by
 * itself, to check order, completeness, failure events and stopping. The graph tests build a Line,
 * run it, wait on the sink or the event queue, and compare what the sink recorded. The queue tests
 * pass in callbacks that run on the queue's worker thread, so their records are read after Stop or
 * under a lock. Where a slow consumer is needed, the test stalls the sink or holds a mutex the
 * callback must take, so the blocking does not depend on timing.
 */
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graph_fixtures.h"
#include "platform/graph/sample_queue.h"

namespace graphtest {
namespace {

// Source and sink in one graph, connected.
struct Line {
    // The body runs after the member initialisers below, so the graph already exists when the
    // filters are added. The checks are EXPECT because gtest's fatal assertions cannot be used in
    // a constructor; a failed step is reported and the test goes on.
    explicit Line(SyntheticSourceSettings sourceSettings, CountingSinkSettings sinkSettings = {})
        : source(MakeSource(sourceSettings)), sink(MakeSink(std::move(sinkSettings))) {
        EXPECT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
        EXPECT_EQ(source->Capture().Connect(&sink->Input(), nullptr), S_OK);
    }
    // Members are initialised in the order declared: the graph has to stay ahead of control and
    // events, which are queried from it.
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ComPtr<IMediaEvent> events = Query<IMediaEvent>(graph.Get(), IID_IMediaEvent);
    ComPtr<SyntheticSource> source;
    ComPtr<CountingSink> sink;
};

// Reads one little-endian 16-bit sample. The index counts samples, not bytes, and 2 * index + 1
// must lie inside the vector. The cast brings back the sign: bytes 0x01 0xC0 combine to 0xC001,
// which is 49153 as an int and -16383 as a sample.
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
        // With blocks of 480 frames the total is 20 * 480 + 7 = 9607 frames.
        Line line({.rate = c.rate, .channels = c.channels, .framesPerBlock = c.framesPerBlock, .totalFrames = total},
                  {.queued = c.queued});
        ASSERT_EQ(line.control->Run(), S_OK);
        const std::size_t frameBytes = 2u * c.channels;
        // The end of the stream has to arrive before Stop is called, or Stop could cut the source
        // short of its total.
        ASSERT_TRUE(line.sink->WaitForEndOfStream(5000));
        ASSERT_EQ(line.control->Stop(), S_OK);

        const std::vector<BYTE> bytes = line.sink->Bytes();
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(total) * frameBytes);
        const std::vector<LONGLONG> positions = line.sink->Positions();
        // Twenty full blocks and the short one. Positions count frames, not bytes, so with
        // 480-frame blocks they run 0, 480, up to 9600 for the last 7 frames.
        ASSERT_EQ(positions.size(), 21u);
        for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], LONGLONG(i * c.framesPerBlock));
        // Mismatches are counted and checked once, so that a shifted stream gives one failure
        // instead of thousands.
        std::size_t wrong = 0;
        for (LONGLONG frame = 0; frame < total; ++frame) {
            for (WORD channel = 0; channel < c.channels; ++channel) {
                const std::int16_t expected = SyntheticSource::SampleValue(c.rate, frame, channel);
                // Channels are interleaved: in stereo, frame 3 of channel 1 is sample 3 * 2 + 1 =
                // 7.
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
    // A period is 48 frames, so frame 36 is three quarters through it, at the trough.
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 36, 0), -16383);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 0, 0), 0);
    // Channel 1 carries the frame number cut to 16 bits: 65539 wraps to 3, and 65535 reads as -1
    // once signed.
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 5, 1), 5);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 65536 + 3, 1), 3);
    EXPECT_EQ(SyntheticSource::SampleValue(48000, 65535, 1), -1);
}

TEST(Streaming, StopDrainsWhatIsQueued) {
    Line line({.framesPerBlock = 256}, {.queued = true});
    // Stalled before Run, so that the blocks counted as arrived below are still waiting in the
    // queue when Stop is called.
    line.sink->Stall();
    ASSERT_EQ(line.control->Run(), S_OK);
    while (line.sink->Arrived() < 50) std::this_thread::yield();
    // Stop has to wait for the queue to empty, which it cannot do while the sink is stalled, so
    // Resume must come from another thread. The delay gives Stop time to be waiting already.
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
    // Ends as soon as the source has handed over everything, or after about 10 s of sleeps, so a
    // source that is held up fails the check below instead of hanging the test.
    for (int waited = 0; line.source->FramesDelivered() < minute && waited < 10000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(line.source->FramesDelivered(), minute);
    // Arrived but not consumed: all 600 blocks of 4800 frames are held by the queue at this point.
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

// A failing receive is noticed on the queue's worker in one case and by the delivering source in
// the other; the graph's client must see the same event either way.
TEST(Streaming, AReceiveFailureBecomesOneEvent) {
    const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    const ErrorCase cases[] = {{"reported by the queue", true}, {"reported by the source", false}};
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A thousand frames make ten blocks, so there is more than one delivery that could fail
        // and be reported again.
        Line line({.framesPerBlock = 100, .totalFrames = 1000}, {.queued = c.queued, .receiveStatus = diskFull});
        ASSERT_EQ(line.control->Run(), S_OK);
        long code = 0;
        LONG_PTR first = 0, second = 0;
        ASSERT_EQ(line.events->GetEvent(&code, &first, &second, 5000), S_OK);
        EXPECT_EQ(code, EC_ERRORABORT);
        // The event parameter is pointer-sized; narrowing it to HRESULT makes the comparison
        // independent of how the upper half was filled.
        EXPECT_EQ(static_cast<HRESULT>(first), diskFull);
        ASSERT_EQ(line.control->Stop(), S_OK);
        // Asked after Stop and with no timeout: a second report made while streaming would already
        // be queued, and E_ABORT is the answer when there is none.
        EXPECT_EQ(line.events->GetEvent(&code, &first, &second, 0), E_ABORT) << "reported once";
    }
}

// The content is all zeros, since the tests using this look at sizes and positions alone.
platform::MediaSample Sample(std::size_t bytes, LONGLONG position) {
    return platform::MediaSample::Of(std::vector<BYTE>(bytes), position);
}

TEST(SampleQueue, KeepsOrderAcrossEndOfStreamAndRestarts) {
    ComPtr<CountingSink> owner = MakeSink();
    // Filled on the worker without a lock, so it is read only once the last Stop has returned.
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
    // Pushed before Start, this sample waits in the queue and must still come out first.
    queue.Push(platform::MediaSample::Of({1, 2, 3}, 0));
    EXPECT_EQ(queue.PendingSamples(), 1u);
    EXPECT_EQ(queue.PendingBytes(), 3u);
    queue.Start();
    queue.Push(platform::MediaSample::Of({4}, 3));
    // A task takes its turn among the samples: after the one at 3 and before the end of the
    // stream.
    queue.PushTask([&seen] {
        seen.push_back("task");
        return S_OK;
    });
    queue.PushEndOfStream();
    queue.Stop();
    EXPECT_EQ(queue.PendingSamples(), 0u);
    EXPECT_EQ(queue.PendingBytes(), 0u);
    // An end of stream does not close the queue: a second Start delivers what is pushed after it.
    queue.Start();
    queue.Push(platform::MediaSample::Of({5}, 4));
    queue.Stop();
    const std::vector<std::string> expected = {"sample 0", "sample 3", "task", "end", "sample 4"};
    EXPECT_EQ(seen, expected);
}

// What a consumer saw, for a test on another thread to read.
class Seen {
public:
    void Add(std::string what) {
        std::lock_guard held(lock_);
        seen_.push_back(std::move(what));
    }
    // Returns a copy made under the lock, so the caller can compare it while the worker goes on
    // adding.
    std::vector<std::string> Now() {
        std::lock_guard held(lock_);
        return seen_;
    }
    // Once this many are seen, or after a second.
    std::vector<std::string> Await(std::size_t count) {
        // On a timeout the short list is returned as it is, and the caller's comparison shows what
        // is missing.
        for (int waited = 0; waited < 1000 && Now().size() < count; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Now();
    }

private:
    std::mutex lock_;
    std::vector<std::string> seen_;
};

// A plain queue: its worker takes every sample as it comes, so nothing pushed waits for
// a later push (short pieces before a silence would otherwise stay in memory, and out of
// the file, until the next one came). Positions are byte offsets.
TEST(SampleQueue, EverySampleIsTakenWithoutWaitingForTheNext) {
    ComPtr<CountingSink> owner = MakeSink();
    Seen seen;
    platform::SampleQueue queue(*owner.Get(), [&seen](const platform::MediaSample& sample) {
        seen.Add("sample " + std::to_string(sample.position));
        return S_OK;
    });
    queue.Start();
    std::vector<std::string> expected = {"sample 0"};
    queue.Push(Sample(10, 0));
    EXPECT_EQ(seen.Await(expected.size()), expected) << "the first";

    queue.Push(Sample(10, 10));
    expected.push_back("sample 10");
    EXPECT_EQ(seen.Await(expected.size()), expected) << "a short one, with nothing after it";

    queue.Push(Sample(60, 20));
    // The position goes back from 20 to 0 on purpose: the queue must keep the order of pushing and
    // not sort by position.
    queue.Push(Sample(4, 0));
    queue.PushTask([&seen] {
        seen.Add("task");
        return S_OK;
    });
    queue.Push(Sample(10, 80));
    expected.insert(expected.end(), {"sample 20", "sample 0", "task", "sample 80"});
    EXPECT_EQ(seen.Await(expected.size()), expected) << "in the order pushed";
    queue.Stop();
    EXPECT_EQ(seen.Now(), expected);
}

TEST(SampleQueue, PushNeverWaitsForTheConsumer) {
    ComPtr<CountingSink> owner = MakeSink();
    std::mutex gate;
    // Locked before the queue starts, so the worker cannot finish even one sample until the test
    // opens the gate.
    std::unique_lock closed(gate);
    std::atomic<int> consumed{0};
    platform::SampleQueue queue(*owner.Get(), [&](const platform::MediaSample&) {
        std::lock_guard wait(gate);
        ++consumed;
        return S_OK;
    });
    queue.Start();
    // With the consumer blocked on the gate, every push still returns.
    for (int i = 0; i < 1000; ++i) queue.Push(Sample(100, i));
    EXPECT_EQ(consumed.load(), 0);
    // The worker may already have taken one sample out and be blocked with it, so 999 or 1000 are
    // left.
    EXPECT_GE(queue.PendingSamples(), 999u);
    // The gate must open before Stop, which waits for the worker; with the gate still held by this
    // thread, neither could go on.
    closed.unlock();
    queue.Stop();
    EXPECT_EQ(consumed.load(), 1000);
}

TEST(SampleQueue, RefusesASampleThatWouldTakeItPastItsLimit) {
    ComPtr<CountingSink> owner = MakeSink();
    // The last argument is the limit in bytes, and reaching it exactly is allowed: 400 + 400 + 201
    // = 1001 is refused, while 400 + 400 + 200 = 1000 fits.
    platform::SampleQueue queue(
        *owner.Get(), [](const platform::MediaSample&) { return S_OK; }, {}, EC_ERRORABORT, 1000);
    // Not started: everything waits.
    EXPECT_TRUE(queue.Push(Sample(400, 0)));
    EXPECT_TRUE(queue.Push(Sample(400, 1)));
    EXPECT_FALSE(queue.Push(Sample(201, 2)));
    EXPECT_EQ(queue.PendingBytes(), 800u) << "a refused sample is not kept";
    EXPECT_TRUE(queue.Push(Sample(200, 3)));
    queue.PushTask([] { return S_OK; });  // a task is no audio, and never refused
    // Three accepted samples and the task, which is counted here too.
    EXPECT_EQ(queue.PendingSamples(), 4u);
    queue.Start();
    queue.Stop();
    EXPECT_TRUE(queue.Push(Sample(1000, 4))) << "room again once consumed";
}

// What a consumer that hangs shares with its test, so that the worker a Stop left
// behind still has it when it comes back.
struct Hang {
    // Held by the test to keep the consumer hanging. The list has a lock of its own so that
    // Consumed can be called while the gate is closed.
    std::mutex gate;
    std::mutex lock;
    std::vector<LONGLONG> consumed;
    std::vector<LONGLONG> Consumed() {
        std::lock_guard held(lock);
        return consumed;
    }
};

TEST(SampleQueue, StopGivesUpOnAConsumerThatDoesNotComeBack) {
    // The queue's owner sits in a real graph here, so a failure posted by the worker would show up
    // in line.events.
    Line line({}, {});
    auto hang = std::make_shared<Hang>();
    std::unique_lock closed(hang->gate);
    // The callback holds its own reference to the Hang and none to the test's locals, because it
    // outlives the queue. It returns E_FAIL so that a worker still reporting failures would be
    // caught.
    auto queue = std::make_unique<platform::SampleQueue>(*line.sink.Get(), [hang](const platform::MediaSample& s) {
        std::lock_guard wait(hang->gate);
        std::lock_guard held(hang->lock);
        hang->consumed.push_back(s.position);
        return E_FAIL;
    });
    queue->Start();
    for (int i = 0; i < 3; ++i) queue->Push(Sample(10, i));
    const auto asked = std::chrono::steady_clock::now();
    int questions = 0;
    // Stop keeps asking the predicate while it waits, and returns false once the answer is true,
    // here after 300 ms.
    EXPECT_FALSE(queue->Stop([&] {
        ++questions;
        return std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(300);
    }));
    EXPECT_GE(questions, 2);
    EXPECT_EQ(queue->PendingSamples(), 0u);
    queue.reset();

    // The worker left behind comes back from its call, then takes nothing more and
    // posts no failure: its filter may be gone.
    closed.unlock();
    for (int i = 0; i < 100 && hang->Consumed().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Sample 0 was in the consumer's hands when Stop gave up; 1 and 2 were still queued and were
    // dropped. The pause above leaves time for a wrongly taken sample to show.
    EXPECT_EQ(hang->Consumed(), std::vector<LONGLONG>{0});
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    EXPECT_EQ(line.events->GetEvent(&code, &param1, &param2, 0), E_ABORT) << "event " << code;
}

TEST(SampleQueue, AQueueThatGaveUpStartsAfresh) {
    ComPtr<CountingSink> owner = MakeSink();
    auto hang = std::make_shared<Hang>();
    std::unique_lock closed(hang->gate);
    platform::SampleQueue queue(*owner.Get(), [hang](const platform::MediaSample& sample) {
        // The guard lasts only for the if statement: sample 0 waits for the gate but does not keep
        // it, and other samples pass without touching it.
        if (sample.position == 0) std::lock_guard wait(hang->gate);
        std::lock_guard held(hang->lock);
        hang->consumed.push_back(sample.position);
        return S_OK;
    });
    queue.Start();
    queue.Push(Sample(1, 0));
    queue.Push(Sample(1, 1));
    EXPECT_FALSE(queue.Stop([] { return true; }));
    queue.Start();
    queue.Push(Sample(1, 2));
    // The gate is still closed, so this Stop must wait for the new worker alone; waiting for the
    // old one would hang.
    queue.Stop();
    EXPECT_EQ(hang->Consumed(), std::vector<LONGLONG>{2});
    closed.unlock();
    for (int i = 0; i < 100 && hang->Consumed().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The old worker finishes sample 0 after the new one took 2. Sample 1 was dropped when the
    // first Stop gave up.
    EXPECT_EQ(hang->Consumed(), (std::vector<LONGLONG>{2, 0}));
}

}  // namespace
}  // namespace graphtest

/*
 * Runs a tee filter inside a real graph: a source feeds its one input, sinks hang on its numbered
 * outputs, and the tests compare what each sink got in bytes, blocks and positions. Connections go
 * along the stream, input first and then the outputs by number, because connecting one output
 * brings the next into being. The later tests add pace: a branch with a deadline gets blocks as
 * they come, one without gets them joined, and a consumer may hand out a live feed that goes past
 * the tee. Delivery may run on other threads, so whole contents are compared only after the end of
 * the stream or a stop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/platform/filters/filter_fixtures.h"
#include "tests/support/synthetic_filters.h"

namespace {

using filters_test::Graph;
using filters_test::MakeFilter;
using filters_test::PinOf;
using platform::ComPtr;
using support::CountingSink;
using support::CountingSinkSettings;
using support::SyntheticSource;
using support::SyntheticSourceSettings;

ComPtr<SyntheticSource> MakeSource(SyntheticSourceSettings settings) {
    return ComPtr<SyntheticSource>::Adopt(platform::MakeCom<SyntheticSource>(settings));
}

ComPtr<CountingSink> MakeSink() {
    return ComPtr<CountingSink>::Adopt(platform::MakeCom<CountingSink>(CountingSinkSettings{}));
}

// Asks for a new enumerator at each call, so pins added since the last call are seen. The cast to
// PinBase holds only for filters built on the platform's own pin classes.
std::vector<std::u16string> PinIds(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    EXPECT_EQ(filter->EnumPins(pins.Receive()), S_OK);
    std::vector<std::u16string> ids;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        ids.push_back(static_cast<platform::PinBase*>(pin)->Id());
        // Next hands over a reference with each pin; without this release every listed pin would
        // leak.
        pin->Release();
    }
    return ids;
}

// The ids are read again after each step, so a step that adds a pin too early, too late or twice
// shows up at that step.
TEST(TeeFilter, AlwaysHasExactlyOneUnconnectedOutput) {
    Graph graph;
    auto source = MakeSource({});
    auto tee = MakeFilter(platform::CreateTeeFilter);
    auto first = MakeSink();
    auto second = MakeSink();
    graph.Add(source.Get(), u"source");
    graph.Add(tee.Get(), u"Infinite Pin Tee Filter");
    graph.Add(first.Get(), u"first");
    graph.Add(second.Get(), u"second");

    EXPECT_EQ(PinIds(tee.Get()), (std::vector<std::u16string>{u"Input", u"Output1"}));
    // With no input there is no format to offer, so the output refuses, and the refused attempt
    // must leave the pin list as it was.
    EXPECT_EQ(graph.Connect(tee.Get(), u"Output1", first.Get(), u"In"), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(PinIds(tee.Get()), (std::vector<std::u16string>{u"Input", u"Output1"}));

    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
    ComPtr<IPin> missing;
    // Connecting the input alone adds no output; only a connected output does. The failed lookup
    // must also leave the caller's pointer null.
    EXPECT_EQ(tee->FindPin(u"Output2", missing.Receive()), VFW_E_NOT_FOUND);
    EXPECT_EQ(missing.Get(), nullptr);

    ASSERT_EQ(graph.Connect(tee.Get(), u"Output1", first.Get(), u"In"), S_OK);
    EXPECT_EQ(PinIds(tee.Get()), (std::vector<std::u16string>{u"Input", u"Output1", u"Output2"}));
    ASSERT_EQ(graph.Connect(tee.Get(), u"Output2", second.Get(), u"In"), S_OK);
    EXPECT_EQ(PinIds(tee.Get()), (std::vector<std::u16string>{u"Input", u"Output1", u"Output2", u"Output3"}));
}

// The format is 24 bits at 96000 Hz, so a tee that offered some fixed format of its own would be
// caught here.
TEST(TeeFilter, OutputsOfferTheInputsFormat) {
    Graph graph;
    AM_MEDIA_TYPE captured = platform::PcmMediaType(96000, 2, 24);
    auto source = filters_test::MakeBlockSource(captured);
    auto tee = MakeFilter(platform::CreateTeeFilter);
    auto wavDest = MakeFilter(platform::CreateWavDestFilter);
    auto sixteenBitOnly = MakeSink();
    graph.Add(source.Get(), u"source");
    graph.Add(tee.Get(), u"tee");
    graph.Add(wavDest.Get(), u"wav");
    graph.Add(sixteenBitOnly.Get(), u"sink");
    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);

    // A sink that cannot take 24 bits finds nothing else on offer.
    EXPECT_EQ(graph.Connect(tee.Get(), u"Output1", sixteenBitOnly.Get(), u"In"), VFW_E_NO_ACCEPTABLE_TYPES);
    // The refusal above must leave Output1 free: the same pin now connects to a sink that does
    // take 24 bits.
    ASSERT_EQ(graph.Connect(tee.Get(), u"Output1", wavDest.Get(), u"In"), S_OK);
    AM_MEDIA_TYPE onOutput{};
    EXPECT_EQ(PinOf(tee.Get(), u"Output1")->ConnectionMediaType(&onOutput), S_OK);
    EXPECT_TRUE(platform::SameMediaType(onOutput, captured));
}

TEST(TeeFilter, EveryOutputReceivesEveryBuffer) {
    Graph graph;
    // At 4 bytes a frame (two channels of 16 bits) this makes 192000 bytes for each sink.
    auto source = MakeSource({.totalFrames = 48000, .realTime = false});
    auto tee = MakeFilter(platform::CreateTeeFilter);
    // The third is handed its samples on the tee's thread, as a renderer is.
    CountingSinkSettings direct;
    direct.receivesWithoutWaiting = true;
    std::vector<ComPtr<CountingSink>> sinks = {MakeSink(), MakeSink(),
                                               ComPtr<CountingSink>::Adopt(platform::MakeCom<CountingSink>(direct))};
    graph.Add(source.Get(), u"source");
    graph.Add(tee.Get(), u"tee");
    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
    // Output2 exists only once Output1 is connected, so the loop has to add and connect in one
    // pass. The one-character suffix, '1' + i, gives Output1 to Output3 here and would serve up to
    // nine sinks.
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        const std::u16string name = u"sink" + std::u16string(1, char16_t(u'1' + i));
        const std::u16string output = u"Output" + std::u16string(1, char16_t(u'1' + i));
        graph.Add(sinks[i].Get(), name.c_str());
        ASSERT_EQ(graph.Connect(tee.Get(), output.c_str(), sinks[i].Get(), u"In"), S_OK);
    }

    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    // Waiting before Stop proves that the whole stream arrives while the graph runs, not only
    // through what a stop flushes.
    for (const auto& sink : sinks) ASSERT_TRUE(sink->WaitForEndOfStream(5000));
    EXPECT_EQ(graph.Stop(), S_OK);

    const std::vector<BYTE> reference = sinks[0]->Bytes();
    ASSERT_EQ(reference.size(), 48000u * 4);
    // Comparing the sinks with each other would not notice a fault they share, so the first is
    // held against the source's own formula. The step of 997 has no factor in common with 48000,
    // so the 49 frames checked, 0 to 47856, do not keep falling on the same place in a block.
    for (std::size_t frame = 0; frame < 48000; frame += 997) {
        // The sample is stored low byte first. The cast restores the sign: bytes 00 80 join to
        // 32768, which becomes -32768.
        const auto left = static_cast<std::int16_t>(reference[frame * 4] | reference[frame * 4 + 1] << 8);
        EXPECT_EQ(left, SyntheticSource::SampleValue(48000, static_cast<LONGLONG>(frame), 0)) << frame;
    }
    for (const auto& sink : sinks) {
        EXPECT_EQ(sink->Bytes(), reference);
        EXPECT_EQ(sink->Positions(), sinks[0]->Positions());
        EXPECT_EQ(sink->EndsOfStream(), 1u);
    }
}

// The stalled branch is given five seconds of sound to fall behind by, 240000 frames or 960000
// bytes, and must still get all of it later.
TEST(TeeFilter, AStalledBranchHoldsUpNeitherTheOtherNorTheSource) {
    Graph graph;
    const LONGLONG frames = 48000 * 5;
    auto source = MakeSource({.totalFrames = frames, .realTime = false});
    auto tee = MakeFilter(platform::CreateTeeFilter);
    auto stalled = MakeSink();
    auto flowing = MakeSink();
    graph.Add(source.Get(), u"source");
    graph.Add(tee.Get(), u"tee");
    graph.Add(stalled.Get(), u"stalled");
    graph.Add(flowing.Get(), u"flowing");
    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
    ASSERT_EQ(graph.Connect(tee.Get(), u"Output1", stalled.Get(), u"In"), S_OK);
    ASSERT_EQ(graph.Connect(tee.Get(), u"Output2", flowing.Get(), u"In"), S_OK);

    // Stalled before the graph runs; a later stall would let some blocks through and the checks
    // for an empty sink would depend on timing.
    stalled->Stall();
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    const std::size_t all = static_cast<std::size_t>(frames) * 4;
    EXPECT_TRUE(flowing->WaitForBytes(all, 5000));
    EXPECT_TRUE(flowing->WaitForEndOfStream(5000));
    // Read while the other sink is still stalled, so the source cannot have been waiting for it.
    EXPECT_EQ(source->FramesDelivered(), frames);
    // The stalled sink holds its first buffer; the rest waits in the tee.
    EXPECT_LE(stalled->Arrived(), 1u);
    EXPECT_TRUE(stalled->Bytes().empty());

    // Resumed before the stop, which waits for a branch that is still held up.
    stalled->Resume();
    EXPECT_TRUE(stalled->WaitForBytes(all, 5000));
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(stalled->Bytes(), flowing->Bytes());
}

// Nothing may be lost when a graph is stopped with a branch far behind: here the whole second of
// sound is still waiting when Stop is called.
TEST(TeeFilter, StopDeliversWhatTheBranchesStillHold) {
    Graph graph;
    auto source = MakeSource({.framesPerBlock = 480, .totalFrames = 48000});
    auto tee = MakeFilter(platform::CreateTeeFilter);
    auto slow = MakeSink();
    graph.Add(source.Get(), u"source");
    graph.Add(tee.Get(), u"tee");
    graph.Add(slow.Get(), u"slow");
    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
    ASSERT_EQ(graph.Connect(tee.Get(), u"Output1", slow.Get(), u"In"), S_OK);

    slow->Stall();
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    while (source->FramesDelivered() < 48000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stop waits for the stalled branch and delivers what the tee still holds for it.
    std::thread resume([&] {
        // The pause gives Stop time to begin while the sink is still stalled. The resume needs a
        // thread of its own because this one is held inside Stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        slow->Resume();
    });
    EXPECT_EQ(graph.Stop(), S_OK);
    // A thread destroyed without a join ends the process, and this one uses the sink by reference.
    resume.join();
    EXPECT_EQ(slow->Bytes().size(), 48000u * 4);
}

}  // namespace

namespace {

// A source feeding a tee with two branches: one that can wait ("relaxed") and one that
// wants each block within 20 ms ("hurried").
struct TwoPacedBranches {
    explicit TwoPacedBranches(SyntheticSourceSettings settings) : source(MakeSource(settings)) {}

    // Kept apart from the constructor because ASSERT macros return from the function they stand in
    // and so need one that returns void. That return leaves only Connect, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop as well.
    void Connect() {
        graph.Add(source.Get(), u"source");
        graph.Add(tee.Get(), u"tee");
        graph.Add(relaxed.Get(), u"relaxed");
        graph.Add(hurried.Get(), u"hurried");
        ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
        ASSERT_EQ(graph.Connect(tee.Get(), u"Output1", relaxed.Get(), u"In"), S_OK);
        ASSERT_EQ(graph.Connect(tee.Get(), u"Output2", hurried.Get(), u"In"), S_OK);
    }

    // The tests unpack these members by position, so a change in their order must be made in every
    // structured binding too.
    Graph graph;
    ComPtr<SyntheticSource> source;
    ComPtr<IBaseFilter> tee = MakeFilter(platform::CreateTeeFilter);
    ComPtr<CountingSink> relaxed = MakeSink();
    ComPtr<CountingSink> hurried =
        ComPtr<CountingSink>::Adopt(platform::MakeCom<CountingSink>(CountingSinkSettings{.deadline = 20000}));
};

// A source in 2 ms blocks feeds a branch that wants each at once and one that can wait:
// the first gets every block as it came, the second the first block at once and then
// the same frames joined into the longest blocks, a quarter of a second, the last one
// flushed at the end of the stream.
TEST(TeeFilter, EachBranchGetsBlocksOfItsOwnPace) {
    // The 50 frames over a full second make both the last source block and the last joined block
    // short ones.
    constexpr LONGLONG kFrames = 48000 + 50;
    // A quarter of a second at 48000 Hz, which is exactly 125 source blocks of 96 frames, so a
    // joined block never has to split one.
    constexpr LONGLONG kJoined = 12000;
    TwoPacedBranches branches({.framesPerBlock = 96, .totalFrames = kFrames});
    auto& [graph, source, tee, relaxed, hurried] = branches;
    ASSERT_NO_FATAL_FAILURE(branches.Connect());

    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(relaxed->WaitForEndOfStream(5000));
    ASSERT_TRUE(hurried->WaitForEndOfStream(5000));
    // Everything came before the end, the part block the relaxed branch gathered too.
    EXPECT_EQ(relaxed->Bytes().size(), static_cast<std::size_t>(kFrames) * 4) << "at the end of the stream";
    EXPECT_EQ(graph.Stop(), S_OK);
    // Checked after the stop, since a part block flushed at the end of the stream must not be
    // handed on a second time by Stop.
    EXPECT_EQ(relaxed->SamplesAfterEndOfStream(), 0u);

    EXPECT_EQ(relaxed->Bytes(), hurried->Bytes());
    EXPECT_EQ(relaxed->Bytes().size(), static_cast<std::size_t>(kFrames) * 4);
    // Rounded up: 500 full blocks carry 48000 frames and one more carries the last 50, so 501.
    EXPECT_EQ(hurried->Samples(), static_cast<std::size_t>((kFrames + 95) / 96));
    const std::vector<LONGLONG> positions = relaxed->Positions();
    // The first block goes out alone, and the other 47954 frames need four joined blocks, so 5 in
    // all. They start at 0, 96, 12096, 24096 and 36096, and the last holds 11954 frames.
    ASSERT_EQ(positions.size(), static_cast<std::size_t>((kFrames - 96 + kJoined - 1) / kJoined + 1));
    EXPECT_EQ(positions[0], 0);
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i], 96 + static_cast<LONGLONG>(i - 1) * kJoined);
    }
}

}  // namespace

namespace {

// Stopping the graph hands on what a joining branch still gathered: both branches end
// with the same frames.
TEST(TeeFilter, StopHandsOnAPartBlock) {
    // Real time matters here: the source must still be delivering when the stop comes, so that a
    // block is caught half gathered.
    TwoPacedBranches branches({.framesPerBlock = 96, .realTime = true});
    auto& [graph, source, tee, relaxed, hurried] = branches;
    ASSERT_NO_FATAL_FAILURE(branches.Connect());

    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    // A stop inside the third block of a quarter second.
    std::this_thread::sleep_for(std::chrono::milliseconds(650));
    EXPECT_EQ(graph.Stop(), S_OK);
    // Holds wherever the stop falls, since the frame count itself depends on timing and is not
    // checked.
    EXPECT_EQ(relaxed->Bytes(), hurried->Bytes());
    EXPECT_GT(relaxed->Samples(), 2u);
    // In 650 ms about 325 blocks of 2 ms reach the hurried branch, against about four for the
    // relaxed one: the first, two full and the part. The factor of ten leaves room for a slow
    // machine.
    EXPECT_GT(hurried->Samples(), relaxed->Samples() * 10);
}

}  // namespace

namespace {

// A consumer that hands out a live feed for the format it was connected with, as the
// speakers do, and counts what reaches it through Receive instead.
class FeedingSink : public platform::FilterBase {
public:
    // In units of 100 ns, so 5 ms.
    static constexpr REFERENCE_TIME kHurried = 50000;

    FeedingSink() : input_(AddInputPin(u"In")) {}

    // Gives out the very object the sink hands to the tee, so a test can check identity and not
    // just that some feed came back.
    const std::shared_ptr<platform::LiveFeed>& Feed() const { return feed_; }
    std::size_t ReceivedBytes() const { return received_.load(); }

protected:
    HRESULT CheckMediaType(const platform::PinBase& pin, const AM_MEDIA_TYPE& type) override {
        return &pin == &input_ && platform::IsPcm(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT OnReceive(platform::InputPin& /*pin*/, const platform::MediaSample& sample) override {
        received_ += sample.Size();
        return S_OK;
    }
    REFERENCE_TIME Deadline(const platform::InputPin& /*pin*/) const override { return kHurried; }
    bool ReceivesWithoutWaiting(const platform::InputPin& /*pin*/) const override { return true; }
    // Compares with the format the input was connected with, and returns null for any other; a
    // caller must expect null.
    std::shared_ptr<platform::LiveFeed> TakeLiveFeed(platform::InputPin& /*pin*/, const AM_MEDIA_TYPE& type) override {
        return platform::SameMediaType(type, input_.MediaType()) ? feed_ : nullptr;
    }

private:
    // Discards what is written, so a byte counted by the sink can only have come through
    // OnReceive.
    struct NoFeed : platform::LiveFeed {
        void Write(const void* /*data*/, std::size_t /*bytes*/) override {}
    };
    platform::InputPin& input_;
    const std::shared_ptr<platform::LiveFeed> feed_ = std::make_shared<NoFeed>();
    // Atomic because the thread that delivers need not be the one that reads the count.
    std::atomic<std::size_t> received_{0};
};

// The reference taken by PinOf is gone when this returns, so the result is good only while the
// filter lives and keeps the pin. The id must name an output, as the cast does not check.
platform::OutputPin& OutputOf(IBaseFilter* filter, const char16_t* id) {
    return *static_cast<platform::OutputPin*>(PinOf(filter, id).Get());
}

// The tee passes a feed on only for its own format and only from a branch whose consumer
// hands one out; the branch fed is given nothing through the tee, and its pace no longer
// counts for the source. Until the tee stops: then the branch is the tee's again.
TEST(TeeFilter, PassesALiveFeedOnOnlyForItsOwnFormatAndThenDeliversThatBranchNothing) {
    const AM_MEDIA_TYPE carried = platform::PcmMediaType(48000, 2, 16);
    struct Case {
        // In each case asked is the format requested of the feed, feedingBranch puts the feeding
        // sink on Output2, and fed is the outcome expected in the first run.
        const char* name;
        AM_MEDIA_TYPE asked;
        bool feedingBranch;
        bool fed;
    };
    const Case cases[] = {
        {"the format the tee carries", carried, true, true},
        {"another rate", platform::PcmMediaType(44100, 2, 16), true, false},
        {"another sample size", platform::PcmMediaType(48000, 2, 24), true, false},
        {"no branch whose consumer feeds", carried, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph graph;
        auto source = filters_test::MakeBlockSource(carried);
        auto tee = MakeFilter(platform::CreateTeeFilter);
        auto file = MakeSink();
        // Made in every case but left out of the graph when feedingBranch is false; its count then
        // stays at zero.
        auto speakers = ComPtr<FeedingSink>::Adopt(platform::MakeCom<FeedingSink>());
        auto other = MakeSink();
        graph.Add(source.Get(), u"source");
        graph.Add(tee.Get(), u"tee");
        graph.Add(file.Get(), u"file");
        ASSERT_EQ(graph.Connect(source.Get(), u"Capture", tee.Get(), u"Input"), S_OK);
        ASSERT_EQ(graph.Connect(tee.Get(), u"Output1", file.Get(), u"In"), S_OK);
        platform::FilterBase* last = c.feedingBranch ? static_cast<platform::FilterBase*>(speakers.Get()) : other.Get();
        graph.Add(last, u"last");
        ASSERT_EQ(graph.Connect(tee.Get(), u"Output2", last, u"In"), S_OK);
        // What the source should see through the tee while no feed is taken: the deadline of the
        // feeding sink, or none, as the file branch sets none.
        const REFERENCE_TIME paced = c.feedingBranch ? FeedingSink::kHurried : platform::kNoDeadline;
        EXPECT_EQ(source->DownstreamDeadline(), paced);

        // The second run takes no feed, which shows that the stop gave the branch back to the tee:
        // its deadline counts again and its blocks arrive again.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first run" : "after a stop");
            ASSERT_TRUE(SUCCEEDED(graph.Run()));
            const std::shared_ptr<platform::LiveFeed> feed =
                run == 0 ? OutputOf(source.Get(), u"Capture").TakeLiveFeed(c.asked) : nullptr;
            const bool fed = run == 0 && c.fed;
            EXPECT_EQ(feed != nullptr, fed);
            if (fed) {
                EXPECT_EQ(feed, speakers->Feed());
            }
            EXPECT_EQ(source->DownstreamDeadline(), fed ? platform::kNoDeadline : paced);
            // The sink's count goes on across runs, so each run is measured from its own start.
            const std::size_t before = speakers->ReceivedBytes();
            const std::vector<BYTE> block(480 * 4, 7);
            for (int i = 0; i < 10; ++i) ASSERT_EQ(source->Push(block), S_OK);
            // The stop hands the file branch what it still joins.
            EXPECT_EQ(graph.Stop(), S_OK);
            // The file branch gets everything whether or not the other is fed, and adds up over
            // the runs: 10 blocks of 1920 bytes make 19200 after the first and 38400 after the
            // second.
            EXPECT_EQ(file->Bytes().size(), block.size() * 10 * (run + 1));
            if (c.feedingBranch) {
                EXPECT_EQ(speakers->ReceivedBytes() - before, fed ? 0 : block.size() * 10);
            }
        }
    }
}

}  // namespace

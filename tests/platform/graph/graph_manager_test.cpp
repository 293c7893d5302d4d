/*
 * Tests the filter graph through its COM interfaces, with synthetic sources and sinks standing at
 * either end of its connections. Clients enter through QueryInterface or CoCreateInstance, add
 * filters and connect their pins, and then drive states and read events on the same object. The
 * sources and sinks can write their state calls into a shared StateLog, from which the order of
 * calls is read back. Much of the checking rests on exact reference counts, so a stray temporary
 * reference would change the expected numbers. The fixture adds a leak check around each test,
 * comparing the live object count before and after.
 */
#include <atomic>
#include <thread>

#include "graph_fixtures.h"
#include "platform/com/com_runtime.h"
#include "platform/com/error_text.h"
#include "platform/com/utf.h"
#include "platform/sync/sync.h"

namespace graphtest {
namespace {

// Locals of a test body are destroyed before TearDown runs, so the ComPtrs a test holds have
// already let go when the counts are compared.
class GraphManager : public ::testing::Test {
protected:
    // A baseline is taken instead of expecting zero, so objects that were alive before the test do
    // not count as its leaks.
    void SetUp() override { liveAtStart_ = platform::LiveComObjects().load(); }
    void TearDown() override { EXPECT_EQ(platform::LiveComObjects().load(), liveAtStart_) << "objects leaked"; }

private:
    long liveAtStart_ = 0;
};

TEST_F(GraphManager, AnswersItsInterfacesWithOneIdentity) {
    ComPtr<IGraphBuilder> graph = MakeGraph();
    // References adds one and returns what Release leaves, so the probe does not count itself. One
    // here means MakeGraph kept nothing but the pointer it returned.
    ASSERT_EQ(References(graph.Get()), 1u);
    ComPtr<IUnknown> identity = Query<IUnknown>(graph.Get(), IID_IUnknown);
    EXPECT_EQ(References(graph.Get()), 2u);

    // These interfaces belong to one object, so asking for any of them must raise the one shared
    // count.
    const IID* answered[] = {&IID_IFilterGraph, &IID_IGraphBuilder, &IID_IMediaControl, &IID_IMediaEvent,
                             &IID_IMediaEventSink};
    for (const IID* iid : answered) {
        ComPtr<IUnknown> answer;
        ASSERT_EQ(graph->QueryInterface(*iid, answer.ReceiveVoid()), S_OK);
        // Three are the graph pointer, the identity and this answer.
        EXPECT_EQ(References(graph.Get()), 3u);
        // COM requires that asking any interface of an object for IUnknown gives the same pointer,
        // which is how clients tell whether two pointers are one object.
        EXPECT_EQ(Query<IUnknown>(answer.Get(), IID_IUnknown).Get(), identity.Get());
        answer.Reset();
        EXPECT_EQ(References(graph.Get()), 2u);
    }
    const IID* refused[] = {&IID_IBaseFilter, &IID_IPin, &IID_IEnumPins, &IID_IFileSinkFilter, &IID_IMoniker};
    for (const IID* iid : refused) {
        // The pointer starts as a non-null value so that the check below proves a refusal writes
        // null, not that it left the variable alone.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(graph->QueryInterface(*iid, &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
        EXPECT_EQ(References(graph.Get()), 2u);
    }
    // The identity must go first, or the Release below would leave one and not zero.
    identity.Reset();
    EXPECT_EQ(graph->Release(), 0u);
    // The Release above already gave up the last reference. Detach makes the ComPtr forget the
    // pointer, since its destructor would otherwise release an object that is gone.
    graph.Detach();
}

TEST_F(GraphManager, IsMadeByCoCreateInstance) {
    // SUCCEEDED also accepts S_FALSE, the answer when this thread was already initialised.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ComPtr<IMediaControl> control;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaControl, control.ReceiveVoid()),
        S_OK);
    // The reference handed to the caller is the single one; the class factory's work leaves none
    // behind.
    EXPECT_EQ(References(control.Get()), 1u);
    // A graph without filters still runs and reports S_OK.
    EXPECT_EQ(control->Run(), S_OK);
}

// The rows run in order against one graph, and later ones depend on earlier ones: a name is taken
// because a row before it added that name.
struct AddCase {
    const char* name;
    int filter;  // index into the test's filters, -1 for null
    const char16_t* graphName;
    HRESULT expected;
};

TEST_F(GraphManager, AddFilterCases) {
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<CountingSink> sinks[] = {MakeSink(), MakeSink(), MakeSink(), MakeSink()};
    const AddCase cases[] = {
        {"null filter", -1, u"Mic", E_POINTER},           {"new name", 0, u"Mic", S_OK},
        {"name taken", 1, u"Mic", VFW_S_DUPLICATE_NAME},  {"name taken twice", 2, u"Mic", VFW_S_DUPLICATE_NAME},
        {"same filter again", 0, u"Other", E_INVALIDARG}, {"other name", 3, u"Speaker", S_OK},
    };
    std::vector<std::u16string> names;
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSink* sink = c.filter >= 0 ? sinks[c.filter].Get() : nullptr;
        // VFW_S_DUPLICATE_NAME is a success code, so a filter whose name was taken still joins,
        // under a changed name.
        const bool joins = SUCCEEDED(c.expected);
        // Counted per row because a filter may already be in the graph: the one offered a second
        // time starts at 2 and must still be at 2 after the refusal.
        const ULONG before = sink != nullptr ? References(sink) : 0;
        EXPECT_EQ(graph->AddFilter(sink, c.graphName), c.expected);
        // If a filter held a reference to its graph while the graph held the filter, neither count
        // could reach zero.
        EXPECT_EQ(References(graph.Get()), 1u) << "a filter must not hold its graph";
        if (sink == nullptr) continue;
        EXPECT_EQ(References(sink), before + (joins ? 1 : 0));
        if (!joins) continue;
        EXPECT_EQ(sink->Graph(), static_cast<IFilterGraph*>(graph.Get()));
        const std::u16string name = sink->Name();
        // rfind with position 0 can match at the start alone, so this is a prefix test.
        EXPECT_EQ(name.rfind(c.graphName, 0), 0u) << "the changed name keeps the asked one";
        EXPECT_EQ(name == c.graphName, c.expected == S_OK);
        // The names must differ from one another as well as from the asked one: the second and
        // third sinks both ask for "Mic", and must not be given the same replacement.
        for (const std::u16string& earlier : names) EXPECT_NE(name, earlier);
        names.push_back(name);
    }

    // This sink joined under a changed name, and removal still finds it because the filter itself
    // is passed.
    EXPECT_EQ(graph->RemoveFilter(sinks[1].Get()), S_OK);
    EXPECT_EQ(References(sinks[1].Get()), 1u);
    EXPECT_EQ(sinks[1]->Graph(), nullptr);
    EXPECT_EQ(graph->RemoveFilter(sinks[1].Get()), VFW_E_NOT_FOUND);
    EXPECT_EQ(graph->RemoveFilter(nullptr), E_POINTER);

    // The last reference to the graph goes here, with three of the four sinks still inside. They
    // must end up like the one removed by hand: one reference, and no pointer to a graph that is
    // gone.
    graph.Reset();
    for (auto& sink : sinks) {
        EXPECT_EQ(References(sink.Get()), 1u) << "the graph gives its references back";
        EXPECT_EQ(sink->Graph(), nullptr);
    }
}

TEST_F(GraphManager, ReleasingAConnectedGraphLeavesNothingBehind) {
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<SyntheticSource> source = MakeSource();
    ComPtr<CountingSink> sink = MakeSink();
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
    ASSERT_EQ(source->Capture().Connect(&sink->Input(), nullptr), S_OK);
    // The graph and the other end of the connection each hold one.
    EXPECT_EQ(References(source.Get()), 3u);
    EXPECT_EQ(References(sink.Get()), 3u);

    // Connected pins hold each other's filters, a cycle that releasing the graph's own references
    // does not break. Without a disconnect the counts below would stay at 2.
    graph.Reset();
    EXPECT_FALSE(source->Capture().IsConnected());
    EXPECT_FALSE(sink->Input().IsConnected());
    EXPECT_EQ(References(source.Get()), 1u);
    EXPECT_EQ(References(sink.Get()), 1u);
}

// One row sets what chosen filters answer to Pause and Run, and what the graph's Run must then
// return.
struct RunCase {
    const char* name;
    bool withFilters;
    // S_FALSE is a success that says the change of state is not complete yet.
    HRESULT sourcePause;
    HRESULT extraPause;  // a third, unconnected filter, paused last
    HRESULT extraRun;
    HRESULT expected;
};

TEST_F(GraphManager, RunPauseStopCases) {
    const HRESULT denied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    const RunCase cases[] = {
        {"empty graph", false, S_OK, S_OK, S_OK, S_OK},
        {"every filter ready", true, S_OK, S_OK, S_OK, S_OK},
        {"live source still starting", true, S_FALSE, S_OK, S_OK, S_FALSE},
        {"a filter fails to pause", true, S_OK, denied, S_OK, denied},
        {"a filter fails to run", true, S_OK, S_OK, E_FAIL, E_FAIL},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateLog log;
        ComPtr<IGraphBuilder> graph = MakeGraph();
        ComPtr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
        ComPtr<SyntheticSource> source = MakeSource({.pauseStatus = c.sourcePause, .log = &log});
        ComPtr<CountingSink> sink = MakeSink({.log = &log});
        ComPtr<CountingSink> extra = MakeSink({.pauseStatus = c.extraPause, .runStatus = c.extraRun, .log = &log});
        // Stays empty for the empty graph, so the loops over it check nothing in that row.
        std::vector<platform::FilterBase*> filters;
        if (c.withFilters) {
            // Added first but paused last: the filters below a source go before it.
            ASSERT_EQ(graph->AddFilter(extra.Get(), u"Extra"), S_OK);
            ASSERT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
            ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
            ASSERT_EQ(source->Capture().Connect(&sink->Input(), nullptr), S_OK);
            filters = {source.Get(), sink.Get(), extra.Get()};
        }

        // Run on a stopped graph pauses the filters first, so a status from Pause comes out here
        // too: the source's S_FALSE becomes the result of Run.
        EXPECT_EQ(control->Run(), c.expected);
        // Minus one is no filter state, so a GetState that wrote nothing would be noticed.
        OAFilterState state = -1;
        EXPECT_EQ(control->GetState(0, &state), S_OK);
        // S_FALSE counts as success, so the row with the starting source expects a running graph.
        // A failed Run must leave the graph stopped, not half started.
        const FILTER_STATE expectedState = SUCCEEDED(c.expected) ? State_Running : State_Stopped;
        EXPECT_EQ(state, expectedState);
        for (platform::FilterBase* filter : filters) EXPECT_EQ(filter->State(), expectedState);
        if (FAILED(c.expected)) {
            // Everything started before the failure was stopped again.
            const std::vector<std::string> calls = log.Calls();
            // The extra filter is paused last, so when its Pause is refused the source and the
            // sink are already paused and have to be taken back.
            EXPECT_NE(std::find(calls.begin(), calls.end(), "Stop Mic"), calls.end());
            EXPECT_NE(std::find(calls.begin(), calls.end(), "Stop Sink"), calls.end());
            continue;
        }
        // Going back from running to paused asks the source again, so its S_FALSE shows once more.
        // The failing rows have left the loop by now, so the status here is a success.
        EXPECT_EQ(control->Pause(), c.sourcePause);
        EXPECT_EQ(control->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
        EXPECT_EQ(control->Stop(), S_OK);
        EXPECT_EQ(control->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        for (platform::FilterBase* filter : filters) EXPECT_EQ(filter->State(), State_Stopped);
        EXPECT_EQ(control->GetState(0, nullptr), E_POINTER);
    }
}

TEST_F(GraphManager, StartsDownstreamFirstAndStopsSourcesFirst) {
    StateLog log;
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    // Added sink first and source last, so that the order cannot come from adding.
    ComPtr<CountingSink> sink = MakeSink({.log = &log});
    ComPtr<Relay> relay = ComPtr<Relay>::Adopt(MakeCom<Relay>());
    ComPtr<SyntheticSource> source = MakeSource({.log = &log});
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
    ASSERT_EQ(graph->AddFilter(relay.Get(), u"Relay"), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
    // The relay's input is connected first because its output refuses a connection until then.
    ASSERT_EQ(source->Capture().Connect(PinOf(relay.Get(), u"Input").Get(), nullptr), S_OK);
    ASSERT_EQ(PinOf(relay.Get(), u"Output1")->Connect(&sink->Input(), nullptr), S_OK);

    // Run on a stopped graph makes two passes, pausing the whole chain before any filter runs.
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    // The relay keeps no log and so is missing from the list. Sink and source are linked through
    // it alone, so this order shows that the graph follows connections across a filter in the
    // middle. Downstream filters start first so that they are ready when data arrives.
    const std::vector<std::string> expected = {"Pause Sink", "Pause Mic", "Run Sink",
                                               "Run Mic",    "Stop Mic",  "Stop Sink"};
    EXPECT_EQ(log.Calls(), expected);
    EXPECT_EQ(relay->State(), State_Stopped);
}

TEST_F(GraphManager, LastReleaseStopsTheGraphAndDrainsIt) {
    ComPtr<SyntheticSource> source = MakeSource({.framesPerBlock = 64});
    ComPtr<CountingSink> sink = MakeSink({.queued = true});
    {
        ComPtr<IGraphBuilder> graph = MakeGraph();
        ASSERT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
        ASSERT_EQ(source->Capture().Connect(&sink->Input(), nullptr), S_OK);
        ASSERT_EQ(Query<IMediaControl>(graph.Get(), IID_IMediaControl)->Run(), S_OK);
        // Ten blocks of 64 frames at 4 bytes a frame, 2560 bytes, make sure that data is really
        // flowing when the graph is let go.
        ASSERT_TRUE(sink->WaitForBytes(64 * 4 * 10, 5000));
        // Even while running, the graph has no reference but the test's. The end of this block is
        // therefore its last release.
        EXPECT_EQ(References(graph.Get()), 1u);
    }
    // Nothing waits between the end of the block and these checks, so the release itself must have
    // finished stopping the filters.
    EXPECT_EQ(source->State(), State_Stopped);
    EXPECT_EQ(sink->State(), State_Stopped);
    // What the source counted as delivered, at 4 bytes a frame, must equal what the sink received;
    // a block dropped during the stop would leave the sink short.
    EXPECT_EQ(sink->Bytes().size(), static_cast<std::size_t>(source->FramesDelivered() * 4));
}

TEST_F(GraphManager, EventsFromManyThreadsArriveInOrderAndNoneIsLost) {
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IMediaEventSink> sink = Query<IMediaEventSink>(graph.Get(), IID_IMediaEventSink);
    ComPtr<IMediaEvent> events = Query<IMediaEvent>(graph.Get(), IID_IMediaEvent);
    long code = -1;
    LONG_PTR first = -1, second = -1;
    // With no event waiting, both a zero timeout and one that runs out give E_ABORT.
    EXPECT_EQ(events->GetEvent(&code, &first, &second, 0), E_ABORT);
    EXPECT_EQ(events->GetEvent(&code, &first, &second, 20), E_ABORT);
    EXPECT_EQ(events->GetEvent(nullptr, &first, &second, 0), E_POINTER);

    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&sink, t] {
            // The event carries its thread in the code and first parameter and its sequence number
            // in the second, so the reader can check each thread's order. The thread number is
            // captured by value because the loop goes on changing it.
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(sink->Notify(EC_ERRORABORT + t, t, i), S_OK);
        });
    }
    // Read while they post, so waiting and posting meet.
    std::vector<int> nextOf(kThreads, 0);
    // Four threads with 2000 events each make 8000 reads; a lost event would show as a timeout.
    for (int got = 0; got < kThreads * kEach; ++got) {
        ASSERT_EQ(events->GetEvent(&code, &first, &second, 5000), S_OK) << "after " << got;
        // The range is asserted before the value is used as an index into nextOf.
        ASSERT_GE(first, 0);
        ASSERT_LT(first, kThreads);
        EXPECT_EQ(code, EC_ERRORABORT + first);
        // Order is expected within a thread, not between threads. If thread 2 has had events 0 to
        // 4 read, its next one must be 5, whatever came from the others in between.
        EXPECT_EQ(second, nextOf[first]++) << "out of order from thread " << first;
        EXPECT_EQ(events->FreeEventParams(code, first, second), S_OK);
    }
    for (std::thread& poster : posters) poster.join();
    // The queue is empty after exactly the expected number, so no event was delivered twice.
    EXPECT_EQ(events->GetEvent(&code, &first, &second, 0), E_ABORT);
}

// The handle a thread sleeps on among others is set exactly while events wait.
TEST_F(GraphManager, TheEventHandleIsSignalledWhileEventsWaitToBeTaken) {
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IMediaEventSink> sink = Query<IMediaEventSink>(graph.Get(), IID_IMediaEventSink);
    ComPtr<IMediaEvent> events = Query<IMediaEvent>(graph.Get(), IID_IMediaEvent);
    OAEVENT handle = 0;
    ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
    const HANDLE waitable = reinterpret_cast<HANDLE>(handle);
    // A zero timeout makes the wait a poll, which reports the state of the handle without
    // sleeping.
    const auto signalled = [&] { return WaitForMultipleObjects(1, &waitable, FALSE, 0) == WAIT_OBJECT_0; };
    EXPECT_FALSE(signalled());

    std::thread poster([&] {
        // The delay gives the test thread time to fall asleep on the handle, so that posting has a
        // sleeper to wake.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sink->Notify(EC_COMPLETE, 0, 0);
        sink->Notify(EC_ERRORABORT, E_FAIL, 0);
    });
    EXPECT_EQ(WaitForMultipleObjects(1, &waitable, FALSE, 5000), WAIT_OBJECT_0) << "posting must wake a sleeper";
    // The wait can end after the first event. Joining makes sure both are queued, or the first
    // GetEvent might empty the queue and the check for a remaining event would depend on timing.
    poster.join();
    long code = 0;
    LONG_PTR first = 0, second = 0;
    ASSERT_EQ(events->GetEvent(&code, &first, &second, 0), S_OK);
    EXPECT_TRUE(signalled()) << "one event still waits";
    ASSERT_EQ(events->GetEvent(&code, &first, &second, 0), S_OK);
    EXPECT_FALSE(signalled()) << "the queue is empty";
    EXPECT_EQ(events->GetEventHandle(nullptr), E_POINTER);
}

// Gives the message the calling thread would see for a status. AMGetErrorTextW returns the number
// of characters written, which becomes the length of the view.
std::string TextShownFor(HRESULT hr) {
    WCHAR text[256];
    return platform::ToUtf8(std::u16string_view(text, AMGetErrorTextW(hr, text, 256)));
}

TEST_F(GraphManager, EachErrorEventShowsItsOwnWordsOnTheThreadThatTakesIt) {
    const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    // The general words for the status, taken before any failure is posted, serve as the reference
    // for the checks below.
    const std::string plain = TextShownFor(diskFull);
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IMediaEvent> events = Query<IMediaEvent>(graph.Get(), IID_IMediaEvent);
    ComPtr<CountingSink> filter = MakeSink();
    ASSERT_EQ(graph->AddFilter(filter.Get(), u"writer"), S_OK);

    // Two failures of one status with words of their own, then one without, each
    // posted from a streaming thread of its own.
    for (const char* words : {"Cannot write to '/a.wav'", "Cannot write to '/b.wav'", ""}) {
        // Joining inside the loop fixes the order of the three events and keeps the variables
        // captured by reference alive while the thread uses them.
        std::thread([&] { filter->PostError(EC_ERRORABORT, {diskFull, words}); }).join();
    }
    EXPECT_EQ(TextShownFor(diskFull), plain) << "the words stay with their events until taken";

    long code = 0;
    LONG_PTR first = 0, second = 0;
    for (const std::string expected : {"Cannot write to '/a.wav'", "Cannot write to '/b.wav'", plain.c_str()}) {
        // Taking an event is what changes the words this thread sees. The third event has none of
        // its own, so it must bring back the general text and not leave those of the second.
        ASSERT_EQ(events->GetEvent(&code, &first, &second, 0), S_OK);
        EXPECT_EQ(static_cast<HRESULT>(first), diskFull);
        EXPECT_EQ(TextShownFor(diskFull), expected);
    }
}

}  // namespace
}  // namespace graphtest

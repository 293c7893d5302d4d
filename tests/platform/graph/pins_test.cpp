/*
 * Checks how a filter's pins are found, listed, identified, connected and disconnected, mostly by
 * return codes and reference counts. A pin has no count of its own: a reference to it counts on
 * its filter, so the tests read the filter's count to see what a call kept or gave back.
 * Connections are started from an output pin with both filters stopped in the same graph, and a
 * refused one must change neither pin. The relay adds behaviour that depends on order, since its
 * outputs connect only after its input and a new output appears when the last one connects.
 */
#include <functional>

#include "graph_fixtures.h"

namespace graphtest {
namespace {

// Compares the count of live COM objects before and after a test. The locals of a test body are
// destroyed before TearDown runs, so a reference still held there shows as a difference. The count
// is compared with its value at the start, not with zero, so objects that were alive earlier don't
// matter.
class Pins : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = platform::LiveComObjects().load(); }
    void TearDown() override { EXPECT_EQ(platform::LiveComObjects().load(), liveAtStart_) << "objects leaked"; }

private:
    long liveAtStart_ = 0;
};

// One lookup on a fresh relay, which has just Input and Output1. The id may be null; where S_OK is
// expected, the id is also compared with what the found pin reports.
struct FindCase {
    const char* name;
    const char16_t* id;
    HRESULT expected;
};

TEST_F(Pins, FindPinMatchesTheIdExactly) {
    ComPtr<Relay> relay = ComPtr<Relay>::Adopt(MakeCom<Relay>());
    const FindCase cases[] = {
        {"input", u"Input", S_OK},
        {"output", u"Output1", S_OK},
        {"case matters", u"input", VFW_E_NOT_FOUND},
        {"no prefix match", u"Output", VFW_E_NOT_FOUND},
        {"not yet added", u"Output2", VFW_E_NOT_FOUND},
        {"empty", u"", VFW_E_NOT_FOUND},
        {"null id", nullptr, E_POINTER},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A pointer that is neither null nor valid, so that the null expected after a failure can
        // only have been written by FindPin.
        IPin* pin = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(relay->FindPin(c.id, &pin), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(pin, nullptr);
            // A failed lookup must not leave a reference behind: the one counted is the test's
            // own.
            EXPECT_EQ(References(relay.Get()), 1u);
            continue;
        }
        // One reference is the test's ComPtr, the other came with the pin from FindPin.
        EXPECT_EQ(References(relay.Get()), 2u) << "a pin's reference is its filter's";
        EXPECT_EQ(static_cast<platform::PinBase*>(pin)->Id(), c.id);
        // QueryId hands out a copy of the id that FindPin matched.
        LPWSTR id = nullptr;
        ASSERT_EQ(pin->QueryId(&id), S_OK);
        EXPECT_EQ(std::u16string(id), c.id);
        // The string belongs to the caller, who frees it with the COM task allocator.
        CoTaskMemFree(id);
        // Releasing the pin returns the filter's count, which falls from 2 to 1.
        EXPECT_EQ(pin->Release(), 1u);
    }
    EXPECT_EQ(relay->FindPin(u"Input", nullptr), E_POINTER);
}

TEST_F(Pins, EnumPinsListsEveryPin) {
    ComPtr<SyntheticSource> source = MakeSource();
    ComPtr<Relay> relay = ComPtr<Relay>::Adopt(MakeCom<Relay>());
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(relay->EnumPins(pins.Receive()), S_OK);
    EXPECT_EQ(References(relay.Get()), 2u) << "the enumerator holds its filter";

    IPin* got[3] = {};
    ULONG fetched = 99;
    // Three are asked for and two exist, so the answer is S_FALSE with a count of 2. The pins that
    // were delivered still carry references the caller must release.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    PIN_DIRECTION directions[2];
    for (int i = 0; i < 2; ++i) EXPECT_EQ(got[i]->QueryDirection(&directions[i]), S_OK);
    EXPECT_EQ(directions[0], PINDIR_INPUT);
    EXPECT_EQ(directions[1], PINDIR_OUTPUT);
    // The test's ComPtr, the enumerator and the two pins just fetched make 4.
    EXPECT_EQ(References(relay.Get()), 4u);
    for (int i = 0; i < 2; ++i) got[i]->Release();

    // The short read above has moved the enumerator past its last pin. The count may be null here
    // because one pin is asked for.
    EXPECT_EQ(pins->Next(1, got, nullptr), S_FALSE) << "at the end";
    EXPECT_EQ(pins->Next(2, got, nullptr), E_POINTER) << "more than one needs a count";
    EXPECT_EQ(pins->Reset(), S_OK);
    // Skips Input, so that the next pin is Output1; the second Skip below then finds nothing left
    // and answers S_FALSE.
    EXPECT_EQ(pins->Skip(1), S_OK);
    ASSERT_EQ(pins->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], PinOf(relay.Get(), u"Output1").Get());
    got[0]->Release();
    EXPECT_EQ(pins->Skip(1), S_FALSE);

    // A pin added after a connection is listed after a Reset.
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
    ASSERT_EQ(graph->AddFilter(relay.Get(), u"Relay"), S_OK);
    // The input goes first: the relay refuses to connect an output while its input is unconnected.
    ASSERT_EQ(source->Capture().Connect(PinOf(relay.Get(), u"Input").Get(), nullptr), S_OK);
    ComPtr<CountingSink> sink = MakeSink();
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
    // Connecting Output1, the relay's last output so far, makes it add Output2. The list is then
    // Input, Output1 and Output2, so a request for three is now met in full and answers S_OK.
    ASSERT_EQ(PinOf(relay.Get(), u"Output1")->Connect(&sink->Input(), nullptr), S_OK);
    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(3, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
}

TEST_F(Pins, APinKeepsItsFilterAlive) {
    const long before = platform::LiveComObjects().load();
    // Held as a raw pointer, so that the test decides when the filter's first reference goes and
    // can read the count each Release returns.
    auto* source = MakeCom<SyntheticSource>(SyntheticSourceSettings{});
    IPin* pin = nullptr;
    ASSERT_EQ(source->FindPin(u"Capture", &pin), S_OK);
    EXPECT_EQ(source->Release(), 1u) << "the pin's reference remains";
    // The filter and its pins count as one live object, and it must survive the release of its
    // first reference for as long as the pin is held.
    EXPECT_EQ(platform::LiveComObjects().load(), before + 1);
    PIN_DIRECTION direction = PINDIR_INPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    ComPtr<IUnknown> identity = Query<IUnknown>(pin, IID_IUnknown);
    // Although pin and filter share a count, they are separate COM identities: the pin answers
    // IUnknown with itself and does not lead to the filter's interface.
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(pin));
    ComPtr<IBaseFilter> notAFilter;
    EXPECT_EQ(pin->QueryInterface(IID_IBaseFilter, notAFilter.ReceiveVoid()), E_NOINTERFACE);
    // This reference also counts on the filter. Unless it is dropped first, the Release below
    // would return 1 and the filter would live on.
    identity.Reset();
    EXPECT_EQ(pin->Release(), 0u);
    EXPECT_EQ(platform::LiveComObjects().load(), before);
}

// A pin of ours knows another as ours by asking it, as COM objects do: every pin answers
// the platform's pin interface with itself, and only input pins the input pin's, each
// with a reference for the caller. A pin that is not ours is never taken for one.
TEST_F(Pins, OurPinsKnowEachOtherByWhatTheyAnswer) {
    ComPtr<Relay> relay = ComPtr<Relay>::Adopt(MakeCom<Relay>());
    struct Case {
        const char* label;
        const char16_t* id;
        bool input;
    };
    const Case cases[] = {{"an input pin", u"Input", true}, {"an output pin", u"Output1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IPin> pin;
        ASSERT_EQ(relay->FindPin(c.id, pin.Receive()), S_OK);
        // Taken while the pin is held, so it is 2 here: the relay's ComPtr and the pin. A
        // successful query makes it 3 until its answer is released.
        const ULONG held = References(relay.Get());
        void* ours = nullptr;
        ASSERT_EQ(pin->QueryInterface(platform::IID_PlatformPin, &ours), S_OK);
        // The answer has the same address as the IPin, which is what makes the cast back to IPin
        // for the Release below valid.
        EXPECT_EQ(ours, static_cast<void*>(pin.Get()));
        EXPECT_EQ(References(relay.Get()), held + 1);
        static_cast<IPin*>(ours)->Release();
        // Starts as a non-null value, so that an output pin's refusal is seen to write null.
        void* input = reinterpret_cast<void*>(1);
        EXPECT_EQ(pin->QueryInterface(platform::IID_PlatformInputPin, &input), c.input ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(input, c.input ? static_cast<void*>(pin.Get()) : nullptr);
        if (c.input) static_cast<IPin*>(input)->Release();
        // Both answers have been given back, and a refused query must have added nothing.
        EXPECT_EQ(References(relay.Get()), held);
        EXPECT_EQ(pin->QueryInterface(platform::IID_PlatformPin, nullptr), E_POINTER);
    }
}

// The filters every Connect case may use: two sources and two sinks in one graph, a
// relay, a sink that takes only byte streams, one filter in another graph and one in none.
struct Scene {
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IGraphBuilder> otherGraph = MakeGraph();
    ComPtr<SyntheticSource> source = MakeSource();
    ComPtr<SyntheticSource> source2 = MakeSource();
    ComPtr<CountingSink> sink = MakeSink();
    ComPtr<CountingSink> sink2 = MakeSink();
    ComPtr<CountingSink> streamSink = MakeSink({.acceptsPcm = false, .acceptsByteStream = true});
    ComPtr<Relay> relay = ComPtr<Relay>::Adopt(MakeCom<Relay>());
    ComPtr<CountingSink> elsewhere = MakeSink();
    ComPtr<CountingSink> outside = MakeSink();
    // The filter named outside is added to no graph, and elsewhere goes into the other graph under
    // the name Sink, which one in the first graph also has; names don't decide whether two filters
    // may connect.
    Scene() {
        EXPECT_EQ(graph->AddFilter(source.Get(), u"Mic"), S_OK);
        EXPECT_EQ(graph->AddFilter(source2.Get(), u"Mic2"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink2.Get(), u"Sink2"), S_OK);
        EXPECT_EQ(graph->AddFilter(streamSink.Get(), u"Stream"), S_OK);
        EXPECT_EQ(graph->AddFilter(relay.Get(), u"Relay"), S_OK);
        EXPECT_EQ(otherGraph->AddFilter(elsewhere.Get(), u"Sink"), S_OK);
    }
    IPin* Capture() { return &source->Capture(); }
    IPin* In() { return &sink->Input(); }
};

// One refused Connect. The function gets a fresh Scene and may first bring it into the state the
// case needs, such as an existing connection or a paused graph, before it returns the two pins.
struct ConnectCase {
    const char* name;
    std::function<std::pair<IPin*, IPin*>(Scene&)> pins;  // the pin Connect is called on, and its argument
    HRESULT expected;
};

TEST_F(Pins, ConnectFailureCases) {
    const ConnectCase cases[] = {
        {"null pin",
         [](Scene& s) {
             return std::pair{s.Capture(), static_cast<IPin*>(nullptr)};
         },
         E_POINTER},
        {"called on the input",
         [](Scene& s) {
             return std::pair{s.In(), s.Capture()};
         },
         VFW_E_INVALID_DIRECTION},
        {"output to output",
         [](Scene& s) {
             return std::pair{s.Capture(), static_cast<IPin*>(&s.source2->Capture())};
         },
         VFW_E_INVALID_DIRECTION},
        {"output already connected",
         [](Scene& s) {
             // The connection uses up the source's output while sink2 stays free, so the refusal
             // can only come from the calling pin. The next case is the reverse: a free output
             // meets an input that is taken.
             EXPECT_EQ(s.Capture()->Connect(s.In(), nullptr), S_OK);
             return std::pair{s.Capture(), static_cast<IPin*>(&s.sink2->Input())};
         },
         VFW_E_ALREADY_CONNECTED},
        {"input already connected",
         [](Scene& s) {
             EXPECT_EQ(s.Capture()->Connect(s.In(), nullptr), S_OK);
             return std::pair{static_cast<IPin*>(&s.source2->Capture()), s.In()};
         },
         VFW_E_ALREADY_CONNECTED},
        {"input filter in another graph",
         [](Scene& s) {
             return std::pair{s.Capture(), static_cast<IPin*>(&s.elsewhere->Input())};
         },
         VFW_E_NOT_IN_GRAPH},
        {"input filter in no graph",
         [](Scene& s) {
             return std::pair{s.Capture(), static_cast<IPin*>(&s.outside->Input())};
         },
         VFW_E_NOT_IN_GRAPH},
        {"graph paused",
         [](Scene& s) {
             // The control interface is released at once, but the graph stays paused because the
             // scene still holds it.
             EXPECT_EQ(Query<IMediaControl>(s.graph.Get(), IID_IMediaControl)->Pause(), S_OK);
             return std::pair{s.Capture(), s.In()};
         },
         VFW_E_NOT_STOPPED},
        {"no format both accept",
         [](Scene& s) {
             return std::pair{s.Capture(), static_cast<IPin*>(&s.streamSink->Input())};
         },
         VFW_E_NO_ACCEPTABLE_TYPES},
        {"relay output before its input",
         [](Scene& s) {
             // The plain pointer stays valid after the temporary ComPtr is gone, because the pin
             // belongs to the relay and the scene holds that.
             return std::pair{PinOf(s.relay.Get(), u"Output1").Get(), s.In()};
         },
         VFW_E_NOT_CONNECTED},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that a connection or a pause from one case can't decide the
        // result of the next.
        Scene scene;
        auto [from, to] = c.pins(scene);
        IPin* fromPeer = nullptr;
        IPin* toPeer = nullptr;
        // Read after the case has prepared its scene, since some pins are connected by then. For
        // the output already connected, this is true for the calling pin and false for sink2's
        // input, and must be so again after the refusal.
        const bool fromWasConnected = SUCCEEDED(from->ConnectedTo(&fromPeer));
        const bool toWasConnected = to != nullptr && SUCCEEDED(to->ConnectedTo(&toPeer));
        // ConnectedTo hands out a reference with the peer; keeping it would leave a filter alive
        // and fail the leak check.
        if (fromPeer != nullptr) fromPeer->Release();
        if (toPeer != nullptr) toPeer->Release();

        EXPECT_EQ(from->Connect(to, nullptr), c.expected);
        // A refused connection leaves both pins as they were.
        IPin* peer = nullptr;
        EXPECT_EQ(SUCCEEDED(from->ConnectedTo(&peer)), fromWasConnected);
        if (peer != nullptr) peer->Release();
        if (to == nullptr) continue;
        peer = nullptr;
        EXPECT_EQ(SUCCEEDED(to->ConnectedTo(&peer)), toWasConnected);
        if (peer != nullptr) peer->Release();
    }
}

TEST_F(Pins, ConnectAgreesOnTheOfferedFormat) {
    Scene scene;
    scene.source = MakeSource({.rate = 44100, .channels = 1});
    ASSERT_EQ(scene.graph->AddFilter(scene.source.Get(), u"Mono"), S_OK);
    // Counted after the filters are in the graph, so that the differences below come from the
    // connection alone.
    const ULONG sourceBefore = References(scene.source.Get());
    const ULONG sinkBefore = References(scene.sink.Get());

    ASSERT_EQ(scene.Capture()->Connect(scene.In(), nullptr), S_OK);
    EXPECT_EQ(References(scene.source.Get()), sourceBefore + 1) << "the input holds the output";
    EXPECT_EQ(References(scene.sink.Get()), sinkBefore + 1) << "the output holds the input";

    AM_MEDIA_TYPE out{}, in{};
    EXPECT_EQ(scene.Capture()->ConnectionMediaType(&out), S_OK);
    EXPECT_EQ(scene.In()->ConnectionMediaType(&in), S_OK);
    EXPECT_TRUE(platform::SameMediaType(out, platform::PcmMediaType(44100, 1, 16)));
    EXPECT_TRUE(platform::SameMediaType(in, out));
    // One channel of 16 bits makes 2 bytes a frame, and 44100 frames a second make 88200 bytes.
    EXPECT_EQ(in.format.Format.nBlockAlign, 2);
    EXPECT_EQ(in.format.Format.nAvgBytesPerSec, 88200u);

    ComPtr<IPin> peer;
    EXPECT_EQ(scene.Capture()->ConnectedTo(peer.Receive()), S_OK);
    EXPECT_EQ(peer.Get(), scene.In());
    EXPECT_EQ(scene.In()->ConnectedTo(peer.Receive()), S_OK);
    EXPECT_EQ(peer.Get(), scene.Capture());
    // The peer now held is the source's output. Its reference counts on the source and would spoil
    // the comparison after the disconnect.
    peer.Reset();

    EXPECT_EQ(scene.In()->QueryAccept(&out), S_OK);
    const AM_MEDIA_TYPE stream = platform::ByteStreamMediaType();
    // A format the pin doesn't take is answered with S_FALSE, which is a success code, so
    // SUCCEEDED would not tell the two answers apart.
    EXPECT_EQ(scene.In()->QueryAccept(&stream), S_FALSE);

    // Each end lets go of its own side only.
    EXPECT_EQ(scene.In()->Disconnect(), S_OK);
    // The input has dropped its reference to the output, while the output still holds the input
    // until its own Disconnect.
    EXPECT_EQ(References(scene.source.Get()), sourceBefore);
    EXPECT_EQ(scene.In()->Disconnect(), S_FALSE);
    EXPECT_EQ(scene.Capture()->Disconnect(), S_OK);
    EXPECT_EQ(References(scene.sink.Get()), sinkBefore);
    EXPECT_EQ(scene.Capture()->ConnectionMediaType(&out), VFW_E_NOT_CONNECTED);
}

TEST_F(Pins, ConnectWithAGivenFormat) {
    Scene scene;
    const AM_MEDIA_TYPE offered = platform::PcmMediaType(48000, 2, 16);
    const AM_MEDIA_TYPE other = platform::PcmMediaType(22050, 2, 16);
    // The source doesn't offer this format. The call must fail and not fall back to the offered
    // one, and the input must stay free for the second attempt.
    EXPECT_EQ(scene.Capture()->Connect(scene.In(), &other), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(scene.sink->Input().IsConnected());
    EXPECT_EQ(scene.Capture()->Connect(scene.In(), &offered), S_OK);
}

TEST_F(Pins, AFilterReactsToItsConnections) {
    Scene scene;
    ASSERT_EQ(scene.Capture()->Connect(PinOf(scene.relay.Get(), u"Input").Get(), nullptr), S_OK);
    IPin* missing = nullptr;
    // Connecting the input adds no output; only connecting the last output does.
    EXPECT_EQ(scene.relay->FindPin(u"Output2", &missing), VFW_E_NOT_FOUND);
    ASSERT_EQ(PinOf(scene.relay.Get(), u"Output1")->Connect(scene.In(), nullptr), S_OK);
    ComPtr<IPin> second = PinOf(scene.relay.Get(), u"Output2");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Connect(&scene.sink2->Input(), nullptr), S_OK);
    AM_MEDIA_TYPE type{};
    EXPECT_EQ(second->ConnectionMediaType(&type), S_OK);
    // The relay offers its outputs the format its input agreed on, so the source's 48000 Hz stereo
    // reaches the second sink unchanged.
    EXPECT_TRUE(platform::SameMediaType(type, platform::PcmMediaType(48000, 2, 16)));
    // Input, Output1, Output2 and the Output3 that was added when Output2 connected.
    EXPECT_EQ(scene.relay->Pins().size(), 4u);
}

TEST_F(Pins, ConnectionsChangeOnlyWhileStopped) {
    Scene scene;
    ASSERT_EQ(scene.Capture()->Connect(scene.In(), nullptr), S_OK);
    ComPtr<IMediaControl> control = Query<IMediaControl>(scene.graph.Get(), IID_IMediaControl);
    // Pausing is enough to lock the connections; the graph need not run.
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(scene.In()->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(scene.graph->RemoveFilter(scene.sink.Get()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(scene.graph->RemoveFilter(scene.sink.Get()), S_OK);
    // The sink was removed, yet the source's side is checked: its output must not go on pointing
    // at a filter that has left the graph.
    EXPECT_FALSE(scene.source->Capture().IsConnected()) << "removal disconnects both ends";
}

}  // namespace
}  // namespace graphtest

/*
 * Holds the WAV writer filter to the COM and DirectShow contracts its callers depend on, without
 * looking at the samples it writes. Most cases bind a fresh filter by name, fetch its pins by id
 * and compare each status with the exact code expected, since S_FALSE counts as success and would
 * slip past a plain success test. The connection case instead builds a whole recording graph and
 * takes it through connecting, running, stopping and disconnecting, in that order, because later
 * steps need the state the earlier ones leave. The cases share no state and are handed to the
 * runner as a list of names and functions.
 */
#include "tests/windows/filter_cases.h"

#include <dshow.h>
#include <mmreg.h>

#include <cstring>
#include <functional>

#include "tests/windows/recording_graph.h"
#include "tests/windows/sample_pattern.h"
#include "tests/windows/temp_folder.h"
#include "wavdest/audio_format.h"
#include "wavdest/media_type.h"
#include "wavdest/wav_dest_filter.h"

namespace wintest {
namespace {

using wavdest::ComPtr;
using wavdest::MediaType;
using wavfile::Encoding;
using wavfile::WavFormat;

// Asks for exactly S_OK, so any other success code also fails the case. The caller's ComPtr holds
// the reference.
ComPtr<IBaseFilter> BindWavDest() {
    ComPtr<IBaseFilter> filter;
    CheckStatus(FindLegacyFilter(wavdest::kWavDestName, filter.Receive()), S_OK, "finding \"AudioRecorder WAV Dest\"");
    return filter;
}

// The id is matched by case: the WAV writer answers to "In" and "Out", while the File writer's
// pin, used in the connection case, is "in".
ComPtr<IPin> Pin(IBaseFilter* filter, const wchar_t* id) {
    ComPtr<IPin> pin;
    CheckOk(filter->FindPin(id, pin.Receive()), "FindPin");
    return pin;
}

// The count a fresh AddRef reports, given back at once.
ULONG References(IUnknown* object) {
    // With one holder AddRef raises the count to 2 and Release returns 1, so the result leaves out
    // the probe's own reference.
    object->AddRef();
    return object->Release();
}

// Walks a table of object, interface and expected answer. The refusals matter as much as the
// answers: a caller picks its way of working by what QueryInterface denies, such as IMemInputPin
// on an output pin.
void CheckInterfaces() {
    ComPtr<IBaseFilter> filter = BindWavDest();
    ComPtr<IPin> in = Pin(filter.Get(), L"In");
    ComPtr<IPin> out = Pin(filter.Get(), L"Out");
    struct Row {
        const char* object;
        IUnknown* pointer;
        // A reference to one of the SDK's global IID constants, which outlive the table.
        const IID& iid;
        const char* iidName;
        bool answered;
    };
    const Row rows[] = {
        {"filter", filter.Get(), IID_IUnknown, "IUnknown", true},
        {"filter", filter.Get(), IID_IPersist, "IPersist", true},
        {"filter", filter.Get(), IID_IMediaFilter, "IMediaFilter", true},
        {"filter", filter.Get(), IID_IBaseFilter, "IBaseFilter", true},
        {"filter", filter.Get(), IID_IPin, "IPin", false},
        {"filter", filter.Get(), IID_IFileSinkFilter, "IFileSinkFilter", false},
        {"\"In\"", in.Get(), IID_IPin, "IPin", true},
        {"\"In\"", in.Get(), IID_IMemInputPin, "IMemInputPin", true},
        {"\"In\"", in.Get(), IID_IBaseFilter, "IBaseFilter", false},
        {"\"Out\"", out.Get(), IID_IPin, "IPin", true},
        {"\"Out\"", out.Get(), IID_IMemInputPin, "IMemInputPin", false},
        {"\"Out\"", out.Get(), IID_IStream, "IStream", false},
    };
    for (const Row& row : rows) {
        // Starts as a value that is not null, because QueryInterface must clear the pointer when
        // it refuses. Had it started as null, a refusal that forgot to write it would go
        // unnoticed.
        void* answer = reinterpret_cast<void*>(1);
        const HRESULT hr = row.pointer->QueryInterface(row.iid, &answer);
        const std::string what = std::string(row.object) + " asked for " + row.iidName;
        if (row.answered) {
            CheckOk(hr, what);
            // A granted interface comes with a reference of its own. The cast holds for every row,
            // since each COM interface begins with IUnknown's methods.
            static_cast<IUnknown*>(answer)->Release();
        } else {
            CheckStatus(hr, E_NOINTERFACE, what);
            Check(answer == nullptr, what + ": the refusal left the pointer set");
        }
    }
    // One identity, whatever interface it is reached through.
    ComPtr<IUnknown> viaFilter = filter.As<IUnknown>(IID_IUnknown);
    // COM compares objects by their IUnknown pointer, so the route through IMediaFilter has to end
    // at the same address as the direct one.
    ComPtr<IUnknown> viaMediaFilter = filter.As<IMediaFilter>(IID_IMediaFilter).As<IUnknown>(IID_IUnknown);
    Check(viaFilter.Get() == viaMediaFilter.Get(), "the filter's IUnknown differs by the way it is reached");
}

// A pin, an enumerator or a pin's information keeps the filter alive.
void CheckReferences() {
    // Counts the filter's references after each call that hands something out, then again once all
    // is released. A count too low would let the filter die under a pin still in use; one too high
    // would leak it.
    ComPtr<IBaseFilter> filter = BindWavDest();
    // The baseline is measured rather than assumed to be 1, so the steps below check differences
    // only.
    const ULONG alone = References(filter.Get());
    auto expect = [&](ULONG extra, const char* after) {
        const ULONG count = References(filter.Get());
        Check(count == alone + extra, std::string("after ") + after + " the filter has " + std::to_string(count) +
                                          " references, expected " + std::to_string(alone + extra));
    };
    ComPtr<IPin> in;
    CheckOk(filter->FindPin(L"In", in.Receive()), "FindPin(\"In\")");
    expect(1, "FindPin");
    ComPtr<IEnumPins> pins;
    CheckOk(filter->EnumPins(pins.Receive()), "EnumPins");
    // One for the pin from FindPin and one for the enumerator.
    expect(2, "EnumPins");
    // Room for three where the filter has two pins, so that Next runs short and has to say so with
    // S_FALSE and a count of 2.
    IPin* listed[3] = {};
    ULONG fetched = 0;
    CheckStatus(pins->Next(3, listed, &fetched), S_FALSE, "IEnumPins::Next(3) of two pins");
    Check(fetched == 2, "EnumPins listed " + std::to_string(fetched) + " pins");
    // The two listed pins add a reference each to the pin and the enumerator already held: 1 + 1 +
    // 2 = 4.
    expect(4, "IEnumPins::Next");
    PIN_INFO info{};
    CheckOk(listed[1]->QueryPinInfo(&info), "QueryPinInfo");
    Check(info.dir == PINDIR_OUTPUT && std::wcscmp(info.achName, L"Out") == 0,
          "the second pin is not the output \"Out\"");
    // QueryPinInfo hands out the filter in pFilter with a reference, the fifth.
    expect(5, "QueryPinInfo");
    // PIN_INFO and the raw array release nothing by themselves, so these three go back by hand
    // before the count is taken again.
    info.pFilter->Release();
    listed[0]->Release();
    listed[1]->Release();
    pins.Reset();
    in.Reset();
    expect(0, "releasing the pins, their information and the enumerator");
    ComPtr<IPin> missing;
    // Differs from the real id only in case, which must be enough to miss. The failure may neither
    // fill the pointer nor leave a reference behind.
    CheckStatus(filter->FindPin(L"in", missing.Receive()), VFW_E_NOT_FOUND, "FindPin(\"in\")");
    Check(!missing, "FindPin of a pin that is not there gave a pin");
    expect(0, "a FindPin that found nothing");
}

// Builds a media type for the format and tag, then lets the caller spoil single fields. The change
// sees the type and a full WAVEFORMATEXTENSIBLE, whatever the size of the real format block, so
// one signature serves both kinds of row.
MediaType Audio(const WavFormat& format, WORD tag,
                const std::function<void(AM_MEDIA_TYPE&, WAVEFORMATEXTENSIBLE&)>& change = {}) {
    MediaType type = wavdest::AudioMediaType(format, tag);
    if (!change) return type;
    AM_MEDIA_TYPE copy{};
    CheckOk(type.CopyTo(&copy), "copying a media type");
    WAVEFORMATEXTENSIBLE wave{};
    // A block shorter than the structure fills its beginning and leaves the rest zero; a longer
    // one is cut to the structure's size.
    std::memcpy(&wave, copy.pbFormat, std::min<size_t>(copy.cbFormat, sizeof wave));
    change(copy, wave);
    // Uses cbFormat as the change left it: a row that sets 14 gets 14 bytes written back, and one
    // that sets 0 gets none. The changes may shrink cbFormat but must not raise it, or this would
    // write past the allocated block.
    if (copy.pbFormat != nullptr) std::memcpy(copy.pbFormat, &wave, std::min<size_t>(copy.cbFormat, sizeof wave));
    // Taken before the working copy is cleared, because clearing gives up the format block it is
    // made from.
    MediaType changed(copy);
    wavdest::ClearMediaType(&copy);
    return changed;
}

// Each row is one media type and whether "In" must take it. The refused rows mostly start from a
// good type and spoil one thing, so that a wrong answer points at one rule.
void CheckInputFormats() {
    const WavFormat stereo16 = MakeFormat(48000, 2, 16);
    const WavFormat float32 = MakeFormat(48000, 2, 32, 0, Encoding::Float);
    struct Row {
        const char* name;
        MediaType type;
        bool accepted;
    };
    const Row rows[] = {
        {"16-bit stereo, WAVE_FORMAT_PCM", Audio(stereo16, WAVE_FORMAT_PCM), true},
        {"8-bit mono, 8 kHz", Audio(MakeFormat(8000, 1, 8), WAVE_FORMAT_PCM), true},
        {"24-bit 6 channels, WAVE_FORMAT_PCM", Audio(MakeFormat(44100, 6, 24), WAVE_FORMAT_PCM), true},
        {"32-bit integers, 192 kHz", Audio(MakeFormat(192000, 2, 32), WAVE_FORMAT_PCM), true},
        {"32-bit float, WAVE_FORMAT_IEEE_FLOAT", Audio(float32, WAVE_FORMAT_IEEE_FLOAT), true},
        {"extensible 24 valid bits in 32, 8 channels",
         Audio(MakeFormat(96000, 8, 32, 24, Encoding::Integer, 0x63F), WAVE_FORMAT_EXTENSIBLE), true},
        {"extensible float, 7 channels",
         Audio(MakeFormat(48000, 7, 32, 0, Encoding::Float, 0x13F), WAVE_FORMAT_EXTENSIBLE), true},
        {"extensible 16-bit, 18 channels, no mask", Audio(MakeFormat(48000, 18, 16), WAVE_FORMAT_EXTENSIBLE), true},
        {"video", Audio(stereo16, WAVE_FORMAT_PCM, [](AM_MEDIA_TYPE& t, auto&) { t.majortype = MEDIATYPE_Video; }),
         false},
        {"a video format block",
         Audio(stereo16, WAVE_FORMAT_PCM, [](AM_MEDIA_TYPE& t, auto&) { t.formattype = FORMAT_VideoInfo; }), false},
        {"no format block", Audio(stereo16, WAVE_FORMAT_PCM, [](AM_MEDIA_TYPE& t, auto&) { t.cbFormat = 0; }), false},
        {"a format block shorter than WAVEFORMATEX",
         Audio(stereo16, WAVE_FORMAT_PCM, [](AM_MEDIA_TYPE& t, auto&) { t.cbFormat = 14; }), false},
        {"a float subtype on a PCM format",
         Audio(stereo16, WAVE_FORMAT_PCM, [](AM_MEDIA_TYPE& t, auto&) { t.subtype = MEDIASUBTYPE_IEEE_FLOAT; }), false},
        {"12-bit samples",
         Audio(stereo16, WAVE_FORMAT_PCM, [](auto&, WAVEFORMATEXTENSIBLE& w) { w.Format.wBitsPerSample = 12; }), false},
        {"64-bit float", Audio(MakeFormat(48000, 2, 64, 0, Encoding::Float), WAVE_FORMAT_IEEE_FLOAT), false},
        {"16-bit float", Audio(MakeFormat(48000, 2, 16, 0, Encoding::Float), WAVE_FORMAT_IEEE_FLOAT), false},
        {"no channels",
         Audio(stereo16, WAVE_FORMAT_PCM, [](auto&, WAVEFORMATEXTENSIBLE& w) { w.Format.nChannels = 0; }), false},
        {"no rate",
         Audio(stereo16, WAVE_FORMAT_PCM, [](auto&, WAVEFORMATEXTENSIBLE& w) { w.Format.nSamplesPerSec = 0; }), false},
        {"a block align that is not the frame's size",
         Audio(stereo16, WAVE_FORMAT_PCM, [](auto&, WAVEFORMATEXTENSIBLE& w) { w.Format.nBlockAlign = 8; }), false},
        {"ADPCM",
         Audio(stereo16, WAVE_FORMAT_PCM,
               [](auto&, WAVEFORMATEXTENSIBLE& w) { w.Format.wFormatTag = WAVE_FORMAT_ADPCM; }),
         false},
        {"extensible with a short extension",
         Audio(stereo16, WAVE_FORMAT_EXTENSIBLE, [](auto&, WAVEFORMATEXTENSIBLE& w) { w.Format.cbSize = 0; }), false},
        {"extensible of an unknown sub-format",
         Audio(stereo16, WAVE_FORMAT_EXTENSIBLE,
               [](auto&, WAVEFORMATEXTENSIBLE& w) { w.SubFormat = MEDIASUBTYPE_MPEG1Audio; }),
         false},
        {"16-bit stereo in a 16-byte PCMWAVEFORMAT block",
         Audio(stereo16, WAVE_FORMAT_PCM, [](AM_MEDIA_TYPE& t, auto&) { t.cbFormat = 16; }), true},
        {"32-bit float in a 16-byte block, which has no room for cbSize",
         Audio(float32, WAVE_FORMAT_IEEE_FLOAT, [](AM_MEDIA_TYPE& t, auto&) { t.cbFormat = 16; }), false},
        {"a rate whose bytes per second do not fit 32 bits",
         Audio(stereo16, WAVE_FORMAT_PCM,
               [](auto&, WAVEFORMATEXTENSIBLE& w) {
                   // With 4 bytes a frame the true product is 0x3FFFFFFFC, whose low 32 bits are
                   // 0xFFFFFFFC. The block therefore states just what a 32-bit multiplication
                   // would give, and only a wider one sees the overflow.
                   w.Format.nSamplesPerSec = 0xFFFFFFFFu;
                   w.Format.nAvgBytesPerSec = 0xFFFFFFFCu;
               }),
         false},
        {"the highest rate whose bytes per second fit 32 bits",
         Audio(stereo16, WAVE_FORMAT_PCM,
               [](auto&, WAVEFORMATEXTENSIBLE& w) {
                   // 0x3FFFFFFF times 4 is exactly 0xFFFFFFFC, the same bytes per second as in the
                   // row above but without overflow. One more frame per second would reach 2 to
                   // the power of 32.
                   w.Format.nSamplesPerSec = 0x3FFFFFFFu;
                   w.Format.nAvgBytesPerSec = 0xFFFFFFFCu;
               }),
         true},
        {"extensible with more valid bits than its container",
         Audio(stereo16, WAVE_FORMAT_EXTENSIBLE,
               [](auto&, WAVEFORMATEXTENSIBLE& w) { w.Samples.wValidBitsPerSample = 20; }),
         false},
    };
    ComPtr<IBaseFilter> filter = BindWavDest();
    ComPtr<IPin> in = Pin(filter.Get(), L"In");
    for (const Row& row : rows) {
        // QueryAccept refuses with S_FALSE, a success code, hence the exact comparison below.
        const HRESULT hr = in->QueryAccept(&row.type.Get());
        CheckStatus(hr, row.accepted ? S_OK : S_FALSE, std::string("QueryAccept of ") + row.name);
    }
    ComPtr<IEnumMediaTypes> types;
    CheckOk(in->EnumMediaTypes(types.Receive()), "EnumMediaTypes of \"In\"");
    AM_MEDIA_TYPE* type = nullptr;
    // The count may be null because a single type is asked for. S_FALSE here means the enumerator
    // is there but has nothing to offer: "In" leaves the choice to its source.
    CheckStatus(types->Next(1, &type, nullptr), S_FALSE, "\"In\" proposing a type");
}

// Checks the proposal itself, then that the pin accepts what it proposes and refuses plain audio,
// then the enumerator's Reset and Skip.
void CheckOutputType() {
    ComPtr<IBaseFilter> filter = BindWavDest();
    ComPtr<IPin> out = Pin(filter.Get(), L"Out");
    ComPtr<IEnumMediaTypes> types;
    CheckOk(out->EnumMediaTypes(types.Receive()), "EnumMediaTypes of \"Out\"");
    // Two slots for one type, so Next has to report S_FALSE and a count of 1.
    AM_MEDIA_TYPE* proposed[2] = {};
    ULONG fetched = 0;
    CheckStatus(types->Next(2, proposed, &fetched), S_FALSE, "IEnumMediaTypes::Next(2)");
    Check(fetched == 1, "\"Out\" proposes " + std::to_string(fetched) + " types");
    // Keeps a copy for the checks below, so the enumerator's own allocation can be freed at once.
    const MediaType stream(*proposed[0]);
    wavdest::DeleteTaskMediaType(proposed[0]);
    Check(IsEqualGUID(stream.Get().majortype, MEDIATYPE_Stream) && IsEqualGUID(stream.Get().subtype, MEDIASUBTYPE_WAVE),
          "\"Out\" proposes something other than a WAVE byte stream");
    CheckStatus(out->QueryAccept(&stream.Get()), S_OK, "QueryAccept of the type \"Out\" proposes");
    const MediaType audio = wavdest::AudioMediaType(MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM);
    CheckStatus(out->QueryAccept(&audio.Get()), S_FALSE, "QueryAccept of audio on \"Out\"");
    // Next used up the one type. Rewinding makes Skip(2) start with one type left instead of none,
    // so it runs out halfway.
    CheckOk(types->Reset(), "IEnumMediaTypes::Reset");
    CheckStatus(types->Skip(2), S_FALSE, "IEnumMediaTypes::Skip(2) of one type");
}

// The platform's rules for connections, as the graph's callers rely on them.
void CheckConnections() {
    // Declared before the graph so that it is destroyed after it: the graph is gone before the
    // folder holding its file.
    TempFolder folder;
    SourcePlan plan{MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 4800, 0};
    RecordingGraph graph(plan, folder.File(L"connections.wav"));
    ComPtr<IPin> source = Pin(graph.SourceFilter(), L"Out");
    ComPtr<IPin> in = Pin(graph.WavDest(), L"In");
    ComPtr<IPin> out = Pin(graph.WavDest(), L"Out");
    ComPtr<IPin> fileIn = Pin(graph.FileWriter(), L"in");

    // Connections are started from the output side, so an input pin has to refuse the call for its
    // direction.
    CheckStatus(in->Connect(fileIn.Get(), nullptr), VFW_E_INVALID_DIRECTION, "Connect on \"In\"");
    CheckStatus(out->Connect(fileIn.Get(), nullptr), VFW_E_ALREADY_CONNECTED, "Connect of a connected \"Out\"");
    // The temporary media type lives until the end of the whole statement, so the pointer into it
    // stays valid during the call.
    CheckStatus(in->ReceiveConnection(source.Get(), &wavdest::AudioMediaType(plan.format, WAVE_FORMAT_PCM).Get()),
                VFW_E_ALREADY_CONNECTED, "ReceiveConnection of a connected \"In\"");
    ComPtr<IPin> peer;
    CheckOk(in->ConnectedTo(peer.Receive()), "ConnectedTo of \"In\"");
    Check(peer.Get() == source.Get(), "\"In\" is connected to another pin than the source's");
    AM_MEDIA_TYPE agreed{};
    CheckOk(out->ConnectionMediaType(&agreed), "ConnectionMediaType of \"Out\"");
    const bool stream = IsEqualGUID(agreed.majortype, MEDIATYPE_Stream);
    // The answer is read before the block is freed and checked afterwards, so the outcome of the
    // check does not decide whether it is freed.
    wavdest::ClearMediaType(&agreed);
    Check(stream, "\"Out\" agreed on something other than a byte stream");

    graph.Run();
    // A pin may not be taken apart under streaming. The same call succeeds below once the graph
    // has stopped.
    CheckStatus(in->Disconnect(), VFW_E_NOT_STOPPED, "Disconnect of \"In\" while running");
    graph.WaitForCompletion(20000);
    graph.Stop();
    CheckOk(in->Disconnect(), "Disconnect of \"In\" once stopped");
    // Disconnecting a free pin is no error, but S_FALSE tells the caller there was nothing to
    // undo.
    CheckStatus(in->Disconnect(), S_FALSE, "a second Disconnect of \"In\"");
    CheckStatus(in->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED, "ConnectedTo of a disconnected \"In\"");
    Check(!peer, "ConnectedTo of a disconnected pin gave a pin");
    // Each pin keeps its own side of a connection. Disconnecting "In" left the source's pin still
    // holding its half.
    CheckOk(source->Disconnect(), "Disconnect of the source's pin");

    // A format a WAV file cannot hold is refused at the connection.
    SourcePlan refused{MakeFormat(48000, 2, 64, 0, Encoding::Float), WAVE_FORMAT_IEEE_FLOAT, {480}, 4800, 0};
    // "In" is free by now. Were it still connected, the refusal would be VFW_E_ALREADY_CONNECTED
    // and would say nothing about the format.
    ComPtr<IBaseFilter> doubles = ComPtr<IBaseFilter>::Adopt(wavdest::MakeCom<PcmSourceFilter>(refused));
    CheckStatus(ConnectPins(doubles.Get(), L"Out", graph.WavDest(), L"In"), VFW_E_TYPE_NOT_ACCEPTED,
                "connecting 64-bit float samples to \"In\"");
    // A refusal must leave no half-made connection behind.
    CheckStatus(in->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED,
                "ConnectedTo of \"In\" after a refused connection");
}

}  // namespace

// Pairs the sentence that names each case with its function; nothing runs until the runner calls
// it.
std::vector<TestCase> FilterCases() {
    return {
        {"the filter and its pins answer their interfaces and refuse the others", CheckInterfaces},
        {"pins, their information and enumerators keep the filter alive, and give it back", CheckReferences},
        {"\"In\" takes the formats a WAV file holds and refuses the rest", CheckInputFormats},
        {"\"Out\" proposes and takes only a WAVE byte stream", CheckOutputType},
        {"connections follow the platform's rules", CheckConnections},
    };
}

}  // namespace wintest

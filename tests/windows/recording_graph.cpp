/*
 * Builds and drives a graph of three filters: the test's PCM source, the WAV writer and the
 * platform's File writer. The two writers are looked up by friendly name in the legacy filter
 * category, so they must be registered there. The constructor creates, adds and connects
 * everything, and a step that fails ends the case. After that a case calls Run, waits for
 * completion or sleeps, and calls Stop, and may repeat this on the same graph.
 */
#include "tests/windows/recording_graph.h"

#include "tests/windows/test_runner.h"
#include "wavdest/wav_dest_filter.h"

namespace wintest {

using wavdest::ComPtr;

// Answers S_OK with the filter, S_FALSE when no entry has the name, and E_FAIL when several do,
// since then it is unclear which one the test would exercise.
HRESULT FindLegacyFilter(const wchar_t* name, IBaseFilter** filter) {
    *filter = nullptr;
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  devices.ReceiveVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, monikers.Receive(), 0);
    // An empty category answers S_FALSE and leaves the enumerator null, so a test with FAILED
    // alone would go on to use a null pointer.
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    ComPtr<IMoniker> found;
    int matches = 0;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> properties;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.ReceiveVoid()))) continue;
        VARIANT friendlyName;
        VariantInit(&friendlyName);
        // The type is checked before bstrVal is read as a string. The comparison is exact,
        // including case.
        if (SUCCEEDED(properties->Read(L"FriendlyName", &friendlyName, nullptr)) && friendlyName.vt == VT_BSTR &&
            std::wstring(friendlyName.bstrVal) == name) {
            ++matches;
            found = moniker;
        }
        VariantClear(&friendlyName);
    }
    if (matches == 0) return S_FALSE;
    if (matches > 1) return E_FAIL;
    return found->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// Calls Connect on the output pin itself, not through the graph builder, so no converter can be
// slipped in between. FindPin takes pin identifiers, which is why the File writer's "in" and the
// WAV writer's "In" differ in case. The null media type leaves the format to the two pins.
HRESULT ConnectPins(IBaseFilter* upstream, const wchar_t* outputPin, IBaseFilter* downstream, const wchar_t* inputPin) {
    ComPtr<IPin> out;
    ComPtr<IPin> in;
    HRESULT hr = upstream->FindPin(outputPin, out.Receive());
    if (SUCCEEDED(hr)) hr = downstream->FindPin(inputPin, in.Receive());
    if (SUCCEEDED(hr)) hr = out->Connect(in.Get(), nullptr);
    return hr;
}

RecordingGraph::RecordingGraph(const SourcePlan& plan, const std::wstring& path) {
    CheckOk(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.ReceiveVoid()),
            "creating the filter graph");
    control_ = graph_.As<IMediaControl>(IID_IMediaControl);
    events_ = graph_.As<IMediaEvent>(IID_IMediaEvent);
    Check(control_ && events_, "the filter graph lacks IMediaControl or IMediaEvent");

    source_ = wavdest::MakeCom<PcmSourceFilter>(plan);
    // Takes over the reference from MakeCom. The raw source_ stays for the calls IBaseFilter
    // lacks, and is valid as long as sourceFilter_ holds the object.
    sourceFilter_ = ComPtr<IBaseFilter>::Adopt(source_);
    CheckStatus(FindLegacyFilter(wavdest::kWavDestName, wavDest_.Receive()), S_OK,
                "finding \"AudioRecorder WAV Dest\" in the legacy filter category");
    CheckStatus(FindLegacyFilter(L"File writer", fileWriter_.Receive()), S_OK,
                "finding \"File writer\" in the legacy filter category");
    auto sink = fileWriter_.As<IFileSinkFilter>(IID_IFileSinkFilter);
    Check(static_cast<bool>(sink), "the File writer lacks IFileSinkFilter");
    CheckOk(sink->SetFileName(path.c_str(), nullptr), "IFileSinkFilter::SetFileName");

    CheckOk(graph_->AddFilter(sourceFilter_.Get(), L"PCM source"), "adding the source");
    CheckOk(graph_->AddFilter(wavDest_.Get(), wavdest::kWavDestName), "adding the WAV writer");
    CheckOk(graph_->AddFilter(fileWriter_.Get(), path.c_str()), "adding the File writer");
    CheckOk(ConnectPins(sourceFilter_.Get(), L"Out", wavDest_.Get(), L"In"), "connecting the source to \"In\"");
    CheckOk(ConnectPins(wavDest_.Get(), L"Out", fileWriter_.Get(), L"in"), "connecting \"Out\" to the File writer");
}

RecordingGraph::~RecordingGraph() {
    // Covers a case that leaves its scope early, with the graph still running; the status is
    // dropped, as a destructor has nobody to report it to.
    if (control_) control_->Stop();
}

void RecordingGraph::Run() { CheckOk(control_->Run(), "IMediaControl::Run"); }

// Takes the events one by one, so that a completion is used up once seen: a graph run
// again then waits for its own.
void RecordingGraph::WaitForCompletion(long timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        Check(now < deadline, "the end of the stream did not reach the File writer in time");
        long code = 0;
        LONG_PTR first = 0;
        LONG_PTR second = 0;
        // The wait is what is left of the whole timeout, so other events do not extend it: one
        // seen after 1500 ms of 60000 leaves 58500. E_ABORT means this wait ran out, and the check
        // at the top then fails the case.
        const HRESULT hr = events_->GetEvent(&code, &first, &second, static_cast<long>(deadline - now));
        if (hr == E_ABORT) continue;
        CheckOk(hr, "IMediaEvent::GetEvent");
        // Frees what the parameters may own, for every event. The message below still prints
        // first, but only as a number: for EC_ERRORABORT it is the status.
        events_->FreeEventParams(code, first, second);
        if (code == EC_COMPLETE) return;
        Check(code != EC_ERRORABORT && code != EC_USERABORT, "the graph ended with event " +
                                                                 Hex(static_cast<unsigned long>(code)) + ", status " +
                                                                 Hex(static_cast<unsigned long>(first)));
    }
}

// Needed after a completion too, as EC_COMPLETE does not stop the graph by itself.
void RecordingGraph::Stop() { CheckOk(control_->Stop(), "IMediaControl::Stop"); }

}  // namespace wintest

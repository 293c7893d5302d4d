// What the tests build graphs from: the platform's system device enumerator, the DLL's
// "AudioRecorder WAV Dest" found by name in the legacy filter category, the platform's
// own "File writer" found the same way, and the tests' PCM source.
#pragma once

#include <dshow.h>

#include <string>

#include "tests/windows/pcm_source_filter.h"
#include "wavdest/com_base.h"

namespace wintest {

// Binds the one filter of the legacy category listed under this name; S_FALSE and null
// when none is, E_FAIL when more than one is.
HRESULT FindLegacyFilter(const wchar_t* name, IBaseFilter** filter);

// The source, the WAV writer and the File writer, connected, writing to path; a step
// that fails ends the case.
class RecordingGraph {
public:
    RecordingGraph(const SourcePlan& plan, const std::wstring& path);
    ~RecordingGraph();
    RecordingGraph(const RecordingGraph&) = delete;
    RecordingGraph& operator=(const RecordingGraph&) = delete;

    void Run();
    // Until the end of the stream has reached the File writer.
    void WaitForCompletion(long timeoutMs);
    void Stop();

    PcmSourceFilter& Source() const { return *source_; }
    IBaseFilter* SourceFilter() const { return sourceFilter_.Get(); }
    IBaseFilter* WavDest() const { return wavDest_.Get(); }
    IBaseFilter* FileWriter() const { return fileWriter_.Get(); }
    IMediaControl* Control() const { return control_.Get(); }

private:
    wavdest::ComPtr<IGraphBuilder> graph_;
    wavdest::ComPtr<IMediaControl> control_;
    wavdest::ComPtr<IMediaEvent> events_;
    PcmSourceFilter* source_ = nullptr;  // held through sourceFilter_
    wavdest::ComPtr<IBaseFilter> sourceFilter_;
    wavdest::ComPtr<IBaseFilter> wavDest_;
    wavdest::ComPtr<IBaseFilter> fileWriter_;
};

// Connects the first filter's pin to the second's, as the programs do: on the output
// pin, with no media type.
HRESULT ConnectPins(IBaseFilter* upstream, const wchar_t* outputPin, IBaseFilter* downstream, const wchar_t* inputPin);

}  // namespace wintest

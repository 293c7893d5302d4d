// The real graph, made as the programs make it, and the pieces the filter tests feed it
// with: a source that delivers exactly the blocks a test hands it, in any PCM format.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"
#include "platform/filters/builtin_filters.h"
#include "platform/graph/filter_base.h"
#include "platform/graph/media_sample.h"

namespace filters_test {

using platform::ComPtr;

inline ComPtr<IBaseFilter> MakeFilter(HRESULT (*create)(IBaseFilter**)) {
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(create(filter.Receive()), S_OK);
    return filter;
}

inline ComPtr<IPin> PinOf(IBaseFilter* filter, const char16_t* id) {
    ComPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(id, pin.Receive()), S_OK) << platform::ToUtf8(id);
    return pin;
}

inline std::string StatusText(HRESULT hr) {
    WCHAR text[512];
    const DWORD length = AMGetErrorTextW(hr, text, 512);
    return platform::ToUtf8(std::u16string_view(text, length));
}

struct Event {
    long code;
    LONG_PTR param1;
};

class Graph {
public:
    Graph() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   builder_.ReceiveVoid()),
                  S_OK);
        EXPECT_EQ(builder_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid()), S_OK);
        EXPECT_EQ(builder_->QueryInterface(IID_IMediaEvent, events_.ReceiveVoid()), S_OK);
    }
    ~Graph() {
        if (control_) control_->Stop();
    }

    void Add(IBaseFilter* filter, const char16_t* name) { EXPECT_TRUE(SUCCEEDED(builder_->AddFilter(filter, name))); }
    HRESULT Connect(IBaseFilter* upstream, const char16_t* output, IBaseFilter* downstream, const char16_t* input) {
        return PinOf(upstream, output)->Connect(PinOf(downstream, input).Get(), nullptr);
    }
    HRESULT Run() { return control_->Run(); }
    HRESULT Pause() { return control_->Pause(); }
    HRESULT Stop() { return control_->Stop(); }

    // Every event that arrives within the wait after the last one.
    std::vector<Event> Events(long waitMs = 200) {
        std::vector<Event> events;
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        while (events_->GetEvent(&code, &param1, &param2, waitMs) == S_OK) {
            events.push_back({code, param1});
            events_->FreeEventParams(code, param1, param2);
        }
        return events;
    }

private:
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEvent> events_;
};

// Output "Capture" in the format it was made with; delivers on the caller's thread
// exactly what the test pushes, each block with its first frame's index.
class BlockSource : public platform::FilterBase {
public:
    explicit BlockSource(AM_MEDIA_TYPE type) : type_(type), capture_(AddOutputPin(u"Capture")) {}

    HRESULT Push(const std::vector<BYTE>& bytes) {
        const platform::MediaSample sample = platform::MediaSample::Of(bytes, frames_);
        frames_ += static_cast<LONGLONG>(bytes.size() / type_.format.Format.nBlockAlign);
        return capture_.Deliver(sample);
    }
    HRESULT End() { return capture_.DeliverEndOfStream(); }

protected:
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const platform::OutputPin& /*pin*/) override { return {type_}; }
    platform::Failure OnPause(FILTER_STATE from) override {
        if (from == State_Stopped) frames_ = 0;
        return S_OK;
    }

private:
    const AM_MEDIA_TYPE type_;
    platform::OutputPin& capture_;
    LONGLONG frames_ = 0;
};

inline ComPtr<BlockSource> MakeBlockSource(AM_MEDIA_TYPE type) {
    return ComPtr<BlockSource>::Adopt(platform::MakeCom<BlockSource>(type));
}

// Input "in" for a byte stream: keeps every sample with its position, in arrival order,
// so a test sees what the WAV writer hands on and when.
class ByteStreamLog : public platform::FilterBase {
public:
    ByteStreamLog() : input_(AddInputPin(u"in")) {}

    std::vector<platform::MediaSample> Samples() {
        std::lock_guard held(lock_);
        return samples_;
    }

protected:
    HRESULT CheckMediaType(const platform::PinBase& /*pin*/, const AM_MEDIA_TYPE& type) override {
        return platform::IsByteStream(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT OnReceive(platform::InputPin& /*pin*/, const platform::MediaSample& sample) override {
        std::lock_guard held(lock_);
        samples_.push_back(sample);
        return S_OK;
    }

private:
    platform::InputPin& input_;
    std::mutex lock_;
    std::vector<platform::MediaSample> samples_;
};

// A source, the WAV writer and the file writer, connected as micrecorder connects them.
struct RecordingChain {
    RecordingChain(IBaseFilter* source, const char16_t* fileName,
                   ComPtr<IBaseFilter> wavDest = MakeFilter(platform::CreateWavDestFilter),
                   ComPtr<IBaseFilter> fileWriter = MakeFilter(platform::CreateFileWriterFilter))
        : wavDest(std::move(wavDest)), fileWriter(std::move(fileWriter)) {
        graph.Add(source, u"source");
        graph.Add(this->wavDest.Get(), u"AudioRecorder WAV Dest");
        EXPECT_EQ(graph.Connect(source, u"Capture", this->wavDest.Get(), u"In"), S_OK);
        EXPECT_EQ(this->fileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
        EXPECT_EQ(sink->SetFileName(fileName, nullptr), S_OK);
        graph.Add(this->fileWriter.Get(), fileName);
        EXPECT_EQ(graph.Connect(this->wavDest.Get(), u"Out", this->fileWriter.Get(), u"in"), S_OK);
    }

    Graph graph;
    ComPtr<IBaseFilter> wavDest;
    ComPtr<IBaseFilter> fileWriter;
    ComPtr<IFileSinkFilter> sink;
};

}  // namespace filters_test

// "File writer": writes the byte stream on "in" to the file named through
// IFileSinkFilter, each sample at its offset. Writes run on the filter's queue worker,
// never on the deliverer's thread, so a stalled disk costs memory, not audio.
#include <atomic>
#include <cstring>
#include <string>

#include "platform/com/variant.h"
#include "platform/filters/builtin_filters.h"
#include "platform/filters/sink_file.h"
#include "platform/graph/filter_base.h"
#include "platform/graph/sample_queue.h"

namespace platform {
namespace {

class FileWriterFilter : public FilterBase, public IFileSinkFilter {
public:
    FileWriterFilter()
        : input_(AddInputPin(u"in")),
          queue_(
              *this, [this](const MediaSample& sample) { return Write(sample); }, [this] { return Complete(); }) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(static_cast<IBaseFilter*>(this), iid, out,
                               {{IID_IUnknown, static_cast<IBaseFilter*>(this)},
                                {IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                                {IID_IFileSinkFilter, static_cast<IFileSinkFilter*>(this)}});
    }

    // The name is kept as given; it is resolved when the graph starts, against the
    // current directory of that moment.
    HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* /*mediaType*/) override {
        if (fileName == nullptr) return E_POINTER;
        if (*fileName == 0) return E_INVALIDARG;
        if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
        std::lock_guard held(nameLock_);
        fileName_ = fileName;
        return S_OK;
    }
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) override {
        if (fileName == nullptr) return E_POINTER;
        *fileName = nullptr;
        std::lock_guard held(nameLock_);
        if (fileName_.empty()) return E_FAIL;
        const std::size_t bytes = (fileName_.size() + 1) * sizeof(OLECHAR);
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (copy == nullptr) return E_OUTOFMEMORY;
        std::memcpy(copy, fileName_.c_str(), bytes);
        *fileName = copy;
        if (mediaType != nullptr) *mediaType = input_.IsConnected() ? input_.MediaType() : AM_MEDIA_TYPE{};
        return S_OK;
    }

protected:
    HRESULT CheckMediaType(const PinBase& /*pin*/, const AM_MEDIA_TYPE& type) override {
        return IsByteStream(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Opening here makes a file that cannot be written the graph's Run failure.
    HRESULT OnPause(FILTER_STATE from) override {
        if (from != State_Stopped) return S_OK;
        std::u16string name;
        {
            std::lock_guard held(nameLock_);
            name = fileName_;
        }
        if (name.empty()) return E_FAIL;
        if (const HRESULT hr = file_.Open(FileSystemPath(name)); FAILED(hr)) return hr;
        writeFailed_ = false;
        queue_.Start();
        return S_OK;
    }
    // Everything queued is written and the file closed before the graph's Stop returns.
    void OnStop() override {
        queue_.Stop();
        const HRESULT hr = file_.Close();
        // A write failure was posted by the queue; one that shows only now is posted here.
        if (FAILED(hr) && !writeFailed_) PostEvent(EC_ERRORABORT, static_cast<LONG_PTR>(hr));
    }

    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        // Nothing may wait for a later run, which would put it into another file.
        if (State() == State_Stopped) return S_FALSE;
        queue_.Push(sample);
        return S_OK;
    }
    HRESULT OnEndOfStream(InputPin& /*pin*/) override {
        queue_.PushEndOfStream();
        return S_OK;
    }

private:
    HRESULT Write(const MediaSample& sample) {
        if (sample.position < 0) return E_INVALIDARG;
        const HRESULT hr =
            file_.WriteAt(static_cast<std::uint64_t>(sample.position), sample.data.data(), sample.data.size());
        if (FAILED(hr)) writeFailed_ = true;
        return hr;
    }
    HRESULT Complete() {
        PostEvent(EC_COMPLETE, S_OK);
        return S_OK;
    }

    InputPin& input_;
    std::mutex nameLock_;
    std::u16string fileName_;
    SinkFile file_;  // opened and closed while the queue's worker is stopped
    std::atomic<bool> writeFailed_{false};
    SampleQueue queue_;
};

}  // namespace

HRESULT CreateFileWriterFilter(IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<FileWriterFilter>();
    return S_OK;
}

}  // namespace platform

// "File writer": writes the byte stream on "in" to the file named through
// IFileSinkFilter, each sample at its offset, its buffers in one call: it takes blocks of
// its pace (pace.h), which what feeds it cuts, and writes what it is given. Writes run on the filter's queue worker,
// never on the deliverer's thread, so a stalled disk costs memory, not audio; the queue
// is bounded, and when the disk falls that far behind the recording ends there with an
// error, the file finished up to that point.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/com/variant.h"
#include "platform/filters/builtin_filters.h"
#include "platform/filters/file_finisher.h"
#include "platform/filters/sink_file.h"
#include "platform/graph/filter_base.h"
#include "platform/graph/sample_queue.h"

namespace platform {
namespace {

constexpr HRESULT kDiskBehind = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);

std::string SizeText(std::size_t bytes) {
    if (bytes < (1u << 20)) return std::to_string(bytes >> 10) + " kB";
    return std::to_string(bytes >> 20) + " MB";
}

std::string TimeText(std::chrono::milliseconds time) {
    if (time.count() % 1000 != 0) return std::to_string(time.count()) + " ms";
    return std::to_string(time.count() / 1000) + " s";
}

// "in", which answers IFileFinisher for the filter above, as the platform's file
// writer's input pin answers IStream.
class FileInputPin final : public InputPin, public IFileFinisher {
public:
    FileInputPin(FilterBase& filter, std::u16string id) : InputPin(filter, std::move(id)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        const HRESULT hr = AnswerInterface(iid, out, {{IID_IFileFinisher, static_cast<IFileFinisher*>(this)}});
        return hr == E_NOINTERFACE ? InputPin::QueryInterface(iid, out) : hr;
    }
    ULONG AddRef() override { return InputPin::AddRef(); }
    ULONG Release() override { return InputPin::Release(); }

    HRESULT FinishFile(MakeFileEnding ending) override;
};

class FileWriterFilter : public FilterBase, public IFileSinkFilter {
public:
    explicit FileWriterFilter(const FileWriterLimits& limits) : limits_(limits), input_(AddPin<FileInputPin>(u"in")) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out,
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

    // The ending is made on the worker, after everything queued before it.
    HRESULT FinishFile(MakeFileEnding ending) {
        if (!queue_) return VFW_E_NOT_CONNECTED;
        queue_->PushTask([file = file_, ending = std::move(ending)] { return file->Finish(ending); });
        return S_OK;
    }

protected:
    HRESULT CheckMediaType(const PinBase& /*pin*/, const AM_MEDIA_TYPE& type) override {
        return IsByteStream(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // A file is in no hurry: it takes the longest blocks there are, so the whole chain
    // above it wakes as seldom as it can; whoever shows what goes into it asks for more.
    REFERENCE_TIME Deadline(const InputPin& /*pin*/) const override { return kUnwatchedPace; }

    // Opening here makes a file that cannot be written the graph's Run failure. Each
    // run has its own file and queue, and the queue's worker holds the file itself, so
    // that a worker Stop had to leave behind on a hung disk still has it. The graph
    // pauses this filter, the most downstream, first, and runs it once all are paused.
    Failure OnPause(FILTER_STATE from) override {
        if (from != State_Stopped) return S_OK;
        std::u16string name;
        {
            std::lock_guard held(nameLock_);
            name = fileName_;
        }
        if (name.empty()) return E_FAIL;
        auto file = std::make_shared<SinkFile>();
        if (Failure opened = file->Open(FileSystemPath(name)); opened.Failed()) return opened;
        file_ = file;
        refusing_ = false;
        queue_ = std::make_unique<SampleQueue>(
            *this,
            [file](const MediaSample& sample) -> Failure {
                if (sample.position < 0) return E_INVALIDARG;
                std::vector<SinkFile::Piece> pieces;
                pieces.reserve(sample.buffers.size());
                for (const SampleBuffer& buffer : sample.buffers) pieces.emplace_back(*buffer);
                return file->Write(static_cast<std::uint64_t>(sample.position), pieces);
            },
            SampleQueue::EndConsumer{}, EC_ERRORABORT, limits_.queueBytes, EC_COMPLETE);
        return S_OK;
    }

    // The worker, whose first write empties the file, starts once every filter of the
    // graph is ready: a graph that cannot run leaves the last take alone.
    Failure OnRun() override {
        if (!queue_) return S_OK;
        return queue_->Start("file writer", "to write '" + file_->DisplayPath() + "'");
    }

    // Everything queued is written and the file closed before the graph's Stop returns,
    // unless the disk stops answering: a call to it that does not come back within the
    // patience leaves the file as the disk has it, with an error event that says so.
    void OnStop() override {
        if (!queue_) return;
        const std::shared_ptr<SinkFile> file = std::move(file_);
        const bool drained =
            queue_->Stop([&file, this] { return file->LongestCallUnderWay() >= limits_.stopPatience; });
        if (drained) {
            const Failure closed = file->Close();
            // A failure while writing was posted by the queue; one that shows only now is
            // posted here.
            if (closed.Failed() && !queue_->FailureReported()) PostError(EC_ERRORABORT, closed);
        } else {
            PostError(EC_ERRORABORT, {kDiskBehind, "The disk holding '" + file->DisplayPath() +
                                                       "' has not answered for " + TimeText(limits_.stopPatience) +
                                                       ", so the file was left as the disk had it, without the rest"});
        }
        queue_.reset();
    }

    // S_FALSE for a sample that is not taken: the WAV writer then counts it out.
    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        // Nothing may wait for a later run, which would put it into another file.
        if (State() == State_Stopped || refusing_ || file_->Failed()) return S_FALSE;
        if (queue_->Push(sample)) return S_OK;
        // Refusing everything from here on keeps the file free of gaps.
        refusing_ = true;
        PostError(EC_ERRORABORT,
                  {kDiskBehind, "The disk holding '" + file_->DisplayPath() + "' fell " + SizeText(limits_.queueBytes) +
                                    " of audio behind the recording, so the recording was stopped "
                                    "there"});
        return S_FALSE;
    }
    HRESULT OnEndOfStream(InputPin& /*pin*/) override {
        if (!queue_) return S_FALSE;
        queue_->PushEndOfStream();
        return S_OK;
    }

private:
    const FileWriterLimits limits_;
    FileInputPin& input_;
    std::mutex nameLock_;
    std::u16string fileName_;
    // Made when the graph starts and dropped when it stops, while no sample comes.
    std::shared_ptr<SinkFile> file_;
    std::unique_ptr<SampleQueue> queue_;
    std::atomic<bool> refusing_{false};
};

HRESULT FileInputPin::FinishFile(MakeFileEnding ending) {
    return static_cast<FileWriterFilter&>(Filter()).FinishFile(std::move(ending));
}

}  // namespace

HRESULT CreateFileWriterFilter(IBaseFilter** out) { return CreateFileWriterFilterWithLimits({}, out); }

HRESULT CreateFileWriterFilterWithLimits(const FileWriterLimits& limits, IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<FileWriterFilter>(limits);
    return S_OK;
}

}  // namespace platform

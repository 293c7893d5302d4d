// "Infinite Pin Tee Filter": every buffer that reaches "Input" goes to every connected
// output, each through a queue of its own, so a slow branch (a stalled disk) never
// holds up the others or the capture that feeds the tee.
//
// Each branch goes at its own pace (pace.h). A live source delivers in the short blocks
// its most hurried consumer needs (a renderer: a few milliseconds); a branch whose
// consumer can wait (a file) gets them joined into blocks of its pace, so the file's
// chain wakes ten times a second instead of hundreds. Joining lists the buffers it joins
// and copies none: every branch shares the source's bytes. A consumer whose Receive only
// copies and never waits (the renderer's ring) is its own queue: it is handed each block
// on the tee's thread, one thread hop less between microphone and speakers.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/filters/builtin_filters.h"
#include "platform/graph/filter_base.h"
#include "platform/graph/sample_queue.h"

namespace platform {
namespace {

class TeeFilter : public FilterBase {
public:
    TeeFilter() : input_(AddInputPin(u"Input")) { AddBranch(); }

protected:
    // The tee passes on whatever it is given, in the format it was given.
    HRESULT CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type) override {
        if (&pin == &input_) return S_OK;
        return FilterBase::CheckMediaType(pin, type);
    }
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& /*pin*/) override {
        if (!input_.IsConnected()) return {};
        return {input_.MediaType()};
    }
    HRESULT CheckConnect(const PinBase& pin, IPin* /*peer*/) override {
        return pin.Direction() == PINDIR_OUTPUT && !input_.IsConnected() ? VFW_E_NOT_CONNECTED : S_OK;
    }
    // There is always exactly one unconnected output to connect next.
    void OnConnected(PinBase& pin) override {
        if (&pin == &branches_.back()->pin) AddBranch();
    }

    Failure OnPause(FILTER_STATE from) override {
        if (from != State_Stopped) return S_OK;
        wavfile::WavFormat format;
        const bool audio = WavFormatOf(input_.MediaType(), &format);
        // The source delivers at the most hurried branch's pace: that branch takes each
        // block as it comes, with no wait for a next one.
        const REFERENCE_TIME hurried = DownstreamDeadline();
        for (const auto& branch : branches_) {
            if (!branch->pin.IsConnected()) continue;
            const InputPin& consumer = *branch->pin.ConnectedInput();
            const REFERENCE_TIME deadline = consumer.Deadline();
            const bool joins = audio && deadline > hurried;
            branch->frameBytes = joins ? format.BlockAlign() : 0;
            branch->blockBytes = joins ? BlockBytes(deadline, format) : 0;
            branch->direct = !joins && consumer.ReceivesWithoutWaiting();
            branch->failed = false;
            branch->pending = {};
            branch->pendingBytes = 0;
            branch->passedAny = false;
            if (branch->direct) continue;
            if (Failure started = branch->queue.Start("tee branch", "for a branch of the tee"); started.Failed()) {
                OnStop();
                return started;
            }
        }
        return S_OK;
    }
    // Each branch's queue is delivered to the end before the tee counts as stopped.
    void OnStop() override {
        for (const auto& branch : branches_) {
            Flush(*branch);
            branch->queue.Stop();
        }
    }

    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        for (const auto& branch : branches_) {
            if (branch->pin.IsConnected()) Pass(*branch, sample);
        }
        return S_OK;
    }
    HRESULT OnEndOfStream(InputPin& /*pin*/) override {
        for (const auto& branch : branches_) {
            if (!branch->pin.IsConnected()) continue;
            if (branch->direct) {
                Report(*branch, branch->pin.DeliverEndOfStream());
                continue;
            }
            Flush(*branch);
            branch->queue.PushEndOfStream();
        }
        return S_OK;
    }

private:
    struct Branch {
        // A branch that fails leaves the other branches going.
        Branch(FilterBase& tee, OutputPin& output)
            : pin(output),
              queue(
                  tee, [&output](const MediaSample& sample) { return output.Deliver(sample); },
                  [&output] { return output.DeliverEndOfStream(); }, EC_ERROR_STILLPLAYING) {}
        OutputPin& pin;
        SampleQueue queue;
        // A branch that can wait longer than the source's pace: the block its consumer
        // wants, and what waits to fill one. 0 when each sample goes on as it comes.
        std::size_t frameBytes = 0;
        std::size_t blockBytes = 0;
        MediaSample pending;
        std::size_t pendingBytes = 0;
        // The first sample of a run goes on as it comes, joined to none: the file holds
        // audio from the first moment rather than a block later.
        bool passedAny = false;
        // Handed each sample on the tee's thread, its queue unused; its first failure is
        // reported as the queue's would be.
        bool direct = false;
        bool failed = false;
    };

    void Report(Branch& branch, HRESULT hr) {
        if (FAILED(hr) && !std::exchange(branch.failed, true)) PostEvent(EC_ERROR_STILLPLAYING, hr);
    }

    // Streaming thread only (and OnStop once the source stopped delivering).
    void Pass(Branch& branch, const MediaSample& sample) {
        if (branch.direct) {
            Report(branch, branch.pin.Deliver(sample));
            return;
        }
        if (branch.blockBytes == 0 || !std::exchange(branch.passedAny, true)) {
            branch.queue.Push(sample);
            return;
        }
        MediaSample& pending = branch.pending;
        // A sample that does not follow on starts a block of its own.
        const auto pendingFrames = static_cast<LONGLONG>(branch.pendingBytes / branch.frameBytes);
        if (branch.pendingBytes > 0 && sample.position != pending.position + pendingFrames) Flush(branch);
        const std::size_t size = sample.Size();
        if (branch.pendingBytes == 0) {
            if (size >= branch.blockBytes) {
                branch.queue.Push(sample);
                return;
            }
            pending.position = sample.position;
        }
        pending.buffers.append(sample.buffers);
        branch.pendingBytes += size;
        if (branch.pendingBytes >= branch.blockBytes) Flush(branch);
    }

    static void Flush(Branch& branch) {
        if (branch.pendingBytes == 0) return;
        branch.pendingBytes = 0;
        branch.queue.Push(std::exchange(branch.pending, {}));
    }

    void AddBranch() {
        const std::string number = std::to_string(branches_.size() + 1);
        OutputPin& pin = AddOutputPin(u"Output" + std::u16string(number.begin(), number.end()));
        branches_.push_back(std::make_unique<Branch>(*this, pin));
    }

    InputPin& input_;
    // Changes only while stopped (a connection adds a branch), so streaming reads it freely.
    std::vector<std::unique_ptr<Branch>> branches_;
};

}  // namespace

HRESULT CreateTeeFilter(IBaseFilter** out) {
    if (out == nullptr) return E_POINTER;
    *out = MakeCom<TeeFilter>();
    return S_OK;
}

}  // namespace platform

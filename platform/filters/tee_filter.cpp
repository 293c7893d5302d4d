// "Infinite Pin Tee Filter": every buffer that reaches "Input" goes to every connected
// output, each through a queue of its own, so a slow branch (a stalled disk) never
// holds up the others or the capture that feeds the tee.
//
// Each branch goes at its own pace (block_cutter.h). A live source delivers in the short
// blocks its most hurried consumer needs (a renderer: a few milliseconds); a branch whose
// consumer can wait (a file) gets them joined into blocks of its pace, so the file's
// chain wakes ten times a second instead of hundreds. Joining lists the buffers it joins
// and copies none: every branch shares the source's bytes. A consumer whose Receive only
// copies and never waits (the renderer's ring) is its own queue: it is handed each block
// on the tee's thread, one thread hop less between microphone and speakers.
//
// The tee changes nothing in the samples, so a live feed (live_feed.h) that one branch's
// consumer hands out for the tee's own format is passed on to the source as it is: that
// branch then takes its audio from the source's thread directly, and the tee gives it
// none, nor counts its pace among those the source must keep.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/filters/builtin_filters.h"
#include "platform/graph/block_cutter.h"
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
            branch->blocks.Start(consumer.Deadline(), hurried, audio ? &format : nullptr);
            branch->direct = !branch->blocks.Joins() && consumer.ReceivesWithoutWaiting();
            branch->failed = false;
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
            branch->fed = false;
        }
    }

    // One source writes into one feed: the first branch that hands one out for the
    // tee's very format is fed, the others go on through the tee.
    std::shared_ptr<LiveFeed> TakeLiveFeed(InputPin& pin, const AM_MEDIA_TYPE& type) override {
        if (&pin != &input_ || !input_.IsConnected() || !SameMediaType(type, input_.MediaType())) return nullptr;
        for (const auto& branch : branches_) {
            if (!branch->pin.IsConnected() || branch->fed) continue;
            if (std::shared_ptr<LiveFeed> feed = branch->pin.TakeLiveFeed(type)) {
                branch->fed = true;
                return feed;
            }
        }
        return nullptr;
    }

    // The branches the source delivers to: a fed one takes its audio without the tee.
    REFERENCE_TIME Deadline(const InputPin& /*pin*/) const override {
        REFERENCE_TIME deadline = kNoDeadline;
        for (const auto& branch : branches_) {
            if (branch->pin.IsConnected() && !branch->fed)
                deadline = std::min(deadline, branch->pin.ConnectedInput()->Deadline());
        }
        return deadline;
    }

    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        for (const auto& branch : branches_) {
            if (branch->pin.IsConnected() && !branch->fed) Pass(*branch, sample);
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
        // The blocks its consumer wants, joined when it can wait longer than the
        // source's pace.
        BlockJoiner blocks;
        // Handed each sample on the tee's thread, its queue unused; its first failure is
        // reported as the queue's would be.
        bool direct = false;
        bool failed = false;
        // Its consumer took a live feed: from the source's pause to the tee's stop.
        bool fed = false;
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
        branch.blocks.Pass(sample, [&branch](const MediaSample& block) { branch.queue.Push(block); });
    }

    static void Flush(Branch& branch) {
        branch.blocks.Flush([&branch](const MediaSample& block) { branch.queue.Push(block); });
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

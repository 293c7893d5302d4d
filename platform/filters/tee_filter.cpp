// "Infinite Pin Tee Filter": every buffer that reaches "Input" goes to every connected
// output, each through a queue of its own, so a slow branch (a stalled disk) never
// holds up the others or the capture that feeds the tee.
#include <memory>
#include <string>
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

    HRESULT OnPause(FILTER_STATE from) override {
        if (from != State_Stopped) return S_OK;
        for (const auto& branch : branches_) {
            if (branch->pin.IsConnected()) branch->queue.Start();
        }
        return S_OK;
    }
    // Each branch's queue is delivered to the end before the tee counts as stopped.
    void OnStop() override {
        for (const auto& branch : branches_) branch->queue.Stop();
    }

    HRESULT OnReceive(InputPin& /*pin*/, const MediaSample& sample) override {
        for (const auto& branch : branches_) {
            if (branch->pin.IsConnected()) branch->queue.Push(sample);
        }
        return S_OK;
    }
    HRESULT OnEndOfStream(InputPin& /*pin*/) override {
        for (const auto& branch : branches_) {
            if (branch->pin.IsConnected()) branch->queue.PushEndOfStream();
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
    };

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

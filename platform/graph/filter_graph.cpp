#include "platform/graph/filter_graph.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/error_text.h"
#include "platform/graph/filter_base.h"
#include "platform/sync/sync.h"

namespace platform {

namespace {

struct GraphEvent {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
    std::u16string text;  // the words of an error event, when its filter gave any
};

class FilterGraph : public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEvent,
                    public IMediaEventSink,
                    public GraphErrorSink {
public:
    ~FilterGraph() {
        Stop();
        std::lock_guard lock(controlMutex_);
        while (!filters_.empty()) RemoveLocked(filters_.back().filter.Get());
        if (eventsWaiting_ != nullptr) CloseHandle(eventsWaiting_);
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out,
                               {{IID_IUnknown, static_cast<IGraphBuilder*>(this)},
                                {IID_IFilterGraph, static_cast<IGraphBuilder*>(this)},
                                {IID_IGraphBuilder, static_cast<IGraphBuilder*>(this)},
                                {IID_IMediaControl, static_cast<IMediaControl*>(this)},
                                {IID_IMediaEvent, static_cast<IMediaEvent*>(this)},
                                {IID_IMediaEventSink, static_cast<IMediaEventSink*>(this)}});
    }

    // ---- IFilterGraph ----

    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (filter == nullptr) return E_POINTER;
        std::lock_guard lock(controlMutex_);
        if (Find(filter) != filters_.end()) return E_INVALIDARG;
        const std::u16string wanted = name != nullptr ? std::u16string(name) : std::u16string();
        std::u16string given = wanted;
        // The platform keeps names unique by numbering the newcomer.
        for (int number = 1; NameTaken(given); ++number) given = wanted + NumberSuffix(number);
        const HRESULT hr = filter->JoinFilterGraph(this, given.c_str());
        if (FAILED(hr)) return hr;
        filters_.push_back({ComPtr<IBaseFilter>::Share(filter), given});
        return given == wanted ? S_OK : VFW_S_DUPLICATE_NAME;
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override {
        if (filter == nullptr) return E_POINTER;
        std::lock_guard lock(controlMutex_);
        if (Find(filter) == filters_.end()) return VFW_E_NOT_FOUND;
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        RemoveLocked(filter);
        return S_OK;
    }

    // ---- IMediaControl ----

    HRESULT Run() override {
        ClearErrorText();
        std::lock_guard lock(controlMutex_);
        if (state_ == State_Running) return S_OK;
        HRESULT result = S_OK;
        if (state_ == State_Stopped) {
            const HRESULT hr = ChangeAll(&PauseFilter);
            if (FAILED(hr)) return hr;
            if (hr != S_OK) result = hr;
            state_ = State_Paused;
        }
        const HRESULT hr = ChangeAll(&RunFilter);
        if (FAILED(hr)) return hr;
        if (hr != S_OK) result = hr;
        state_ = State_Running;
        return result;
    }

    HRESULT Pause() override {
        ClearErrorText();
        std::lock_guard lock(controlMutex_);
        if (state_ == State_Paused) return S_OK;
        const HRESULT hr = ChangeAll(&PauseFilter);
        if (FAILED(hr)) return hr;
        state_ = State_Paused;
        return hr;
    }

    HRESULT Stop() override {
        std::lock_guard lock(controlMutex_);
        StopAll();
        return S_OK;
    }

    HRESULT GetState(LONG /*msTimeout*/, OAFilterState* state) override {
        if (state == nullptr) return E_POINTER;
        std::lock_guard lock(controlMutex_);
        *state = state_;
        return S_OK;
    }

    // ---- IMediaEvent / IMediaEventSink ----

    HRESULT GetEventHandle(OAEVENT* hEvent) override {
        if (hEvent == nullptr) return E_POINTER;
        *hEvent = reinterpret_cast<OAEVENT>(eventsWaiting_);
        return eventsWaiting_ != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetEvent(long* eventCode, LONG_PTR* param1, LONG_PTR* param2, long msTimeout) override {
        if (eventCode == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
        *eventCode = 0;
        *param1 = 0;
        *param2 = 0;
        std::unique_lock lock(eventMutex_);
        const auto ready = [this] { return !events_.empty(); };
        // A negative timeout is the platform's INFINITE. A zero one is a poll, as the
        // programs' key wait makes each time it wakes: no timed wait for it.
        if (msTimeout == 0) {
            if (!ready()) return E_ABORT;
        } else if (msTimeout < 0) {
            eventArrived_.wait(lock, ready);
        } else if (!eventArrived_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
            return E_ABORT;
        }
        GraphEvent event = std::move(events_.front());
        events_.pop_front();
        if (events_.empty()) ResetEvent(eventsWaiting_);
        // The words of this event are what AMGetErrorTextW shows for its status here.
        if (event.text.empty()) {
            ClearErrorText();
        } else {
            SetErrorText(static_cast<HRESULT>(event.param1), std::move(event.text));
        }
        *eventCode = event.code;
        *param1 = event.param1;
        *param2 = event.param2;
        return S_OK;
    }

    // No event of this platform carries allocated parameters.
    HRESULT FreeEventParams(long /*eventCode*/, LONG_PTR /*param1*/, LONG_PTR /*param2*/) override { return S_OK; }

    HRESULT Notify(long eventCode, LONG_PTR param1, LONG_PTR param2) override {
        Queue({eventCode, param1, param2, {}});
        return S_OK;
    }

    void NotifyError(long eventCode, HRESULT status, std::u16string text) override {
        Queue({eventCode, static_cast<LONG_PTR>(status), 0, std::move(text)});
    }

private:
    void Queue(GraphEvent event) {
        {
            std::lock_guard lock(eventMutex_);
            events_.push_back(std::move(event));
            SetEvent(eventsWaiting_);
        }
        eventArrived_.notify_all();
    }

    struct Member {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    static HRESULT PauseFilter(IBaseFilter* filter) { return filter->Pause(); }
    static HRESULT RunFilter(IBaseFilter* filter) { return filter->Run(0); }

    static std::u16string NumberSuffix(int number) {
        std::u16string digits;
        for (int left = number, place = 0; place < 4 || left > 0; ++place, left /= 10) {
            digits.insert(digits.begin(), static_cast<char16_t>(u'0' + left % 10));
        }
        return u" " + digits;
    }

    std::vector<Member>::iterator Find(IBaseFilter* filter) {
        return std::find_if(filters_.begin(), filters_.end(),
                            [filter](const Member& member) { return member.filter.Get() == filter; });
    }

    bool NameTaken(const std::u16string& name) const {
        return std::any_of(filters_.begin(), filters_.end(),
                           [&name](const Member& member) { return member.name == name; });
    }

    // The filters, upstream before downstream; unconnected filters and filters of other
    // makers keep the order in which they were added.
    std::vector<IBaseFilter*> UpstreamFirst() const {
        std::map<IBaseFilter*, int> pendingInputs;
        std::map<IBaseFilter*, std::vector<IBaseFilter*>> downstream;
        for (const Member& member : filters_) pendingInputs[member.filter.Get()];
        for (const Member& member : filters_) {
            auto* ours = dynamic_cast<FilterBase*>(member.filter.Get());
            if (ours == nullptr) continue;
            for (IBaseFilter* next : ours->DownstreamFilters()) {
                if (!pendingInputs.contains(next)) continue;
                downstream[member.filter.Get()].push_back(next);
                ++pendingInputs[next];
            }
        }
        std::vector<IBaseFilter*> order;
        std::vector<bool> placed(filters_.size(), false);
        while (order.size() < filters_.size()) {
            bool progressed = false;
            for (std::size_t i = 0; i < filters_.size(); ++i) {
                IBaseFilter* filter = filters_[i].filter.Get();
                if (placed[i] || pendingInputs[filter] > 0) continue;
                placed[i] = true;
                progressed = true;
                order.push_back(filter);
                for (IBaseFilter* next : downstream[filter]) --pendingInputs[next];
            }
            if (progressed) continue;
            // A cycle cannot be built from these filters; should one appear, take it as added.
            for (std::size_t i = 0; i < filters_.size(); ++i) {
                if (!placed[i]) {
                    placed[i] = true;
                    order.push_back(filters_[i].filter.Get());
                }
            }
        }
        return order;
    }

    // Pauses or runs every filter, downstream first so that each is ready before its
    // upstream neighbour delivers. A failure stops everything again and is the result.
    HRESULT ChangeAll(HRESULT (*change)(IBaseFilter*)) {
        std::vector<IBaseFilter*> order = UpstreamFirst();
        std::reverse(order.begin(), order.end());
        HRESULT result = S_OK;
        for (IBaseFilter* filter : order) {
            const HRESULT hr = change(filter);
            if (FAILED(hr)) {
                StopAll();
                return hr;
            }
            if (hr != S_OK) result = hr;
        }
        return result;
    }

    // Sources first: each filter's Stop may still hand what is queued in it to the
    // filters below it, which are still running, so the file is complete afterwards.
    void StopAll() {
        for (IBaseFilter* filter : UpstreamFirst()) filter->Stop();
        state_ = State_Stopped;
    }

    void RemoveLocked(IBaseFilter* filter) {
        auto member = Find(filter);
        ComPtr<IBaseFilter> held = std::move(member->filter);
        filters_.erase(member);
        // Connected pins hold each other's filters; both ends go so that neither is kept.
        ComPtr<IEnumPins> pins;
        if (SUCCEEDED(held->EnumPins(pins.Receive()))) {
            ComPtr<IPin> pin;
            while (pins->Next(1, pin.Receive(), nullptr) == S_OK) {
                ComPtr<IPin> peer;
                if (SUCCEEDED(pin->ConnectedTo(peer.Receive()))) peer->Disconnect();
                pin->Disconnect();
            }
        }
        held->JoinFilterGraph(nullptr, nullptr);
    }

    std::mutex controlMutex_;  // state changes and the filter list
    std::vector<Member> filters_;
    OAFilterState state_ = State_Stopped;

    std::mutex eventMutex_;
    std::condition_variable eventArrived_;
    std::deque<GraphEvent> events_;
    // Set while events_ holds any, for a thread that sleeps on it among other handles.
    const HANDLE eventsWaiting_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

}  // namespace

HRESULT CreateFilterGraph(IUnknown** object) {
    if (object == nullptr) return E_POINTER;
    *object = static_cast<IGraphBuilder*>(MakeCom<FilterGraph>());
    return S_OK;
}

}  // namespace platform

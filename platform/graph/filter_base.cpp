/*
 * Carries what filters share: state changes, pin lookup, graph membership, deadlines and event
 * reporting, with hooks for a derived filter to override. Stop, Pause and Run hold stateMutex_
 * while a hook runs and store the new state after it, so a hook still sees the state being left.
 * The pin list and the name have their own lock, mutex_, which lets a hook call Pins() or Name()
 * during a state change. Questions about pace are answered from the connected inputs downstream,
 * and errors go to the graph's sink.
 */
#include "platform/graph/filter_base.h"

#include <algorithm>
#include <new>

#include "platform/com/error_text.h"
#include "platform/com/local_limits.h"
#include "platform/com/utf.h"

namespace platform {

namespace {

// Lists the pins the filter had when the enumerator was made (or last Reset). It holds
// its filter, and so its pins, alive.
class PinEnumerator : public IEnumPins {
public:
    explicit PinEnumerator(FilterBase& filter) : filter_(ComPtr<IBaseFilter>::Share(&filter)) { Reset(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IEnumPins, this}});
    }
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
        // Without a count to fill in, a short answer could not be told from a full one, except
        // when a single pin is asked for.
        if (pins == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
        ULONG given = 0;
        while (given < count && next_ < pins_.size()) {
            pins[given] = pins_[next_++];
            pins[given]->AddRef();
            ++given;
        }
        if (fetched != nullptr) *fetched = given;
        // With three pins, Next(2) gives two and S_OK; the following Next(2) gives one and
        // S_FALSE.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Cannot wrap, since next_ never passes the end: with three pins and next_ at 1, Skip(5)
        // stops at 3 and answers S_FALSE.
        const std::size_t left = pins_.size() - next_;
        next_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        auto* filter = static_cast<FilterBase*>(filter_.Get());
        pins_.clear();
        for (PinBase* pin : filter->Pins()) pins_.push_back(pin);
        next_ = 0;
        return S_OK;
    }

private:
    ComPtr<IBaseFilter> filter_;
    // Borrowed, without references of their own; Next adds one to each pin it hands out.
    std::vector<IPin*> pins_;
    std::size_t next_ = 0;
};

}  // namespace

FilterBase::~FilterBase() = default;

HRESULT FilterBase::QueryInterface(REFIID iid, void** out) {
    return AnswerInterface(iid, out, {{IID_IUnknown, static_cast<IBaseFilter*>(this)}, {IID_IBaseFilter, this}});
}

HRESULT FilterBase::Stop() {
    std::lock_guard lock(stateMutex_);
    if (state_ == State_Stopped) return S_OK;
    OnStop();
    state_ = State_Stopped;
    return S_OK;
}

// The platform's edge: a state change's failure is handed to the caller with its words.
HRESULT FilterBase::Pause() {
    std::lock_guard lock(stateMutex_);
    return Report(PauseLocked());
}

// A filter that runs out of memory while it gets ready fails to start, as the platform's
// filters fail with E_OUTOFMEMORY, rather than ending the process.
Failure FilterBase::Change(Failure (FilterBase::*change)()) {
    try {
        return (this->*change)();
    } catch (const std::bad_alloc&) {
        return FailOutOfMemory("to start \"" + ToUtf8(Name()) + "\"");
    }
}

// The caller holds stateMutex_. Running to paused comes through the hook too, so an OnPause that
// prepares a start must check which state it comes from.
Failure FilterBase::PauseLocked() {
    if (state_ == State_Paused) return S_OK;
    Failure paused = Change(&FilterBase::PauseHook);
    // After a failed start state_ stays stopped, and a later Stop returns early without OnStop:
    // OnPause must itself undo what it had begun.
    if (!paused.Failed()) state_ = State_Paused;
    return paused;
}

HRESULT FilterBase::Run(REFERENCE_TIME /*start*/) {
    std::lock_guard lock(stateMutex_);
    if (state_ == State_Running) return S_OK;
    HRESULT paused = S_OK;
    // A stopped filter goes through its pause first. If OnRun then fails, the filter stays paused,
    // so Stop still reaches OnStop.
    if (state_ == State_Stopped) {
        const Failure pausing = PauseLocked();
        if (pausing.Failed()) return Report(pausing);
        paused = pausing.Status();
    }
    const Failure ran = Change(&FilterBase::RunHook);
    if (ran.Failed()) return Report(ran);
    state_ = State_Running;
    // A success code other than S_OK survives: a pause with S_FALSE followed by a run with S_OK
    // answers S_FALSE.
    return ran.Status() != S_OK ? ran.Status() : paused;
}

HRESULT FilterBase::GetState(DWORD /*msTimeout*/, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT FilterBase::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    *pins = MakeCom<PinEnumerator>(*this);
    return S_OK;
}

HRESULT FilterBase::FindPin(LPCWSTR id, IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (id == nullptr) return E_POINTER;
    const std::u16string_view wanted(id);
    // Ids must match exactly, and the first match wins. The caller owns the reference added here.
    for (PinBase* candidate : Pins()) {
        if (candidate->Id() != wanted) continue;
        candidate->AddRef();
        *pin = candidate;
        return S_OK;
    }
    return VFW_E_NOT_FOUND;
}

// A null graph means leaving: the name, both sinks and the graph pointer are all cleared.
HRESULT FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    IMediaEventSink* events = nullptr;
    if (graph != nullptr && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events)))) {
        // Kept without a reference, like the graph itself: the graph outlives its membership.
        events->Release();
    }
    {
        std::lock_guard lock(mutex_);
        name_ = (graph != nullptr && name != nullptr) ? std::u16string(name) : std::u16string();
    }
    events_ = events;
    // Null when the sink lacks this interface; PostError then falls back to a plain Notify.
    errors_ = dynamic_cast<GraphErrorSink*>(events);
    graph_ = graph;
    return S_OK;
}

std::u16string FilterBase::Name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

// A copy of the list, so callers can call into pins without holding mutex_. The pointers are
// borrowed from pins_.
std::vector<PinBase*> FilterBase::Pins() const {
    std::lock_guard lock(mutex_);
    std::vector<PinBase*> pins;
    pins.reserve(pins_.size());
    for (const auto& pin : pins_) pins.push_back(pin.get());
    return pins;
}

// Direct neighbours only, without references; a filter fed by two pins is listed twice.
std::vector<IBaseFilter*> FilterBase::DownstreamFilters() const {
    std::vector<IBaseFilter*> downstream;
    for (PinBase* pin : Pins()) {
        if (pin->Direction() != PINDIR_OUTPUT) continue;
        if (InputPin* input = static_cast<OutputPin*>(pin)->ConnectedInput()) downstream.push_back(&input->Filter());
    }
    return downstream;
}

// The most hurried consumer decides: inputs of 100 ms and 5 ms give 5 ms. With no output connected
// it is kNoDeadline.
REFERENCE_TIME FilterBase::DownstreamDeadline() const {
    REFERENCE_TIME deadline = kNoDeadline;
    for (PinBase* pin : Pins()) {
        if (pin->Direction() != PINDIR_OUTPUT) continue;
        if (InputPin* input = static_cast<OutputPin*>(pin)->ConnectedInput())
            deadline = std::min(deadline, input->Deadline());
    }
    return deadline;
}

REFERENCE_TIME FilterBase::Deadline(const InputPin& /*pin*/) const { return DownstreamDeadline(); }

// Override with true only if OnReceive never blocks: the tee then calls it on its own thread,
// without a queue.
bool FilterBase::ReceivesWithoutWaiting(const InputPin& /*pin*/) const { return false; }

std::shared_ptr<LiveFeed> FilterBase::TakeLiveFeed(InputPin& /*pin*/, const AM_MEDIA_TYPE& /*type*/) { return nullptr; }

void FilterBase::PostEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    if (code == EC_ERRORABORT || code == EC_ERROR_STILLPLAYING) {
        // For these two codes param1 is the HRESULT, and param2 is dropped.
        PostError(code, Failure(static_cast<HRESULT>(param1)));
    } else if (IMediaEventSink* events = events_.load()) {
        events->Notify(code, param1, param2);
    }
}

void FilterBase::PostError(long code, const Failure& failure) {
    if (GraphErrorSink* errors = errors_.load()) {
        errors->NotifyError(code, failure.Status(), FromUtf8(failure.Words()));
    } else if (IMediaEventSink* events = events_.load()) {
        events->Notify(code, static_cast<LONG_PTR>(failure.Status()), 0);
    }
}

void FilterBase::StorePin(std::unique_ptr<PinBase> pin) {
    std::lock_guard lock(mutex_);
    pins_.push_back(std::move(pin));
}

// state_ is not yet updated here, so it tells OnPause the state being left.
Failure FilterBase::PauseHook() { return OnPause(state_); }
Failure FilterBase::RunHook() { return OnRun(); }

Failure FilterBase::OnPause(FILTER_STATE /*from*/) { return S_OK; }
Failure FilterBase::OnRun() { return S_OK; }
void FilterBase::OnStop() {}

std::vector<AM_MEDIA_TYPE> FilterBase::OfferedTypes(const OutputPin& /*pin*/) { return {}; }

HRESULT FilterBase::CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type) {
    // A filter with an input must override this, or nothing can connect to it.
    if (pin.Direction() == PINDIR_INPUT) return VFW_E_TYPE_NOT_ACCEPTED;
    for (const AM_MEDIA_TYPE& offered : OfferedTypes(static_cast<const OutputPin&>(pin))) {
        if (SameMediaType(offered, type)) return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FilterBase::CheckConnect(const PinBase& /*pin*/, IPin* /*peer*/) { return S_OK; }
void FilterBase::OnConnected(PinBase& /*pin*/) {}
void FilterBase::OnDisconnected(PinBase& /*pin*/) {}

HRESULT FilterBase::OnReceive(InputPin& /*pin*/, const MediaSample& /*sample*/) { return E_NOTIMPL; }
// The end is not passed on by default; a filter with outputs must deliver it itself.
HRESULT FilterBase::OnEndOfStream(InputPin& /*pin*/) { return S_OK; }

}  // namespace platform

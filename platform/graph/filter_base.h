// The shared part of every filter: its state, name and graph, its pins, and the hooks
// through which a concrete filter adds only what is its own. A filter looks like this:
//
//   class TeeFilter : public FilterBase {
//   public:
//       TeeFilter() : input_(AddInputPin(u"Input")) { AddOutputPin(u"Output1"); }
//   protected:
//       HRESULT CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type) override;
//       std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& pin) override;
//       void OnConnected(PinBase& pin) override;
//       HRESULT OnReceive(InputPin& pin, const MediaSample& sample) override;
//   private:
//       InputPin& input_;
//   };
//   HRESULT CreateTeeFilter(IBaseFilter** out) { *out = MakeCom<TeeFilter>(); return S_OK; }
//
// It is always made with MakeCom: the reference count lives in ComObject, and the pins
// share it. QueryInterface answers IUnknown and IBaseFilter; a filter with more
// interfaces overrides it with its own table.
//
// State changes (Pause, Run, Stop) come one at a time from the graph. The graph pauses
// and runs downstream filters before upstream ones and stops upstream filters first, so
// a filter's OnStop may still deliver what is queued in it to its (running) downstream
// neighbours: when OnStop returns, everything it was given has gone on.
//
// Threads: a filter that must not block its caller puts samples into a SampleQueue
// (sample_queue.h). A source runs its own delivery thread: it starts it in OnRun (or
// OnPause) and stops and joins it in OnStop; that thread calls OutputPin::Deliver and
// must never call the filter's or the graph's state changes itself. Errors seen while
// streaming go to PostEvent, which any thread may call.
#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/failure.h"
#include "platform/graph/filter_graph.h"
#include "platform/graph/media_sample.h"
#include "platform/graph/pace.h"
#include "platform/graph/pin_base.h"

namespace platform {

class FilterBase : public IBaseFilter {
public:
    virtual ~FilterBase();
    FilterBase(const FilterBase&) = delete;
    FilterBase& operator=(const FilterBase&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    // From stopped this pauses first, as the platform's filters do.
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    // VFW_E_NOT_FOUND and null when no pin has that id.
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    // Keeps the graph without a reference; the graph holds the filter.
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    FILTER_STATE State() const { return state_.load(); }
    std::u16string Name() const;
    // The graph the filter is in, without a reference; null when in none.
    IFilterGraph* Graph() const { return graph_.load(); }
    std::vector<PinBase*> Pins() const;
    // The filters that this one's output pins are connected to.
    std::vector<IBaseFilter*> DownstreamFilters() const;

    // How late a sample may reach the filters this one feeds, in 100-ns units, so that a
    // live source sizes its fragments to its consumers: a renderer wants its audio at
    // once, a file does not mind. kNoDeadline when nothing downstream is in a hurry.
    // Asked while stopped, as connections only change then.
    static constexpr REFERENCE_TIME kNoDeadline = platform::kNoDeadline;
    REFERENCE_TIME DownstreamDeadline() const;

    // Queues a graph event. Any thread.
    void PostEvent(long code, LONG_PTR param1, LONG_PTR param2 = 0);
    // Queues an error event (EC_ERRORABORT for an error that ends the recording,
    // EC_ERROR_STILLPLAYING for one that leaves it going) with the failure's status as
    // its first parameter and its words along, for the thread that takes the event.
    void PostError(long code, const Failure& failure);

protected:
    FilterBase() = default;

    // Adds a pin that lives as long as the filter. A filter may add pins at any time
    // (the tee adds an output once the last one is connected); none is ever removed.
    template <class Pin, class... Args>
    Pin& AddPin(Args&&... args) {
        auto pin = std::make_unique<Pin>(*this, std::forward<Args>(args)...);
        Pin& added = *pin;
        StorePin(std::move(pin));
        return added;
    }
    InputPin& AddInputPin(std::u16string id) { return AddPin<InputPin>(std::move(id)); }
    OutputPin& AddOutputPin(std::u16string id) { return AddPin<OutputPin>(std::move(id)); }

    // ---- Hooks. Each default is what a filter without the need does. ----

    // Stopped or running -> paused. Stopped -> paused is where a filter gets ready (opens
    // its file, starts its queues); a failure here is the graph's Run failure. S_FALSE:
    // a live source that cannot deliver yet.
    virtual Failure OnPause(FILTER_STATE from);
    // Paused -> running.
    virtual Failure OnRun();
    // Paused or running -> stopped: stop threads, drain queues, close files. Cannot fail;
    // a failure while draining is an event.
    virtual void OnStop();

    // The formats an output pin offers, best first, for a connection with no media type.
    virtual std::vector<AM_MEDIA_TYPE> OfferedTypes(const OutputPin& pin);
    // Whether a pin takes a format: S_OK, or VFW_E_TYPE_NOT_ACCEPTED. The default takes
    // on an output pin what it offers and refuses everything on an input pin.
    virtual HRESULT CheckMediaType(const PinBase& pin, const AM_MEDIA_TYPE& type);
    // A filter's own condition for a connection of this pin (the tee's outputs need the
    // input connected first: VFW_E_NOT_CONNECTED). Asked before any format is tried.
    virtual HRESULT CheckConnect(const PinBase& pin, IPin* peer);
    virtual void OnConnected(PinBase& pin);
    virtual void OnDisconnected(PinBase& pin);

    // A sample or the end of the stream arrived on an input pin, on the deliverer's
    // thread. A failing status goes back to the deliverer, and a queue upstream (the
    // tee's) reports it as EC_ERRORABORT; a filter whose failure must leave the recording
    // going (the renderer) posts EC_ERROR_STILLPLAYING itself and answers S_OK.
    virtual HRESULT OnReceive(InputPin& pin, const MediaSample& sample);
    virtual HRESULT OnEndOfStream(InputPin& pin);

    // How late a sample may reach this input pin (see DownstreamDeadline). The default
    // passes the question on to what the filter's outputs feed.
    virtual REFERENCE_TIME Deadline(const InputPin& pin) const;
    // Whether OnReceive on this pin only copies and never waits (a renderer's lock-free
    // ring), so a tee may hand it samples on its own thread instead of through a queue.
    virtual bool ReceivesWithoutWaiting(const InputPin& pin) const;
    // A live feed (live_feed.h) for a source that delivers `type` to this input pin,
    // asked on the graph's thread while the source pauses from stopped; null, the
    // default, for a filter that takes its samples through OnReceive only. A filter that
    // hands one out is not given the same audio on this pin until it stops.
    virtual std::shared_ptr<LiveFeed> TakeLiveFeed(InputPin& pin, const AM_MEDIA_TYPE& type);

private:
    friend class PinBase;
    friend class InputPin;
    friend class OutputPin;

    void StorePin(std::unique_ptr<PinBase> pin);
    Failure PauseLocked();
    Failure Change(Failure (FilterBase::*change)());
    Failure PauseHook();
    Failure RunHook();

    std::atomic<FILTER_STATE> state_{State_Stopped};
    std::mutex stateMutex_;  // serialises state changes; never held by a streaming thread
    std::atomic<IFilterGraph*> graph_{nullptr};
    std::atomic<IMediaEventSink*> events_{nullptr};
    std::atomic<GraphErrorSink*> errors_{nullptr};
    mutable std::mutex mutex_;  // guards the name and the pin list
    std::u16string name_;
    std::vector<std::unique_ptr<PinBase>> pins_;
};

}  // namespace platform

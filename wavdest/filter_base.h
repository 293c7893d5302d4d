// What every filter of this code shares: its state, its clock, its graph and name, and
// its list of pins. A filter derives from it, holds its pins as members and answers the
// hooks below; its input pins hand what they receive to these hooks.
//
// State changes come from the application's thread and are serialized by the state
// lock, which connections take to check and to record themselves, never while they call
// the other pin; the state itself is atomic, so the streaming thread reads it without
// the lock. The filter's name, graph and clock have a lock of their own, never held
// while calling out, so that another filter that asks for them from inside a call of
// ours (a pin taking a connection, say) finds them free.
#pragma once

#include <dshow.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "wavdest/com_base.h"
#include "wavdest/lock.h"
#include "wavdest/pin_base.h"

namespace wavdest {

class FilterBase : public IBaseFilter {
public:
    explicit FilterBase(const CLSID& classId) : classId_(classId) {}
    virtual ~FilterBase() = default;
    FilterBase(const FilterBase&) = delete;
    FilterBase& operator=(const FilterBase&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;

    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    // The graph is not held: it holds the filter.
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendor) override;

    FILTER_STATE State() const { return state_.load(); }
    Lock& StateLock() { return stateLock_; }

    // What the filter's input pins hand on, on the streaming thread.
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& /*type*/) { return VFW_E_TYPE_NOT_ACCEPTED; }
    // What an input pin keeps of a type it took: all of it, unless the filter knows
    // how much of the format block is the block's own.
    virtual MediaType InputTypeToKeep(const AM_MEDIA_TYPE& type) { return MediaType(type); }
    virtual HRESULT OnReceive(IMediaSample* /*sample*/) { return E_UNEXPECTED; }
    virtual HRESULT OnEndOfStream() { return S_OK; }
    virtual HRESULT OnBeginFlush() { return S_OK; }
    virtual HRESULT OnEndFlush() { return S_OK; }
    virtual HRESULT OnNewSegment(REFERENCE_TIME /*start*/, REFERENCE_TIME /*stop*/, double /*rate*/) { return S_OK; }
    // An output pin about to connect to this input pin, once the input pin took the
    // connection (never under the state lock): a failure refuses the connection. Every
    // call is followed by OnOutputDisconnected when the connection ends or is refused.
    virtual HRESULT OnOutputConnecting(IPin* /*input*/) { return S_OK; }
    virtual void OnOutputDisconnected() {}

protected:
    // The derived filter lists its pins, in the order EnumPins gives them.
    void AddPin(PinBase& pin) { pins_.push_back(&pin); }

    // Under the state lock. OnPause comes after the pins are active (their allocators
    // committed); OnStop after they are inactive, so nothing waits for a buffer.
    virtual HRESULT OnPause(FILTER_STATE /*from*/) { return S_OK; }
    virtual HRESULT OnRun(REFERENCE_TIME /*start*/) { return S_OK; }
    virtual void OnStop() {}

private:
    HRESULT CheckDownstreamStarted() const;
    HRESULT PauseLocked();
    void DeactivatePins();

    const CLSID classId_;
    std::vector<PinBase*> pins_;
    Lock stateLock_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    Lock infoLock_;  // the clock, the graph and the name
    ComPtr<IReferenceClock> clock_;
    IFilterGraph* graph_ = nullptr;
    std::wstring name_;
};

}  // namespace wavdest

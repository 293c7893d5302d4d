// The class table of a test program, in place of the platform's: the platform's own
// classes, unless a test made one fail or took an interface away from the graph.
#include "tests/support/com_classes_for_tests.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/com/com_classes.h"
#include "platform/com/com_object.h"
#include "platform/devenum/system_device_enum.h"
#include "platform/graph/filter_graph.h"

namespace support {
namespace {

// The lock covers both lists: the setters, the reset and the class creators take it before they
// touch either one.
struct Faults {
    std::mutex lock;
    std::vector<std::pair<CLSID, HRESULT>> failingClasses;
    std::vector<IID> refusedGraphInterfaces;
};

// Built on the first call, so no static object's start-up order matters.
Faults& TheFaults() {
    static Faults faults;
    return faults;
}

// S_OK means that no failure is set for the class. FailClass never stores S_OK, so the two cases
// cannot be confused. Callers must compare with S_OK instead of using FAILED, so that a success
// code such as S_FALSE also takes effect when a test sets it.
HRESULT ClassFailure(REFCLSID clsid) {
    Faults& faults = TheFaults();
    std::lock_guard guard(faults.lock);
    for (const auto& [failing, status] : faults.failingClasses) {
        if (failing == clsid) return status;
    }
    return S_OK;
}

// The real graph behind the interfaces the programs use, answering none of the refused ones.
class GraphWithout : public IGraphBuilder, public IMediaControl, public IMediaEvent {
public:
    // The control and event interfaces come from the real graph, where the refused list plays no
    // part, so the forwarding methods are wired the same way whichever interfaces a test refuses.
    GraphWithout(platform::ComPtr<IGraphBuilder> graph, std::vector<IID> refused)
        : graph_(std::move(graph)), refused_(std::move(refused)) {
        graph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid());
        graph_->QueryInterface(IID_IMediaEvent, events_.ReceiveVoid());
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        // The refused list is looked at before the table, so it wins even for interfaces this
        // class implements. The out pointer is cleared on refusal, as COM expects of a failed
        // query.
        if (std::find(refused_.begin(), refused_.end(), iid) != refused_.end()) {
            if (out != nullptr) *out = nullptr;
            return E_NOINTERFACE;
        }
        // Three bases each bring their own IUnknown, so the casts say which one is meant. IUnknown
        // is answered through IGraphBuilder each time, because COM tells objects apart by
        // comparing that pointer.
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, static_cast<IGraphBuilder*>(this)},
                                          {IID_IFilterGraph, static_cast<IGraphBuilder*>(this)},
                                          {IID_IGraphBuilder, static_cast<IGraphBuilder*>(this)},
                                          {IID_IMediaControl, static_cast<IMediaControl*>(this)},
                                          {IID_IMediaEvent, static_cast<IMediaEvent*>(this)}});
    }

    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override { return graph_->AddFilter(filter, name); }
    HRESULT RemoveFilter(IBaseFilter* filter) override { return graph_->RemoveFilter(filter); }
    HRESULT Run() override { return control_->Run(); }
    HRESULT Pause() override { return control_->Pause(); }
    HRESULT Stop() override { return control_->Stop(); }
    HRESULT GetState(LONG msTimeout, OAFilterState* state) override { return control_->GetState(msTimeout, state); }
    HRESULT GetEventHandle(OAEVENT* hEvent) override { return events_->GetEventHandle(hEvent); }
    HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long msTimeout) override {
        return events_->GetEvent(code, param1, param2, msTimeout);
    }
    HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) override {
        return events_->FreeEventParams(code, param1, param2);
    }

private:
    platform::ComPtr<IGraphBuilder> graph_;
    platform::ComPtr<IMediaControl> control_;
    platform::ComPtr<IMediaEvent> events_;
    // Fixed at construction, so QueryInterface reads it without a lock.
    const std::vector<IID> refused_;
};

HRESULT CreateGraph(IUnknown** object) {
    if (const HRESULT failure = ClassFailure(CLSID_FilterGraph); failure != S_OK) return failure;
    std::vector<IID> refused;
    {
        // The list is copied inside this scope so that the lock is released before a graph is
        // made. The copy also means that later calls to RefuseGraphInterface or ResetClassFaults
        // leave graphs that already exist as they were.
        Faults& faults = TheFaults();
        std::lock_guard guard(faults.lock);
        refused = faults.refusedGraphInterfaces;
    }
    // With nothing refused the caller gets the real graph itself, with no wrapper in between.
    if (refused.empty()) return platform::CreateFilterGraph(object);
    platform::ComPtr<IUnknown> real;
    if (const HRESULT hr = platform::CreateFilterGraph(real.Receive()); FAILED(hr)) return hr;
    platform::ComPtr<IGraphBuilder> graph;
    // The wrapper needs the graph as IGraphBuilder. If the query fails, the local pointers release
    // the graph and the caller's pointer stays unwritten.
    if (const HRESULT hr = real->QueryInterface(IID_IGraphBuilder, graph.ReceiveVoid()); FAILED(hr)) return hr;
    *object = static_cast<IGraphBuilder*>(platform::MakeCom<GraphWithout>(std::move(graph), std::move(refused)));
    return S_OK;
}

HRESULT CreateDeviceEnum(IUnknown** object) {
    if (const HRESULT failure = ClassFailure(CLSID_SystemDeviceEnum); failure != S_OK) return failure;
    return platform::CreateSystemDeviceEnum(object);
}

const platform::ComClass kClasses[] = {
    {CLSID_FilterGraph, CreateGraph},
    {CLSID_SystemDeviceEnum, CreateDeviceEnum},
};

}  // namespace

void FailClass(REFCLSID clsid, HRESULT status) {
    Faults& faults = TheFaults();
    std::lock_guard guard(faults.lock);
    // The old entry goes first so that a class has one entry at most; ClassFailure returns the
    // first match, and a stale status would hide the new one. Setting E_FAIL and then
    // E_OUTOFMEMORY leaves only E_OUTOFMEMORY, and S_OK just removes the entry.
    std::erase_if(faults.failingClasses, [&](const auto& entry) { return entry.first == clsid; });
    if (status != S_OK) faults.failingClasses.emplace_back(clsid, status);
}

void RefuseGraphInterface(REFIID iid) {
    Faults& faults = TheFaults();
    std::lock_guard guard(faults.lock);
    // Refusing the same interface twice is harmless, since only its presence in the list counts.
    faults.refusedGraphInterfaces.push_back(iid);
}

void ResetClassFaults() {
    Faults& faults = TheFaults();
    std::lock_guard guard(faults.lock);
    faults.failingClasses.clear();
    faults.refusedGraphInterfaces.clear();
}

}  // namespace support

// The span points at a static array, so it stays valid while the program runs.
std::span<const platform::ComClass> platform::ComClasses() { return support::kClasses; }

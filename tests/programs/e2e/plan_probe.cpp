// Either program's plan in the real frame, with one built-in filter left out of the
// device enumerator's list: the only way to see a plan meet a missing filter, since the
// platform always has its built-in filters. Tests only.
#include <cstring>
#include <string>
#include <vector>

#include "graphkit/program_frame.h"
#include "monitor/monitoring_plan.h"
#include "platform/com/com_classes.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"
#include "platform/devenum/system_device_enum.h"
#include "platform/graph/filter_graph.h"
#include "recorder/recording_plan.h"

namespace {

using platform::ComPtr;

// Set by main before the frame starts, as the enumerator compares against it while the plan is
// built. It is UTF-16, like the names in the property bags.
std::u16string hiddenFilter;

// A moniker whose name cannot be read, or is not a string, counts as not hidden and so stays in
// the list.
bool IsHidden(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()))) return false;
    VARIANT name;
    // VariantClear below looks at the type even when Read has failed, so the type must be set
    // first.
    VariantInit(&name);
    const bool hidden = SUCCEEDED(bag->Read(OLESTR("FriendlyName"), &name, nullptr)) && name.vt == VT_BSTR &&
                        std::u16string(name.bstrVal, SysStringLen(name.bstrVal)) == hiddenFilter;
    // Frees the string that Read returned, so the comparison has to be finished by now.
    VariantClear(&name);
    return hidden;
}

// A fixed list served as a COM enumerator. It holds a reference to each moniker for as long as it
// lives, so Reset can hand them out again.
class ListedMonikers : public IEnumMoniker {
public:
    explicit ListedMonikers(std::vector<ComPtr<IMoniker>> monikers) : monikers_(std::move(monikers)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IEnumMoniker, this}});
    }
    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        // The copy takes a reference of its own and Detach passes that one to the caller, leaving
        // the list's in place.
        ULONG given = 0;
        while (given < count && next_ < monikers_.size()) monikers[given++] = ComPtr(monikers_[next_++]).Detach();
        if (fetched != nullptr) *fetched = given;
        // Asked for 3 with 2 left, it gives 2 and S_FALSE, which ends a caller's loop.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Stops at the end of the list, so that a later Next finds nothing rather than reading
        // past it.
        next_ = std::min(monikers_.size(), next_ + count);
        return S_OK;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<ComPtr<IMoniker>> monikers_;
    std::size_t next_ = 0;
};

// The platform's enumerator, with the hidden filter left out of the legacy category.
class EnumeratorWithoutFilter : public ICreateDevEnum {
public:
    explicit EnumeratorWithoutFilter(ComPtr<ICreateDevEnum> real) : real_(std::move(real)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_ICreateDevEnum, this}});
    }
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) override {
        const HRESULT hr = real_->CreateClassEnumerator(category, out, flags);
        // Tests for S_OK rather than for failure, because an empty category answers S_FALSE with
        // no enumerator to read. Other categories pass through untouched.
        if (hr != S_OK || category != CLSID_LegacyAmFilterCategory) return hr;
        // Takes over the reference the real enumerator came with, so it is released on return,
        // after out has been given the filtered list.
        auto all = ComPtr<IEnumMoniker>::Adopt(*out);
        std::vector<ComPtr<IMoniker>> kept;
        ComPtr<IMoniker> moniker;
        while (all->Next(1, moniker.Receive(), nullptr) == S_OK) {
            if (!IsHidden(moniker.Get())) kept.push_back(moniker);
        }
        *out = platform::MakeCom<ListedMonikers>(std::move(kept));
        return S_OK;
    }

private:
    ComPtr<ICreateDevEnum> real_;
};

// Calls the platform's factory directly, since in this program's class table
// CLSID_SystemDeviceEnum leads back to this function.
HRESULT CreateEnumerator(IUnknown** object) {
    ComPtr<IUnknown> real;
    if (const HRESULT hr = platform::CreateSystemDeviceEnum(real.Receive()); FAILED(hr)) return hr;
    ComPtr<ICreateDevEnum> enumerator;
    if (const HRESULT hr = real->QueryInterface(IID_ICreateDevEnum, enumerator.ReceiveVoid()); FAILED(hr)) return hr;
    *object = static_cast<ICreateDevEnum*>(platform::MakeCom<EnumeratorWithoutFilter>(std::move(enumerator)));
    return S_OK;
}

const platform::ComClass kClasses[] = {
    {CLSID_FilterGraph, platform::CreateFilterGraph},
    {CLSID_SystemDeviceEnum, CreateEnumerator},
};

}  // namespace

// The platform declares this function and each program defines it with its own classes. The span
// points into a static array, so it stays valid throughout the run.
std::span<const platform::ComClass> platform::ComClasses() { return kClasses; }

int main(int argc, char* argv[]) {
    if (argc != 3) return 2;
    hiddenFilter = platform::FromUtf8(argv[2]);
    // Any first argument other than "micmonitor" selects the recorder's plan.
    return RunProgramFrame(std::strcmp(argv[1], "micmonitor") == 0 ? BuildMonitoringGraph : BuildRecordingGraph);
}

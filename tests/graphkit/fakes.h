// Small stand-ins for the platform's objects, for testing the toolkit's operations
// call by call. Each logs its calls in order to one shared log and answers what the
// test set up.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "graphkit/media_platform.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"

namespace fakes {

using CallLog = std::vector<std::string>;

// Reads the count by raising and lowering it: an object held once goes to 2 and back to 1, and
// Release returns that 1. The caller must hold a reference, or the Release here would be the last
// one.
inline ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// The property bag of one entry. AddRef and Release are left to ComObject, here as in the other
// fakes, so objects are made with MakeCom, which returns them with one reference.
class FakePropertyBag : public IPropertyBag {
public:
    FakePropertyBag(CallLog& log, std::u16string name, HRESULT readStatus, VARTYPE type)
        : log_(log), name_(std::move(name)), readStatus_(readStatus), type_(type) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IPropertyBag, this}});
    }
    // Answers the entry's name whatever property is asked for. The property goes into the log,
    // where a test can check it, and it is logged before the status is looked at, so failed reads
    // show up too.
    HRESULT Read(LPCOLESTR property, VARIANT* value, IErrorLog*) override {
        log_.push_back("Read " + platform::ToUtf8(property) + " of " + platform::ToUtf8(name_));
        // The variant is left untouched on failure.
        if (FAILED(readStatus_)) return readStatus_;
        if (type_ == VT_BSTR) {
            // A new string for each read, which the caller has to free.
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        } else {
            // For a name that is no string. The number is only filler, meant for types such as
            // VT_I4 that own nothing.
            value->vt = type_;
            value->lVal = 7;
        }
        return S_OK;
    }
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

private:
    // Held by reference, as in every fake with a log, so the log must outlive the object.
    CallLog& log_;
    std::u16string name_;
    HRESULT readStatus_;
    VARTYPE type_;
};

// One entry of a category: its friendly name and how each of its calls goes.
struct EntrySetup {
    std::u16string name = u"";
    // In the three statuses only failure codes change the course of a call. A success code other
    // than S_OK, such as S_FALSE, is treated like S_OK and not passed on.
    HRESULT bindStorageStatus = S_OK;
    HRESULT readStatus = S_OK;
    VARTYPE nameType = VT_BSTR;
    HRESULT bindObjectStatus = S_OK;
    IBaseFilter* filter = nullptr;  // what BindToObject hands out (one new reference each bind)
};

// Stands for one device. It owns the reference on the filter in its setup, which whoever creates
// it must have added.
class FakeMoniker : public IMoniker {
public:
    FakeMoniker(CallLog& log, EntrySetup setup) : log_(log), setup_(std::move(setup)) {}
    ~FakeMoniker() {
        if (setup_.filter != nullptr) setup_.filter->Release();
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IMoniker, this}});
    }
    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        log_.push_back("BindToObject " + platform::ToUtf8(setup_.name));
        if (FAILED(setup_.bindObjectStatus)) return setup_.bindObjectStatus;
        // Reached only with a successful status, for which the entry must have a filter.
        // QueryInterface adds the reference that the caller receives.
        return setup_.filter->QueryInterface(iid, out);
    }
    // Makes a new property bag for each bind, owned by the caller. The set status is checked
    // before the interface, so a failing entry fails the same way for any interface.
    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        log_.push_back("BindToStorage " + platform::ToUtf8(setup_.name));
        if (FAILED(setup_.bindStorageStatus)) return setup_.bindStorageStatus;
        if (iid != IID_IPropertyBag) return E_NOINTERFACE;
        *out = static_cast<IPropertyBag*>(
            platform::MakeCom<FakePropertyBag>(log_, setup_.name, setup_.readStatus, setup_.nameType));
        return S_OK;
    }

private:
    CallLog& log_;
    EntrySetup setup_;
};

// Walks a fixed list of monikers and owns one reference on each until it is destroyed.
class FakeEnumMoniker : public IEnumMoniker {
public:
    FakeEnumMoniker(CallLog& log, std::vector<IMoniker*> monikers) : log_(log), monikers_(std::move(monikers)) {}
    ~FakeEnumMoniker() {
        for (IMoniker* moniker : monikers_) moniker->Release();
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IEnumMoniker, this}});
    }
    // Hands out one moniker a call, whatever number is asked for. The added reference is the
    // caller's, so a moniker that was found outlives the enumerator.
    HRESULT Next(ULONG, IMoniker** moniker, ULONG* fetched) override {
        log_.push_back("Next");
        // The position stays at the end, so further calls keep answering S_FALSE until Reset.
        if (next_ == monikers_.size()) {
            if (fetched != nullptr) *fetched = 0;
            return S_FALSE;
        }
        *moniker = monikers_[next_++];
        (*moniker)->AddRef();
        if (fetched != nullptr) *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }

private:
    CallLog& log_;
    std::vector<IMoniker*> monikers_;
    std::size_t next_ = 0;
};

// Answers by category: S_FALSE and no enumerator where nothing was set up, the set status where
// the category fails, and otherwise a new enumerator. A category set up with an empty list still
// gets an enumerator, whose first Next answers S_FALSE.
class FakeDeviceEnum : public ICreateDevEnum {
public:
    explicit FakeDeviceEnum(CallLog& log) : log_(log) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_ICreateDevEnum, this}});
    }
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) override {
        log_.push_back("CreateClassEnumerator flags " + std::to_string(flags));
        auto found = categories_.find(Key(category));
        if (found == categories_.end()) {
            *out = nullptr;
            return S_FALSE;
        }
        if (FAILED(found->second.status)) {
            *out = nullptr;
            return found->second.status;
        }
        // Built anew for each call from the stored entries, so one setup serves several lookups,
        // each starting at the first entry.
        std::vector<IMoniker*> monikers;
        for (const EntrySetup& entry : found->second.entries) {
            // The moniker releases this reference in its destructor. Without it, each lookup would
            // use up a reference that belongs to the test.
            if (entry.filter != nullptr) entry.filter->AddRef();
            monikers.push_back(platform::MakeCom<FakeMoniker>(log_, entry));
        }
        // The only reference goes to the caller. The pointer kept here holds none, so it does not
        // keep the enumerator alive and is not cleared when that goes.
        lastEnumerator_ = platform::MakeCom<FakeEnumMoniker>(log_, std::move(monikers));
        *out = lastEnumerator_;
        return S_OK;
    }

    // Replaces whatever was set up for the category before, a failure included.
    void SetCategory(REFCLSID category, std::vector<EntrySetup> entries) { categories_[Key(category)] = {S_OK, std::move(entries)}; }
    // The status must be a failure code; a success code would act as a category with no entries.
    void FailCategory(REFCLSID category, HRESULT status) { categories_[Key(category)] = {status, {}}; }
    // The enumerator of the latest lookup; the test checks it was released.
    IEnumMoniker* lastEnumerator_ = nullptr;

private:
    struct Category {
        HRESULT status;
        std::vector<EntrySetup> entries;
    };
    // The raw bytes of the GUID serve as an ordered map key. The size is given because the bytes
    // may contain zeros, at which a plain C string would end.
    static std::string Key(REFCLSID id) { return std::string(reinterpret_cast<const char*>(&id), sizeof(GUID)); }
    CallLog& log_;
    std::map<std::string, Category> categories_;
};

}  // namespace fakes

namespace fakes {

// An enumeration that is at its end from the start. The pins of a fake filter are reached by id,
// through FindPin or Pin, and do not appear here.
class FakeEnumPins : public IEnumPins {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IEnumPins, this}});
    }
    HRESULT Next(ULONG, IPin**, ULONG* fetched) override {
        if (fetched != nullptr) *fetched = 0;
        return S_FALSE;
    }
    HRESULT Skip(ULONG) override { return S_FALSE; }
    HRESULT Reset() override { return S_OK; }
};

// A pin that records attempts to connect and answers the set status; it keeps no connection.
class FakePin : public IPin {
public:
    FakePin(CallLog& log, std::string id, HRESULT connectStatus) : log_(log), id_(std::move(id)), connectStatus_(connectStatus) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IPin, this}});
    }
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override {
        // Null both for a null pin and for a pin of another class, and the log says "null" for
        // either. Only a truly null pin is refused with E_POINTER below.
        const auto* receiver = dynamic_cast<FakePin*>(receivePin);
        log_.push_back("Connect " + id_ + " to " + (receiver != nullptr ? receiver->id_ : "null") +
                       (type == nullptr ? "" : " with a type"));
        if (receivePin == nullptr) return E_POINTER;
        return connectStatus_;
    }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

private:
    CallLog& log_;
    std::string id_;
    HRESULT connectStatus_;
};

// How a fake filter answers: its pins (id and the status of Connect on it), and its
// file sink when it has one.
struct FilterSetup {
    std::string name;
    HRESULT enumPinsStatus = S_OK;
    std::vector<std::pair<std::string, HRESULT>> pins = {};
    // By default a filter has no file sink; a test that wants one sets a success code here.
    HRESULT sinkQueryStatus = E_NOINTERFACE;
    HRESULT setFileNameStatus = S_OK;
};

// A filter with named pins and, if the setup says so, a file sink. Both base interfaces bring
// their own IUnknown, which is why conversions to IUnknown have to name the path.
class FakeFilter : public IBaseFilter, public IFileSinkFilter {
public:
    // One count for both interfaces, kept by ComObject.
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;

    FakeFilter(CallLog& log, FilterSetup setup) : log_(log), setup_(std::move(setup)) {
        // The filter keeps the one reference on each pin. Ids must be unique, because a repeated
        // one would replace the earlier pin in the map without releasing it.
        for (const auto& [id, status] : setup_.pins) pins_[id] = platform::MakeCom<FakePin>(log_, id, status);
    }
    ~FakeFilter() {
        for (auto& [id, pin] : pins_) pin->Release();
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // Only the question for the sink is logged, as it is the one whose answer a test can set.
        // With a success code the query goes on to the table below.
        if (iid == IID_IFileSinkFilter) {
            log_.push_back("QueryInterface IFileSinkFilter of " + setup_.name);
            if (FAILED(setup_.sinkQueryStatus)) {
                *out = nullptr;
                return setup_.sinkQueryStatus;
            }
        }
        // IUnknown is answered through IBaseFilter every time, since COM identifies an object by
        // that pointer.
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, static_cast<IBaseFilter*>(this)},
                                          {IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                                          {IID_IFileSinkFilter, static_cast<IFileSinkFilter*>(this)}});
    }
    HRESULT Stop() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }
    // Reports stopped even after Run or Pause, which change nothing.
    HRESULT GetState(DWORD, FILTER_STATE* state) override {
        *state = State_Stopped;
        return S_OK;
    }
    HRESULT EnumPins(IEnumPins** out) override {
        log_.push_back("EnumPins of " + setup_.name);
        if (FAILED(setup_.enumPinsStatus)) return setup_.enumPinsStatus;
        *out = platform::MakeCom<FakeEnumPins>();
        return S_OK;
    }
    // The pin comes with a reference for the caller, who must release it; an unknown id gives a
    // null pin.
    HRESULT FindPin(LPCWSTR id, IPin** out) override {
        const std::string name = platform::ToUtf8(id);
        log_.push_back("FindPin " + name + " of " + setup_.name);
        auto found = pins_.find(name);
        if (found == pins_.end()) {
            *out = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *out = found->second;
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    // The name goes only into the log; no file is made and the name is not kept.
    HRESULT SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* type) override {
        log_.push_back("SetFileName " + platform::ToUtf8(name) + (type == nullptr ? "" : " with a type"));
        return setup_.setFileNameStatus;
    }
    HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

    // Adds no reference, so the pointer is good only while the filter lives or the caller adds its
    // own. An unknown id throws std::out_of_range.
    IPin* Pin(const std::string& id) { return pins_.at(id); }

private:
    CallLog& log_;
    FilterSetup setup_;
    std::map<std::string, IPin*> pins_;
};

// Needed because a FakeFilter pointer converts to IUnknown in two ways, which the general version
// could not choose between.
inline ULONG References(FakeFilter* filter) { return References(static_cast<IBaseFilter*>(filter)); }

inline FakeFilter* MakeFilter(CallLog& log, FilterSetup setup) { return platform::MakeCom<FakeFilter>(log, std::move(setup)); }

// Records the filters added to it and holds a reference on each until it is destroyed.
class FakeGraph : public IGraphBuilder {
public:
    FakeGraph(CallLog& log, HRESULT addStatus) : log_(log), addStatus_(addStatus) {}
    ~FakeGraph() {
        for (IBaseFilter* filter : filters_) filter->Release();
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_IFilterGraph, this}, {IID_IGraphBuilder, this}});
    }
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        log_.push_back("AddFilter " + std::string(filter == nullptr ? "null" : "filter") + " as " + platform::ToUtf8(name));
        if (filter == nullptr) return E_POINTER;
        // A failed add takes no reference and does not keep the filter, so the caller's count
        // stays as it was. A success code other than S_OK keeps the filter and is passed back
        // below.
        if (FAILED(addStatus_)) return addStatus_;
        filter->AddRef();
        filters_.push_back(filter);
        return addStatus_;
    }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }

private:
    CallLog& log_;
    HRESULT addStatus_;
    std::vector<IBaseFilter*> filters_;
};

}  // namespace fakes

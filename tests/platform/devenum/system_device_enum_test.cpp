/*
 * Checks device enumeration from the category down to the filter, against a sound server that the
 * rig starts for the test. The fixture creates the device enumerator; a test asks it for a
 * category's monikers, then reads a moniker's property bag for the name or binds it to make a
 * filter. Derived fixtures only change the rig's options, and so the devices the server offers.
 * The tests also hold the COM rules in place: reference counts, S_FALSE for an empty category, and
 * out pointers that are nulled when there is no result.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"
#include "tests/rig/sound_rig.h"

namespace {

using platform::ComPtr;

// Reads the count by adding a reference and dropping it again: Release returns what is left, which
// is the number held before the call.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Builds the string from the returned length, so it does not depend on a terminator in the buffer.
std::u16string Text(HRESULT hr) {
    WCHAR buffer[512];
    const DWORD length = AMGetErrorTextW(hr, buffer, 512);
    return std::u16string(buffer, length);
}

class DeviceEnumTest : public rig::SoundServerTest {
protected:
    // The base class goes first, so that the rig is set up before any test looks for devices.
    void SetUp() override {
        rig::SoundServerTest::SetUp();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   devices_.ReceiveVoid()),
                  S_OK);
    }

    // The friendly names of a category, in the enumerator's order.
    std::vector<std::u16string> Names(REFCLSID category) {
        ComPtr<IEnumMoniker> monikers;
        const HRESULT hr = devices_->CreateClassEnumerator(category, monikers.Receive(), 0);
        EXPECT_EQ(hr, S_OK);
        std::vector<std::u16string> names;
        // S_FALSE counts as success but comes with no enumerator, so anything but S_OK has to
        // return before Next is called on a null pointer.
        if (hr != S_OK) return names;
        ComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        while (monikers->Next(1, moniker.Receive(), &fetched) == S_OK) {
            EXPECT_EQ(fetched, 1u);
            ComPtr<IPropertyBag> bag;
            EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()), S_OK);
            VARIANT name;
            VariantInit(&name);
            EXPECT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
            EXPECT_EQ(name.vt, VT_BSTR);
            // The BSTR's own length is used, so the comparison sees exactly the units that
            // arrived, even when the last one is half a surrogate pair.
            names.emplace_back(name.bstrVal, SysStringLen(name.bstrVal));
            // Frees the string that Read allocated; the copy in names stays.
            VariantClear(&name);
        }
        return names;
    }

    ComPtr<ICreateDevEnum> devices_;
};

using DefaultDevices = DeviceEnumTest;

// Names are cut to 31 UTF-16 units, which is why the microphone's ends in a space: "Front Mic (IDT
// High Definition" has 30 units and the space is the 31st. The order matters too, since
// BindToObjectMakesANewFilterEachTime picks its devices by position.
TEST_F(DefaultDevices, AudioCategoriesListTheServersDevicesInOrderUnderCutNames) {
    EXPECT_EQ(Names(CLSID_AudioInputDeviceCategory),
              (std::vector<std::u16string>{u"Monitor of Rig signal feed", u"Monitor of Speakers/HP (IDT Hig",
                                           u"Front Mic (IDT High Definition "}));
    EXPECT_EQ(Names(CLSID_AudioRendererCategory),
              (std::vector<std::u16string>{u"Rig signal feed", u"Speakers/HP (IDT High Definitio"}));
}

TEST_F(DefaultDevices, LegacyCategoryListsTheBuiltInFilters) {
    EXPECT_EQ(Names(CLSID_LegacyAmFilterCategory),
              (std::vector<std::u16string>{u"Infinite Pin Tee Filter", u"AudioRecorder WAV Dest", u"File writer"}));
}

TEST_F(DefaultDevices, UnknownCategoryIsSFalseWithNoEnumerator) {
    // A pointer that is neither null nor valid, so the check below proves that the call itself
    // wrote null.
    IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
    EXPECT_EQ(devices_->CreateClassEnumerator(CLSID_FilterGraph, &monikers, 0), S_FALSE);
    EXPECT_EQ(monikers, nullptr);
    EXPECT_EQ(devices_->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, nullptr, 0), E_POINTER);
}

// The built-in category is used because its three entries are known. Asking for two at a time
// therefore gives 2, then 1 with S_FALSE, then 0.
TEST_F(DefaultDevices, EnumeratorStepsSkipsAndResets) {
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devices_->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, monikers.Receive(), 0), S_OK);
    IMoniker* got[4] = {};
    ULONG fetched = 99;
    EXPECT_EQ(monikers->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    // Next hands over a reference with each moniker, and a raw array does not release them.
    got[0]->Release();
    got[1]->Release();
    EXPECT_EQ(monikers->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    got[0]->Release();
    EXPECT_EQ(monikers->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(monikers->Reset(), S_OK);
    EXPECT_EQ(monikers->Skip(2), S_OK);
    // Only one entry is left after the first skip, so a skip that runs past the end answers
    // S_FALSE.
    EXPECT_EQ(monikers->Skip(2), S_FALSE);
    EXPECT_EQ(monikers->Reset(), S_OK);
    EXPECT_EQ(monikers->Skip(1), S_OK);
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()), S_OK);
    VARIANT name;
    VariantInit(&name);
    ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name.bstrVal), u"AudioRecorder WAV Dest");
    VariantClear(&name);
    // The fetched count may be left out only when one item is asked for, as above; with three, the
    // caller could not tell how many arrived.
    EXPECT_EQ(monikers->Next(3, got, nullptr), E_POINTER);
}

TEST_F(DefaultDevices, ReferenceCountsAfterEachCall) {
    // Taken before anything is enumerated and compared after the inner scope has released
    // everything, so an object left over from these calls shows up as a difference.
    const long live = platform::LiveComObjects().load();
    {
        ComPtr<IEnumMoniker> monikers;
        ASSERT_EQ(devices_->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Receive(), 0), S_OK);
        EXPECT_EQ(References(monikers.Get()), 1u);
        // Still 1: the enumerator does not hold on to the object that made it. The checks below
        // ask the same of a moniker towards its enumerator and of a bag towards its moniker.
        EXPECT_EQ(References(devices_.Get()), 1u);
        ComPtr<IMoniker> moniker;
        ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
        EXPECT_EQ(References(moniker.Get()), 1u);
        EXPECT_EQ(References(monikers.Get()), 1u);

        ComPtr<IPropertyBag> bag;
        ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()), S_OK);
        EXPECT_EQ(References(bag.Get()), 1u);
        EXPECT_EQ(References(moniker.Get()), 1u);
        VARIANT value;
        VariantInit(&value);
        ASSERT_EQ(bag->Read(u"FriendlyName", &value, nullptr), S_OK);
        VariantClear(&value);
        EXPECT_EQ(References(bag.Get()), 1u);

        // The interfaces each object answers, and what it refuses.
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(moniker->QueryInterface(IID_IUnknown, unknown.ReceiveVoid()), S_OK);
        // The IUnknown is the moniker itself under another interface, so its reference is counted
        // on the same object.
        EXPECT_EQ(References(moniker.Get()), 2u);
        unknown.Reset();
        void* refused = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(moniker->QueryInterface(IID_IBaseFilter, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(bag->QueryInterface(IID_IMoniker, &refused), E_NOINTERFACE);
        EXPECT_EQ(monikers->QueryInterface(IID_IPropertyBag, &refused), E_NOINTERFACE);
        EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IMoniker, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
        // None of the refused requests may have left a reference behind.
        EXPECT_EQ(References(moniker.Get()), 1u);
    }
    EXPECT_EQ(platform::LiveComObjects().load(), live);
}

TEST_F(DefaultDevices, PropertyBagReadsFriendlyNameOnlyUntilWritten) {
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devices_->CreateClassEnumerator(CLSID_AudioRendererCategory, monikers.Receive(), 0), S_OK);
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()), S_OK);
    VARIANT value;
    VariantInit(&value);
    // Only the friendly name can be read at first, and its spelling is case-sensitive:
    // "friendlyname" fails below. A failed read leaves the variant empty.
    EXPECT_TRUE(FAILED(bag->Read(u"CLSID", &value, nullptr)));
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_TRUE(FAILED(bag->Read(u"friendlyname", &value, nullptr)));
    EXPECT_EQ(bag->Read(u"FriendlyName", nullptr, nullptr), E_POINTER);
    VARIANT written;
    VariantInit(&written);
    written.vt = VT_BSTR;
    written.bstrVal = SysAllocString(u"Description");
    const HRESULT hr = bag->Write(u"Note", &written);
    // Clearing frees the caller's string before the value is read back, so the bag must have kept
    // a copy of its own.
    VariantClear(&written);
    // A bag may decline writing altogether, but one that accepts a value has to give it back.
    if (hr != E_NOTIMPL) {
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(bag->Read(u"Note", &value, nullptr), S_OK);
        EXPECT_EQ(std::u16string(value.bstrVal), u"Description");
        VariantClear(&value);
    }
}

// One moniker to bind: entry is its zero-based position in the category, and pin is an id that the
// resulting filter must know.
struct BindCase {
    const char* name;
    const CLSID* category;
    std::size_t entry;
    const char16_t* pin;
};

TEST_F(DefaultDevices, BindToObjectMakesANewFilterEachTime) {
    // Positions follow the lists checked above: input 2 is the microphone, input 1 the speakers'
    // monitor and renderer 1 the speakers.
    const BindCase cases[] = {
        {"microphone", &CLSID_AudioInputDeviceCategory, 2, u"Capture"},
        {"monitor source", &CLSID_AudioInputDeviceCategory, 1, u"Capture"},
        {"speakers", &CLSID_AudioRendererCategory, 1, u"Audio Input pin (rendered)"},
        {"tee", &CLSID_LegacyAmFilterCategory, 0, u"Input"},
        {"file writer", &CLSID_LegacyAmFilterCategory, 2, u"in"},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IEnumMoniker> monikers;
        ASSERT_EQ(devices_->CreateClassEnumerator(*c.category, monikers.Receive(), 0), S_OK);
        // Skipping 0 entries has to answer S_OK as well, for the tee at position 0.
        ASSERT_EQ(monikers->Skip(static_cast<ULONG>(c.entry)), S_OK);
        ComPtr<IMoniker> moniker;
        ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
        ComPtr<IBaseFilter> first, second;
        ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, first.ReceiveVoid()), S_OK);
        ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, second.ReceiveVoid()), S_OK);
        // Two binds of one moniker give separate filters, each owned by its caller alone; the
        // moniker keeps no reference to either and gains none itself.
        EXPECT_NE(first.Get(), second.Get());
        EXPECT_EQ(References(first.Get()), 1u);
        EXPECT_EQ(References(second.Get()), 1u);
        EXPECT_EQ(References(moniker.Get()), 1u);
        ComPtr<IPin> pin;
        // Finding the pin by its id shows that the moniker made the right kind of filter, not just
        // some filter.
        EXPECT_EQ(first->FindPin(c.pin, pin.Receive()), S_OK);
        void* refused = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IPropertyBag, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
    }
}

TEST_F(DefaultDevices, StoppedServerFailsTheAudioCategoriesWithAClearText) {
    // The enumerator was created while the server ran, so the failure has to come from the
    // enumeration call.
    rig().Stop();
    for (const CLSID* category : {&CLSID_AudioInputDeviceCategory, &CLSID_AudioRendererCategory}) {
        IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
        const HRESULT hr = devices_->CreateClassEnumerator(*category, &monikers, 0);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE));
        EXPECT_EQ(monikers, nullptr);
        const std::string text = platform::ToUtf8(Text(hr));
        EXPECT_NE(text.find("sound server could not be reached"), std::string::npos) << text;
        // The text must name the socket that was tried, so a user can tell which server is meant.
        EXPECT_NE(text.find(rig().Dir() + "/native"), std::string::npos) << text;
        // What the system said of the server's socket: gone with it, or left behind.
        const bool left = access((rig().Dir() + "/native").c_str(), F_OK) == 0;
        EXPECT_NE(text.find(left ? "Connection refused" : "No such file or directory"), std::string::npos) << text;
    }
    // The built-in filters need no server.
    EXPECT_EQ(Names(CLSID_LegacyAmFilterCategory).size(), 3u);
}

// A running server that offers no devices, as opposed to one that cannot be reached.
class NoDevices : public DeviceEnumTest {
protected:
    std::vector<std::string> RigOptions() const override { return {"--no-mic", "--no-speakers"}; }
};

// No devices is not an error: the answer is S_FALSE, where a stopped server gives a failure code.
// The signal feed and its monitor must be absent too, or the categories would not be empty.
TEST_F(NoDevices, EmptyAudioCategoriesAreSFalse) {
    for (const CLSID* category : {&CLSID_AudioInputDeviceCategory, &CLSID_AudioRendererCategory}) {
        IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
        EXPECT_EQ(devices_->CreateClassEnumerator(*category, &monikers, 0), S_FALSE);
        EXPECT_EQ(monikers, nullptr);
    }
}

// 30 ASCII units, then U+1F3A4 MICROPHONE: the 31-unit cut keeps its high surrogate only.
constexpr const char* kSplitPair = "USB Audio Device Capture Input\xF0\x9F\x8E\xA4 (2)";

class NamedDevices : public DeviceEnumTest {
protected:
    // The names are UTF-8 here and are compared as UTF-16 later. The microphone's name lacks the
    // trailing space, so it stays under the cut, and the two Twins show whether equal names are
    // merged.
    std::vector<std::string> RigOptions() const override {
        return {"--no-speakers",
                "--mic",
                "Front Mic (IDT High Definition",
                "--source",
                "Mikrofon – Größe (Ü)",
                "--source",
                kSplitPair,
                "--source",
                "Twin",
                "--source",
                "Twin",
                "--sink",
                "Lautsprecher – Größe"};
    }
};

TEST_F(NamedDevices, NamesArriveAsTheSameUtf16UnitsCutTo31) {
    const std::vector<std::u16string> names = Names(CLSID_AudioInputDeviceCategory);
    // Five named inputs at 2 to 6, the named sink's monitor at 1, and an entry at 0 that is
    // counted but not compared.
    ASSERT_EQ(names.size(), 7u);
    struct NameCase {
        const char* name;
        std::size_t entry;
        std::u16string want;
    } cases[] = {
        {"30-unit name keeps its length", 2, u"Front Mic (IDT High Definition"},
        {"non-ASCII as UTF-16", 3, u"Mikrofon \u2013 Gr\u00F6\u00DFe (\u00DC)"},
        {"cut splits a surrogate pair", 4, std::u16string(u"USB Audio Device Capture Input") + char16_t(0xD83C)},
        {"same name twice, first", 5, u"Twin"},
        {"same name twice, second", 6, u"Twin"},
        {"monitor of a non-ASCII sink", 1, u"Monitor of Lautsprecher \u2013 Gr\u00F6\u00DFe"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names[c.entry], c.want);
    }
    EXPECT_EQ(names[2].size(), 30u);
    // 30 ASCII units plus the high surrogate 0xD83C make 31; the low surrogate and " (2)" are
    // gone. The cut counts units, not characters.
    EXPECT_EQ(names[4].size(), 31u);
}

}  // namespace

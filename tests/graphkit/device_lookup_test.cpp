/*
 * Checks the name comparison by itself and then the device search call by call against the fakes.
 * A search test first sets up a category, because the fake builds its monikers when the enumerator
 * is asked for. It then runs the search inside Output, which hands back the printed text, and
 * compares the shared call log, the message boxes and the count of live COM objects with what it
 * expects. A moniker that was found belongs to the test, so the count is right only once the test
 * has released it.
 */
#include "graphkit/device_lookup.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "toolkit_fixture.h"

namespace {

using fakes::EntrySetup;

// Two names and whether they count as equal; the answer has to be the same in either order of
// arguments.
struct NameCase {
    const char* label;
    std::u16string nameRead;
    std::u16string wantedName;
    bool equal;
};

// The high byte case works because U+0141 has the low byte 0x41, which is the letter A.
TEST(NamesEqual, ComparesLengthAndLowBytesOnly) {
    const NameCase cases[] = {
        {"same name", u"Front Mic", u"Front Mic", true},
        {"lengths differ", u"Front Mic", u"Front Mic ", false},
        {"trailing blank matters", u"Front Mic (IDT High Definition", u"Front Mic (IDT High Definition ", false},
        {"high byte ignored", u"\u0141", u"A", true},
        {"case matters", u"mic", u"MIC", false},
        {"two empty names", u"", u"", true},
        {"embedded null unit is compared", std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), false},
        {"embedded null unit, rest equal", std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3), true},
    };
    for (const NameCase& c : cases) {
        // Allocated by length, not by terminator: "a\0b" stays three units. SysAllocString would
        // stop at the null unit and make both names of the embedded null case a plain "a", which
        // would then be equal.
        BSTR read = SysAllocStringLen(c.nameRead.data(), static_cast<UINT>(c.nameRead.size()));
        BSTR wanted = SysAllocStringLen(c.wantedName.data(), static_cast<UINT>(c.wantedName.size()));
        // The result is compared with exactly 1 or 0, so another nonzero value for equal names
        // would fail.
        EXPECT_EQ(NamesEqual(read, wanted), c.equal ? 1 : 0) << c.label;
        EXPECT_EQ(NamesEqual(wanted, read), c.equal ? 1 : 0) << c.label << " (swapped)";
        SysFreeString(read);
        SysFreeString(wanted);
    }
}

// By COM convention a null BSTR stands for the empty string, so it has length 0 and differs from
// the one-unit name.
TEST(NamesEqual, NullEqualsEmpty) {
    BSTR empty = SysAllocString(u"");
    BSTR named = SysAllocString(u"x");
    EXPECT_EQ(NamesEqual(nullptr, empty), 1);
    EXPECT_EQ(NamesEqual(empty, nullptr), 1);
    EXPECT_EQ(NamesEqual(nullptr, nullptr), 1);
    EXPECT_EQ(NamesEqual(nullptr, named), 0);
    SysFreeString(empty);
    SysFreeString(named);
}

class FindDeviceMonikerTest : public ToolkitTest {
protected:
    // The wanted name is freed before the result is returned, so the caller owns only the moniker,
    // if there is one.
    IMoniker* Find(const char16_t* wanted) {
        BSTR name = SysAllocString(wanted);
        IMoniker* found = FindDeviceMoniker(devices_, CLSID_AudioInputDeviceCategory, name);
        SysFreeString(name);
        return found;
    }
    // The name the moniker carries, read the way a caller would.
    std::string NameOf(IMoniker* moniker) {
        log_.clear();
        moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, nullptr);
        return log_.empty() ? "" : log_.front().substr(std::string("BindToStorage ").size());
    }
    // Gives up the reference MakeCom returned. This runs before the base class is torn down, while
    // the log that the fake refers to still exists.
    ~FindDeviceMonikerTest() override { devices_->Release(); }

    fakes::FakeDeviceEnum* devices_ = platform::MakeCom<fakes::FakeDeviceEnum>(log_);
};

TEST_F(FindDeviceMonikerTest, EmptyCategoryShowsSFalseAndFindsNothing) {
    // No category set up: the fake answers S_FALSE without an enumerator, as the platform does.
    IMoniker* found = nullptr;
    // The search result leaves the lambda through the captured variable, since Output returns the
    // printed text.
    EXPECT_EQ(Output([&] { found = Find(u"Front Mic"); }), "");
    EXPECT_EQ(found, nullptr);
    const auto boxes = boxes_.Take();
    ASSERT_EQ(boxes.size(), 1u);
    // S_FALSE is a success code, which a test with FAILED alone would let through, yet it has to
    // be shown like an error.
    EXPECT_EQ(boxes[0].text, ErrorText(S_FALSE));
    // No "Next" follows: there is no enumerator to ask.
    EXPECT_EQ(log_, (fakes::CallLog{"CreateClassEnumerator flags 0"}));
}

TEST_F(FindDeviceMonikerTest, FailingCategoryShowsItsStatus) {
    devices_->FailCategory(CLSID_AudioInputDeviceCategory, E_OUTOFMEMORY);
    EXPECT_EQ(Output([&] { EXPECT_EQ(Find(u"Front Mic"), nullptr); }), "");
    const auto boxes = boxes_.Take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, ErrorText(E_OUTOFMEMORY));
}

TEST_F(FindDeviceMonikerTest, FirstMatchWinsAndLaterEntriesAreNotRead) {
    // The name stands twice, so a search that read on after its first match would show up in the
    // log.
    devices_->SetCategory(CLSID_AudioInputDeviceCategory,
                          {EntrySetup{u"Line In"}, EntrySetup{u"Front Mic"}, EntrySetup{u"Front Mic"}});
    IMoniker* found = nullptr;
    const std::string lines = Output([&] { found = Find(u"Front Mic"); });
    ASSERT_NE(found, nullptr);
    // Each entry costs a Next, a bind and a read. The log ends with the second entry, so the third
    // was not even fetched.
    EXPECT_EQ(log_, (fakes::CallLog{"CreateClassEnumerator flags 0", "Next", "BindToStorage Line In",
                                    "Read FriendlyName of Line In", "Next", "BindToStorage Front Mic",
                                    "Read FriendlyName of Front Mic"}));
    EXPECT_EQ(lines, "Front Mic found\n");
    EXPECT_TRUE(boxes_.Take().empty());
    // The caller holds the one reference; the enumerator is gone.
    EXPECT_EQ(fakes::References(found), 1u);
    // Released before the count, or the moniker itself would be counted as a live object.
    found->Release();
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_ + 1);  // only the device enumerator
}

TEST_F(FindDeviceMonikerTest, FailedBindOrReadCostsOnlyThatEntry) {
    // All four entries carry the wanted name, so only the failing bind, the failing read or the
    // wrong variant type can make the search pass over the first three.
    devices_->SetCategory(
        CLSID_AudioInputDeviceCategory,
        {EntrySetup{u"Front Mic", E_ACCESSDENIED_FOR_TEST}, EntrySetup{u"Front Mic", S_OK, E_UNEXPECTED},
         EntrySetup{u"Front Mic", S_OK, S_OK, VT_I4}, EntrySetup{u"Front Mic"}});
    IMoniker* found = nullptr;
    const std::string lines = Output([&] { found = Find(u"Front Mic"); });
    ASSERT_NE(found, nullptr);
    const auto boxes = boxes_.Take();
    ASSERT_EQ(boxes.size(), 2u);  // the bind and the read; the name that is no string is skipped quietly
    EXPECT_EQ(boxes[0].text, ErrorText(E_ACCESSDENIED_FOR_TEST));
    EXPECT_EQ(boxes[1].text, ErrorText(E_UNEXPECTED));
    EXPECT_EQ(lines, "Front Mic found\n");
    found->Release();
    // The count also covers the skipped monikers and their property bags, which must be released
    // on the failure paths too.
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_ + 1);
}

TEST_F(FindDeviceMonikerTest, NoMatchReleasesEverythingAndSaysNothing) {
    // Two near misses: the first is the wanted name without its last blank, 30 units against 31,
    // and the second has the right length but other case.
    devices_->SetCategory(CLSID_AudioInputDeviceCategory, {EntrySetup{u"Front Mic (IDT High Definition"},
                                                           EntrySetup{u"front mic (idt high definition "}});
    IMoniker* found = nullptr;
    EXPECT_EQ(Output([&] { found = Find(u"Front Mic (IDT High Definition "); }), "");
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(boxes_.Take().empty());
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_ + 1);
}

TEST_F(FindDeviceMonikerTest, FoundLineIsTheNameAsRead) {
    // The high byte does not count in the comparison, so the line shows the entry's own
    // name, not the wanted one; a trailing blank gives two blanks before "found".
    devices_->SetCategory(CLSID_AudioInputDeviceCategory, {EntrySetup{u"Mic \u0141 "}});
    IMoniker* found = nullptr;
    // Both names have six units, and 0x0141 and 0x0041 share the low byte 0x41, so they match.
    EXPECT_EQ(Output([&] { found = Find(u"Mic A "); }), "Mic \u0141  found\n");
    ASSERT_NE(found, nullptr);
    found->Release();
}

}  // namespace

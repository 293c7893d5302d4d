// The lookup against the platform's own device enumerator on a real sound server.
#include <gtest/gtest.h>

#include <thread>

#include "graphkit/device_lookup.h"
#include "platform/com/utf.h"
#include "tests/rig/sound_rig.h"
#include "tests/support/message_box_log.h"

namespace {

struct LookupResult {
    bool found = false;
    std::string lines;
    std::vector<support::MessageBox> boxes;
};

// One lookup as a program makes it, on a thread of its own that enters COM.
LookupResult Lookup(REFCLSID category, const std::u16string& wanted) {
    // The thread below fills this through a reference, without a lock; it is read again only after
    // the join.
    LookupResult result;
    // Set up before the thread starts, so that a box shown during the lookup is there for Take to
    // collect.
    support::MessageBoxLog boxes;
    ::testing::internal::CaptureStdout();
    std::thread program([&] {
        // COM is entered per thread, so this has to happen on the thread that makes the lookup,
        // before CoCreateInstance.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ICreateDevEnum* pDeviceEnum = nullptr;
        if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                    reinterpret_cast<void**>(&pDeviceEnum)))) {
            return;
        }
        // The length is passed on explicitly, so the name has exactly the units the case gives, a
        // trailing blank included.
        BSTR name = SysAllocStringLen(wanted.data(), static_cast<UINT>(wanted.size()));
        IMoniker* pMoniker = FindDeviceMoniker(pDeviceEnum, category, name);
        result.found = pMoniker != nullptr;
        // FindDeviceMoniker hands its caller a reference. Only whether there was a moniker is
        // kept, so the reference is given back at once.
        if (pMoniker != nullptr) pMoniker->Release();
        SysFreeString(name);
        pDeviceEnum->Release();
    });
    // The capture and the boxes may be read only after this: until the thread has ended it can
    // still print or show a box.
    program.join();
    result.lines = ::testing::internal::GetCapturedStdout();
    result.boxes = boxes.Take();
    return result;
}

class LookupOnServerTest : public rig::SoundServerTest {
protected:
    // The second source has the 30 units that remain when the microphone's 31-unit name loses its
    // last blank, so the two differ in length alone. The third is given in UTF-8 and is looked up
    // in UTF-16 below.
    std::vector<std::string> RigOptions() const override {
        return {"--mic",      rig::kMicDescription,
                "--source",   "Front Mic (IDT High Definition",
                "--source",   "Micro d\xC3\xA9j\xC3\xA0 vu \xE2\x80\x94 \xC3\x9C",
                "--speakers", rig::kSpeakersDescription};
    }
};

TEST_F(LookupOnServerTest, FindsTheCutNameExactlyAndSaysSo) {
    struct Case {
        const char* label;
        GUID category;
        std::u16string wanted;
        bool found;
        std::string line;
    };
    // The expected line is the name, a blank and "found". A name cut after "Definition " already
    // ends in a blank, hence two before "found". "Speakers/HP (IDT High Definitio" is 31 units as
    // well: 12 up to the first blank, 5 for "(IDT ", 5 for "High " and 9 for the cut word.
    const Case cases[] = {
        {"the microphone under its 31-unit cut, two blanks before found", CLSID_AudioInputDeviceCategory,
         u"Front Mic (IDT High Definition ", true, "Front Mic (IDT High Definition  found\n"},
        {"the speakers, cut inside a word", CLSID_AudioRendererCategory, u"Speakers/HP (IDT High Definitio", true,
         "Speakers/HP (IDT High Definitio found\n"},
        {"a non-ASCII description arrives as the same characters", CLSID_AudioInputDeviceCategory,
         u"Micro d\u00e9j\u00e0 vu \u2014 \u00dc", true, "Micro d\xC3\xA9j\xC3\xA0 vu \xE2\x80\x94 \xC3\x9C found\n"},
        {"the uncut description is not a listed name", CLSID_AudioInputDeviceCategory,
         u"Front Mic (IDT High Definition Audio CODEC)", false, ""},
        {"the microphone is no speaker", CLSID_AudioRendererCategory, u"Front Mic (IDT High Definition ", false, ""},
    };
    for (const Case& c : cases) {
        const LookupResult result = Lookup(c.category, c.wanted);
        EXPECT_EQ(result.found, c.found) << c.label;
        EXPECT_EQ(result.lines, c.line) << c.label;
        EXPECT_TRUE(result.boxes.empty()) << c.label;
    }
}

TEST_F(LookupOnServerTest, ThirtyUnitsWithoutTheBlankIsAnotherName) {
    // Only the 30-unit device is asked for: it must not be taken for the 31-unit one.
    const LookupResult result = Lookup(CLSID_AudioInputDeviceCategory, u"Front Mic (IDT High Definition");
    EXPECT_TRUE(result.found);
    // One blank before "found" shows which device was taken; the 31-unit name would have given
    // two.
    EXPECT_EQ(result.lines, "Front Mic (IDT High Definition found\n");
}

TEST_F(LookupOnServerTest, AStoppedServerIsAClearFailureNotAnEmptyCategory) {
    // Stopped before the lookup, which creates its own device enumerator and so meets the server
    // already gone.
    rig().Stop();
    const LookupResult result = Lookup(CLSID_AudioInputDeviceCategory, u"Front Mic (IDT High Definition ");
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.lines, "");
    // An assertion that ends the test, because the next check indexes the first box. The box is
    // what tells this failure from a name that is merely not listed, which leaves no box.
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_NE(result.boxes[0].text.find(u"sound server could not be reached"), std::u16string::npos)
        << platform::ToUtf8(result.boxes[0].text);
}

}  // namespace

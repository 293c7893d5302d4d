#include "graphkit/graph_plan.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "graphkit/device_lookup.h"
#include "graphkit/filter_assembly.h"
#include "graphkit/report_error.h"
#include "toolkit_fixture.h"

namespace {

using fakes::FilterSetup;

struct ConnectionCase {
    const char* label;
    FilterSetup first;
    FilterSetup second;
    HRESULT status;
    // The box after the failing call's own box; empty when nothing failed.
    std::u16string namingBox;
};

class RequireFoundTest : public ToolkitTest {};

// A lookup that found nothing stops the plan with the failure it reported, or names what
// it looked for; one the user stopped (E_ABORT) stops it without a word.
TEST_F(RequireFoundTest, StopsWithTheLookupsFailureOrNamesWhatIsMissing) {
    struct Case {
        const char* label;
        HRESULT categoryStatus;  // S_OK: the category lists one entry of another name
        HRESULT status;
        std::vector<std::u16string> boxes;
    };
    const Case cases[] = {
        {"the user stopped the wait for the server", E_ABORT, E_ABORT, {}},
        {"the server cannot be reached",
         HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE),
         HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE),
         {ErrorText(HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE))}},
        // The entries there are, under the names a lookup matches (31 units at most),
        // and where renaming is explained.
        {"no entry of that name",
         S_OK,
         VFW_E_NOT_FOUND,
         {u"The audio capture device \"Front Mic (IDT High Definition \" was not found.\n\nThe audio capture "
          u"devices there are, by the names looked for:\n  \"Line In\"\n  \"USB Audio Device Analog Stereo \"\n\n"
          u"\"man micrecorder\" says how to give a device the name looked for."}},
        {"an empty category",
         S_FALSE,
         VFW_E_NOT_FOUND,
         {ErrorText(S_FALSE),
          u"The audio capture device \"Front Mic (IDT High Definition \" was not found.\n\nThere "
          u"is no audio capture device.\n\n\"man micrecorder\" says how to give a device the name "
          u"looked for."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* devices = platform::MakeCom<fakes::FakeDeviceEnum>(log_);
        if (FAILED(c.categoryStatus)) {
            devices->FailCategory(CLSID_AudioInputDeviceCategory, c.categoryStatus);
        } else if (c.categoryStatus == S_OK) {
            devices->SetCategory(CLSID_AudioInputDeviceCategory,
                                 {{u"Line In"}, {u"USB Audio Device Analog Stereo Microphone"}});
        }
        GraphPlanState state;
        state.pDeviceEnum = devices;
        state.DEVICE_CLSID = CLSID_AudioInputDeviceCategory;
        // Only this case's reports count, as in a program, whose plan comes first.
        state.cReportsChecked = ReportedCount();
        state.name = SysAllocString(OLESTR("Front Mic (IDT High Definition "));
        state.pMoniker = FindDeviceMoniker(devices, CLSID_AudioInputDeviceCategory, state.name);
        EXPECT_EQ(state.RequireFound(kAudioCaptureDevice), c.status);
        std::vector<std::u16string> texts;
        for (const auto& box : boxes_.Take()) texts.push_back(box.text);
        EXPECT_EQ(texts, c.boxes);
        state.FreeStrings();
        devices->Release();
    }
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_);
}

class RequireConnectedTest : public ToolkitTest {};

// After a failed connection the plan stops with the status of the step that failed and
// one more box naming the pin and the filters, since the platform's text cannot.
TEST_F(RequireConnectedTest, StopsAtAMissingPinOrAFailedConnectionAndSaysWhich) {
    const FilterSetup mic{"mic", S_OK, {{"Capture", S_OK}}};
    const FilterSetup tee{"tee", S_OK, {{"Input", S_OK}}};
    const ConnectionCase cases[] = {
        {"connected", mic, tee, S_OK, u""},
        {"a capture filter without pins",
         {"mic", S_OK, {}},
         tee,
         VFW_E_NOT_FOUND,
         u"The pin \"Capture\" of \"Front Mic (IDT High Definition \" was not found."},
        {"pins that cannot be listed",
         {"mic", E_FAIL, {{"Capture", S_OK}}},
         tee,
         E_FAIL,
         u"The pin \"Capture\" of \"Front Mic (IDT High Definition \" was not found."},
        // The missing second pin is the failure, not the connection to nothing after it.
        {"the second pin missing",
         mic,
         {"tee", S_OK, {}},
         VFW_E_NOT_FOUND,
         u"The pin \"Input\" of \"Infinite Pin Tee Filter\" was not found."},
        {"the pins refuse each other",
         {"mic", S_OK, {{"Capture", VFW_E_NO_ACCEPTABLE_TYPES}}},
         tee,
         VFW_E_NO_ACCEPTABLE_TYPES,
         u"The pin \"Capture\" of \"Front Mic (IDT High Definition \" could not be connected to the pin \"Input\" of "
         u"\"Infinite Pin Tee Filter\"."},
    };
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto* first = fakes::MakeFilter(log_, c.first);
        auto* second = fakes::MakeFilter(log_, c.second);
        GraphPlanState state;
        state.name = SysAllocString(OLESTR("Front Mic (IDT High Definition "));
        ASSERT_EQ(state.RequireMade(first), S_OK);
        FreeString(state.name);
        state.name = SysAllocString(OLESTR("Infinite Pin Tee Filter"));
        ASSERT_EQ(state.RequireMade(second), S_OK);
        FreeString(state.name);

        state.firstPinName = SysAllocString(OLESTR("Capture"));
        state.secondPinName = SysAllocString(OLESTR("Input"));
        Output([&] { ConnectFilterPins(first, second, state.firstPinName, state.secondPinName); });
        EXPECT_EQ(state.RequireConnected(first, second), c.status);
        const auto boxes = boxes_.Take();
        if (c.namingBox.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_GE(boxes.size(), 2u);
            EXPECT_EQ(boxes.front().text, ErrorText(c.status)) << "the failing call's own box comes first";
            EXPECT_EQ(boxes.back().text, c.namingBox);
            EXPECT_EQ(boxes.back().caption, u"Error!");
        }
        state.FreeStrings();
        first->Release();
        second->Release();
    }
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_);
}

}  // namespace

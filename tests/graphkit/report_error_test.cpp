#include "graphkit/report_error.h"

#include <gtest/gtest.h>

#include "platform/com/error_text.h"
#include "toolkit_fixture.h"

namespace {

TEST(ReportError, ShowsThePlatformTextOrTheCodeInOneStopBox) {
    struct Case {
        const char* label;
        HRESULT status;
        std::u16string text;
    };
    const Case cases[] = {
        {"a failure with a text", E_OUTOFMEMORY, ErrorText(E_OUTOFMEMORY)},
        {"a failure without a text shows all eight digits", static_cast<HRESULT>(0x8badf00du),
         u"Unknown Error: 0x8badf00d"},
        {"below 0x10 without a text: one blank and the digit", 0x5, u"Unknown Error: 0x 5"},
        {"a success code without a text is shown too", 0x7f, u"Unknown Error: 0x7f"},
        {"a success code with a text", VFW_S_DUPLICATE_NAME, ErrorText(VFW_S_DUPLICATE_NAME)},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.text.empty()) << c.label;
        support::MessageBoxLog boxes;
        ReportError(c.status);
        const auto shown = boxes.Take();
        ASSERT_EQ(shown.size(), 1u) << c.label;
        EXPECT_EQ(shown[0].text, c.text) << c.label;
        EXPECT_EQ(shown[0].caption, u"Error!") << c.label;
        EXPECT_EQ(shown[0].type, 0x10u) << c.label;
        EXPECT_EQ(LastReportedStatus(), c.status) << c.label;
    }
}

// A wait that the user ended (E_ABORT) is a stop they asked for: taken, so the plan
// stops with it, but not shown.
TEST(ReportError, AStopTheUserAskedForIsTakenWithoutABox) {
    support::MessageBoxLog boxes;
    const unsigned long before = ReportedCount();
    ReportError(E_ABORT);
    EXPECT_TRUE(boxes.Take().empty());
    EXPECT_EQ(LastReportedStatus(), E_ABORT);
    EXPECT_EQ(ReportedCount(), before + 1);
}

TEST(ReportError, PlatformTextIsShownUnchanged) {
    ASSERT_EQ(ErrorText(static_cast<HRESULT>(0x8badf00du)), u"");
    // The longest text the box can hold is 159 units; a platform text is shown whole up to that.
    const std::u16string text = ErrorText(VFW_E_INVALID_DIRECTION);
    ASSERT_GT(text.size(), 40u);
    support::MessageBoxLog boxes;
    ReportError(VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(boxes.Take().at(0).text, text);
}

// A text longer than the box's fixed buffer, as a long path makes one: shown whole, with
// the reason that comes after the path.
TEST(ReportError, ALongTextIsShownWhole) {
    const HRESULT status = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    const std::u16string text =
        u"Cannot open '/" + std::u16string(600, u'd') + u"/test.wav' for writing: Permission denied";
    platform::SetErrorText(status, text);
    support::MessageBoxLog boxes;
    ReportError(status);
    EXPECT_EQ(boxes.Take().at(0).text, text);
    platform::ClearErrorText();
}

}  // namespace

/*
 * Runs four graph-building helpers against fake COM objects and compares the printed lines, the
 * error boxes shown and, for most helpers, the exact calls made. The fakes write their calls into
 * the fixture's shared log_, Output returns what a call printed, and boxes_ collects the boxes
 * until Take empties it. The tables reuse one fixture for several cases, so each round has to
 * clear the log, take its boxes and release its objects before the next begins. Reference counts
 * and the live-object total then show that a helper neither kept nor lost a reference.
 */
#include "graphkit/filter_assembly.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "toolkit_fixture.h"

namespace {

using fakes::CallLog;
using fakes::FilterSetup;

// Turns boxes back into the statuses behind them, so that a table can list HRESULTs instead of
// message texts. The order of the boxes is kept, and a status shown twice appears twice.
std::vector<HRESULT> StatusesShown(const std::vector<support::MessageBox>& boxes) {
    std::vector<HRESULT> shown;
    for (const auto& box : boxes) {
        // A box is recognised only if its status is in this list. One with another text is dropped
        // without notice, so a case that expects a new status needs it added here, and an
        // unexpected box of an unlisted status would pass unseen.
        for (HRESULT hr : {S_OK, S_FALSE, E_POINTER, E_FAIL, E_NOINTERFACE, E_ACCESSDENIED_FOR_TEST, VFW_E_NOT_FOUND,
                           VFW_E_ALREADY_CONNECTED, VFW_E_NO_ACCEPTABLE_TYPES, VFW_E_DUPLICATE_NAME}) {
            if (box.text == ErrorText(hr)) shown.push_back(hr);
        }
    }
    return shown;
}

struct ConnectCase {
    const char* label;
    // A setup holds the filter's name in the log, the status EnumPins gives, and the pins, each
    // with the status its Connect gives. {"capture", S_OK, {{"Capture", S_OK}}} is a filter that
    // lists one pin, which accepts the connection.
    FilterSetup first;
    FilterSetup second;
    // Passes null in place of the first filter. The fake is still made and released, so the
    // clean-up is the same for every case.
    bool firstIsNull;
    // Compared as a whole, so an extra call, a missing one or a changed order fails the case.
    CallLog calls;
    std::string lines;
    std::vector<HRESULT> boxes;
};

class ConnectFilterPinsTest : public ToolkitTest {};

TEST_F(ConnectFilterPinsTest, LinesBoxesAndCallsInOrder) {
    const FilterSetup capture{"capture", S_OK, {{"Capture", S_OK}}};
    const FilterSetup tee{"tee", S_OK, {{"Input", S_OK}}};
    // The cases pin down that a failure on the first filter doesn't end the work: the second is
    // still listed and searched. Connect is called only if the first pin was found, even when the
    // second was not. That is why a missing second pin gives two boxes, VFW_E_NOT_FOUND from the
    // search and then E_POINTER from connecting to null.
    const ConnectCase cases[] = {
        {"both pins found and connected",
         capture,
         tee,
         false,
         {"EnumPins of capture", "FindPin Capture of capture", "EnumPins of tee", "FindPin Input of tee",
          "Connect Capture to Input"},
         "Input Pin Enumeration successful...\nCapture Input pin found\nOutput Pin Enumeration successful...\n"
         "Input Output pin found\nPin connection successful...\n",
         {}},
        {"first filter's pins cannot be listed: its pin is not searched, the second still is",
         {"capture", E_ACCESSDENIED_FOR_TEST, {{"Capture", S_OK}}},
         tee,
         false,
         {"EnumPins of capture", "EnumPins of tee", "FindPin Input of tee"},
         "Output Pin Enumeration successful...\nInput Output pin found\n",
         {E_ACCESSDENIED_FOR_TEST}},
        {"first pin missing: the second filter is still listed and searched",
         {"capture", S_OK, {{"Out", S_OK}}},
         tee,
         false,
         {"EnumPins of capture", "FindPin Capture of capture", "EnumPins of tee", "FindPin Input of tee"},
         "Input Pin Enumeration successful...\nOutput Pin Enumeration successful...\nInput Output pin found\n",
         {VFW_E_NOT_FOUND}},
        {"second pin missing: the first pin is asked to connect to nothing",
         capture,
         {"tee", S_OK, {}},
         false,
         {"EnumPins of capture", "FindPin Capture of capture", "EnumPins of tee", "FindPin Input of tee",
          "Connect Capture to null"},
         "Input Pin Enumeration successful...\nCapture Input pin found\nOutput Pin Enumeration successful...\n",
         {VFW_E_NOT_FOUND, E_POINTER}},
        {"connection refused",
         {"capture", S_OK, {{"Capture", VFW_E_NO_ACCEPTABLE_TYPES}}},
         tee,
         false,
         {"EnumPins of capture", "FindPin Capture of capture", "EnumPins of tee", "FindPin Input of tee",
          "Connect Capture to Input"},
         "Input Pin Enumeration successful...\nCapture Input pin found\nOutput Pin Enumeration successful...\n"
         "Input Output pin found\n",
         {VFW_E_NO_ACCEPTABLE_TYPES}},
        {"first filter missing: nothing is called through it, and no further box",
         capture,
         tee,
         true,
         {"EnumPins of tee", "FindPin Input of tee"},
         "Output Pin Enumeration successful...\nInput Output pin found\n",
         {}},
    };
    for (const ConnectCase& c : cases) {
        log_.clear();
        fakes::FakeFilter* first = fakes::MakeFilter(log_, c.first);
        fakes::FakeFilter* second = fakes::MakeFilter(log_, c.second);
        BSTR firstPin = SysAllocString(u"Capture");
        BSTR secondPin = SysAllocString(u"Input");

        const std::string lines =
            Output([&] { ConnectFilterPins(c.firstIsNull ? nullptr : first, second, firstPin, secondPin); });

        EXPECT_EQ(log_, c.calls) << c.label;
        EXPECT_EQ(lines, c.lines) << c.label;
        EXPECT_EQ(StatusesShown(boxes_.Take()), c.boxes) << c.label;
        // The pins and enumerators it obtained are all given back.
        for (const auto& [id, status] : c.first.pins) EXPECT_EQ(fakes::References(first->Pin(id)), 1u) << c.label;
        for (const auto& [id, status] : c.second.pins) EXPECT_EQ(fakes::References(second->Pin(id)), 1u) << c.label;
        SysFreeString(firstPin);
        SysFreeString(secondPin);
        // The filters go only after the pin counts above are read, since the pins are reached
        // through them. With both released, the live total must be back at its starting value.
        first->Release();
        second->Release();
        EXPECT_EQ(platform::LiveComObjects(), liveAtStart_) << c.label;
    }
}

// The pin names here contain "Output" and "Input" themselves, which shows that the wording around
// them is fixed by position: the first filter's line says "Input pin found" even for a pin called
// Output2.
TEST_F(ConnectFilterPinsTest, SecondPinLineRepeatsTheCallersName) {
    fakes::FakeFilter* tee = fakes::MakeFilter(log_, {"tee", S_OK, {{"Output2", S_OK}}});
    fakes::FakeFilter* speakers = fakes::MakeFilter(log_, {"speakers", S_OK, {{"Audio Input pin (rendered)", S_OK}}});
    BSTR firstPin = SysAllocString(u"Output2");
    BSTR secondPin = SysAllocString(u"Audio Input pin (rendered)");
    EXPECT_EQ(Output([&] { ConnectFilterPins(tee, speakers, firstPin, secondPin); }),
              "Input Pin Enumeration successful...\nOutput2 Input pin found\nOutput Pin Enumeration successful...\n"
              "Audio Input pin (rendered) Output pin found\nPin connection successful...\n");
    SysFreeString(firstPin);
    SysFreeString(secondPin);
    tee->Release();
    speakers->Release();
}

class SetSinkFileNameTest : public ToolkitTest {};

TEST_F(SetSinkFileNameTest, QueryThenNaming) {
    struct Case {
        const char* label;
        // Answer to the query for IFileSinkFilter. If it fails, SetFileName isn't reached and
        // namingStatus plays no part.
        HRESULT queryStatus;
        HRESULT namingStatus;
        // Follows the query alone: a refused name still hands the sink to the caller, who has to
        // release it.
        bool sinkReturned;
        CallLog calls;
        std::string lines;
        std::vector<HRESULT> boxes;
    };
    const Case cases[] = {
        {"both succeed",
         S_OK,
         S_OK,
         true,
         {"QueryInterface IFileSinkFilter of writer", "SetFileName ..\\test.wav"},
         "Querying of IFileSinkFilter ..\\test.wav successful...\nSetting name to ..\\test.wav successful...\n",
         {}},
        {"no sink: nothing to name",
         E_NOINTERFACE,
         S_OK,
         false,
         {"QueryInterface IFileSinkFilter of writer"},
         "",
         {E_NOINTERFACE}},
        {"naming fails: the sink is still returned",
         S_OK,
         E_ACCESSDENIED_FOR_TEST,
         true,
         {"QueryInterface IFileSinkFilter of writer", "SetFileName ..\\test.wav"},
         "Querying of IFileSinkFilter ..\\test.wav successful...\n",
         {E_ACCESSDENIED_FOR_TEST}},
    };
    for (const Case& c : cases) {
        log_.clear();
        fakes::FakeFilter* writer = fakes::MakeFilter(log_, {"writer", S_OK, {}, c.queryStatus, c.namingStatus});
        BSTR name = SysAllocString(u"..\\test.wav");

        IFileSinkFilter* sink = nullptr;
        const std::string lines = Output([&] { sink = SetSinkFileName(writer, name); });

        EXPECT_EQ(sink != nullptr, c.sinkReturned) << c.label;
        EXPECT_EQ(log_, c.calls) << c.label;
        EXPECT_EQ(lines, c.lines) << c.label;
        EXPECT_EQ(StatusesShown(boxes_.Take()), c.boxes) << c.label;
        if (sink != nullptr) {
            EXPECT_EQ(fakes::References(writer), 2u) << c.label;  // the caller's and the sink's
            sink->Release();
        }
        // Holds for both outcomes: after the sink's release, or at once when the query failed and
        // no reference was handed out.
        EXPECT_EQ(fakes::References(writer), 1u) << c.label;
        writer->Release();
        SysFreeString(name);
    }
}

// A null filter gives a null sink with no line and no box, unlike a failed query, which shows its
// status.
TEST_F(SetSinkFileNameTest, NullFilterIsSkipped) {
    BSTR name = SysAllocString(u"test.wav");
    IFileSinkFilter* sink = nullptr;
    EXPECT_EQ(Output([&] { sink = SetSinkFileName(nullptr, name); }), "");
    EXPECT_EQ(sink, nullptr);
    EXPECT_TRUE(boxes_.Take().empty());
    SysFreeString(name);
}

class CreateDeviceFilterTest : public ToolkitTest {};

TEST_F(CreateDeviceFilterTest, BindsOrShowsWhyNot) {
    fakes::FakeFilter* filter = fakes::MakeFilter(log_, {"mic"});
    fakes::EntrySetup bound{u"mic"};
    bound.filter = filter;
    // Setup takes a bare pointer, so the reference that the moniker gives up at its end is added
    // by hand. Without it the releases below would outnumber the references.
    filter->AddRef();  // the moniker's
    fakes::EntrySetup refused{u"broken"};
    refused.bindObjectStatus = E_ACCESSDENIED_FOR_TEST;

    IMoniker* good = platform::MakeCom<fakes::FakeMoniker>(log_, bound);
    IMoniker* bad = platform::MakeCom<fakes::FakeMoniker>(log_, refused);

    IBaseFilter* made = nullptr;
    EXPECT_EQ(Output([&] { made = CreateDeviceFilter(good); }), "Device initiation successful...\n");
    EXPECT_EQ(made, static_cast<IBaseFilter*>(filter));
    EXPECT_EQ(fakes::References(filter), 3u);  // the test's, the moniker's and the caller's new one
    EXPECT_EQ(fakes::References(good), 1u);    // the moniker stays the caller's, untouched

    // Starts non-null so that the null checked afterwards must come from the call.
    IBaseFilter* refusedFilter = filter;
    EXPECT_EQ(Output([&] { refusedFilter = CreateDeviceFilter(bad); }), "");
    EXPECT_EQ(refusedFilter, nullptr);
    // These are the boxes since the test began, so the single entry also shows that the successful
    // binding raised none.
    EXPECT_EQ(StatusesShown(boxes_.Take()), (std::vector<HRESULT>{E_ACCESSDENIED_FOR_TEST}));

    // A null moniker is passed over silently, with a null result and no box.
    EXPECT_EQ(CreateDeviceFilter(nullptr), nullptr);
    EXPECT_TRUE(boxes_.Take().empty());

    // Three releases match the three references counted above: the caller's, the moniker's when
    // good goes, and the test's.
    made->Release();
    good->Release();
    bad->Release();
    filter->Release();
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_);
}

class AddFilterToGraphTest : public ToolkitTest {};

// Success is any non-failing status, not just S_OK: VFW_S_DUPLICATE_NAME prints the same line. The
// name ends in a space and the message adds its own, hence the two spaces before "successful".
TEST_F(AddFilterToGraphTest, LineForEverySuccessBoxOtherwise) {
    struct Case {
        const char* label;
        HRESULT graphAnswer;
        // The graph would answer S_OK here, yet E_POINTER is expected, so the box comes from the
        // refusal of the null pointer.
        bool nullFilter;
        std::string lines;
        std::vector<HRESULT> boxes;
    };
    const Case cases[] = {
        {"added", S_OK, false, "Addition of Front Mic (IDT High Definition  successful...\n", {}},
        {"added under a changed name still counts",
         VFW_S_DUPLICATE_NAME,
         false,
         "Addition of Front Mic (IDT High Definition  successful...\n",
         {}},
        {"refused", VFW_E_DUPLICATE_NAME, false, "", {VFW_E_DUPLICATE_NAME}},
        {"a null filter goes to the graph, which refuses it", S_OK, true, "", {E_POINTER}},
    };
    for (const Case& c : cases) {
        log_.clear();
        auto* graph = platform::MakeCom<fakes::FakeGraph>(log_, c.graphAnswer);
        fakes::FakeFilter* filter = fakes::MakeFilter(log_, {"mic"});
        BSTR name = SysAllocString(u"Front Mic (IDT High Definition ");

        const std::string lines = Output([&] { AddFilterToGraph(graph, c.nullFilter ? nullptr : filter, name); });

        EXPECT_EQ(lines, c.lines) << c.label;
        EXPECT_EQ(StatusesShown(boxes_.Take()), c.boxes) << c.label;
        // One call in every case, the null filter included: the helper leaves the null check to
        // the graph and doesn't retry after a refusal.
        EXPECT_EQ(log_.size(), 1u) << c.label;
        SysFreeString(name);
        filter->Release();
        graph->Release();
        EXPECT_EQ(platform::LiveComObjects(), liveAtStart_) << c.label;
    }
}

}  // namespace

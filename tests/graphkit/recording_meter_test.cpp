/*
 * Drives a RecordingMeter by hand-set time and hand-set levels, then checks the peaks it holds and
 * the seconds it counts. The meter takes its time from a lambda that captures the test's clock
 * variable by reference, and its levels from a fake filter whose two public fields the test
 * rewrites. For each table row the test moves the clock, sets both fields and then calls Read, in
 * that order, because Read sees whatever both hold at that moment. The rows share one meter, so
 * each expected value depends on the rows before it.
 */
#include "graphkit/recording_meter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/com_object.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kFull = RecordingLevels::kFullScale;

// The cast truncates, so a level converted back to dB can lie slightly under the one asked for.
// Exact comparison still works here because set and expected levels both come through this
// function.
std::uint32_t LevelAt(double db) { return static_cast<std::uint32_t>(kFull * std::pow(10.0, db / 20)); }

// A WAV writer that answers IRecordingLevels with the peaks a test sets, stereo.
class LevelsFilter : public IBaseFilter, public IRecordingLevels {
public:
    // Left pure, so this class cannot be created directly; platform::MakeCom has to supply the
    // reference counting.
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return platform::AnswerInterface(iid, out,
                                         {{IID_IUnknown, static_cast<IBaseFilter*>(this)},
                                          {IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                                          {IID_IRecordingLevels, static_cast<IRecordingLevels*>(this)}});
    }
    HRESULT Stop() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT GetState(DWORD, FILTER_STATE* state) override {
        *state = State_Running;
        return S_OK;
    }
    HRESULT EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    HRESULT FindPin(LPCWSTR, IPin** out) override {
        *out = nullptr;
        return VFW_E_NOT_FOUND;
    }
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }

    // Reading does not reset left and right, unlike a real peak since the last reading, so the
    // test sets both before each Read.
    HRESULT GetRecordingLevels(RecordingLevels* levels) override {
        *levels = {};
        levels->cMeters = 2;
        levels->peaks[0] = left;
        levels->peaks[1] = right;
        return S_OK;
    }

    std::uint32_t left = 0;
    std::uint32_t right = 0;
};

// The meter holds each channel's highest peak for 1.5 s from when it was reached, then
// falls to the peak of the moment; a higher peak takes its place at once.
TEST(RecordingMeter, HoldsEachPeakForAMomentThenLetsItFall) {
    struct Reading {
        const char* label;
        std::chrono::milliseconds at;  // since the meter's start
        double left, right;            // the peaks since the reading before, in dB
        double heldLeft, heldRight;    // what the meter holds then
    };
    // Left reaches -6 at 0 ms: at 1500 ms its age is exactly 1.5 s and it stays, at 1600 ms it
    // drops to -40. That -40 is held from 1600 ms, so it drops in turn at 3200 ms.
    const Reading readings[] = {
        {"the first peaks are held", 0ms, -6, -20, -6, -20},
        {"lower peaks leave them held", 500ms, -30, -30, -6, -20},
        {"a higher peak is held at once", 1000ms, -40, -3, -6, -3},
        {"still held at the end of its moment", 1500ms, -40, -40, -6, -3},
        {"past its moment a peak falls to the peak of now", 1600ms, -40, -40, -40, -3},
        {"a peak reached later falls later", 2600ms, -50, -50, -40, -50},
        {"the level it fell to is held a moment of its own", 3200ms, -60, -60, -60, -50},
    };
    auto clock = RecordingMeter::Clock::time_point{} + 100s;
    const auto start = clock;
    RecordingMeter meter([&clock] { return clock; });
    auto* filter = platform::MakeCom<LevelsFilter>();
    meter.Watch(filter, nullptr);
    meter.StartClock();
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.label);
        clock = start + r.at;
        filter->left = LevelAt(r.left);
        filter->right = LevelAt(r.right);
        const MeterReading reading = meter.Read();
        ASSERT_TRUE(reading.hasLevels);
        EXPECT_EQ(reading.held[0], LevelAt(r.heldLeft));
        EXPECT_EQ(reading.held[1], LevelAt(r.heldRight));
        EXPECT_DOUBLE_EQ(reading.elapsedSeconds, std::chrono::duration<double>(r.at).count());
    }
    filter->Release();
}

}  // namespace

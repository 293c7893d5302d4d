/*
 * Builds meter readings by hand and compares the text made from them, character for character,
 * with no recording or clock involved. Stereo16 supplies a consistent two-channel reading, and the
 * tests alter single fields of it to reach a particular wording. The first test covers the live
 * line, which gives up parts as the terminal narrows; the other two cover the closing summary,
 * first as one line and then broken into rows.
 */
#include "graphkit/status_line.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr std::uint32_t kFull = RecordingLevels::kFullScale;

std::uint32_t LevelAt(double db) { return static_cast<std::uint32_t>(kFull * std::pow(10.0, db / 20)); }

// Time and size both follow from frames: 5.5 s is 264000 frames, and at 4 bytes a frame plus 80
// that is 1056080 bytes, shown as 1.1 MB. Fields changed afterwards do not recompute the size.
// elapsedSeconds is left alone, so the times expected for these readings come from frames over
// rate.
MeterReading Stereo16(double seconds, std::uint64_t clipped) {
    MeterReading reading;
    reading.hasLevels = true;
    reading.levels.cMeters = 2;
    reading.levels.rate = 48000;
    reading.levels.channels = 2;
    reading.levels.bitsPerSample = 16;
    reading.levels.frames = static_cast<std::uint64_t>(seconds * 48000);
    reading.levels.fileBytes = 80 + reading.levels.frames * 4;
    reading.levels.peaks[0] = LevelAt(-12);
    reading.levels.peaks[1] = LevelAt(-30);
    reading.held[0] = LevelAt(-6);
    reading.held[1] = LevelAt(-30);
    reading.levels.highestPeak = LevelAt(-3);
    reading.levels.clippedSamples = clipped;
    reading.hasLosses = true;
    return reading;
}

TEST(StatusLine, TellsTimeSizeLevelsClippedAndLostInTheColumnsThereAre) {
    MeterReading clippedSix = Stereo16(65.25, 3);
    clippedSix.levels.channels = 6;
    clippedSix.levels.cMeters = 1;
    clippedSix.held[0] = kFull;
    MeterReading withoutLevels;  // a WAV writer that does not tell: the clock alone
    withoutLevels.elapsedSeconds = 3725;
    struct Case {
        const char* label;
        MeterReading reading;
        std::size_t columns;
        std::string line;
    };
    // The expected bars fit a 60 dB scale: a peak of -12 dB fills 0.8 of it, 7 of 9 cells or 24 of
    // 30. The mark shows the held peak, as does the number beside the bar, and becomes an
    // exclamation mark at full scale.
    const Case cases[] = {
        {"stereo at 80 columns", Stereo16(5.5, 0), 80,
         "0:05  1.1 MB  L [=======| ] -6.0  R [===|     ] -30.0  clipped 0  lost 0.00 s"},
        {"a narrow terminal drops the bars, then lost audio", Stereo16(5.5, 0), 50,
         "0:05  1.1 MB  L -6.0  R -30.0  clipped 0"},
        {"then the clipped samples, then it is cut", Stereo16(5.5, 0), 25, "0:05  1.1 MB  L -6.0  R "},
        {"six channels in one meter, its held peak at full scale", clippedSix, 100,
         "1:05  12.5 MB  all [========================     !] 0.0  clipped 3  lost 0.00 s"},
        {"no levels told", withoutLevels, 100, "1:02:05  recording"},
    };
    for (const Case& c : cases) {
        const std::string line = FormatStatusLine(c.reading, c.columns);
        // Strictly less, so the last column stays free: at 25 columns the line is cut to 24
        // characters, which leaves the R without its number.
        EXPECT_LT(line.size(), c.columns) << c.label;
        EXPECT_EQ(line, c.line) << c.label;
    }
}

TEST(StatusLine, TheSummaryTellsLengthSizeFormatPeakClippedAndLost) {
    MeterReading lost = Stereo16(2.05, 7);
    lost.framesLost = 4800;
    MeterReading silent = Stereo16(1, 0);
    // A peak of zero has no finite value in dB, so the summary needs a word for it.
    silent.levels.highestPeak = 0;
    silent.levels.bitsPerSample = 32;
    silent.levels.isFloat = 1;
    silent.hasLosses = false;
    struct Case {
        const char* label;
        MeterReading reading;
        std::string line;
    };
    // The loss is told in time, not frames: 4800 frames at 48000 Hz are 0.10 s.
    const Case cases[] = {
        {"nothing lost", Stereo16(2.05, 7),
         "Recorded 0:02.0, 393.7 kB, 48000 Hz 16-bit stereo, peak -3.0 dB, 7 clipped, nothing lost"},
        {"a loss", lost, "Recorded 0:02.0, 393.7 kB, 48000 Hz 16-bit stereo, peak -3.0 dB, 7 clipped, lost 0.10 s"},
        {"silence, and no word of losses", silent,
         "Recorded 0:01.0, 192.1 kB, 48000 Hz 32-bit float stereo, peak "
         "silence, 0 clipped"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatSummaryLine(c.reading), c.line) << c.label;
}

// The summary is broken after its commas into rows that a terminal of that width does
// not wrap: 80 columns take a float recording's in two.
TEST(StatusLine, TheSummaryFitsTheTerminalInRowsBrokenAfterItsCommas) {
    MeterReading lost = Stereo16(3725.25, 123456);
    lost.levels.bitsPerSample = 32;
    lost.levels.isFloat = 1;
    lost.framesLost = 480000;
    struct Case {
        const char* label;
        std::size_t columns;
        std::size_t rows;
    };
    const Case cases[] = {
        {"a wide terminal", 120, 1},
        {"80 columns", 80, 2},
        {"a narrow one", 30, 4},
        {"a width not known", 0, 1},
        {"narrower than a piece, one piece a row", 5, 6},
    };
    const std::string line = FormatSummaryLine(lost);
    // Makes sure the line cannot fit in 80 columns, or the two-row case would prove nothing.
    ASSERT_GE(line.size(), 80u) << line;
    for (const Case& c : cases) {
        const std::vector<std::string> rows = SummaryRows(lost, c.columns);
        EXPECT_EQ(rows.size(), c.rows) << c.label << ": " << line;
        std::string joined;
        for (const std::string& row : rows) {
            // Width 0 means no limit and at width 5 single pieces are longer than the row, so the
            // length is checked only from 30 up.
            if (c.columns >= 30) {
                EXPECT_LT(row.size(), c.columns) << c.label << ": " << row;
            }
            // Each break replaces one space, so joining the rows with spaces must give back the
            // whole summary line.
            joined += (joined.empty() ? "" : " ") + row;
        }
        EXPECT_EQ(joined, line) << c.label;
    }
}

}  // namespace

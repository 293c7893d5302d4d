// The line under the prompt while a recording runs at a terminal: elapsed time, file
// size, a level meter with its held peak for each channel (one for all of them past two),
// clipped samples and lost audio, redrawn in place; and, once the recording has ended,
// the one-line summary that stays in its place. Only on a console: on standard output
// when it is one, otherwise on standard error when that is one, so that output sent to a
// file still leaves the line on the terminal; a pipe or a file gets the progress lines
// alone.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "graphkit/media_platform.h"
#include "graphkit/recording_guard.h"
#include "graphkit/recording_meter.h"

// The line for a terminal this many columns wide, in fewer columns than that so that it
// never wraps; plain ASCII, as every console shows it.
std::string FormatStatusLine(const MeterReading& reading, std::size_t columns);
// length, size, format, peak level, clipped samples, lost audio.
std::string FormatSummaryLine(const MeterReading& reading);
// The summary in rows of fewer than this many columns, each break after one of its
// commas, so that no terminal wraps it; one row where the width is not known (0).
std::vector<std::string> SummaryRows(const MeterReading& reading, std::size_t columns);

class StatusLine final : public RecordingWatcher {
public:
    explicit StatusLine(RecordingMeter& meter);
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Whether standard output or error is a console to draw on; how the line is wiped is
    // learnt from it too.
    bool Wanted();
    // How long the key wait sleeps between two draws.
    static constexpr DWORD kRedrawMilliseconds = 250;

    // Draws the line anew, at the console's width now; nothing once the summary is there
    // or while the console is not there to draw on (a job in the background).
    void Draw();
    // The summary, once, on whichever thread stopped the recording.
    void RecordingStopped() override;

private:
    void DrawLocked(const std::string& line, std::size_t columns, bool last);

    RecordingMeter& meter_;
    // Where the line is drawn: the console's handle and its stream.
    HANDLE console_ = nullptr;
    std::FILE* stream_ = stdout;
    SRWLOCK lock_ = SRWLOCK_INIT;
    bool finished_ = false;
    // The console wipes the rest of a line on an escape sequence: what a wider terminal
    // shows after the line, once it has joined a line it wrapped when it was narrower.
    bool wipesWithEscape_ = false;
    std::size_t drawnLength_ = 0;
};

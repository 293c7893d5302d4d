#include "graphkit/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A line wider than this says no more, and keeps clear of a terminal made narrower.
constexpr std::size_t kWidestLine = 100;
constexpr std::size_t kNarrowestBar = 4;
constexpr std::size_t kWidestBar = 30;
// The meter's scale: its left end, in dB below full scale.
constexpr double kQuietestDb = -60;

double Decibels(std::uint32_t level) {
    return 20 * std::log10(static_cast<double>(level) / RecordingLevels::kFullScale);
}

std::string Printed(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// M:SS, or H:MM:SS past an hour; tenths too for the summary.
std::string Duration(double seconds, bool tenths) {
    if (!(seconds > 0)) seconds = 0;
    const auto whole = static_cast<unsigned long long>(seconds);
    char text[48];
    const unsigned long long hours = whole / 3600;
    const unsigned minutes = static_cast<unsigned>(whole / 60 % 60);
    const unsigned secs = static_cast<unsigned>(whole % 60);
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%u:%02u:%02u", static_cast<unsigned>(hours), minutes, secs);
    } else {
        std::snprintf(text, sizeof text, "%u:%02u", minutes, secs);
    }
    std::string shown = text;
    if (tenths) shown += "." + std::to_string(static_cast<unsigned>((seconds - static_cast<double>(whole)) * 10));
    return shown;
}

std::string Size(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    const auto value = static_cast<double>(bytes);
    if (bytes < 1000000) return Printed("%.1f kB", value / 1e3);
    if (bytes < 1000000000) return Printed("%.1f MB", value / 1e6);
    return Printed("%.2f GB", value / 1e9);
}

std::string Level(std::uint32_t level) { return level == 0 ? "-inf" : Printed("%.1f", Decibels(level)); }

// Where on a bar of this width a level stands.
std::size_t BarPosition(std::uint32_t level, std::size_t width) {
    if (level == 0) return 0;
    const double share = (Decibels(level) - kQuietestDb) / -kQuietestDb;
    return static_cast<std::size_t>(
        std::clamp(std::lround(share * static_cast<double>(width)), 0L, static_cast<long>(width)));
}

// [=======     |   ]: the level now, and the held peak as a mark.
std::string Bar(std::uint32_t level, std::uint32_t held, std::size_t width) {
    std::string bar(width, ' ');
    std::fill_n(bar.begin(), BarPosition(level, width), '=');
    const std::size_t mark = BarPosition(held, width);
    if (mark > 0) bar[mark - 1] = held >= RecordingLevels::kFullScale ? '!' : '|';
    return "[" + bar + "]";
}

const char* MeterName(const RecordingLevels& levels, std::uint32_t meter) {
    if (levels.cMeters == 2) return meter == 0 ? "L" : "R";
    return levels.channels > 2 ? "all" : "M";
}

double SecondsOf(const MeterReading& reading) {
    if (reading.hasLevels && reading.levels.rate > 0) {
        return static_cast<double>(reading.levels.frames) / reading.levels.rate;
    }
    return reading.elapsedSeconds;
}

std::string Lost(const MeterReading& reading) {
    if (reading.hasLevels && reading.levels.rate > 0) {
        return Printed("%.2f s", static_cast<double>(reading.framesLost) / reading.levels.rate);
    }
    return std::to_string(reading.framesLost) + " frames";
}

std::string Format(const RecordingLevels& levels) {
    std::string text = std::to_string(levels.rate) + " Hz " + std::to_string(levels.bitsPerSample) + "-bit";
    if (levels.isFloat != 0) text += " float";
    if (levels.channels == 1) return text + " mono";
    if (levels.channels == 2) return text + " stereo";
    return text + " " + std::to_string(levels.channels) + " channels";
}

}  // namespace

namespace {

// The line with the pieces of its tail that are wanted; the meters take what is left:
// each its name, its bar and its held peak in dB.
std::string StatusLineWith(const MeterReading& reading, std::size_t width, bool clipped, bool lost) {
    std::string head = Duration(SecondsOf(reading), false);
    std::string tail;
    std::uint32_t cMeters = 0;
    if (reading.hasLevels) {
        head += "  " + Size(reading.levels.fileBytes);
        if (clipped) tail += "  clipped " + std::to_string(reading.levels.clippedSamples);
        cMeters = std::min(reading.levels.cMeters, RecordingLevels::kMostMeters);
    } else {
        head += "  recording";
    }
    if (reading.hasLosses && lost) tail += "  lost " + Lost(reading);

    std::string names[RecordingLevels::kMostMeters];
    std::size_t fixed = head.size() + tail.size();
    for (std::uint32_t meter = 0; meter < cMeters; ++meter) {
        names[meter] = std::string("  ") + MeterName(reading.levels, meter) + " ";
        fixed += names[meter].size() + 2 + 1 + 5;  // the brackets, a blank, "-60.0"
    }
    std::size_t bar = 0;
    if (cMeters > 0 && width > fixed) bar = std::min((width - fixed) / cMeters, kWidestBar);
    if (bar < kNarrowestBar) bar = 0;

    std::string line = head;
    for (std::uint32_t meter = 0; meter < cMeters; ++meter) {
        line += names[meter];
        if (bar > 0) line += Bar(reading.levels.peaks[meter], reading.held[meter], bar) + " ";
        line += Level(reading.held[meter]);
    }
    return line + tail;
}

}  // namespace

std::string FormatStatusLine(const MeterReading& reading, std::size_t columns) {
    const std::size_t width = std::min(columns, kWidestLine) - (columns > 0 ? 1 : 0);
    // What does not fit goes, lost audio first, then the clipped samples; the rest is cut.
    std::string line = StatusLineWith(reading, width, true, true);
    if (line.size() > width) line = StatusLineWith(reading, width, true, false);
    if (line.size() > width) line = StatusLineWith(reading, width, false, false);
    if (line.size() > width) line.resize(width);
    return line;
}

std::string FormatSummaryLine(const MeterReading& reading) {
    std::string line = "Recorded " + Duration(SecondsOf(reading), true);
    if (reading.hasLevels) {
        const RecordingLevels& levels = reading.levels;
        line += ", " + Size(levels.fileBytes) + ", " + Format(levels) + ", peak ";
        line += levels.highestPeak == 0 ? std::string("silence") : Level(levels.highestPeak) + " dB";
        line += ", " + std::to_string(levels.clippedSamples) + " clipped";
    }
    if (reading.hasLosses) line += reading.framesLost == 0 ? ", nothing lost" : ", lost " + Lost(reading);
    return line;
}

std::vector<std::string> SummaryRows(const MeterReading& reading, std::size_t columns) {
    const std::string line = FormatSummaryLine(reading);
    std::vector<std::string> rows(1);
    for (std::size_t start = 0; start < line.size();) {
        std::size_t end = line.find(", ", start);
        end = end == std::string::npos ? line.size() : end + 1;
        const std::string piece = line.substr(start, end - start);
        std::string& row = rows.back();
        const std::size_t joined = row.size() + (row.empty() ? 0 : 1) + piece.size();
        if (columns == 0 || row.empty() || joined < columns) {
            row += (row.empty() ? "" : " ") + piece;
        } else {
            rows.push_back(piece);
        }
        start = end < line.size() ? end + 1 : end;
    }
    return rows;
}

StatusLine::StatusLine(RecordingMeter& meter) : meter_(meter) {}

bool StatusLine::Wanted() {
    const std::pair<DWORD, std::FILE*> outputs[] = {{STD_OUTPUT_HANDLE, stdout}, {STD_ERROR_HANDLE, stderr}};
    for (const auto& [which, stream] : outputs) {
        const HANDLE console = GetStdHandle(which);
        DWORD mode = 0;
        if (GetConsoleMode(console, &mode) == 0) continue;
        console_ = console;
        stream_ = stream;
        wipesWithEscape_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        return true;
    }
    return false;
}

void StatusLine::Draw() {
    AcquireSRWLockExclusive(&lock_);
    if (!finished_) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        // A console that is not there to draw on now (the job went to the background):
        // nothing is drawn until it is back.
        if (GetConsoleScreenBufferInfo(console_, &info)) {
            const auto columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
            DrawLocked(FormatStatusLine(meter_.Read(), columns), columns, false);
        }
    }
    ReleaseSRWLockExclusive(&lock_);
}

void StatusLine::RecordingStopped() {
    AcquireSRWLockExclusive(&lock_);
    if (!finished_) {
        finished_ = true;
        CONSOLE_SCREEN_BUFFER_INFO info{};
        std::size_t columns = 0;
        if (GetConsoleScreenBufferInfo(console_, &info)) {
            columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
        }
        const std::vector<std::string> rows = SummaryRows(meter_.Read(), columns);
        DrawLocked(rows.front(), columns > 0 ? columns : drawnLength_ + 1, true);
        for (std::size_t row = 1; row < rows.size(); ++row) std::fputs((rows[row] + "\n").c_str(), stream_);
        std::fflush(stream_);
    }
    ReleaseSRWLockExclusive(&lock_);
}

// Over the line drawn before: blanks wipe out what the new one does not cover, as far as
// the terminal is wide now. Past that they would wrap onto a line of their own: a
// terminal made narrower has wrapped the longer line drawn before, or cut it.
void StatusLine::DrawLocked(const std::string& line, std::size_t columns, bool last) {
    std::string text = "\r" + line;
    if (wipesWithEscape_) {
        text += "\033[K";
    } else if (const std::size_t covered = std::min(drawnLength_, columns > 0 ? columns - 1 : 0);
               covered > line.size()) {
        text.append(covered - line.size(), ' ');
        if (!last) text += "\r" + line;
    }
    if (last) text += "\n";
    drawnLength_ = line.size();
    std::fputs(text.c_str(), stream_);
    std::fflush(stream_);
}

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/utf.h"
#include "platform/console/console.h"
#include "platform/console/console_use.h"
#include "platform/console/terminal.h"

namespace {

// One code point per column: what the box's own texts and the platform's messages hold.
using Cells = std::vector<std::string>;

struct Look {
    bool unicode = false;
    bool colour = false;
    std::size_t columns = 80;
};

struct Frame {
    const char* topLeft;
    const char* topRight;
    const char* bottomLeft;
    const char* bottomRight;
    const char* horizontal;
    const char* vertical;
};

constexpr Frame kUnicodeFrame = {"┌", "┐", "└", "┘", "─", "│"};
constexpr Frame kAsciiFrame = {"+", "+", "+", "+", "-", "|"};
constexpr const char* kStopSign[] = {" /---\\ ", " | X | ", " \\---/ "};
constexpr std::size_t kStopSignWidth = 7;
constexpr const char* kButton = "[ OK ]";
constexpr std::size_t kButtonWidth = 6;
constexpr std::size_t kNarrowestBox = 24;

Cells ToCells(const std::string& utf8) {
    Cells cells;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        while (i + length < utf8.size() && (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80) ++length;
        cells.push_back(utf8.substr(i, length));
        i += length;
    }
    return cells;
}

std::string Join(const Cells& cells) {
    std::string text;
    for (const std::string& cell : cells) text += cell;
    return text;
}

// Breaks at blanks where it can and inside a word only when the word is wider than the
// box; the text's own line breaks are kept.
std::vector<Cells> Wrap(const Cells& text, std::size_t width) {
    std::vector<Cells> lines(1);
    Cells word;
    auto placeWord = [&] {
        while (!word.empty()) {
            Cells& line = lines.back();
            const std::size_t gap = line.empty() ? 0 : 1;
            if (line.size() + gap + word.size() <= width) {
                if (gap != 0) line.push_back(" ");
                line.insert(line.end(), word.begin(), word.end());
                word.clear();
            } else if (line.empty()) {
                line.insert(line.end(), word.begin(), word.begin() + static_cast<long>(width));
                word.erase(word.begin(), word.begin() + static_cast<long>(width));
                lines.emplace_back();
            } else {
                lines.emplace_back();
            }
        }
    };
    for (const std::string& cell : text) {
        if (cell == "\n") {
            placeWord();
            lines.emplace_back();
        } else if (cell == " " || cell == "\t" || cell == "\r") {
            placeWord();
        } else {
            word.push_back(cell);
        }
    }
    placeWord();
    return lines;
}

std::string Repeat(const char* piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

std::string Render(const std::string& text, const std::string& caption, bool stopSign, const Look& look) {
    const Frame& frame = look.unicode ? kUnicodeFrame : kAsciiFrame;
    const std::string red = look.colour ? "\033[1;31m" : "";
    const std::string plain = look.colour ? "\033[0m" : "";
    const std::size_t widest = std::max(look.columns, kNarrowestBox) - 2;
    const std::size_t icon = stopSign ? kStopSignWidth + 1 : 0;

    const Cells title = ToCells(caption);
    const std::vector<Cells> lines = Wrap(ToCells(text), widest - 4 - icon);
    std::size_t inner = std::max({title.size() + 4, kButtonWidth + 4, kNarrowestBox - 2});
    for (const Cells& line : lines) inner = std::max(inner, line.size() + icon + 4);
    inner = std::min(inner, widest);

    const Cells shownTitle(title.begin(), title.begin() + static_cast<long>(std::min(title.size(), inner - 4)));
    std::string box = frame.topLeft + Repeat(frame.horizontal, 1) + " " + Join(shownTitle) + " " +
                      Repeat(frame.horizontal, inner - 3 - shownTitle.size()) + frame.topRight + "\r\n";
    auto row = [&](const std::string& content, std::size_t width) {
        box += frame.vertical + content + std::string(inner - width, ' ') + frame.vertical + "\r\n";
    };
    row("", 0);
    const std::size_t rows = std::max(lines.size(), stopSign ? std::size(kStopSign) : 0);
    for (std::size_t i = 0; i < rows; ++i) {
        std::string content = "  ";
        if (stopSign)
            content += (i < std::size(kStopSign) ? red + kStopSign[i] + plain : std::string(kStopSignWidth, ' ')) + " ";
        const Cells empty;
        const Cells& line = i < lines.size() ? lines[i] : empty;
        row(content + Join(line), 2 + icon + line.size());
    }
    row("", 0);
    const std::size_t left = (inner - kButtonWidth) / 2;
    row(std::string(left, ' ') + kButton, left + kButtonWidth);
    box += frame.bottomLeft + Repeat(frame.horizontal, inner) + frame.bottomRight + "\r\n";
    return box;
}

bool LocaleIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        return strcasestr(value, "utf-8") != nullptr || strcasestr(value, "utf8") != nullptr;
    }
    return false;
}

void WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

bool ByteWithin(int fd, int milliseconds, unsigned char& byte) {
    pollfd input{fd, POLLIN, 0};
    if (poll(&input, 1, milliseconds) <= 0) return false;
    return read(fd, &byte, 1) == 1;
}

// Reads keys until Enter, Space or Esc, one byte at a time so that nothing after the
// closing key is taken. A function or arrow key's escape sequence is one key, not Esc.
void WaitForClosingKey(int fd) {
    for (;;) {
        unsigned char byte = 0;
        if (!ByteWithin(fd, -1, byte)) return;
        if (byte == '\n' || byte == '\r' || byte == ' ') return;
        if (byte != 0x1b) continue;
        unsigned char next = 0;
        if (!ByteWithin(fd, 30, next)) return;
        if (next != '[' && next != 'O') continue;
        while (ByteWithin(fd, 30, next) && !(next >= 0x40 && next <= 0x7e)) {
        }
    }
}

// Keys typed before the box opened were meant for the console, not the box: they are
// taken out of the way and put back once the box is closed.
std::string TakeEarlierKeys(int fd) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return {};
    std::string keys(static_cast<std::size_t>(pending), '\0');
    const ssize_t got = read(fd, keys.data(), keys.size());
    keys.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return keys;
}

void PutBackKeys(int fd, const std::string& keys) {
    std::size_t putBack = 0;
    for (char key : keys) {
        if (ioctl(fd, TIOCSTI, &key) != 0) break;
        ++putBack;
    }
    // Where the system refuses to put input back, the keys still count for _kbhit.
    platform::console::HoldKeys(keys.size() - putBack);
}

int ShowOnTerminal(int fd, const std::string& text, const std::string& caption, bool stopSign) {
    Look look;
    look.unicode = LocaleIsUtf8();
    const char* term = std::getenv("TERM");
    // NO_COLOR, set and not empty, asks every program for no colour.
    const char* noColour = std::getenv("NO_COLOR");
    look.colour = term != nullptr && std::strcmp(term, "dumb") != 0 && (noColour == nullptr || *noColour == '\0');
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) look.columns = size.ws_col;

    termios saved{};
    const bool haveModes = tcgetattr(fd, &saved) == 0;
    if (haveModes) {
        termios keys = saved;
        keys.c_lflag &= ~(ICANON | ECHO | ECHONL);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &keys);
    }
    const std::string earlierKeys = TakeEarlierKeys(fd);
    WriteAll(fd, "\r\n" + Render(text, caption, stopSign, look));
    WaitForClosingKey(fd);
    PutBackKeys(fd, earlierKeys);
    if (haveModes) tcsetattr(fd, TCSANOW, &saved);
    return IDOK;
}

}  // namespace

int MessageBoxW(HWND /*owner*/, LPCWSTR text, LPCWSTR caption, UINT type) {
    platform::console::UseConsole();
    const std::string body = text != nullptr ? platform::ToUtf8(text) : "";
    const std::string title = caption != nullptr ? platform::ToUtf8(caption) : "Error";
    const bool stopSign = (type & 0xF0) == MB_ICONERROR;

    // The console's input must be the terminal too: a program whose input is a pipe has
    // no user at its keyboard, and would wait forever. So would a job in the background
    // of its terminal, whose keys are the shell's: it would be stopped as it read one.
    if (isatty(STDIN_FILENO)) {
        const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && tcgetpgrp(fd) == getpgrp()) {
            const int result = ShowOnTerminal(fd, body, title, stopSign);
            close(fd);
            return result;
        }
        if (fd >= 0) close(fd);
    }
    Look look;
    look.columns = std::string::npos / 2;
    std::string box = Render(body, title, stopSign, look);
    std::erase(box, '\r');
    // Standard error may be gone: the box is then dropped, and the program goes on.
    WriteAll(STDERR_FILENO, box);
    return IDOK;
}

// The console as the programs see it: lines on standard output, a key test that never
// reads the key, the console's input as a handle to wait on, the error box, pauses, and
// control events (signals become these). A console that is gone (standard output or
// error closed, a broken pipe) never ends the program: what cannot be written is dropped.
#pragma once

#include <cstdio>

#include "platform/com/types.h"

// Writes a UTF-16 text to a narrow stream as UTF-8, in order with the stream's narrow
// output. A lone surrogate half becomes U+FFFD.
int fputws(const WCHAR* text, std::FILE* stream);

// Non-zero while a key waits unread in the console's input; the key stays there until the
// program ends, when the terminal's pending input is discarded, so that neither the key
// nor anything typed ahead reaches the shell (Ctrl+D would end it). When standard input
// is no terminal, a byte waiting in it is a key and its end is none. Keys typed into the
// terminal of a job in the background are the shell's, never a key here. A terminal that
// hangs up (its window closed) is seen here too, and is the close event.
int _kbhit();

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// STD_INPUT_HANDLE: the console's input, for WaitForMultipleObjects (platform/sync). It is
// signalled while a key or byte waits, and once the input is at its end; nothing is read.
// STD_OUTPUT_HANDLE and STD_ERROR_HANDLE: standard output and error, for the two calls
// below.
HANDLE GetStdHandle(DWORD which);

struct COORD {
    short X;
    short Y;
};
struct SMALL_RECT {
    short Left;
    short Top;
    short Right;
    short Bottom;
};
struct CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};

constexpr DWORD ENABLE_PROCESSED_OUTPUT = 0x0001;
constexpr DWORD ENABLE_WRAP_AT_EOL_OUTPUT = 0x0002;
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;

// For standard output or error: TRUE while it is a terminal that the process may draw on,
// that is while the process is in the terminal's foreground; FALSE for a pipe, a file, or
// a job in the background. The platform's console has no such jobs, and never draws for them. A
// terminal processes escape sequences unless TERM says it is a dumb one.
BOOL GetConsoleMode(HANDLE console, DWORD* mode);
// The terminal's size now, as the window of a screen buffer as large; FALSE where
// GetConsoleMode is.
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);

// Blocks the calling thread for the given number of milliseconds.
void Sleep(DWORD milliseconds);

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr int IDOK = 1;

// A modal box on the terminal with the caption, the text and an OK button.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD controlType);

// Adds or removes a handler for console control events. Each event's handlers run on a
// thread of their own, the last added first; one that returns TRUE ends the handling.
// When every handler returns FALSE the process ends as the event's signal would end it.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

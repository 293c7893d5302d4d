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

// Non-zero while a key waits unread in the console's input; the key stays there. When
// standard input is no terminal, a byte waiting in it is a key and its end is none.
int _kbhit();

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);

// STD_INPUT_HANDLE: the console's input, for WaitForMultipleObjects (platform/sync). It is
// signalled while a key or byte waits, and once the input is at its end; nothing is read.
HANDLE GetStdHandle(DWORD which);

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

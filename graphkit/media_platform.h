// The one place where the toolkit learns which system it is built for: the platform's
// own SDK on Windows, our implementation of the same API elsewhere. The two differ in
// what the console's input is to a wait, and in the words that tell a user how to stop
// a recording and where the manual is, which are settled here too.
#pragma once

#include <string>

#ifdef _WIN32
#include <conio.h>
#include <dshow.h>
#include <windows.h>

#include <cstdio>

// Windows hands all 32 bits of the exit code to the parent.
inline int ProcessExitCode(HRESULT hr) { return static_cast<int>(hr); }

// The console's input handle, to sleep on until a key comes; null when standard input is
// redirected, as no handle then tells of a key (_kbhit still looks at the console).
inline HANDLE ConsoleInputToWaitOn() {
    const HANDLE hInput = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (hInput == nullptr || hInput == INVALID_HANDLE_VALUE || !GetConsoleMode(hInput, &mode)) return nullptr;
    return hInput;
}

// For an input handle that was signalled with no key pending. The console signals it for
// mouse, focus, menu and key-release events as well, which stay queued and would keep it
// signalled: those are taken away, never a key. False when no key can come any more.
inline bool TakeAwayEventsThatAreNotKeys(HANDLE hInput) {
    INPUT_RECORD records[32];
    DWORD cPeeked = 0;
    if (!PeekConsoleInputW(hInput, records, 32, &cPeeked)) return false;
    // _kbhit looks at the whole queue, which begins with the records peeked: when it finds
    // no key there, none of them is one, and reading exactly that many takes only them.
    if (cPeeked == 0 || _kbhit()) return true;
    DWORD cRead = 0;
    return ReadConsoleInputW(hInput, records, cPeeked, &cRead) != 0;
}

// Windows programs answer /? with their usage too.
inline constexpr const char* kSystemHelpSwitch = "/?";
// The system's own devices: there is no choice to tell of.
inline constexpr const char* kWhereDevicesAre = "";
inline constexpr const char* kHowToStop =
    "Stop it with any key or by closing the window: the file is finished either way.";

// A device's name is its name in the Sound control panel followed by its adapter's, cut
// to 31 characters: renaming it there renames it here.
inline std::string ManualPointer(const char* /*program*/) {
    return "To give your own devices these names, rename them in the Control Panel's Sound\n"
           "settings (a device's Properties).";
}
inline std::basic_string<WCHAR> RenamingPointer(const WCHAR* /*program*/) {
    return L"To give a device the name looked for, rename it in the Control Panel's Sound settings (the device's "
           L"Properties): its name there, followed by its adapter's and cut to 31 characters, is its name here.";
}

// The words a filter of ours left with the failure it returned, as COM error information
// (the WAV writer naming the file another program records into), taken once; empty when
// none came. The platform's own error texts know nothing of them.
inline std::basic_string<WCHAR> TakeFailureWords() {
    IErrorInfo* pInfo = nullptr;
    if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr) return {};
    BSTR description = nullptr;
    std::basic_string<WCHAR> words;
    if (SUCCEEDED(pInfo->GetDescription(&description)) && description != nullptr) words = description;
    SysFreeString(description);
    pInfo->Release();
    return words;
}
#else
#include "platform/api.h"

// Standard input, whatever it is: the platform signals it while a byte waits, and at its end.
inline HANDLE ConsoleInputToWaitOn() { return GetStdHandle(STD_INPUT_HANDLE); }

// Every byte is a key here, so an input signalled without one is at its end.
inline bool TakeAwayEventsThatAreNotKeys(HANDLE /*hInput*/) { return false; }

// The platform's error texts carry a failure's own words here.
inline std::basic_string<WCHAR> TakeFailureWords() { return {}; }

// No other switch asks for the usage here.
inline constexpr const char* kSystemHelpSwitch = "";
// Where the devices come from, chosen as the program starts (platform/sound_servers.cpp).
inline constexpr const char* kWhereDevicesAre =
    "The devices are PipeWire's where it runs, else PulseAudio's, else bare ALSA's.\n";
inline constexpr const char* kHowToStop =
    "Stop it with any key (Enter is not needed), Ctrl+C, or by closing the terminal:\n"
    "the file is finished either way.";

inline std::string ManualPointer(const char* program) {
    return std::string("The manual, man ") + program + ", says how to give your own devices these names.";
}
inline std::basic_string<WCHAR> RenamingPointer(const WCHAR* program) {
    return std::basic_string<WCHAR>(u"\"man ") + (program != nullptr ? program : u"micrecorder") +
           u"\" says how to give a device the name looked for.";
}
#endif

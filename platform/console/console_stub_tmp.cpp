// Temporary until the console lands.
#include "platform/console/console.h"
#include "platform/crt/wide_format.h"
#include <string>
#include <thread>
#include "platform/com/utf.h"
// Gives the console calls a minimal form: texts go out as UTF-8, a message box becomes a line on
// standard error answered at once with IDOK, a key always counts as waiting, and control handlers
// are accepted but not kept.
int fputws(const WCHAR* text, std::FILE* stream) { return std::fputs(platform::ToUtf8(text).c_str(), stream); }
int _kbhit() { return 1; }
void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) { std::fprintf(stderr, "[%s] %s\n", platform::ToUtf8(caption).c_str(), platform::ToUtf8(text).c_str()); return IDOK; }
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE, BOOL) { return TRUE; }
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR*, va_list) { if (count) buffer[0] = 0; return 0; }

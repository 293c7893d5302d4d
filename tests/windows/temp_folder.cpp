/*
 * Makes a uniquely named folder when the object is built and clears it when the object goes, also
 * when a failed check unwinds the case.
 */
#include "tests/windows/temp_folder.h"

#include <windows.h>

#include "tests/windows/test_runner.h"

namespace wintest {

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    Check(GetTempPathW(MAX_PATH + 1, base) != 0, "GetTempPathW failed");
    // path_ stays empty until a folder is made. Only a name already taken leads to another try,
    // and any other error ends the case at once.
    for (unsigned attempt = 0; path_.empty(); ++attempt) {
        std::wstring candidate = std::wstring(base) + L"wavdest-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
        } else {
            Check(GetLastError() == ERROR_ALREADY_EXISTS && attempt < 100,
                  "cannot make a temporary folder: error " + std::to_string(GetLastError()));
        }
    }
}

TempFolder::~TempFolder() {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Skips directories, which include the "." and ".." entries.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteFileW(File(entry.cFileName).c_str());
        } while (FindNextFileW(search, &entry));
        // An open search keeps a handle on the folder, so it is closed before the folder is
        // removed.
        FindClose(search);
    }
    RemoveDirectoryW(path_.c_str());
}

}  // namespace wintest

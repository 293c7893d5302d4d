// A folder of its own under the system's temporary folder for one case's files, removed
// with what it holds at the end of the case.
#pragma once

#include <string>

namespace wintest {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::wstring File(const wchar_t* name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

}  // namespace wintest

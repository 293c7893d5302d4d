// How the filter above a file writer finishes a file whose start describes the rest (the
// WAV writer and its header). The platform's file writer offers IStream on its input pin
// for rewriting a header at the end; ours writes on a thread of its own, so the last
// header is made there instead, once the file writer knows how much of the stream
// reached the disk: after a failed write, it then says exactly what the file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com/types.h"

namespace platform {

struct FileEnding {
    std::vector<BYTE> start;  // written over the first bytes of the file
    std::uint64_t length;     // the file's final length
};

// Given how many bytes from the start of the stream reached the file.
using MakeFileEnding = std::function<FileEnding(std::uint64_t writtenLength)>;

class FileFinisher {
public:
    // Called after the last sample; the ending is made once everything delivered
    // before it has been written or refused. VFW_E_NOT_CONNECTED when not running.
    virtual HRESULT FinishFile(MakeFileEnding ending) = 0;

protected:
    ~FileFinisher() = default;
};

}  // namespace platform

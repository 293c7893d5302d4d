// How the filter above a file writer finishes a file whose start describes the rest (the
// WAV writer and its header). The platform's file writer offers IStream on its input pin
// for rewriting a header at the end; ours writes on a thread of its own, so the last
// header is made there instead, once the file writer knows how much of the stream
// reached the disk: after a failed write, it then says exactly what the file holds. Its
// input pin answers IFileFinisher, an interface of this platform's own, as the
// platform's answers IStream.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com/interfaces.h"

namespace platform {

struct FileEnding {
    std::vector<BYTE> start;  // written over the first bytes of the file
    std::uint64_t length;     // the file's final length
};

// Given how many bytes from the start of the stream reached the file.
using MakeFileEnding = std::function<FileEnding(std::uint64_t writtenLength)>;

// {DE851BD5-0A69-4A34-9B72-02D027A03DCB}
inline constexpr IID IID_IFileFinisher = {0xDE851BD5, 0x0A69, 0x4A34, {0x9B, 0x72, 0x02, 0xD0, 0x27, 0xA0, 0x3D, 0xCB}};

struct IFileFinisher : IUnknown {
    // Called after the last sample; the ending is made once everything delivered
    // before it has been written or refused. VFW_E_NOT_CONNECTED when not running.
    virtual HRESULT FinishFile(MakeFileEnding ending) = 0;
};

}  // namespace platform

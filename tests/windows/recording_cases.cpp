#include "tests/windows/recording_cases.h"

#include <mmreg.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tests/windows/recording_graph.h"
#include "tests/windows/sample_pattern.h"
#include "tests/windows/temp_folder.h"
#include "tests/windows/wav_file_reader.h"
#include "wavdest/wav_dest_filter.h"

namespace wintest {
namespace {

using wavdest::ComPtr;
using wavfile::Encoding;
using wavfile::WavFormat;

// How a recording ends: at the source's end of stream, or stopped by the graph after a
// while, in as many rounds as the row asks for.
struct Ending {
    DWORD stopAfterMs;  // 0: at the end of stream
    int rounds;
};
constexpr Ending kAtEndOfStream{0, 1};

// What the file's fmt chunk states.
struct StatedFormat {
    // The format tag the file must have; 0 where a plain tag and WAVE_FORMAT_EXTENSIBLE
    // both state the samples (32-bit float stereo, WAVE_FORMAT_IEEE_FLOAT or extensible).
    WORD tag;
    std::uint32_t mask;  // extensible only
    // The bits of each sample in the file, every one valid, where integers with fewer
    // valid bits come in a wider container; 0: as the source gives them.
    std::uint16_t bits = 0;
};

// The format the file must state.
WavFormat FileFormat(const WavFormat& source, const StatedFormat& stated) {
    if (stated.bits == 0) return source;
    WavFormat file = source;
    file.containerBits = stated.bits;
    file.validBits = 0;
    return file;
}

struct RecordingRow {
    const char* name;
    SourcePlan plan;
    Ending ending;
    StatedFormat file;
};

const RecordingRow kRows[] = {
    {"16-bit stereo, 48 kHz, WAVE_FORMAT_PCM",
     {MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 48000 * 3, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_PCM, 0}},
    {"16-bit stereo offered in a 16-byte PCMWAVEFORMAT block",
     {MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 48000, 0, 16},
     kAtEndOfStream,
     {WAVE_FORMAT_PCM, 0}},
    {"24-bit 6 channels, 44.1 kHz, extensible with its own mask",
     {MakeFormat(44100, 6, 24, 0, Encoding::Integer, 0x60F), WAVE_FORMAT_EXTENSIBLE, {441, 1000, 7}, 44100 * 2, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_EXTENSIBLE, 0x60F}},
    {"32-bit float stereo, WAVE_FORMAT_IEEE_FLOAT",
     {MakeFormat(48000, 2, 32, 0, Encoding::Float), WAVE_FORMAT_IEEE_FLOAT, {480}, 48000 * 2, 0},
     kAtEndOfStream,
     {0, 0x3}},
    {"8-bit mono, 11.025 kHz, odd sizes: pad byte",
     {MakeFormat(11025, 1, 8), WAVE_FORMAT_PCM, {441, 110, 1}, 11025 * 2 + 1, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_PCM, 0}},
    {"32-bit integers with 24 valid bits, 8 channels, 96 kHz: kept as 24-bit samples",
     {MakeFormat(96000, 8, 32, 24, Encoding::Integer, 0x63F), WAVE_FORMAT_EXTENSIBLE, {960}, 96000, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_EXTENSIBLE, 0x63F, 24}},
    {"24 valid bits in 32, stereo, 48 kHz, as a Windows source gives them: kept as 24-bit samples",
     {MakeFormat(48000, 2, 32, 24), WAVE_FORMAT_EXTENSIBLE, {480, 7}, 48000, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_PCM, 0, 24}},
    {"20 valid bits in 32, mono: kept as 24-bit samples",
     {MakeFormat(44100, 1, 32, 20), WAVE_FORMAT_EXTENSIBLE, {441}, 44100, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_PCM, 0, 24}},
    {"12 valid bits in 16, stereo: stated with all 16 valid",
     {MakeFormat(48000, 2, 16, 12), WAVE_FORMAT_EXTENSIBLE, {480}, 48000, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_PCM, 0, 16}},
    {"float 8 channels, extensible, one-second buffers cut into pieces",
     {MakeFormat(48000, 8, 32, 0, Encoding::Float, 0x63F), WAVE_FORMAT_EXTENSIBLE, {48000}, 48000 * 3, 0},
     kAtEndOfStream,
     {WAVE_FORMAT_EXTENSIBLE, 0x63F}},
    {"16-bit stereo at 20 times real time, stopped mid-stream",
     {MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 0, 20},
     {1000, 1},
     {WAVE_FORMAT_PCM, 0}},
    {"8-bit mono in odd buffers at full speed, stopped mid-stream, 16 times",
     {MakeFormat(11025, 1, 8), WAVE_FORMAT_PCM, {441, 110, 1}, 0, 0},
     {100, 16},
     {WAVE_FORMAT_PCM, 0}},
};

// The fmt chunk says what the source gave: the rate, the channels and their layout, the
// container and its valid bits, integer or float.
void CheckFormatChunk(const WavFileContent& file, const WavFormat& format, const StatedFormat& stated) {
    const WORD plainTag = format.encoding == Encoding::Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    if (stated.tag != 0) {
        Check(file.formatTag == stated.tag, "format tag " + Hex(file.formatTag) + ", expected " + Hex(stated.tag));
    } else {
        Check(file.formatTag == plainTag || file.formatTag == WAVE_FORMAT_EXTENSIBLE,
              "format tag " + Hex(file.formatTag) + ", expected " + Hex(plainTag) + " or extensible");
    }
    Check(file.channels == format.channels, "channels " + std::to_string(file.channels));
    Check(file.rate == format.rate, "rate " + std::to_string(file.rate));
    Check(file.bitsPerSample == format.containerBits, "bits per sample " + std::to_string(file.bitsPerSample));
    Check(file.blockAlign == format.channels * format.containerBits / 8,
          "block align " + std::to_string(file.blockAlign));
    Check(file.bytesPerSecond == file.blockAlign * format.rate,
          "bytes per second " + std::to_string(file.bytesPerSecond));
    if (file.formatTag != WAVE_FORMAT_EXTENSIBLE) {
        // A plain tag's chunk: 16 bytes, or 18 with a cbSize of 0.
        Check(file.formatChunkSize == 16 || file.formatChunkSize == 18,
              "a plain fmt chunk of " + std::to_string(file.formatChunkSize) + " bytes");
        return;
    }
    Check(file.validBits == format.ValidBits(), "valid bits " + std::to_string(file.validBits));
    Check(file.channelMask == stated.mask, "channel mask " + Hex(file.channelMask) + ", expected " + Hex(stated.mask));
    const std::uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::uint8_t expected[16];
    std::memcpy(expected, pcm, sizeof expected);
    if (format.encoding == Encoding::Float) expected[0] = 0x03;
    Check(std::memcmp(file.subFormat, expected, sizeof expected) == 0, "the sub-format is not the expected GUID");
}

// Every sample of the data chunk is the pattern's, from the first frame on: the source's
// pattern, in the top bytes of its container where the file keeps only those.
void CheckSamples(const WavFileContent& file, const WavFormat& format, const WavFormat* source = nullptr) {
    const unsigned dropped = source != nullptr ? source->containerBits - format.containerBits : 0;
    const size_t blockAlign = format.BlockAlign();
    Check(file.data.size() % blockAlign == 0,
          "the data chunk holds " + std::to_string(file.data.size()) + " bytes, not whole frames");
    const size_t sampleBytes = format.containerBits / 8;
    const std::uint64_t frames = file.data.size() / blockAlign;
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
        for (std::uint16_t channel = 0; channel < format.channels; ++channel) {
            const std::uint32_t got = ReadSample(format, &file.data[frame * blockAlign + channel * sampleBytes]);
            const std::uint32_t want = source != nullptr ? PatternSample(*source, frame, channel) >> dropped
                                                         : PatternSample(format, frame, channel);
            if (got != want) {
                Fail("frame " + std::to_string(frame) + " channel " + std::to_string(channel) + ": " + Hex(got) +
                     ", expected " + Hex(want));
            }
        }
    }
    if (file.hasPadByte) Check(file.padByte == 0, "the pad byte is " + Hex(file.padByte));
}

WavFileContent ReadChecked(const std::wstring& path) {
    WavFileContent file;
    const std::string problem = ReadWavFile(path, &file);
    Check(problem.empty(), "the file is not a valid WAV file: " + problem);
    Check(file.riffId == "RIFF", "the file starts with " + file.riffId);
    // A fact chunk, which a player skips, may stand before the data.
    std::vector<std::string> chunks = file.chunkIds;
    std::erase(chunks, "fact");
    const std::vector<std::string> order = {"JUNK", "fmt ", "data"};
    Check(chunks == order, "the chunks are not JUNK, fmt, (fact,) data");
    return file;
}

// One recording of the row, checked; a row stopped mid-stream records several times,
// since whether the stop meets a piece between its samples and its header is chance.
void RecordAndCheck(const RecordingRow& row, int round) {
    TempFolder folder;
    const std::wstring path = folder.File(L"test.wav");
    const WavFormat format = FileFormat(row.plan.format, row.file);
    const std::string when = row.ending.rounds > 1 ? "recording " + std::to_string(round + 1) + ": " : "";
    std::uint64_t takenBeforeStop = 0;
    std::uint64_t takenAfterStop = 0;
    {
        RecordingGraph graph(row.plan, path);
        graph.Run();
        if (row.ending.stopAfterMs == 0) {
            graph.WaitForCompletion(60000);
        } else {
            Sleep(row.ending.stopAfterMs);
            takenBeforeStop = graph.Source().FramesTaken();
        }
        graph.Stop();
        takenAfterStop = graph.Source().FramesTaken();
        Check(graph.Source().ThreadEndedAtStop(), when + "the source's thread did not end at the stop");
        if (row.ending.stopAfterMs == 0) CheckOk(graph.Source().DeliveryStatus(), when + "a delivery to \"In\"");
    }

    const std::string failure = Attempt([&] {
        const WavFileContent file = ReadChecked(path);
        CheckFormatChunk(file, format, row.file);
        const std::uint64_t frames = file.data.size() / format.BlockAlign();
        if (row.ending.stopAfterMs == 0) {
            Check(frames == row.plan.totalFrames,
                  "the file holds " + std::to_string(frames) + " frames of " + std::to_string(row.plan.totalFrames));
        } else {
            Check(frames >= takenBeforeStop && frames <= takenAfterStop,
                  "the file holds " + std::to_string(frames) + " frames; " + std::to_string(takenBeforeStop) +
                      " were taken before the stop and " + std::to_string(takenAfterStop) + " in all");
        }
        Check(file.trailingBytes == 0, std::to_string(file.trailingBytes) + " bytes follow the RIFF chunk");
        CheckSamples(file, format, &row.plan.format);
    });
    if (!failure.empty()) Fail(when + failure);
}

void RunRecordingRow(const RecordingRow& row) {
    for (int round = 0; round < row.ending.rounds; ++round) RecordAndCheck(row, round);
}

// A graph that runs again writes a new file from its start: the File writer replaces
// the old one, and the header starts over.
void CheckSecondRunStartsOver() {
    TempFolder folder;
    const std::wstring path = folder.File(L"twice.wav");
    const SourcePlan plan{MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 48000, 0};
    {
        RecordingGraph graph(plan, path);
        for (int run = 0; run < 2; ++run) {
            graph.Run();
            graph.WaitForCompletion(60000);
            graph.Stop();
        }
    }
    const WavFileContent file = ReadChecked(path);
    Check(file.data.size() == plan.totalFrames * plan.format.BlockAlign(),
          "the file holds " + std::to_string(file.data.size()) + " bytes of samples after two runs of one second");
    Check(file.trailingBytes == 0, std::to_string(file.trailingBytes) + " bytes follow the RIFF chunk");
    CheckSamples(file, plan.format);
}

// Read while it is written, the file is a WAV file that lacks at most the last second.
void CheckValidWhileRecording() {
    TempFolder folder;
    const std::wstring path = folder.File(L"growing.wav");
    const SourcePlan plan{MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 0, 2};
    const std::uint64_t secondBytes = plan.format.BytesPerSecond();
    RecordingGraph graph(plan, path);
    graph.Run();
    std::uint64_t lastBytes = 0;
    for (int look = 1; look <= 6; ++look) {
        Sleep(300);
        const std::uint64_t taken = graph.Source().FramesTaken() * plan.format.BlockAlign();
        WavFileContent file;
        const std::string problem = ReadWavFile(path, &file);
        const std::string when = "at look " + std::to_string(look) + ": ";
        Check(problem.empty(), when + "the file is not a valid WAV file: " + problem);
        Check(file.data.size() + secondBytes >= taken,
              when + "the header covers " + std::to_string(file.data.size()) + " bytes of " + std::to_string(taken));
        Check(file.data.size() > lastBytes, when + "the header did not move on");
        lastBytes = file.data.size();
        CheckSamples(file, plan.format);
    }
    graph.Stop();
}

constexpr char kAboutToBeTerminated[] = "about to be terminated";
constexpr UINT kTerminatedStatus = 99;

// The child's lines, until the one that says it is ready to be ended; false when it
// ends or falls silent first.
bool ReadUntilReady(HANDLE output, HANDLE child, std::string* lines) {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (GetTickCount64() < deadline) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(output, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting == 0) {
            if (WaitForSingleObject(child, 20) == WAIT_OBJECT_0) return false;
            continue;
        }
        char block[256];
        DWORD got = 0;
        if (!ReadFile(output, block, std::min<DWORD>(waiting, sizeof block), &got, nullptr)) return false;
        lines->append(block, got);
        if (lines->find(kAboutToBeTerminated) != std::string::npos && lines->back() == '\n') return true;
    }
    return false;
}

// A recording process that is killed keeps a file that lacks at most the last second,
// however fast its source runs.
void CheckTerminatedRecording() {
    TempFolder folder;
    const std::wstring path = folder.File(L"killed.wav");
    wchar_t self[MAX_PATH] = {};
    Check(GetModuleFileNameW(nullptr, self, MAX_PATH) != 0, "GetModuleFileNameW failed");
    std::wstring command = L"\"" + std::wstring(self) + L"\" --record-child \"" + path + L"\"";

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    Check(CreatePipe(&readEnd, &writeEnd, &inherited, 0), "CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        Fail("CreateProcess of the child failed: error " + std::to_string(GetLastError()));
    }
    std::string lines;
    const bool ready = ReadUntilReady(readEnd, child.hProcess, &lines);
    // Into the stream, at no particular point between a piece and its header.
    if (ready) Sleep(137);
    TerminateProcess(child.hProcess, kTerminatedStatus);
    const bool ended = WaitForSingleObject(child.hProcess, 20000) == WAIT_OBJECT_0;
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(readEnd);
    Check(ready, "the child did not get to record: " + lines);
    // Its exit status is not held to kTerminatedStatus: Wine itself sometimes crashes
    // as it ends a terminated process, which changes nothing of the file.
    Check(ended, "the child did not end after TerminateProcess");

    unsigned long long reported = 0;
    Check(std::sscanf(lines.c_str(), "recorded %llu frames", &reported) == 1, "the child said: " + lines);
    const WavFormat format = MakeFormat(48000, 2, 16);
    WavFileContent file;
    const std::string problem = ReadWavFile(path, &file);
    Check(problem.empty(), "the file is not a valid WAV file: " + problem);
    const std::uint64_t frames = file.data.size() / format.BlockAlign();
    Check(frames >= reported, "the header covers " + std::to_string(frames) + " frames, fewer than the " +
                                  std::to_string(reported) + " the child had recorded before it was ended");
    Check(file.trailingBytes <= format.BytesPerSecond(),
          "the header leaves out " + std::to_string(file.trailingBytes) + " bytes, more than a second");
    CheckSamples(file, format);
}

}  // namespace

// A second WAV writer connected to a File writer on a file that a recording goes into,
// named another way, is refused with words that name the file, and the first recording
// goes on untouched; once the first is released, the file is free.
void CheckSecondRecordingIntoOneFileRefused() {
    TempFolder folder;
    const std::wstring path = folder.File(L"shared.wav");
    Check(CreateDirectoryW(folder.File(L"sub").c_str(), nullptr) != FALSE, "cannot make a folder");
    const std::wstring otherName = folder.File(L"sub\\..\\SHARED.WAV");
    // The words name the file as the refused recording would have written it.
    wchar_t full[MAX_PATH] = {};
    Check(GetFullPathNameW(otherName.c_str(), MAX_PATH, full, nullptr) > 0, "GetFullPathName failed");
    const std::wstring refusal =
        L"Cannot open '" + std::wstring(full) + L"' for writing: another program is recording into it";

    ComPtr<IBaseFilter> secondWavDest;
    CheckStatus(FindLegacyFilter(wavdest::kWavDestName, secondWavDest.Receive()), S_OK, "finding the WAV writer");
    ComPtr<IBaseFilter> secondFileWriter;
    CheckStatus(FindLegacyFilter(L"File writer", secondFileWriter.Receive()), S_OK, "finding the File writer");
    const ComPtr<IFileSinkFilter> sink = secondFileWriter.As<IFileSinkFilter>(IID_IFileSinkFilter);
    CheckOk(sink->SetFileName(otherName.c_str(), nullptr), "IFileSinkFilter::SetFileName");
    // Named in the graph for its file, as the programs name it.
    ComPtr<IGraphBuilder> graph;
    CheckOk(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.ReceiveVoid()),
            "creating the filter graph");
    CheckOk(graph->AddFilter(secondWavDest.Get(), wavdest::kWavDestName), "adding the second WAV writer");
    CheckOk(graph->AddFilter(secondFileWriter.Get(), otherName.c_str()), "adding the second File writer");

    std::uint64_t taken = 0;
    {
        RecordingGraph first({MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 0, 1}, path);
        first.Run();
        Sleep(300);
        SetErrorInfo(0, nullptr);
        CheckStatus(ConnectPins(secondWavDest.Get(), L"Out", secondFileWriter.Get(), L"in"),
                    HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                    "connecting a second WAV writer to a File writer on the recording's file");
        IErrorInfo* info = nullptr;
        std::wstring words;
        if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
            BSTR description = nullptr;
            if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) words = description;
            SysFreeString(description);
            info->Release();
        }
        Check(words == refusal, "the refusal's words are '" + std::string(words.begin(), words.end()) + "'");
        Sleep(300);
        first.Stop();
        taken = first.Source().FramesTaken();
    }
    const WavFileContent file = ReadChecked(path);
    const WavFormat format = MakeFormat(48000, 2, 16);
    Check(file.data.size() == taken * format.BlockAlign(),
          "the first recording's file holds " + std::to_string(file.data.size()) + " bytes of samples, not the " +
              std::to_string(taken * format.BlockAlign()) + " it took");
    CheckSamples(file, format);

    CheckOk(ConnectPins(secondWavDest.Get(), L"Out", secondFileWriter.Get(), L"in"),
            "connecting the second WAV writer once the first recording is released");
    ComPtr<IPin> out;
    CheckOk(secondWavDest->FindPin(L"Out", out.Receive()), "FindPin(\"Out\")");
    ComPtr<IPin> in;
    CheckOk(out->ConnectedTo(in.Receive()), "ConnectedTo");
    CheckOk(out->Disconnect(), "Disconnect of \"Out\"");
    CheckOk(in->Disconnect(), "Disconnect of the File writer's pin");
}

std::vector<TestCase> RecordingCases() {
    std::vector<TestCase> cases;
    for (const RecordingRow& row : kRows) cases.push_back({row.name, [&row] { RunRecordingRow(row); }});
    cases.push_back({"a graph run twice writes the second recording from the start", CheckSecondRunStartsOver});
    cases.push_back({"read while recording, the file is valid and lacks at most a second", CheckValidWhileRecording});
    cases.push_back({"a recording process ended by TerminateProcess leaves a file lacking at most a second",
                     CheckTerminatedRecording});
    cases.push_back({"a second recording into one file, named another way, is refused and the first goes on",
                     CheckSecondRecordingIntoOneFileRefused});
    return cases;
}

int WriteEveryFormat(const wchar_t* folder) {
    const std::string failure = Attempt([folder] {
        for (const RecordingRow& row : kRows) {
            if (row.ending.stopAfterMs != 0) continue;
            std::wstring name;
            for (const char* at = row.name; *at != '\0' && *at != ':' && name.size() < 60; ++at) {
                name += std::isalnum(static_cast<unsigned char>(*at)) ? static_cast<wchar_t>(*at) : L'-';
            }
            RecordingGraph graph(row.plan, std::wstring(folder) + L"\\" + name + L".wav");
            graph.Run();
            graph.WaitForCompletion(60000);
            graph.Stop();
        }
    });
    if (failure.empty()) return 0;
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
}

// 16-bit stereo at 20 times real time, as a file source would run; it tells the parent
// once two seconds of audio are in, then records until it is ended.
int RecordUntilTerminated(const wchar_t* path) {
    const SourcePlan plan{MakeFormat(48000, 2, 16), WAVE_FORMAT_PCM, {480}, 0, 20};
    const std::string failure = Attempt([&] {
        RecordingGraph graph(plan, path);
        graph.Run();
        const ULONGLONG deadline = GetTickCount64() + 20000;
        while (graph.Source().FramesTaken() < 2 * plan.format.rate && GetTickCount64() < deadline) Sleep(10);
        CheckOk(graph.Source().DeliveryStatus(), "a delivery to \"In\"");
        std::printf("recorded %llu frames, %s\n", static_cast<unsigned long long>(graph.Source().FramesTaken()),
                    kAboutToBeTerminated);
        std::fflush(stdout);
        Sleep(60000);
        Fail("nobody ended the child");
    });
    std::printf("%s\n", failure.c_str());
    return 1;
}

}  // namespace wintest

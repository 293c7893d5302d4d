#include "tests/windows/downstream_cases.h"

#include <dshow.h>
#include <mmreg.h>

#include <functional>
#include <memory>

#include "tests/windows/memory_file_filter.h"
#include "tests/windows/recording_graph.h"
#include "tests/windows/sample_pattern.h"
#include "tests/windows/temp_folder.h"
#include "tests/windows/test_sample.h"
#include "tests/windows/wav_file_reader.h"
#include "wavdest/audio_format.h"
#include "wavdest/wav_dest_filter.h"

namespace wintest {
namespace {

using wavdest::ComPtr;
using wavdest::MediaType;
using wavfile::Encoding;
using wavfile::WavFormat;

const WavFormat kStereo16 = MakeFormat(48000, 2, 16);
// Long enough for a hang, short beside the whole run.
constexpr DWORD kHangMs = 5000;
// A call back into the filter that must not wait for the piece in hand, with room for
// a busy machine: a pause that waits gives up after 5 s.
constexpr ULONGLONG kPromptMs = 2000;

std::vector<BYTE> PatternBytes(const WavFormat& format, std::uint64_t firstFrame, std::size_t frames) {
    std::vector<BYTE> bytes(frames * format.BlockAlign());
    FillPattern(format, firstFrame, frames, bytes.data());
    return bytes;
}

HRESULT Deliver(IMemInputPin* in, const SampleClaims& claims) {
    ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::Adopt(wavdest::MakeCom<TestSample>(claims));
    return in->Receive(sample.Get());
}

// A WAV writer between a source that pushes nothing and a memory file, running: the
// case hands "In" its samples itself and answers what reaches the memory file.
class MemoryRecording {
public:
    explicit MemoryRecording(const WavFormat& format, bool guardedBuffers = false)
        : format_(format),
          memoryFile_(wavdest::MakeCom<MemoryFileFilter>(guardedBuffers)),
          memoryFilter_(ComPtr<IBaseFilter>::Adopt(memoryFile_)),
          source_(ComPtr<IBaseFilter>::Adopt(
              wavdest::MakeCom<PcmSourceFilter>(SourcePlan{format, WAVE_FORMAT_PCM, {}, 0, 0}))) {
        CheckStatus(FindLegacyFilter(wavdest::kWavDestName, wavDest_.Receive()), S_OK, "finding the WAV writer");
        CheckOk(ConnectPins(source_.Get(), L"Out", wavDest_.Get(), L"In"), "connecting the source to \"In\"");
        CheckOk(ConnectPins(wavDest_.Get(), L"Out", memoryFilter_.Get(), L"in"),
                "connecting \"Out\" to the memory file");
        CheckOk(wavDest_->FindPin(L"In", inPin_.Receive()), "FindPin(\"In\")");
        in_ = inPin_.As<IMemInputPin>(IID_IMemInputPin);
        Check(static_cast<bool>(in_), "\"In\" lacks IMemInputPin");
    }
    ~MemoryRecording() {
        Stop();
        for (IBaseFilter* filter : {source_.Get(), wavDest_.Get(), memoryFilter_.Get()}) {
            ComPtr<IEnumPins> pins;
            if (FAILED(filter->EnumPins(pins.Receive()))) continue;
            ComPtr<IPin> pin;
            while (pins->Next(1, pin.Receive(), nullptr) == S_OK) pin->Disconnect();
        }
    }
    MemoryRecording(const MemoryRecording&) = delete;
    MemoryRecording& operator=(const MemoryRecording&) = delete;

    // Downstream first, as the platform changes a graph's state.
    void Run() {
        CheckOk(memoryFilter_->Run(0), "Run of the memory file");
        CheckOk(wavDest_->Run(0), "Run of the WAV writer");
    }
    void Stop() {
        memoryFilter_->Stop();
        wavDest_->Stop();
    }

    IBaseFilter* WavDest() const { return wavDest_.Get(); }
    IPin* InPin() const { return inPin_.Get(); }
    IMemInputPin* In() const { return in_.Get(); }
    MemoryFileFilter& MemoryFile() const { return *memoryFile_; }

    HRESULT Frames(std::uint64_t first, std::size_t count, const MediaType* type = nullptr) const {
        std::vector<BYTE> bytes = PatternBytes(format_, first, count);
        const long length = static_cast<long>(bytes.size());
        return Deliver(in_.Get(), {bytes.data(), length, length, S_OK, type});
    }

    // Frames as a thread of its own hands them, which must not hang.
    HRESULT FramesWithin(std::uint64_t first, std::size_t count) const {
        auto status = std::make_shared<HRESULT>(E_FAIL);
        const ComPtr<IMemInputPin> in = in_;
        auto bytes = std::make_shared<std::vector<BYTE>>(PatternBytes(format_, first, count));
        const bool ended = FinishesWithin(kHangMs, [in, bytes, status] {
            const long length = static_cast<long>(bytes->size());
            *status = Deliver(in.Get(), {bytes->data(), length, length});
        });
        if (!ended) Fail("Receive did not return within " + std::to_string(kHangMs) + " ms");
        return *status;
    }

    // The memory file holds a valid WAV file whose samples are the pattern's frames
    // listed, in runs of [first, first + count).
    void CheckFile(const std::vector<std::pair<std::uint64_t, std::size_t>>& runs) const {
        WavFileContent file;
        const std::string problem = ReadWavBytes(memoryFile_->Contents(), &file);
        Check(problem.empty(), "the memory file is not a valid WAV file: " + problem);
        std::vector<BYTE> expected;
        for (const auto& [first, count] : runs) {
            const std::vector<BYTE> run = PatternBytes(format_, first, count);
            expected.insert(expected.end(), run.begin(), run.end());
        }
        Check(file.dataSize == expected.size() && file.data.size() == expected.size(),
              "the header counts " + std::to_string(file.dataSize) + " bytes of samples and the file holds " +
                  std::to_string(file.data.size()) + ", expected " + std::to_string(expected.size()));
        for (std::size_t at = 0; at < expected.size(); ++at) {
            if (file.data[at] != expected[at]) Fail("the samples differ from byte " + std::to_string(at) + " on");
        }
    }

private:
    const WavFormat format_;
    MemoryFileFilter* memoryFile_;  // held through memoryFilter_
    ComPtr<IBaseFilter> memoryFilter_;
    ComPtr<IBaseFilter> source_;
    ComPtr<IBaseFilter> wavDest_;
    ComPtr<IPin> inPin_;
    ComPtr<IMemInputPin> in_;
};

// The WAV writer's header goes first, at offset 0; its pieces of samples after it.
bool IsPiece(REFERENCE_TIME start) { return start > 0; }

void CheckEndOfStreamFromDownstream() {
    MemoryRecording recording(kStereo16);
    HRESULT ended = E_FAIL;
    int calls = 0;
    recording.MemoryFile().AnswerSamples([&](REFERENCE_TIME start) {
        if (IsPiece(start) && calls++ == 0) ended = recording.InPin()->EndOfStream();
        return S_OK;
    });
    recording.Run();
    CheckOk(recording.FramesWithin(0, 960), "Receive whose piece the downstream filter answers with EndOfStream");
    CheckOk(ended, "EndOfStream on \"In\" from inside the downstream filter's Receive");
    Check(recording.MemoryFile().EndsOfStream() == 1, "the end of stream reached the memory file " +
                                                          std::to_string(recording.MemoryFile().EndsOfStream()) +
                                                          " times, not once");
    CheckStatus(recording.Frames(960, 480), VFW_E_SAMPLE_REJECTED_EOS, "Receive after the end of stream");
    recording.Stop();
    recording.CheckFile({{0, 960}});
}

void CheckPauseFromDownstream() {
    MemoryRecording recording(kStereo16);
    HRESULT paused = E_FAIL;
    ULONGLONG pauseMs = 0;
    int calls = 0;
    recording.MemoryFile().AnswerSamples([&](REFERENCE_TIME start) {
        if (IsPiece(start) && calls++ == 0) {
            const ULONGLONG before = GetTickCount64();
            paused = recording.WavDest()->Pause();
            pauseMs = GetTickCount64() - before;
        }
        return S_OK;
    });
    recording.Run();
    CheckOk(recording.FramesWithin(0, 960), "Receive whose piece the downstream filter answers with Pause");
    CheckOk(paused, "Pause of the WAV writer from inside the downstream filter's Receive");
    Check(pauseMs < kPromptMs, "Pause from inside the downstream filter's Receive took " + std::to_string(pauseMs) +
                                   " ms: it waited for the piece in its own thread's hands");
    recording.Stop();
    recording.CheckFile({{0, 960}});
}

// S_FALSE from downstream: the piece was not taken and it wants no more for now. The
// next sample's piece goes where the refused one would have.
void CheckPieceNotTaken() {
    MemoryRecording recording(kStereo16);
    int pieces = 0;
    recording.MemoryFile().AnswerSamples(
        [&](REFERENCE_TIME start) { return IsPiece(start) && ++pieces == 2 ? S_FALSE : S_OK; });
    recording.Run();
    CheckOk(recording.Frames(0, 480), "Receive of the first frames");
    CheckStatus(recording.Frames(480, 2000), S_FALSE, "Receive whose piece the downstream filter does not take");
    CheckOk(recording.Frames(2480, 480), "Receive after the piece not taken");
    recording.Stop();
    recording.CheckFile({{0, 480}, {2480, 480}});
}

// 8-bit mono after an odd first sample: a piece as large as the buffer would leave its
// pad byte one past the buffer's end.
void CheckPadByteInGuardedBuffers() {
    const WavFormat mono8 = MakeFormat(11025, 1, 8);
    MemoryRecording recording(mono8, true);
    recording.Run();
    CheckOk(recording.Frames(0, 1), "Receive of one frame");
    CheckOk(recording.Frames(1, 200000), "Receive of 200000 frames, over 64 KiB");
    recording.Stop();
    recording.CheckFile({{0, 200001}});
}

// What QueryAccept says of a type on the connected input, the answer Receive gives a
// sample that carries it.
void CheckQueryAcceptAgreesWithReceive() {
    struct Row {
        const char* name;
        WavFormat format;
        WORD tag;
        bool accepted;
    };
    const Row rows[] = {
        {"the connection's own type", kStereo16, WAVE_FORMAT_PCM, true},
        {"the same samples stated as extensible", kStereo16, WAVE_FORMAT_EXTENSIBLE, true},
        {"the same samples with the usual stereo mask", MakeFormat(48000, 2, 16, 0, Encoding::Integer, 0x3),
         WAVE_FORMAT_EXTENSIBLE, true},
        {"mono", MakeFormat(48000, 1, 16), WAVE_FORMAT_PCM, false},
        {"float", MakeFormat(48000, 2, 32, 0, Encoding::Float), WAVE_FORMAT_IEEE_FLOAT, false},
        {"44.1 kHz", MakeFormat(44100, 2, 16), WAVE_FORMAT_PCM, false},
        {"24-bit", MakeFormat(48000, 2, 24), WAVE_FORMAT_PCM, false},
        {"stereo moved to other speakers (mask 0x30)", MakeFormat(48000, 2, 16, 0, Encoding::Integer, 0x30),
         WAVE_FORMAT_EXTENSIBLE, false},
    };
    MemoryRecording recording(kStereo16);
    recording.Run();
    std::uint64_t frames = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> taken;
    for (const Row& row : rows) {
        const MediaType type = wavdest::AudioMediaType(row.format, row.tag);
        CheckStatus(recording.InPin()->QueryAccept(&type.Get()), row.accepted ? S_OK : S_FALSE,
                    std::string("QueryAccept of ") + row.name + " on the connected \"In\"");
        // The samples are the connection's, so that what is taken is known.
        CheckStatus(recording.Frames(frames, 480, &type), row.accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED,
                    std::string("Receive of a sample carrying ") + row.name);
        if (row.accepted) taken.emplace_back(frames, 480);
        frames += 480;
    }
    recording.Stop();
    recording.CheckFile(taken);
}

// A File writer that cannot open its file (here a folder stands where it would be) fails
// the graph's Run. The graph may take itself for stopped then, and a WAV writer left
// paused would hold the source's pushing thread at its gate, so that releasing the graph
// never returns.
void CheckFailedRunLetsGo() {
    auto folder = std::make_shared<TempFolder>();
    const std::wstring path = folder->File(L"test.wav");
    Check(CreateDirectoryW(path.c_str(), nullptr) != FALSE, "cannot make a folder named test.wav");
    auto ran = std::make_shared<HRESULT>(S_OK);
    auto stopped = std::make_shared<HRESULT>(E_FAIL);
    const bool released = FinishesWithin(kHangMs, [folder, path, ran, stopped] {
        auto graph = std::make_unique<RecordingGraph>(SourcePlan{kStereo16, WAVE_FORMAT_PCM, {480}, 0, 1}, path);
        *ran = graph->Control()->Run();
        *stopped = graph->Control()->Stop();
        graph.reset();
    });
    Check(released, "releasing the graph whose Run failed did not return within " + std::to_string(kHangMs) + " ms");
    Check(FAILED(*ran), "IMediaControl::Run with a folder in the file's place: " +
                            Hex(static_cast<unsigned long>(*ran)) + ", not a failure");
    CheckOk(*stopped, "IMediaControl::Stop after the failed Run");
    RemoveDirectoryW(path.c_str());
}

}  // namespace

std::vector<TestCase> DownstreamCases() {
    return {
        {"an end of stream from inside the downstream filter's Receive, on the streaming thread",
         CheckEndOfStreamFromDownstream},
        {"a pause from inside the downstream filter's Receive, on the streaming thread", CheckPauseFromDownstream},
        {"a piece the downstream filter does not take (S_FALSE) is passed on and not counted", CheckPieceNotTaken},
        {"8-bit mono over 64 KiB in buffers that end at a guard page: the pad byte stays inside",
         CheckPadByteInGuardedBuffers},
        {"QueryAccept on the connected input answers as Receive does", CheckQueryAcceptAgreesWithReceive},
        {"a graph whose Run fails, its file not to be opened, is stopped and released", CheckFailedRunLetsGo},
    };
}

}  // namespace wintest

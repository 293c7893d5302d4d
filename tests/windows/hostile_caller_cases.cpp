/*
 * Feeds the WAV writer filter what a careless or lying caller might: samples and format blocks
 * that misstate their size, null buffers, calls in the wrong state and calls back in the middle of
 * a connection. Samples go straight into "In" while a source that pushes nothing keeps the graph
 * complete. Each sample row starts its own running graph, delivers a known pattern and returns the
 * number of frames that must survive; the graph is then stopped and its file and reported levels
 * are held to that number. Calls that could hang run under a time limit and share ownership of
 * what they use.
 */
#include "tests/windows/hostile_caller_cases.h"

#include <dshow.h>
#include <mmreg.h>

#include <cstring>
#include <functional>
#include <memory>

#include "levels/recording_levels.h"
#include "tests/windows/recording_graph.h"
#include "tests/windows/sample_pattern.h"
#include "tests/windows/temp_folder.h"
#include "tests/windows/test_sample.h"
#include "tests/windows/wav_file_reader.h"
#include "wavdest/audio_format.h"
#include "wavdest/filter_base.h"
#include "wavdest/input_pin.h"
#include "wavdest/wav_dest_filter.h"

namespace wintest {
namespace {

using wavdest::ComPtr;
using wavdest::MediaType;
using wavfile::WavFormat;

// A frame takes 4 bytes, the figure behind the sizes below: 480 frames are 1920 bytes, and 4000
// bytes are 1000 frames.
const WavFormat kStereo16 = MakeFormat(48000, 2, 16);
// Long enough for a hang, short beside the whole run.
constexpr DWORD kHangMs = 5000;

// A source that pushes nothing: the case hands "In" its samples itself.
SourcePlan HandFedPlan() { return {kStereo16, WAVE_FORMAT_PCM, {}, 0, 0}; }

// The bytes depend on the frame's position in the pattern, so pieces made separately, such as
// frames 0 to 999 and 1000 to 1479, join into what one call for 1480 frames gives.
std::vector<BYTE> PatternBytes(std::uint64_t firstFrame, std::size_t frames) {
    std::vector<BYTE> bytes(frames * kStereo16.BlockAlign());
    FillPattern(kStereo16, firstFrame, frames, bytes.data());
    return bytes;
}

// The claims give the buffer, its size, the length stated as valid and, where a row needs them,
// the status and a media type. The test's reference to the sample ends on return, and the buffer
// stays the caller's, which must keep it until then.
HRESULT Deliver(IMemInputPin* in, const SampleClaims& claims) {
    ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::Adopt(wavdest::MakeCom<TestSample>(claims));
    return in->Receive(sample.Get());
}

// A WAV writer between a source that pushes nothing and the File writer, running: the
// case hands "In" its samples itself, then the file is read back.
class HandFed {
public:
    // Leaves the graph running, since "In" refuses samples in any other state; a row can deliver
    // from its first line.
    HandFed() : path_(folder_.File(L"hand-fed.wav")), graph_(HandFedPlan(), path_) {
        CheckOk(graph_.WavDest()->FindPin(L"In", pin_.Receive()), "FindPin(\"In\")");
        in_ = pin_.As<IMemInputPin>(IID_IMemInputPin);
        Check(static_cast<bool>(in_), "\"In\" lacks IMemInputPin");
        graph_.Run();
    }

    IMemInputPin* In() const { return in_.Get(); }
    IPin* InPin() const { return pin_.Get(); }

    // Frames [first, first + count) of the pattern in one sample, as an honest source
    // gives them.
    HRESULT Frames(std::uint64_t first, std::size_t count) const {
        // Size and length agree here, unlike in the rows that build their claims by hand. The
        // vector has to last until Deliver returns.
        std::vector<BYTE> bytes = PatternBytes(first, count);
        const long length = static_cast<long>(bytes.size());
        return Deliver(in_.Get(), {bytes.data(), length, length});
    }

    void Expect(HRESULT hr, HRESULT expected, const std::string& what) const { CheckStatus(hr, expected, what); }

    // Stops the graph and holds the file to its format and to the pattern's first frames,
    // and what the filter tells of the recording to the same frames: a sample that lies
    // about its length adds no more to the reading than to the file.
    void CheckFile(std::uint64_t frames) {
        // Stopping comes first because the file is read back and compared in full. This ends the
        // recording, so it is the last call on the object.
        graph_.Stop();
        CheckLevels(frames);
        WavFileContent file;
        const std::string problem = ReadWavFile(path_, &file);
        Check(problem.empty(), "the file is not a valid WAV file: " + problem);
        Check(file.channels == kStereo16.channels && file.bitsPerSample == kStereo16.containerBits &&
                  file.rate == kStereo16.rate,
              "the file states " + std::to_string(file.channels) + " channels of " +
                  std::to_string(file.bitsPerSample) + " bits at " + std::to_string(file.rate) + " Hz");
        // The whole expected file is built again from frame 0, so a lost, doubled or misplaced
        // sample shows as a difference, not only as a wrong size.
        const std::vector<BYTE> expected = PatternBytes(0, frames);
        Check(file.data.size() == expected.size(), "the file holds " + std::to_string(file.data.size()) +
                                                       " bytes of samples, expected " +
                                                       std::to_string(expected.size()));
        // Relies on the size check above: the loop indexes the file's data up to the expected
        // size.
        for (std::size_t at = 0; at < expected.size(); ++at) {
            if (file.data[at] != expected[at]) {
                // Byte 4002, for example, is reported as frame 1000, since 4002 / 4 rounds down.
                Fail("the samples differ from byte " + std::to_string(at) + " (frame " +
                     std::to_string(at / kStereo16.BlockAlign()) + ") on");
            }
        }
    }

private:
    // Read after the stop, so the filter has to keep the totals of the finished recording. The
    // null call comes first and must not disturb them.
    void CheckLevels(std::uint64_t frames) const {
        const ComPtr<IRecordingLevels> levels =
            ComPtr<IBaseFilter>::Share(graph_.WavDest()).As<IRecordingLevels>(IID_IRecordingLevels);
        Check(static_cast<bool>(levels), "the WAV writer lacks IRecordingLevels");
        CheckStatus(levels->GetRecordingLevels(nullptr), E_POINTER, "GetRecordingLevels(null)");
        RecordingLevels reading{};
        CheckOk(levels->GetRecordingLevels(&reading), "GetRecordingLevels");
        Check(reading.frames == frames && reading.rate == kStereo16.rate && reading.channels == kStereo16.channels &&
                  reading.bitsPerSample == kStereo16.containerBits && reading.cMeters == 2,
              "the levels tell of " + std::to_string(reading.frames) + " frames of " +
                  std::to_string(reading.channels) + " channels at " + std::to_string(reading.rate) + " Hz, expected " +
                  std::to_string(frames));
    }

    // The order of these members matters. The path is made from the folder and the graph from the
    // path, and destruction runs backwards: the pins are released before the graph, and the graph
    // before the folder.
    TempFolder folder_;
    std::wstring path_;
    RecordingGraph graph_;
    ComPtr<IPin> pin_;
    ComPtr<IMemInputPin> in_;
};

// One way of feeding "In". The frames returned count from the pattern's start, so a row must
// deliver accepted frames in sequence, without gaps.
struct HandFedRow {
    const char* name;
    // Hands "In" its samples, checking each status; gives the frames the file must hold.
    std::function<std::uint64_t(HandFed&)> feed;
};

const HandFedRow kHandFedRows[] = {
    {"a sample whose length exceeds its size, with a guard page behind: only its buffer is read",
     [](HandFed& fed) {
         // Exactly 1000 frames, ending where the guard page begins: reading a single byte beyond
         // the buffer faults.
         GuardedMemory memory(4000);
         const std::vector<BYTE> frames = PatternBytes(0, 1000);
         std::memcpy(memory.Begin(), frames.data(), frames.size());
         fed.Expect(Deliver(fed.In(), {memory.Begin(), 4000, 8000}), S_OK, "Receive of 8000 bytes of 4000");
         // Goes on at frame 1000, not 2000: the 4000 bytes claimed but not held must not count.
         // The file then holds 1000 + 480 frames.
         fed.Expect(fed.Frames(1000, 480), S_OK, "Receive of the next frames");
         return 1480;
     }},
    {"a sample whose length exceeds its size, with memory behind: only its buffer is written",
     [](HandFed& fed) {
         std::vector<BYTE> bytes = PatternBytes(0, 1000);
         // The 4000 bytes behind the claimed buffer are readable here, so reading too far would
         // not fault. It would put 0xEE bytes into the file, which then holds more than 1000
         // frames.
         bytes.resize(8000, 0xEE);
         fed.Expect(Deliver(fed.In(), {bytes.data(), 4000, 8000}), S_OK, "Receive of 8000 bytes of 4000");
         return 1000;
     }},
    {"a sample that gives a null buffer with S_OK: E_POINTER, and the recording goes on",
     [](HandFed& fed) {
         fed.Expect(Deliver(fed.In(), {nullptr, 4000, 4000}), E_POINTER, "Receive of a null buffer");
         // Starts at frame 0, because the refused sample recorded nothing.
         fed.Expect(fed.Frames(0, 480), S_OK, "Receive after the null buffer");
         return 480;
     }},
    {"a sample that carries another format is refused, and the file keeps its own",
     [](HandFed& fed) {
         const MediaType mono8 = wavdest::AudioMediaType(MakeFormat(48000, 1, 8), WAVE_FORMAT_PCM);
         std::vector<BYTE> bytes(480, 0x80);
         fed.Expect(fed.Frames(0, 480), S_OK, "Receive of 16-bit stereo");
         // The fourth claim is the status the sample gives and the fifth is the type it carries.
         // Its 480 bytes would be 120 frames of 16-bit stereo if they were wrongly written.
         fed.Expect(Deliver(fed.In(), {bytes.data(), 480, 480, S_OK, &mono8}), VFW_E_TYPE_NOT_ACCEPTED,
                    "Receive of a sample changing to 8-bit mono");
         // Continues at frame 480 as if the refused sample had not come, which shows that neither
         // its bytes nor its format stuck.
         fed.Expect(fed.Frames(480, 480), S_OK, "Receive of 16-bit stereo after the refused change");
         return 960;
     }},
    {"a sample that carries the connection's own format is taken",
     [](HandFed& fed) {
         // The connection was made with WAVE_FORMAT_PCM and the sample states the extensible form
         // of the same format. Comparing the blocks byte by byte would refuse it wrongly.
         const MediaType same = wavdest::AudioMediaType(kStereo16, WAVE_FORMAT_EXTENSIBLE);
         std::vector<BYTE> bytes = PatternBytes(0, 480);
         const long length = static_cast<long>(bytes.size());
         fed.Expect(Deliver(fed.In(), {bytes.data(), length, length, S_OK, &same}), S_OK,
                    "Receive of a sample stating the same format");
         return 480;
     }},
    {"samples that are not whole frames: a partial frame is carried into the next sample",
     [](HandFed& fed) {
         // The first piece is 1000 frames and 3 bytes, and the next single byte completes frame
         // 1001. The pairs 4002 and 2, then 4001 and 3, split a frame at its other offsets, and
         // the last 7 bytes are one frame and 3 bytes that are never completed.
         const long pieces[] = {4003, 1, 4002, 2, 4001, 3, 7};
         std::vector<BYTE> stream = PatternBytes(0, 4005);
         std::size_t at = 0;
         for (const long piece : pieces) {
             fed.Expect(Deliver(fed.In(), {stream.data() + at, piece, piece}), S_OK,
                        "Receive of " + std::to_string(piece) + " bytes");
             at += static_cast<std::size_t>(piece);
         }
         // The pieces add up to 12019 bytes. Dividing by 4 gives 3004 whole frames and drops the
         // last 3 bytes, as the file must.
         return at / kStereo16.BlockAlign();
     }},
    {"samples after the end of stream are rejected",
     [](HandFed& fed) {
         fed.Expect(fed.Frames(0, 480), S_OK, "Receive before the end of stream");
         // Sent while the graph still runs, so the refusal below comes from the end of stream and
         // not from a stopped filter.
         fed.Expect(fed.InPin()->EndOfStream(), S_OK, "EndOfStream");
         fed.Expect(fed.Frames(480, 480), VFW_E_SAMPLE_REJECTED_EOS, "Receive after the end of stream");
         return 480;
     }},
};

// A new graph and file for every row, so one row's leftovers cannot reach the next.
void RunHandFedRow(const HandFedRow& row) {
    HandFed fed;
    const std::uint64_t frames = row.feed(fed);
    fed.CheckFile(frames);
}

// A sample handed to a filter that does not run is refused at once, whatever came
// before.
void CheckReceiveWhenStopped() {
    // Tries both ways of not running, since a filter that has run might keep state that makes
    // Receive wait or accept.
    struct Row {
        const char* name;
        std::function<void(RecordingGraph&)> before;
    };
    const Row rows[] = {{"a filter that never ran", [](RecordingGraph&) {}},
                        {"a filter run and stopped", [](RecordingGraph& graph) {
                             graph.Run();
                             graph.Stop();
                         }}};
    for (const Row& row : rows) {
        TempFolder folder;
        // Shared with the call below, which may still be inside Receive when the time limit passes
        // and this function is left.
        auto graph = std::make_shared<RecordingGraph>(HandFedPlan(), folder.File(L"x.wav"));
        row.before(*graph);
        ComPtr<IPin> pin;
        CheckOk(graph->WavDest()->FindPin(L"In", pin.Receive()), "FindPin(\"In\")");
        ComPtr<IMemInputPin> in = pin.As<IMemInputPin>(IID_IMemInputPin);
        auto status = std::make_shared<HRESULT>(S_OK);
        // Everything is captured by value, so a call that outlasts the limit still finds the
        // graph, the pin and the place for its status.
        const bool ended = FinishesWithin(kHangMs, [graph, in, status] {
            std::vector<BYTE> bytes = PatternBytes(0, 480);
            const long length = static_cast<long>(bytes.size());
            *status = Deliver(in.Get(), {bytes.data(), length, length});
        });
        if (!ended) {
            Fail(std::string(row.name) + ": Receive did not return within " + std::to_string(kHangMs) + " ms");
        }
        // Read only after the call is known to have ended; before that it could still be written.
        CheckStatus(*status, VFW_E_WRONG_STATE, std::string("Receive on ") + row.name);
    }
}

// A downstream filter whose input pin, asked to take a connection, calls back into the
// filter that connects to it, as a filter that wants its upstream's name or clock does.
class CallingBackFilter : public wavdest::FilterBase {
public:
    // The pin is added in the body, once the member it refers to has been built.
    CallingBackFilter() : FilterBase(GUID_NULL), input_(*this, L"in") { AddPin(input_); }

    // Stored without a reference, so the caller has to keep the upstream filter alive while
    // connections may be made.
    void CallBack(IBaseFilter* upstream) { upstream_ = upstream; }
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
        if (upstream_ != nullptr) {
            FILTER_INFO info{};
            // QueryFilterInfo hands out the graph with a reference that must be given back. The
            // pointer is null for a filter that is in no graph.
            if (SUCCEEDED(upstream_->QueryFilterInfo(&info)) && info.pGraph != nullptr) info.pGraph->Release();
            ComPtr<IReferenceClock> clock;
            upstream_->GetSyncSource(clock.Receive());
            // Counted after both calls, so a count above zero means they returned. What they
            // answered is of no interest.
            ++callbacks_;
        }
        return IsEqualGUID(type.majortype, MEDIATYPE_Stream) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT OnReceive(IMediaSample*) override { return S_OK; }
    int Callbacks() const { return callbacks_; }

private:
    wavdest::InputPin input_;
    IBaseFilter* upstream_ = nullptr;
    int callbacks_ = 0;
};

// An upstream filter that held its lock while asking the downstream pin could deadlock if the
// callback came from another thread or needed that lock. The time limit turns such a hang into a
// failed case.
void CheckCallbackDuringConnection() {
    ComPtr<IBaseFilter> wavDest;
    CheckStatus(FindLegacyFilter(wavdest::kWavDestName, wavDest.Receive()), S_OK, "finding the WAV writer");
    // A plain pointer for the calls that IBaseFilter lacks; the ComPtr on the next line owns the
    // object.
    auto* downstream = wavdest::MakeCom<CallingBackFilter>();
    ComPtr<IBaseFilter> downstreamFilter = ComPtr<IBaseFilter>::Adopt(downstream);
    downstream->CallBack(wavDest.Get());
    // Starts as a failure, so a connection that never stored its result cannot pass.
    auto status = std::make_shared<HRESULT>(E_FAIL);
    const bool ended = FinishesWithin(kHangMs, [wavDest, downstreamFilter, status] {
        *status = ConnectPins(wavDest.Get(), L"Out", downstreamFilter.Get(), L"in");
    });
    if (!ended) {
        Fail("connecting \"Out\" to a pin that calls back did not return within " + std::to_string(kHangMs) + " ms");
    }
    CheckOk(*status, "connecting \"Out\" to a pin that calls QueryFilterInfo and GetSyncSource back");
    // Without this the case would also pass if the pin had never been asked and nothing had called
    // back.
    Check(downstream->Callbacks() > 0, "the downstream pin was never asked to take the connection");
    ComPtr<IPin> out;
    CheckOk(wavDest->FindPin(L"Out", out.Receive()), "FindPin(\"Out\")");
    ComPtr<IPin> peer;
    // The downstream pin is fetched while "Out" still knows it. Each side is then disconnected on
    // its own, as neither undoes the other's half.
    CheckOk(out->ConnectedTo(peer.Receive()), "ConnectedTo of \"Out\"");
    CheckOk(out->Disconnect(), "Disconnect of \"Out\"");
    CheckOk(peer->Disconnect(), "Disconnect of the downstream pin");
}

// A format block that claims more bytes than it holds: only its own are read, the
// WAVEFORMATEX and the extra bytes it counts, and the pin keeps only those.
void CheckFormatBlockLargerThanItself() {
    // Starts from a correct type and changes only where the block lies and how long it claims to
    // be, so any refusal would be due to the claim.
    const MediaType honest = wavdest::AudioMediaType(kStereo16, WAVE_FORMAT_PCM);
    // Room for the 18 bytes of a WAVEFORMATEX and no more, so trusting cbFormat would run into the
    // guard page.
    GuardedMemory memory(sizeof(WAVEFORMATEX));
    std::memcpy(memory.Begin(), honest.Get().pbFormat, sizeof(WAVEFORMATEX));
    // A plain copy of the structure that owns nothing: its block belongs to the guarded memory. It
    // must not be passed to ClearMediaType.
    AM_MEDIA_TYPE lying = honest.Get();
    lying.pbFormat = memory.Begin();
    lying.cbFormat = 1 << 20;

    ComPtr<IBaseFilter> wavDest;
    CheckStatus(FindLegacyFilter(wavdest::kWavDestName, wavDest.Receive()), S_OK, "finding the WAV writer");
    ComPtr<IPin> in;
    CheckOk(wavDest->FindPin(L"In", in.Receive()), "FindPin(\"In\")");
    CheckStatus(in->QueryAccept(&lying), S_OK, "QueryAccept of a block claiming 1 MiB");
    ComPtr<IBaseFilter> source = ComPtr<IBaseFilter>::Adopt(wavdest::MakeCom<PcmSourceFilter>(HandFedPlan()));
    ComPtr<IPin> connector;
    CheckOk(source->FindPin(L"Out", connector.Receive()), "FindPin(\"Out\") of the source");
    // Called on "In" directly, so the false size reaches it as it stands. The source only lends
    // its pin as the other end and is not connected itself.
    CheckOk(in->ReceiveConnection(connector.Get(), &lying), "ReceiveConnection of a block claiming 1 MiB");
    AM_MEDIA_TYPE kept{};
    CheckOk(in->ConnectionMediaType(&kept), "ConnectionMediaType of \"In\"");
    const ULONG keptBytes = kept.cbFormat;
    // The size is compared first, so memcmp runs over 18 bytes at most and stays within the
    // guarded block. The PCM format counts no extra bytes, which makes 18 + 0 the size to keep.
    const bool same = kept.pbFormat != nullptr && keptBytes == sizeof(WAVEFORMATEX) &&
                      std::memcmp(kept.pbFormat, memory.Begin(), keptBytes) == 0;
    // The size and the verdict were taken beforehand, as clearing gives up the block. The check
    // waits until the pin is disconnected too.
    wavdest::ClearMediaType(&kept);
    CheckOk(in->Disconnect(), "Disconnect of \"In\"");
    Check(same, "\"In\" kept a format block of " + std::to_string(keptBytes) + " bytes, not the 18 of its own");
}

}  // namespace

// Each lambda holds a reference to its row and runs after this function has returned. That works
// because the table is at namespace scope and the reference names the table's element, not the
// loop variable.
std::vector<TestCase> HostileCallerCases() {
    std::vector<TestCase> cases;
    for (const HandFedRow& row : kHandFedRows) cases.push_back({row.name, [&row] { RunHandFedRow(row); }});
    cases.push_back({"Receive on a filter that does not run is refused at once", CheckReceiveWhenStopped});
    cases.push_back({"a downstream pin that calls back while it takes the connection", CheckCallbackDuringConnection});
    cases.push_back({"a format block claiming more bytes than it holds", CheckFormatBlockLargerThanItself});
    return cases;
}

}  // namespace wintest

/*
 * Drives the WAV-writing filter end to end: test sources push patterned or synthetic audio through
 * a filter graph, and the tests parse the resulting file, or a logged byte stream, and compare it
 * byte for byte with what was pushed. The header has a fixed size per format and is rewritten in
 * place as samples arrive, so sample data keeps its offset even when the file turns from RIFF into
 * RF64. Several tests depend on the wall clock, because header updates are timed; their sleeps are
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "levels/recording_levels.h"
#include "tests/platform/filters/file_fixtures.h"
#include "tests/platform/filters/filter_fixtures.h"
#include "tests/rig/wav_file.h"
#include "tests/support/synthetic_filters.h"

namespace {

using filters_test::MakeBlockSource;
using filters_test::MakeFilter;
using filters_test::RecordingChain;
using filters_test::ScratchDir;
using platform::ComPtr;
using wav_test::ParseWav;
using wav_test::ReadFileBytes;
using wav_test::WavFile;

// The graph takes UTF-16 paths while the file readers here take the narrow one, so a test keeps
// the narrow path and converts it only where the chain is built.
std::u16string Wide(const std::string& path) { return platform::FromUtf8(path); }

// Bytes that differ from block to block and from their neighbours.
std::vector<BYTE> Pattern(std::size_t length, unsigned seed) {
    std::vector<BYTE> bytes(length);
    // 7 shares no factor with 256, so a value comes back only after 256 bytes. The seed shifts the
    // start: seed 0 begins 1, 8, 15 and seed 1 begins 32, 39, 46, so swapped or repeated blocks do
    // not compare equal.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(i * 7 + seed * 31 + 1);
    return bytes;
}

// One input format with the header layout expected for it. The tag decides which chunks are
// checked: plain PCM has no fact chunk, the other two tags have one.
struct FormatCase {
    const char* name;
    AM_MEDIA_TYPE type;
    WORD formatTag;
    // Offset of the first sample. 12 bytes of RIFF/WAVE, 36 of JUNK and 8 of data header are
    // common to all; fmt adds 24 for PCM, giving 80. Float has a 26-byte fmt and a 12-byte fact,
    // giving 94; extensible has a 48-byte fmt and the same fact, giving 116.
    std::size_t headerSize;
    // Frames in each pushed block, not bytes; the test multiplies by nBlockAlign. Unequal lengths
    // show that block borders leave no trace in the file.
    std::vector<std::size_t> blockFrames;
    // Compared only for WAVE_FORMAT_EXTENSIBLE, so the other cases leave it at 0.
    std::uint32_t channelMask = 0;
};

// Leaves the channel mask unset. The six-channel case still expects 0x3F in the file, so a default
// layout has to be filled in on the way.
AM_MEDIA_TYPE FloatType(DWORD rate, WORD channels) {
    wavfile::WavFormat format;
    format.rate = rate;
    format.channels = channels;
    format.containerBits = 32;
    format.encoding = wavfile::Encoding::Float;
    return platform::AudioMediaType(format);
}

// 5.1 with the side pair where the usual layout has the back pair.
AM_MEDIA_TYPE SideSurroundType() {
    wavfile::WavFormat format;
    format.rate = 48000;
    format.channels = 6;
    format.containerBits = 24;
    // The low four bits, 0x0F, are the same as in the usual 0x3F; the last two speakers are 0x600
    // instead of 0x30. A writer that derived the mask from the channel count alone would put 0x3F
    // in the file and fail the case.
    format.channelMask = 0x60F;
    return platform::AudioMediaType(format);
}

TEST(WavDestFilter, TheFileIsItsHeaderThenEverySampleInOrder) {
    const FormatCase cases[] = {
        {"8-bit mono, odd size gets a pad byte", platform::PcmMediaType(8000, 1, 8), WAVE_FORMAT_PCM, 80, {1000, 1}},
        {"16-bit stereo", platform::PcmMediaType(48000, 2, 16), WAVE_FORMAT_PCM, 80, {480, 480, 17}},
        {"24-bit stereo", platform::PcmMediaType(96000, 2, 24), WAVE_FORMAT_PCM, 80, {960, 3}},
        {"24-bit mono, odd size", platform::PcmMediaType(44100, 1, 24), WAVE_FORMAT_PCM, 80, {441, 100}},
        {"32-bit mono", platform::PcmMediaType(44100, 1, 32), WAVE_FORMAT_PCM, 80, {441, 441}},
        {"16-bit 5.1", platform::PcmMediaType(48000, 6, 16), WAVE_FORMAT_EXTENSIBLE, 116, {480, 1}, 0x3F},
        {"32-bit float stereo", FloatType(48000, 2), WAVE_FORMAT_IEEE_FLOAT, 94, {480, 7}},
        {"32-bit float 5.1", FloatType(48000, 6), WAVE_FORMAT_EXTENSIBLE, 116, {480, 3}, 0x3F},
        {"24-bit 5.1 with side speakers keeps its layout",
         SideSurroundType(),
         WAVE_FORMAT_EXTENSIBLE,
         116,
         {480},
         0x60F},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory, source and chain for each case, so no case can read a file left by the
        // one before.
        ScratchDir dir;
        const WAVEFORMATEX& format = c.type.format.Format;
        auto source = MakeBlockSource(c.type);
        RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
        ASSERT_EQ(chain.graph.Run(), S_OK);
        std::vector<BYTE> samples;
        for (std::size_t i = 0; i < c.blockFrames.size(); ++i) {
            const std::vector<BYTE> block = Pattern(c.blockFrames[i] * format.nBlockAlign, static_cast<unsigned>(i));
            ASSERT_EQ(source->Push(block), S_OK);
            samples.insert(samples.end(), block.begin(), block.end());
        }
        // The sizes are final only once the stream has ended, so the file is read after Stop.
        ASSERT_EQ(chain.graph.Stop(), S_OK);

        const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
        const WavFile wav = ParseWav(file);
        ASSERT_EQ(wav.error, "");
        // RIFF chunks are padded to an even length. The 8-bit case pushes 1001 bytes, so the file
        // has 80 + 1001 + 1 = 1082.
        const std::size_t pad = samples.size() % 2;
        ASSERT_EQ(file.size(), c.headerSize + samples.size() + pad);
        EXPECT_EQ(wav.riffTag, "RIFF");
        // The RIFF size leaves out its own 8-byte tag and size field but counts the pad byte: 1074
        // for the 1082-byte file. The data size further down leaves the pad out and stays 1001.
        EXPECT_EQ(wav.riffSize, file.size() - 8);
        EXPECT_EQ(wav.waveTag, "WAVE");
        const bool pcm = c.formatTag == WAVE_FORMAT_PCM;
        EXPECT_EQ(wav.Tags(), pcm ? (std::vector<std::string>{"JUNK", "fmt ", "data"})
                                  : (std::vector<std::string>{"JUNK", "fmt ", "fact", "data"}));
        // Every format but plain PCM counts its frames.
        EXPECT_EQ(wav.hasFact, !pcm);
        if (!pcm) {
            // Frames, not single samples: the stereo float case pushes 480 + 7 frames of 8 bytes,
            // so 3896 bytes must give 487.
            EXPECT_EQ(wav.factFrames, samples.size() / format.nBlockAlign);
        }
        // The body of the JUNK chunk, after the 12-byte RIFF header and the chunk's own 8 bytes.
        // These 28 bytes are the room a ds64 chunk needs later, and they must stay zero while the
        // file is plain RIFF.
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 20, file.begin() + 48), std::vector<std::uint8_t>(28, 0));
        EXPECT_EQ(wav.formatTag, c.formatTag);
        EXPECT_EQ(wav.channels, format.nChannels);
        EXPECT_EQ(wav.rate, format.nSamplesPerSec);
        EXPECT_EQ(wav.bytesPerSecond, format.nAvgBytesPerSec);
        EXPECT_EQ(wav.blockAlign, format.nBlockAlign);
        EXPECT_EQ(wav.bitsPerSample, format.wBitsPerSample);
        if (c.formatTag == WAVE_FORMAT_EXTENSIBLE) {
            // An extensible header has the same tag for integer and float samples, so only the
            // sub-format tells them apart.
            const bool isFloat = c.type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
            EXPECT_EQ(wav.validBits, format.wBitsPerSample);
            EXPECT_EQ(wav.subFormat, isFloat ? wav_test::kFloatSubFormat : wav_test::kPcmSubFormat);
            EXPECT_EQ(wav.channelMask, c.channelMask);
        }
        EXPECT_EQ(wav.dataOffset, c.headerSize);
        EXPECT_EQ(wav.dataSize32, samples.size());
        EXPECT_EQ(std::vector<BYTE>(file.begin() + c.headerSize, file.begin() + c.headerSize + samples.size()),
                  samples);
        if (pad != 0) {
            EXPECT_EQ(file.back(), 0);
        }
    }
}

TEST(WavDestFilter, AnEmptyRecordingIsAnEmptyWav) {
    ScratchDir dir;
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
    ASSERT_EQ(chain.graph.Run(), S_OK);
    // The header is on disk as soon as the file is, before any sample.
    for (int i = 0; i < 100 && std::filesystem::file_size(dir / "test.wav") < 80; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WavFile wav = ParseWav(ReadFileBytes(dir / "test.wav"));
    EXPECT_EQ(wav.error, "");
    EXPECT_EQ(wav.dataSize32, 0u);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    wav = ParseWav(ReadFileBytes(dir / "test.wav"));
    // 80 bytes of header less the 8 that the RIFF size never counts.
    EXPECT_EQ(wav.riffSize, 72u);
    EXPECT_EQ(wav.dataSize32, 0u);
}

// Reads the file again and again while a real-time source records into it. Every read must parse,
// and its header may lag behind the data but must not run ahead of it or go back.
TEST(WavDestFilter, TheHeaderKeepsUpWithTheFileWhileRecording) {
    ScratchDir dir;
    const DWORD rate = 48000;
    auto source = ComPtr<support::SyntheticSource>::Adopt(platform::MakeCom<support::SyntheticSource>(
        support::SyntheticSourceSettings{.rate = rate, .channels = 2, .framesPerBlock = 480, .realTime = true}));
    RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
    // Two channels of 16 bits make 4 bytes a frame, so 192000 bytes a second.
    const std::size_t bytesPerSecond = rate * 4;

    ASSERT_TRUE(SUCCEEDED(chain.graph.Run()));
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t lastDataSize = 0;
    int reads = 0;
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(2600)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(73));
        // What a process that died now would leave behind.
        const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
        const WavFile wav = ParseWav(file);
        ASSERT_EQ(wav.error, "") << "read " << reads;
        const std::size_t onDisk = file.size() - 80;
        // No pad byte enters here, since 4-byte frames keep the data length even.
        EXPECT_EQ(wav.riffSize, 72 + wav.dataSize32);
        // A header that counted bytes not yet written would describe a truncated file, so samples
        // have to reach the disk before the header that counts them.
        EXPECT_LE(wav.dataSize32, onDisk);
        EXPECT_LE(onDisk - wav.dataSize32, bytesPerSecond) << "the header lags by more than a second";
        EXPECT_GE(wav.dataSize32, lastDataSize);
        lastDataSize = wav.dataSize32;
        ++reads;
    }
    // After 2.6 s with a lag of at most one second the header should count about 1.6 s. Without
    // this check a header whose sizes grew only at the start could pass unnoticed.
    EXPECT_GT(lastDataSize, bytesPerSecond) << "the header was not brought up to date";
    ASSERT_EQ(chain.graph.Stop(), S_OK);

    const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
    const WavFile wav = ParseWav(file);
    const LONGLONG frames = source->FramesDelivered();
    ASSERT_EQ(wav.dataSize32, static_cast<std::uint64_t>(frames) * 4);
    ASSERT_EQ(file.size(), 80 + wav.dataSize32);
    for (LONGLONG frame = 0; frame < frames; ++frame) {
        const std::size_t at = 80 + static_cast<std::size_t>(frame) * 4;
        const auto left = static_cast<std::int16_t>(file[at] | file[at + 1] << 8);
        // The right channel carries the low 16 bits of the frame number, so a lost, doubled or
        // moved frame shows at once. It wraps every 65536 frames, about 1.4 s, hence the mask in
        // the comparison below.
        const auto right = static_cast<std::uint16_t>(file[at + 2] | file[at + 3] << 8);
        ASSERT_EQ(left, support::SyntheticSource::SampleValue(rate, frame, 0)) << frame;
        ASSERT_EQ(right, static_cast<std::uint16_t>(frame & 0xFFFF)) << frame;
    }
}

// Waits until the header on disk says this many data bytes.
WavFile WaitForDataSize(const std::string& path, std::uint64_t dataBytes) {
    WavFile wav;
    for (int i = 0; i < 200; ++i) {
        wav = ParseWav(ReadFileBytes(path));
        // In an RF64 file the 32-bit field holds only 0xFFFFFFFF and the true size is in ds64.
        const std::uint64_t said = wav.riffTag == "RF64" ? wav.ds64DataSize : wav.dataSize32;
        if (wav.error.empty() && said == dataBytes) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After about two seconds without a match this is simply the last header read, so callers must
    // check the sizes themselves.
    return wav;
}

TEST(WavDestFilter, TurnsIntoRf64InPlaceAndRecordsOn) {
    ScratchDir dir;
    const std::string path = dir / "test.wav";
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    // A tiny limit stands for the 4 GB that 32-bit sizes can express, so a few small blocks cross
    // it: 3200 data bytes stay below, 4800 are above.
    const std::uint64_t limit = 4000;
    ComPtr<IBaseFilter> wavDest;
    ASSERT_EQ(platform::CreateWavDestFilterWithSizeLimit(limit, wavDest.Receive()), S_OK);
    RecordingChain chain(source.Get(), Wide(path).c_str(), wavDest);
    ASSERT_EQ(chain.graph.Run(), S_OK);

    std::vector<BYTE> samples;
    // The seed is the byte count so far, which differs at every call. A failed ASSERT leaves only
    // this lambda, not the test, and then the block is not added to samples.
    const auto push = [&](std::size_t bytes) {
        const std::vector<BYTE> block = Pattern(bytes, static_cast<unsigned>(samples.size()));
        ASSERT_EQ(source->Push(block), S_OK);
        samples.insert(samples.end(), block.begin(), block.end());
    };
    // A header goes out at most every half second, after the samples it counts.
    push(1600);
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    push(1600);
    WavFile wav = WaitForDataSize(path, 3200);
    EXPECT_EQ(wav.riffTag, "RIFF");
    EXPECT_EQ(wav.chunks.at(0).tag, "JUNK");
    EXPECT_EQ(wav.dataSize32, 3200u);

    // Longer than the half second between headers, so the next push is due to bring a header with
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    push(1600);
    wav = WaitForDataSize(path, 4800);
    EXPECT_EQ(wav.riffTag, "RF64");
    EXPECT_EQ(wav.riffSize, 0xFFFFFFFFu);
    // ds64 takes the place of JUNK with the same 28-byte body, so the header stays 80 bytes long
    // and no sample already written has to move.
    EXPECT_EQ(wav.chunks.at(0).tag, "ds64");
    EXPECT_EQ(wav.dataSize32, 0xFFFFFFFFu);
    EXPECT_EQ(wav.ds64DataSize, 4800u);

    push(4000);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    wav = ParseWav(file);
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.riffTag, "RF64");
    EXPECT_EQ(wav.waveTag, "WAVE");
    EXPECT_EQ(wav.Tags(), (std::vector<std::string>{"ds64", "fmt ", "data"}));
    EXPECT_EQ(wav.chunks[0].size, 28u);
    // All pushes make 1600 * 3 + 4000 = 8800 bytes: the file is 8880 long, the 64-bit RIFF size
    // 8872 and the frame count 2200.
    EXPECT_EQ(wav.ds64RiffSize, file.size() - 8);
    EXPECT_EQ(wav.ds64DataSize, samples.size());
    EXPECT_EQ(wav.ds64Frames, samples.size() / 4);
    EXPECT_EQ(wav.ds64TableLength, 0u);
    EXPECT_EQ(wav.dataSize32, 0xFFFFFFFFu);
    EXPECT_EQ(wav.formatTag, WAVE_FORMAT_PCM);
    ASSERT_EQ(file.size(), 80 + samples.size());
    EXPECT_EQ(std::vector<BYTE>(file.begin() + 80, file.end()), samples);
}

TEST(WavDestFilter, ARunAfterAStopRecordsAFreshFile) {
    ScratchDir dir;
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
    ASSERT_EQ(chain.graph.Run(), S_OK);
    ASSERT_EQ(source->Push(Pattern(48000, 1)), S_OK);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    ASSERT_EQ(chain.graph.Run(), S_OK);
    // Much shorter than the first recording, so a file that was not truncated would keep the old
    // tail and be far longer than 480 bytes.
    const std::vector<BYTE> second = Pattern(400, 2);
    ASSERT_EQ(source->Push(second), S_OK);
    ASSERT_EQ(chain.graph.Stop(), S_OK);

    const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
    ASSERT_EQ(file.size(), 80 + second.size());
    EXPECT_EQ(ParseWav(file).dataSize32, second.size());
    EXPECT_EQ(std::vector<BYTE>(file.begin() + 80, file.end()), second);
}

TEST(WavDestFilter, EndOfStreamFinishesTheFileAndReachesTheFileWriter) {
    ScratchDir dir;
    auto source = MakeBlockSource(platform::PcmMediaType(8000, 1, 8));
    RecordingChain chain(source.Get(), Wide(dir / "test.wav").c_str());
    ASSERT_EQ(chain.graph.Run(), S_OK);
    ASSERT_EQ(source->Push(Pattern(333, 0)), S_OK);
    ASSERT_EQ(source->End(), S_OK);
    bool complete = false;
    // Events of other kinds may come too; one EC_COMPLETE among them is enough.
    for (const filters_test::Event& event : chain.graph.Events(500)) complete |= event.code == EC_COMPLETE;
    EXPECT_TRUE(complete);
    // Finished before Stop: final sizes, pad byte included.
    const std::vector<std::uint8_t> file = ReadFileBytes(dir / "test.wav");
    EXPECT_EQ(file.size(), 80u + 334);
    EXPECT_EQ(ParseWav(file).riffSize, 72u + 334);
    ASSERT_EQ(chain.graph.Stop(), S_OK);
    // Stop after the end of the stream must not finish the file a second time, for instance with
    // another pad byte.
    EXPECT_EQ(ReadFileBytes(dir / "test.wav"), file);
}

// A logging filter takes the file writer's place, which makes the order of writes visible; the
// finished file alone could not show it.
TEST(WavDestFilter, EachHeaderCountsExactlyTheSamplesHandedOnBeforeIt) {
    filters_test::Graph graph;
    auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
    auto wavDest = MakeFilter(platform::CreateWavDestFilter);
    auto log = ComPtr<filters_test::ByteStreamLog>::Adopt(platform::MakeCom<filters_test::ByteStreamLog>());
    graph.Add(source.Get(), u"source");
    graph.Add(wavDest.Get(), u"wav");
    graph.Add(log.Get(), u"log");
    ASSERT_EQ(graph.Connect(source.Get(), u"Capture", wavDest.Get(), u"In"), S_OK);
    ASSERT_EQ(graph.Connect(wavDest.Get(), u"Out", log.Get(), u"in"), S_OK);

    ASSERT_EQ(graph.Run(), S_OK);
    // 100 ms blocks, delivered in real time for 1.5 s.
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(source->Push(Pattern(19200, static_cast<unsigned>(i))), S_OK);
        // Headers are paced by time, so blocks pushed without a pause would leave no room for the
        // updates counted below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(graph.Stop(), S_OK);

    std::uint64_t handedOn = 0;
    int headers = 0;
    std::vector<std::uint32_t> sizes;
    for (const platform::MediaSample& sample : log->Samples()) {
        // Only headers are written at byte position 0. Samples start at 80 and must follow each
        // other without a gap, so the position also proves that a header did not disturb the write
        // position.
        if (sample.position != 0) {
            EXPECT_EQ(sample.position, static_cast<LONGLONG>(80 + handedOn)) << "samples out of place";
            handedOn += sample.Size();
            continue;
        }
        ASSERT_EQ(sample.Size(), 80u);
        const WavFile wav = ParseWav(sample.Bytes());
        EXPECT_EQ(wav.dataSize32, handedOn) << "header " << headers;
        sizes.push_back(wav.dataSize32);
        ++headers;
    }
    // The empty file's header first, the final one last, and updates between them at
    // least once a second: 1.5 s of recording needs at least two.
    ASSERT_GE(headers, 4);
    EXPECT_EQ(sizes.front(), 0u);
    EXPECT_EQ(sizes.back(), 15u * 19200);
    // The first and last header plus one per block is the upper bound.
    EXPECT_LE(headers, 2 + 15) << "a header after every sample";
}

// A format offered to the input pin and the result Connect must give for it.
struct ConnectCase {
    const char* name;
    AM_MEDIA_TYPE type;
    HRESULT status;
};

// What feeds the WAV writer cuts its blocks by the pace it states: a file that nobody
// watches takes the longest blocks there are, as the file writer does, and one whose
// levels are read takes them ten times a second, so that the levels move as the audio
// comes.
TEST(WavDestFilter, StatesTheFilesPaceUnlessItsLevelsAreRead) {
    struct Case {
        const char* name;
        bool levelsRead;
        REFERENCE_TIME pace;
    };
    const Case cases[] = {
        {"nobody reads the levels", false, platform::kUnwatchedPace},
        {"the levels are read", true, platform::kRelaxedPace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filters_test::Graph graph;
        auto source = MakeBlockSource(platform::PcmMediaType(48000, 2, 16));
        auto wavDest = MakeFilter(platform::CreateWavDestFilter);
        auto fileWriter = MakeFilter(platform::CreateFileWriterFilter);
        graph.Add(source.Get(), u"source");
        graph.Add(wavDest.Get(), u"wav");
        graph.Add(fileWriter.Get(), u"file");
        ASSERT_EQ(graph.Connect(source.Get(), u"Capture", wavDest.Get(), u"In"), S_OK);
        ASSERT_EQ(graph.Connect(wavDest.Get(), u"Out", fileWriter.Get(), u"in"), S_OK);
        ComPtr<IRecordingLevels> levels;
        if (c.levelsRead) {
            // Asking for the interface is what counts as reading the levels; no method is called
            // on it. The pointer is declared outside this block so that it is still held when the
            // pace is read.
            ASSERT_EQ(wavDest->QueryInterface(IID_IRecordingLevels, levels.ReceiveVoid()), S_OK);
        }
        EXPECT_EQ(source->DownstreamDeadline(), c.pace);
    }
}

TEST(WavDestFilter, TakesPcmAndGivesAByteStream) {
    AM_MEDIA_TYPE twelveBit = platform::PcmMediaType(48000, 2, 12);
    AM_MEDIA_TYPE notAudio = platform::ByteStreamMediaType();
    const ConnectCase cases[] = {
        {"16-bit", platform::PcmMediaType(48000, 2, 16), S_OK},
        {"8-bit", platform::PcmMediaType(8000, 1, 8), S_OK},
        {"32-bit, 8 channels", platform::PcmMediaType(48000, 8, 32), S_OK},
        {"12-bit", twelveBit, VFW_E_NO_ACCEPTABLE_TYPES},
        {"a byte stream", notAudio, VFW_E_NO_ACCEPTABLE_TYPES},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        filters_test::Graph graph;
        auto source = MakeBlockSource(c.type);
        auto wavDest = MakeFilter(platform::CreateWavDestFilter);
        graph.Add(source.Get(), u"source");
        graph.Add(wavDest.Get(), u"wav");
        EXPECT_EQ(graph.Connect(source.Get(), u"Capture", wavDest.Get(), u"In"), c.status);
    }

    // The output side on its own: it connects with nothing on the input pin, and pin names are
    // case-sensitive, so "in" does not find "In".
    filters_test::Graph graph;
    auto wavDest = MakeFilter(platform::CreateWavDestFilter);
    auto fileWriter = MakeFilter(platform::CreateFileWriterFilter);
    graph.Add(wavDest.Get(), u"wav");
    graph.Add(fileWriter.Get(), u"file");
    ComPtr<IPin> lowerCase;
    EXPECT_EQ(wavDest->FindPin(u"in", lowerCase.Receive()), VFW_E_NOT_FOUND);
    ASSERT_EQ(graph.Connect(wavDest.Get(), u"Out", fileWriter.Get(), u"in"), S_OK);
    AM_MEDIA_TYPE onOut{};
    EXPECT_EQ(filters_test::PinOf(wavDest.Get(), u"Out")->ConnectionMediaType(&onOut), S_OK);
    EXPECT_EQ(onOut.majortype, MEDIATYPE_Stream);
}

}  // namespace

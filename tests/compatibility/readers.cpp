/*
 * Runs seven audio command lines on one WAV file and compares what each prints or decodes with the
 * format, frame count and samples the caller expects. ReadWithEveryReader works out the file's
 * Facts once and hands them to each reader function in a Context of references. Each of these
 * functions either declines the file from its facts or starts its program through Run, gathers
 * findings in a Check and returns a Verdict. TableLine turns a verdict into one row, and
 * ExpectEveryReaderOpens turns it into test results. Captured output and decoded audio go to fixed
 * names in the scratch directory, so readings that share a directory must not overlap.
 */
#include "tests/compatibility/readers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/rig/wav_file.h"
#include "tests/support/cannot_run.h"

// POSIX leaves this declaration to the program. Run copies the variables from here into the
// environment of each reader.
extern char** environ;

namespace readers {
namespace {

// What the readers' support and their known faults depend on: the file's form and
// state, read from the file itself, and what the format asks of its header, by the
// rules every reader expects a file to follow. Mono or stereo in the usual layout with
// every bit valid is plain: WAVE_FORMAT_PCM or WAVE_FORMAT_IEEE_FLOAT, which readers that
// know nothing else take; anything more needs WAVE_FORMAT_EXTENSIBLE.
struct Facts {
    // An RF64 file keeps its real data size in the ds64 chunk, so this also decides which size
    // FactsOf uses.
    bool rf64 = false;
    // RIFF follows an odd number of data bytes with a pad byte that the chunk's size leaves out.
    bool oddData = false;
    // Samples written after the header that counts the data: a file still growing.
    bool audioPastHeader = false;
    // Taken from the expected format, as plain and paddedSamples are, and not from the tags in the
    // file.
    bool isFloat = false;
    bool plain = false;
    // Fewer valid bits than the container holds.
    bool paddedSamples = false;
};

// Form and sizes come from the bytes on disk, the kind of sample from the format the caller
// expects. The reader functions choose by these facts whether to run at all, and kReaderFaults
// uses them to decide which warnings to excuse.
Facts FactsOf(const std::string& path, const wavfile::WavFormat& format) {
    const std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
    const wav_test::WavFile wav = wav_test::ParseWav(bytes);
    Facts facts;
    facts.rf64 = wav.riffTag == "RF64";
    // RF64's 32-bit size field cannot hold the length of a large file, so the 64-bit one from ds64
    // is read instead.
    const std::uint64_t data = facts.rf64 ? wav.ds64DataSize : wav.dataSize32;
    facts.oddData = data % 2 != 0;
    // The pad byte is not audio. With data at offset 44 and 3 bytes counted, the padded end is 44
    // + 3 + 1 = 48: a file of 48 bytes is complete, one of 49 goes on past its header.
    facts.audioPastHeader = bytes.size() > wav.dataOffset + data + data % 2;
    facts.isFloat = format.encoding == wavfile::Encoding::Float;
    facts.paddedSamples = format.ValidBits() != format.containerBits;
    // All three must hold: stereo with 16 of 16 bits valid in the usual layout is plain, while 24
    // valid bits in 32, three channels, or stereo with an unusual mask is not.
    facts.plain = format.channels <= 2 && !facts.paddedSamples &&
                  wavfile::ChannelMaskOf(format) == wavfile::UsualChannelMask(format.channels);
    return facts;
}

// A warning that a reader gives on a file that follows the format's rules: its own
// fault, not the file's. Only these are let through, each only where it applies.
struct ReaderFault {
    // Must be spelled exactly as the name the reader function gives its Check, or the entry never
    // matches.
    const char* reader;
    // A plain function pointer, so the lambdas in the table cannot capture anything and decide
    // from the facts alone.
    bool (*applies)(const Facts&);
    // Compared with lines that Lines has already trimmed, so a warning matched whole must not end
    // in a space; one matched as a prefix may.
    const char* warning;
    bool prefix;  // the warning goes on with details (a position, a size)
    // Printed in brackets after the warning in the table, so that the row explains itself.
    const char* why;
};

// The first entry that fits wins. soxi and sox have an entry each because both the reader's name
// and the start of the warning differ. The conditions keep an excuse narrow: the unknown fact
// marker is let through on a float RF64 file, but the same line on a file that is not RF64 counts
// as a problem.
const ReaderFault kReaderFaults[] = {
    {"soxi", [](const Facts& f) { return f.isFloat && !f.plain; },
     "soxi WARN wav: wave header missing extended part of fmt chunk", false,
     "sox 14.4.2 says so of every standard 40-byte WAVE_FORMAT_EXTENSIBLE float header, which float beyond "
     "stereo needs"},
    {"sox", [](const Facts& f) { return f.isFloat && !f.plain; },
     "sox WARN wav: wave header missing extended part of fmt chunk", false,
     "sox 14.4.2 says so of every standard 40-byte WAVE_FORMAT_EXTENSIBLE float header, which float beyond "
     "stereo needs"},
    {"sndfile-info", [](const Facts& f) { return f.rf64 && (f.isFloat || !f.plain); }, "*** fact : 4 (unknown marker)",
     false, "libsndfile's RF64 reader knows no fact chunk, which RF64 keeps for every format but plain PCM"},
    {"sndfile-info", [](const Facts& f) { return !f.rf64 && f.oddData; },
     "*** 'data' chunk should be an even number of bytes in length.", false,
     "RIFF sizes an odd chunk without the pad byte that follows it; libsndfile notes the odd size all the same"},
    {"sndfile-info", [](const Facts& f) { return f.audioPastHeader; }, "*** Unknown chunk marker", true,
     "libsndfile reads on past the RIFF chunk into the audio written since the last header"},
    {"sndfile-info", [](const Facts& f) { return f.audioPastHeader; }, "*** Chunk size ", true,
     "libsndfile reads on past the RIFF chunk into the audio written since the last header"},
};

// While started is false the other fields keep their defaults, so the reader functions test it
// before they look at anything else.
struct Ran {
    bool started = false;
    // The exit code, or 128 plus the signal number when a signal ended the reader.
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = wav_test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a reader with nothing on its standard input and its two outputs kept apart.
Ran Run(const std::vector<std::string>& argv, const std::string& scratchDir) {
    // The same two names serve each run. O_TRUNC below empties them first, so a short output is
    // not followed by the tail of a longer earlier one.
    const std::string outPath = scratchDir + "/reader.out", errPath = scratchDir + "/reader.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // These pointers lead into the caller's strings, which outlive the spawn. The cast is there
    // because posix_spawnp takes pointers to non-const characters.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Readers that speak the user's language would not say what the table looks for.
    std::vector<std::string> variables = {"LC_ALL=C"};
    // An inherited LC_ALL is left out, or the child would have two entries and might use the wrong
    // one. Everything else is passed on unchanged.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string_view(*variable).starts_with("LC_ALL=")) continue;
        variables.emplace_back(*variable);
    }
    // Pointers are taken only once variables is complete: adding to it later could move its
    // strings and leave these dangling.
    std::vector<char*> env;
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    Ran ran;
    pid_t pid = -1;
    // A name without a slash is looked up on PATH, so the readers are given by bare name.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // A reader that is not installed cannot be started.
    if (spawned != 0) return ran;
    int status = 0;
    // Waits for the reader to end before its output files are read, so that they are complete.
    if (waitpid(pid, &status, 0) != pid) return ran;
    ran.started = true;
    // The shell's convention: an exit code of 2 stays 2, and an end by signal 11 becomes 128 + 11
    // = 139.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = ReadText(outPath);
    ran.err = ReadText(errPath);
    return ran;
}

// Blank lines are dropped, so that an empty line on a reader's error output is not taken for a
// warning. Spaces at the start of a line are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The value of a "Key : value" line, the first whose key is this one; empty when none.
std::string Field(const std::string& text, const std::string& key) {
    // Splitting at the first colon leaves later ones in the value: \"Duration : 00:00:01.00 =
    // 48000 samples\" gives \"00:00:01.00 = 48000 samples\". Spaces before the colon go, but those
    // before the key stay, so an indented key does not match.
    for (const std::string& line : Lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        std::size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        return line.substr(start);
    }
    return {};
}

// The 64-bit parameter takes frame counts and sizes as well as the narrower header fields without
// loss.
std::string Text(std::uint64_t value) { return std::to_string(value); }

// Holds references only, so the path, the expectations, the facts and the directory must all
// outlive it.
struct Context {
    const std::string& path;
    const Expected& expected;
    const Facts& facts;
    const std::string& scratchDir;
};

// Builds up one reader's verdict. An empty list of problems means the reader passed; known faults
// are kept apart and do not fail it. The methods that return a Verdict hand out a copy and end a
// reader function.
class Check {
public:
    // The name serves both as the table's second column and as the key into kReaderFaults.
    Check(const char* reader, const Context& context) : context_(context) { verdict_.reader = reader; }

    // Compares what the reader said of one thing with what the file holds.
    void Same(const char* what, const std::string& said, const std::string& expected) {
        // A field the reader did not print arrives as an empty string and so fails here, as in
        // \"rate '', not '48000'\".
        if (said != expected)
            verdict_.problems.push_back(std::string(what) + " '" + said + "', not '" + expected + "'");
    }
    // Every line the reader wrote as a warning: its own known fault, or a problem.
    void Warnings(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            const ReaderFault* fault = nullptr;
            for (const ReaderFault& candidate : kReaderFaults) {
                // Both the name and the file's facts must fit; a familiar warning on a file that
                // gives no cause for it is still a problem.
                if (verdict_.reader != candidate.reader || !candidate.applies(context_.facts)) continue;
                if (candidate.prefix ? line.starts_with(candidate.warning) : line == candidate.warning) {
                    fault = &candidate;
                    break;
                }
            }
            if (fault != nullptr) {
                verdict_.known.push_back(line + " (" + fault->why + ")");
            } else {
                verdict_.problems.push_back("warns: " + line);
            }
        }
    }
    // Byte for byte, which suits integer samples because they are decoded into their own kind. The
    // two sizes in the message can be equal, when only the content differs.
    void DecodedSamples(const std::string& decodedPath) {
        const std::vector<std::uint8_t> decoded = wav_test::ReadFileBytes(decodedPath);
        if (decoded != context_.expected.samples)
            verdict_.problems.push_back("decodes " + Text(decoded.size()) + " bytes that differ from the " +
                                        Text(context_.expected.samples.size()) + " the header counts");
    }
    // Expects 32-bit floats in the file and signed 32-bit integers in the decoded output. Both
    // take 4 bytes a sample, so equal byte counts mean equal sample counts.
    void DecodedFloats(const std::string& decodedPath) {
        const std::vector<std::uint8_t> decoded = wav_test::ReadFileBytes(decodedPath);
        const std::vector<std::uint8_t>& expected = context_.expected.samples;
        // Must come before the loop, which indexes decoded by the length of expected.
        if (decoded.size() != expected.size()) {
            verdict_.problems.push_back("decodes " + Text(decoded.size() / 4) + " samples, not the " +
                                        Text(expected.size() / 4) + " the header counts");
            return;
        }
        for (std::size_t at = 0; at < expected.size(); at += 4) {
            float value = 0;
            std::int32_t got = 0;
            std::memcpy(&value, &expected[at], 4);
            std::memcpy(&got, &decoded[at], 4);
            // Multiplying by 2^31 puts the float on the integer scale: 0.5 becomes 1073741824. The
            // tolerance of 1 covers rounding and also full scale, where 1.0 becomes 2147483648 but
            // the largest 32-bit integer is 2147483647.
            if (std::fabs(std::ldexp(static_cast<double>(value), 31) - got) > 1) {
                verdict_.problems.push_back("decodes sample " + Text(at / 4) + " as " + std::to_string(got) + ", not " +
                                            std::to_string(value));
                // One wrong sample is enough; going on could add a problem for each sample of the
                // file.
                return;
            }
        }
    }
    void Said(std::string said) { verdict_.said = std::move(said); }
    void Known(std::string note) { verdict_.known.push_back(std::move(note)); }
    void Problem(std::string problem) { verdict_.problems.push_back(std::move(problem)); }
    // The reason goes into said and not into problems, so a format the reader does not support is
    // shown as n/a and does not fail.
    Verdict NotRead(std::string why) {
        verdict_.reads = false;
        verdict_.said = std::move(why);
        return verdict_;
    }
    // Called before any comparison, so this text is the first problem, which
    // ExpectEveryReaderOpens relies on when it prints problems.front().
    Verdict Missing(const char* package) {
        verdict_.installed = false;
        verdict_.problems.push_back(std::string("is not installed (Debian package ") + package + ")");
        return verdict_;
    }
    Verdict Done() { return verdict_; }

private:
    const Context& context_;
    Verdict verdict_;
};

const wavfile::WavFormat& FormatOf(const Context& c) { return c.expected.format; }
bool IsFloat(const Context& c) { return FormatOf(c).encoding == wavfile::Encoding::Float; }

// 8-bit WAV samples are unsigned, all others signed.
bool IsUnsigned(const Context& c) { return !IsFloat(c) && FormatOf(c).containerBits == 8; }

// sox's and soxi's words for the kind of sample.
std::string SoxEncoding(const Context& c) {
    // Integer samples are named by container size: 8 gives \"8-bit Unsigned Integer PCM\", 24
    // gives \"24-bit Signed Integer PCM\".
    return IsFloat(c) ? "32-bit Floating Point PCM"
                      : std::to_string(FormatOf(c).containerBits) +
                            (IsUnsigned(c) ? "-bit Unsigned Integer PCM" : "-bit Signed Integer PCM");
}

constexpr const char* kSoxPadded =
    "sox 14.4.2 takes no samples with fewer valid bits than their container (\"WAVE file fmt with padded "
    "samples is not supported yet\")";

Verdict Soxi(const Context& c) {
    Check check("soxi", c);
    if (c.facts.paddedSamples) return check.NotRead(kSoxPadded);
    const Ran ran = Run({"soxi", c.path}, c.scratchDir);
    if (!ran.started) return check.Missing("sox");
    const std::string duration = Field(ran.out, "Duration");
    // The frame count stands between the first \" = \" and the next space. In \"00:00:01.00 =
    // 48000 samples\" the separator is at 11, the number starts at 14 and the space is at 19, so
    // 19 - 11 - 3 = 5 characters are taken: \"48000\". Without a separator the count is empty and
    // the length check fails.
    const std::size_t equals = duration.find(" = ");
    const std::string samples =
        equals == std::string::npos ? "" : duration.substr(equals + 3, duration.find(' ', equals + 3) - equals - 3);
    check.Same("rate", Field(ran.out, "Sample Rate"), Text(FormatOf(c).rate));
    check.Same("channels", Field(ran.out, "Channels"), Text(FormatOf(c).channels));
    check.Same("length", samples, Text(c.expected.frames));
    check.Same("encoding", Field(ran.out, "Sample Encoding"), SoxEncoding(c));
    // Float precision is its mantissa's.
    check.Same("precision", Field(ran.out, "Precision"),
               IsFloat(c) ? "25-bit" : std::to_string(FormatOf(c).ValidBits()) + "-bit");
    check.Warnings(Lines(ran.err));
    check.Said(Field(ran.out, "Sample Rate") + " Hz, " + Field(ran.out, "Channels") + " ch, " + samples + " samples, " +
               Field(ran.out, "Sample Encoding"));
    return check.Done();
}

// sox decoding every sample the header counts, into raw samples of the file's own kind;
// floats as the 32-bit integers sox works in, each within a step of the float's value.
Verdict SoxDecode(const Context& c) {
    Check check("sox", c);
    if (c.facts.paddedSamples) return check.NotRead(kSoxPadded);
    const std::string decoded = c.scratchDir + "/sox.raw";
    std::remove(decoded.c_str());  // nothing of another file's reading
    std::vector<std::string> argv = {"sox", c.path, "-t", "raw"};
    // sox applies format options to the file named after them, so these must go in before the
    // output path. Integer files get none and keep their own encoding.
    if (IsFloat(c)) argv.insert(argv.end(), {"-e", "signed", "-b", "32"});
    argv.push_back(decoded);
    const Ran ran = Run(argv, c.scratchDir);
    if (!ran.started) return check.Missing("sox");
    // Noted without returning, so the row also shows how the decoded samples compare.
    if (ran.status != 0) check.Problem("exits with " + Text(ran.status));
    if (IsFloat(c)) {
        check.DecodedFloats(decoded);
    } else {
        check.DecodedSamples(decoded);
    }
    check.Warnings(Lines(ran.err));
    check.Said("decodes " + Text(wav_test::ReadFileBytes(decoded).size()) + " bytes");
    return check.Done();
}

// libsndfile's major format (WAV, WAVEX, RF64) and sample subtype, as sndfile-info shows them.
std::string SndfileFormat(const Context& c) {
    // RF64 is tested first, because an RF64 file can be plain too. Plain 16-bit stereo gives 0x01
    // and 0x02, printed as \"0x00010002\"; float in RF64 gives \"0x00220006\".
    const unsigned major = c.facts.rf64 ? 0x22 : c.facts.plain ? 0x01 : 0x13;
    const unsigned subtype = IsFloat(c)                        ? 0x06
                             : IsUnsigned(c)                   ? 0x05
                             : FormatOf(c).containerBits == 16 ? 0x02
                             : FormatOf(c).containerBits == 24 ? 0x03
                                                               : 0x04;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X%04X", major, subtype);
    return text;
}

Verdict SndfileInfo(const Context& c) {
    Check check("sndfile-info", c);
    const Ran ran = Run({"sndfile-info", c.path}, c.scratchDir);
    if (!ran.started) return check.Missing("sndfile-programs");
    // What it found parsing the chunks comes first; what it opened comes after a rule.
    const std::size_t rule = ran.out.find("\n----");
    // Field takes the first line with a key, so searching only from the rule on keeps the chunk
    // listing from answering for it. With no rule the summary is empty and all four comparisons
    // fail.
    const std::string summary = rule == std::string::npos ? "" : ran.out.substr(rule);
    std::vector<std::string> warnings;
    // The program mixes its remarks into its ordinary output, so both streams are searched and
    // lines are picked by their wording. The sndfile-info entries of kReaderFaults all start with
    // \"***\" and so get through this filter.
    for (const std::string& line : Lines(ran.out + ran.err)) {
        if (line.starts_with("***") || line.starts_with("Error") || line.find("Warning") != std::string::npos)
            warnings.push_back(line);
    }
    check.Same("rate", Field(summary, "Sample Rate"), Text(FormatOf(c).rate));
    check.Same("channels", Field(summary, "Channels"), Text(FormatOf(c).channels));
    check.Same("length", Field(summary, "Frames"), Text(c.expected.frames));
    check.Same("format", Field(summary, "Format"), SndfileFormat(c));
    check.Warnings(warnings);
    check.Said(Field(summary, "Sample Rate") + " Hz, " + Field(summary, "Channels") + " ch, " +
               Field(summary, "Frames") + " frames, format " + Field(summary, "Format"));
    return check.Done();
}

Verdict Ffprobe(const Context& c) {
    Check check("ffprobe", c);
    if (c.facts.paddedSamples)
        return check.NotRead("ffmpeg 5.1 takes 24 valid bits in 32 for a 24-bit codec and misreads the length");
    // At this log level the error output holds warnings and worse, without the usual banner, so
    // each line there can be judged as a warning. duration_ts counts in the stream's time base,
    // which for WAV is one sample period, so it equals the number of frames.
    const Ran ran =
        Run({"ffprobe", "-v", "warning", "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts", "-of",
             "default=noprint_wrappers=1", c.path},
            c.scratchDir);
    if (!ran.started) return check.Missing("ffmpeg");
    std::string out = ran.out;
    // ffprobe prints \"sample_rate=48000\"; with a colon instead, Field can read it like the other
    // readers' output.
    for (char& ch : out) {
        if (ch == '=') ch = ':';
    }
    // The name carries container size and byte order, as in \"pcm_s24le\"; 8-bit samples have no
    // byte order and get a name of their own.
    const std::string codec = IsFloat(c)      ? "pcm_f32le"
                              : IsUnsigned(c) ? "pcm_u8"
                                              : "pcm_s" + Text(FormatOf(c).containerBits) + "le";
    check.Same("rate", Field(out, "sample_rate"), Text(FormatOf(c).rate));
    check.Same("channels", Field(out, "channels"), Text(FormatOf(c).channels));
    check.Same("length", Field(out, "duration_ts"), Text(c.expected.frames));
    check.Same("codec", Field(out, "codec_name"), codec);
    if (ran.status != 0) check.Problem("exits with " + Text(ran.status));
    check.Warnings(Lines(ran.err));
    check.Said(Field(out, "sample_rate") + " Hz, " + Field(out, "channels") + " ch, " + Field(out, "duration_ts") +
               " frames, " + Field(out, "codec_name"));
    return check.Done();
}

// Debian's own Python, which the packages bring, rather than one a developer put first.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

Verdict PythonWave(const Context& c) {
    Check check("python3 wave", c);
    if (c.facts.rf64) return check.NotRead("reads no RF64");
    // Past this point the file holds integer samples in mono or stereo with every bit valid, which
    // is why the container size alone gives the sample width below.
    if (c.facts.isFloat || !c.facts.plain) return check.NotRead("reads only WAVE_FORMAT_PCM");
    const std::string decoded = c.scratchDir + "/wave.raw";
    std::remove(decoded.c_str());  // nothing of another file's reading
    // Any warning Python gives is an error, so it shows.
    const char* script =
        "import sys, wave\n"
        "with wave.open(sys.argv[1]) as w:\n"
        "    n = w.getnframes()\n"
        "    print(w.getnchannels(), w.getframerate(), w.getsampwidth(), n)\n"
        "    with open(sys.argv[2], 'wb') as out:\n"
        "        out.write(w.readframes(n))\n";
    // -I keeps the user's PYTHON variables and own packages out of the run. After -c and the
    // script, the path and the output name become sys.argv[1] and sys.argv[2].
    const Ran ran = Run({Python(), "-I", "-W", "error", "-c", script, c.path, decoded}, c.scratchDir);
    if (!ran.started) return check.Missing("python3");
    // Same order as the script's print: 100 frames of 16-bit stereo at 48000 Hz give \"2 48000 2
    // 100\".
    const std::string expected = Text(FormatOf(c).channels) + " " + Text(FormatOf(c).rate) + " " +
                                 Text(FormatOf(c).containerBits / 8) + " " + Text(c.expected.frames);
    const std::vector<std::string> said = Lines(ran.out);
    check.Same("channels, rate, sample width and length", said.empty() ? "" : said.front(), expected);
    check.DecodedSamples(decoded);
    // An exception in the script leaves its traceback here. kReaderFaults has no entry for this
    // reader, so each of those lines becomes a problem.
    check.Warnings(Lines(ran.err));
    check.Said(said.empty() ? "" : said.front());
    return check.Done();
}

// file(1) reads the format only from a fmt chunk that comes first or after a ds64.
Verdict File(const Context& c) {
    Check check("file", c);
    const Ran ran = Run({"file", "-b", c.path}, c.scratchDir);
    if (!ran.started) return check.Missing("file");
    const std::vector<std::string> lines = Lines(ran.out);
    const std::string said = lines.empty() ? "" : lines.front();
    if (c.facts.rf64) {
        const std::uint16_t channels = FormatOf(c).channels;
        // One and two channels are named in words, more are counted: six give \"6 channels\".
        const std::string layout = channels == 1 ? "mono" : channels == 2 ? "stereo" : Text(channels) + " channels";
        check.Same("type", said, "MBWF/RF64 audio, " + layout + " " + Text(FormatOf(c).rate) + " Hz");
    } else {
        check.Same("type", said, "RIFF (little-endian) data, WAVE audio");
        // Recorded as known, so the row mentions it without failing.
        check.Known(
            "states no format: it looks for the fmt chunk only first in the RIFF chunk, where the JUNK "
            "chunk stands that the file turns into the ds64 chunk RF64 wants first");
    }
    check.Warnings(Lines(ran.err));
    check.Said(said);
    return check.Done();
}

// ALSA's words for the kind of sample aplay plays the file as.
std::string AlsaFormat(const Context& c) {
    // Float is settled first, because a 32-bit float container would otherwise fall through to the
    // signed 32-bit name.
    if (IsFloat(c)) return "Float 32 bit Little Endian";
    switch (FormatOf(c).containerBits) {
        case 8:
            return "Unsigned 8 bit";
        case 16:
            return "Signed 16 bit Little Endian";
        case 24:
            return "Signed 24 bit Little Endian in 3bytes";
        default:
            return "Signed 32 bit Little Endian";
    }
}

// aplay into ALSA's null device, which takes every format and plays at once.
Verdict Aplay(const Context& c) {
    Check check("aplay", c);
    if (c.facts.rf64) return check.NotRead("reads no RF64");
    const Ran ran = Run({"aplay", "-D", "null", c.path}, c.scratchDir);
    if (!ran.started) return check.Missing("alsa-utils");
    // The streams are joined so that it does not matter which one carries the line that describes
    // the format.
    std::vector<std::string> lines = Lines(ran.out + ran.err);
    const std::uint16_t channels = FormatOf(c).channels;
    const std::string layout = channels == 1 ? "Mono" : channels == 2 ? "Stereo" : "Channels " + Text(channels);
    const std::string playing = "Playing WAVE '" + c.path + "' : ";
    std::string said;
    // That line is taken out once read, because what remains is judged as warnings. If something
    // else comes first, said stays empty, the format check fails and each line is reported.
    if (!lines.empty() && lines.front().starts_with(playing)) {
        said = lines.front().substr(playing.size());
        lines.erase(lines.begin());
    }
    check.Same("format", said, AlsaFormat(c) + ", Rate " + Text(FormatOf(c).rate) + " Hz, " + layout);
    if (ran.status != 0) check.Problem("exits with " + Text(ran.status));
    check.Warnings(lines);
    check.Said(said);
    return check.Done();
}

}  // namespace

std::vector<Verdict> ReadWithEveryReader(const std::string& path, const Expected& expected,
                                         const std::string& scratchDir) {
    // Facts and context live on this stack frame until the loop ends, which the references in
    // Context and Check need.
    const Facts facts = FactsOf(path, expected.format);
    const Context context{path, expected, facts, scratchDir};
    std::vector<Verdict> verdicts;
    // The readers run one after another, and their order here is the order of the rows in the
    // table.
    for (Verdict (*reader)(const Context&) : {Soxi, SoxDecode, SndfileInfo, Ffprobe, PythonWave, File, Aplay})
        verdicts.push_back(reader(context));
    return verdicts;
}

std::string TableLine(const std::string& label, const Verdict& verdict) {
    std::string line = label + " | " + verdict.reader + " | ";
    // A declined file ends its row here, without a result or known faults.
    if (!verdict.reads) return line + "n/a: " + verdict.said;
    line += verdict.said + " | ";
    if (!verdict.problems.empty()) {
        // Each problem ends in a semicolon, so several stay apart on one line: \"FAILS: rate '',
        // not '48000'; exits with 1;\".
        line += "FAILS:";
        for (const std::string& problem : verdict.problems) line += " " + problem + ";";
    } else {
        line += "ok";
    }
    // Added whether the reader passed or failed, so an excused warning stays visible beside
    // \"ok\".
    for (const std::string& known : verdict.known) line += " | known: " + known;
    return line;
}

void ExpectEveryReaderOpens(const std::string& label, const std::string& path, const Expected& expected,
                            const std::string& scratchDir) {
    for (const Verdict& verdict : ReadWithEveryReader(path, expected, scratchDir)) {
        std::cout << TableLine(label, verdict) << "\n";
        // Handled apart from the check below, because a program absent from the machine says
        // nothing about the file.
        if (!verdict.installed) MIC_CANNOT_RUN(verdict.reader + " " + verdict.problems.front());
        // EXPECT and not ASSERT, so a failure here does not keep the remaining readers from being
        // reported. A verdict of n/a has no problems and passes.
        EXPECT_TRUE(verdict.problems.empty()) << label << ": " << verdict.reader << ", in the line above";
    }
}

}  // namespace readers

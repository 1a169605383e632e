// `audiodec encode`: every way in and out (files, standard input and output, pipes) giving the
// same file; WAV streams without sizes, RF64 and Wave64; truncated inputs; lengths beyond what an
// APE file holds; bad inputs said plainly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "support/SignalWav.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FileExists;
using audiodec::test::FolderEntries;
using audiodec::test::Outcome;
using audiodec::test::ReadFileBytes;
using audiodec::test::ShellQuote;
using audiodec::test::SynthesizedWav;
using audiodec::test::ToolLine;
using audiodec::test::WriteFileBytes;

void Put(Bytes* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void Append(Bytes* out, const Bytes& more) {
    out->insert(out->end(), more.begin(), more.end());
}

// A canonical WAV file taken apart: its format body, data and what follows.
struct WavParts {
    Bytes format;
    Bytes data;
    Bytes trailer;
};

WavParts Parts(const Bytes& wav) {
    const size_t dataBytes =
        size_t{wav[40]} | size_t{wav[41]} << 8 | size_t{wav[42]} << 16 | size_t{wav[43]} << 24;
    const uint8_t* at = wav.data();
    return {Bytes(at + 20, at + 36), Bytes(at + 44, at + 44 + dataBytes),
            Bytes(at + 44 + dataBytes, at + wav.size())};
}

// The same audio as an RF64 file; dataSize as its ds64 chunk states it.
Bytes Rf64(const WavParts& parts, uint64_t dataSize) {
    Bytes f = {'R', 'F', '6', '4'};
    Put(&f, 0xFFFFFFFF, 4);
    Append(&f, {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
    Put(&f, 28, 4);
    Put(&f, 36 + 36 + dataSize + parts.trailer.size(), 8);
    Put(&f, dataSize, 8);
    Put(&f, dataSize / 4, 8);
    Put(&f, 0, 4);
    Append(&f, {'f', 'm', 't', ' '});
    Put(&f, 16, 4);
    Append(&f, parts.format);
    Append(&f, {'d', 'a', 't', 'a'});
    Put(&f, 0xFFFFFFFF, 4);
    Append(&f, parts.data);
    Append(&f, parts.trailer);
    return f;
}

void PutGuid(Bytes* out, const char* name) {
    static const uint8_t kTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                      0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    out->insert(out->end(), name, name + 4);
    out->insert(out->end(), kTail, kTail + 12);
}

// The same audio as a Wave64 file.
Bytes Wave64(const WavParts& parts) {
    Bytes f = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0,    0};
    Put(&f, 40 + 40 + 24 + parts.data.size(), 8);
    PutGuid(&f, "wave");
    PutGuid(&f, "fmt ");
    Put(&f, 24 + 16, 8);
    Append(&f, parts.format);
    PutGuid(&f, "data");
    Put(&f, 24 + parts.data.size(), 8);
    Append(&f, parts.data);
    return f;
}

// A WAV file whose RIFF and data sizes are set to what a writer that cannot seek leaves.
Bytes WithSizes(Bytes wav, uint32_t size) {
    for (const size_t at : {size_t{4}, size_t{40}}) {
        for (size_t i = 0; i < 4; ++i) {
            wav[at + i] = static_cast<uint8_t>(size >> (8 * i));
        }
    }
    return wav;
}

class CliEncodeTest : public audiodec::test::CliFixture {
  protected:
    // What decode gives back for an APE file.
    Bytes Decoded(const std::string& ape) {
        const std::string wav = ape + ".decoded.wav";
        const Outcome run = Audiodec({"decode", "-q", "-f", ape, wav});
        EXPECT_EQ(run.status, 0) << run.err;
        return ReadFileBytes(wav);
    }
};

// Files, standard input (a file behind it, or a pipe) and standard output all give the bytes
// of a file-to-file encode, and decoding gives the WAV file back.
TEST_F(CliEncodeTest, EveryWayInAndOutGivesTheSameFile) {
    const std::string wav =
        Wav("in.wav", 44100, 2, 300000, Bytes{'L', 'I', 'S', 'T', 2, 0, 0, 0, 'a', 'b'});
    const std::string reference = dir_.File("reference.ape");
    ASSERT_EQ(Audiodec({"encode", wav, reference}).status, 0);
    const Bytes expected = ReadFileBytes(reference);
    EXPECT_TRUE(Decoded(reference) == ReadFileBytes(wav));

    const std::string out = dir_.File("out.ape");
    const std::string q = ShellQuote(wav);
    const std::string o = ShellQuote(out);
    const struct {
        const char* name;
        std::string line;
    } ways[] = {
        {"standard input, a file", ToolLine({"encode", "-", out}) + " <" + q},
        {"standard input, a pipe", "cat " + q + " | " + ToolLine({"encode", "-", out})},
        {"standard output, a file", ToolLine({"encode", wav, "-"}) + " >" + o},
        {"standard output, a pipe", ToolLine({"encode", wav, "-"}) + " | cat >" + o},
        {"pipe to pipe", "cat " + q + " | " + ToolLine({"encode", "-", "-"}) + " | cat >" + o},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        std::remove(out.c_str());
        const Outcome run = Shell("TMPDIR=" + ShellQuote(dir_.Path()) + " " + way.line);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadFileBytes(out) == expected);
    }
    // The scratch file of standard output leaves nothing behind.
    for (const std::string& name : FolderEntries(dir_.Path())) {
        EXPECT_EQ(name.find("audiodec"), std::string::npos) << name;
    }
}

// Streams whose sizes say nothing, RF64 and Wave64: each decodes back to the input byte for
// byte (its own header kept; a RIFF stream's placeholder sizes replaced by the true ones, so that
// the WAV file is valid) and every frame checks.
TEST_F(CliEncodeTest, StreamingHeadersRf64AndWave64) {
    const Bytes wav =
        SynthesizedWav(44100, 2, 400000, 77, Bytes{'i', 'd', '3', ' ', 2, 0, 0, 0, 1, 2});
    const WavParts parts = Parts(wav);
    Bytes unsized = WithSizes(wav, 0xFFFFFFFF);
    unsized.resize(44 + parts.data.size());  // a stream ends with its audio
    Bytes placeholder = WithSizes(wav, 0x7FFFF000);
    placeholder.resize(unsized.size());
    Bytes sized(wav.begin(), wav.begin() + static_cast<long>(unsized.size()));
    for (size_t i = 0; i < 4; ++i) {
        sized[4 + i] = static_cast<uint8_t>((sized.size() - 8) >> (8 * i));
    }
    const struct {
        const char* name;
        Bytes file;
        bool pipe;
        Bytes back;  // what decode gives; empty: the file itself
    } cases[] = {
        {"RIFF without sizes, piped", unsized, true, sized},
        {"RIFF with a placeholder size, piped", placeholder, true, sized},
        {"RIFF with a placeholder size", placeholder, false, sized},
        {"RF64", Rf64(parts, parts.data.size()), false, {}},
        {"RF64, piped", Rf64(parts, parts.data.size()), true, {}},
        {"Wave64", Wave64(parts), false, {}},
        {"Wave64, piped", Wave64(parts), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.File("stream.in");
        const std::string out = dir_.File("stream.ape");
        WriteFileBytes(in, c.file);
        std::remove(out.c_str());
        const Outcome run =
            c.pipe ? Shell("cat " + ShellQuote(in) + " | " + ToolLine({"encode", "-", out}))
                   : Audiodec({"encode", in, out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Decoded(out) == (c.back.empty() ? c.file : c.back)) << "not the input back";
        EXPECT_EQ(Audiodec({"verify", out}).status, 0);
    }
    if (audiodec::test::HaveTool("sox")) {
        // Wave64 as another program writes it.
        const std::string in = dir_.File("plain.wav");
        WriteFileBytes(in, wav);
        const std::string w64 = dir_.File("sox.w64");
        ASSERT_EQ(Shell("sox " + ShellQuote(in) + " " + ShellQuote(w64)).status, 0);
        const Outcome run = Audiodec({"encode", w64, dir_.File("sox.ape")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Decoded(dir_.File("sox.ape")) == ReadFileBytes(w64));
    }
}

// What sox writes to a pipe (its sizes 0x7FFFF000, or 0x7FFFEFFC and 0x7FFFEFFF where 24-bit
// blocks do not divide that): placeholders, not a truncated file, from the pipe or from a file
// holding those bytes. The APE file stores the true sizes: the decoded WAV file holds exactly the
// audio (flac finds every sample). An APE file made before that, storing the placeholders, still
// decodes to the true sizes, and says so.
TEST_F(CliEncodeTest, SoxPipeSizesArePlaceholders) {
    if (!audiodec::test::HaveTool("sox") || !audiodec::test::HaveTool("flac")) {
        GTEST_SKIP() << "sox or flac is not installed";
    }
    for (const int bits : {16, 24}) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            const std::string piped = dir_.File("piped.wav");
            ASSERT_EQ(Shell("sox -n -r 44100 -c " + std::to_string(channels) + " -b " +
                            std::to_string(bits) + " -t wav - synth 1.5 sine 300 | cat > " +
                            ShellQuote(piped))
                          .status,
                      0);
            const uint32_t riffSize = audiodec::test::LE32(ReadFileBytes(piped), 4);
            ASSERT_GE(riffSize, 0x7FFF0000u) << "sox wrote real sizes";
            for (const bool pipe : {true, false}) {
                SCOPED_TRACE(pipe ? "pipe" : "file");
                const std::string ape = dir_.File("piped.ape");
                std::remove(ape.c_str());
                const Outcome run = pipe ? Shell("cat " + ShellQuote(piped) + " | " +
                                                 ToolLine({"encode", "-q", "-", ape}))
                                         : Audiodec({"encode", "-q", piped, ape});
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
                const Bytes decoded = Decoded(ape);
                const auto audio = static_cast<size_t>(66150 * channels * (bits / 8));
                EXPECT_EQ(audiodec::test::LE32(decoded, 4), decoded.size() - 8);
                EXPECT_EQ(audiodec::test::LE32(decoded, decoded.size() - audio - 4), audio);
                const std::string flac = dir_.File("decoded.flac");
                ASSERT_EQ(Shell("flac -s -f -o " + ShellQuote(flac) + " " +
                                ShellQuote(ape + ".decoded.wav"))
                              .status,
                          0);
                EXPECT_EQ(Shell("metaflac --show-total-samples " + ShellQuote(flac)).out,
                          "66150\n");
            }
        }
    }
    // An APE file of before: its stored header (the last one's, 24-bit stereo) put back to sox's
    // placeholders.
    const std::string ape = dir_.File("piped.ape");
    Bytes bytes = ReadFileBytes(ape);
    const Bytes piped = ReadFileBytes(dir_.File("piped.wav"));
    const std::string data = "data";
    const auto end = std::search(piped.begin(), piped.end(), data.begin(), data.end()) + 8;
    const Bytes sizes(piped.begin(), end);
    const std::string riff = "RIFF";
    const auto at = std::search(bytes.begin(), bytes.end(), riff.begin(), riff.end());
    ASSERT_LT(at + static_cast<long>(sizes.size()), bytes.end());
    std::copy(sizes.begin(), sizes.end(), at);
    const std::string old = dir_.File("old.ape");
    WriteFileBytes(old, bytes);
    const Outcome run = Audiodec({"decode", "-q", old, dir_.File("old.wav")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("placeholder sizes; the WAV file gets the true ones"), std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadFileBytes(dir_.File("old.wav")) == Decoded(ape));
}

// A WAV file cut short: the shortfall is named (samples expected, got), the status is 1, and
// what there was decodes back byte for byte; from a file and from a pipe alike.
TEST_F(CliEncodeTest, ATruncatedInputWarnsWithTheShortfall) {
    Bytes wav = SynthesizedWav(44100, 2, 30000, 5);
    wav.resize(44 + 4 * 12345 + 3);  // and a partial last block
    const std::string in = dir_.File("cut.wav");
    WriteFileBytes(in, wav);
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string out = dir_.File(pipe ? "cut2.ape" : "cut1.ape");
        const Outcome run =
            pipe ? Shell("cat " + ShellQuote(in) + " | " + ToolLine({"encode", "-", out}))
                 : Audiodec({"encode", in, out});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "audiodec: " + std::string(pipe ? "standard input" : in) +
                               ": truncated: 30000 samples expected, got 12345\n");
        EXPECT_TRUE(Decoded(out) == wav);
    }
}

// A length beyond the format is refused before any work, saying the limit; nothing is left.
TEST_F(CliEncodeTest, ALengthBeyondWhatAnApeFileHoldsIsRefused) {
    const WavParts parts = Parts(SynthesizedWav(44100, 2, 1000, 5));
    const std::string in = dir_.File("huge.rf64");
    WriteFileBytes(in, Rf64(parts, uint64_t{1} << 62));
    const std::string out = dir_.File("huge.ape");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--blocks-per-frame", "1"}}) {
        const Outcome piped =
            Shell("cat " + ShellQuote(in) + " | " + ToolLine({"encode", "-", out}) + " " +
                  (options.empty() ? "" : options[0] + " " + options[1]));
        EXPECT_EQ(piped.status, 6) << piped.err;
        EXPECT_NE(piped.err.find("longer than an APE file can hold: at most 1073741823 frames"),
                  std::string::npos)
            << piped.err;
        EXPECT_FALSE(FileExists(out));
    }
}

TEST_F(CliEncodeTest, BadInputIsSaidPlainly) {
    const std::string folder = dir_.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string text = dir_.File("notes.txt");
    WriteFileBytes(text, Bytes(3000, 'x'));
    const std::string wav = Wav("ok.wav", 8000, 1, 8000);
    const std::string out = dir_.File("out.ape");
    const struct {
        const char* name;
        std::string line;
        int status;
        std::string says;
    } cases[] = {
        {"a folder", ToolLine({"encode", folder, out}), 3, folder + ": is a folder, not a file"},
        {"a folder as standard input", ToolLine({"encode", "-", out}) + " <" + ShellQuote(folder),
         3, "standard input: is a folder, not a file"},
        {"not audio", ToolLine({"encode", text, out}), 4,
         "not a WAV (RIFF, RF64 or Wave64) or FLAC"},
        {"standard output is the input",
         ToolLine({"encode", "-", "-"}) + " <" + ShellQuote(wav) + " 1<>" + ShellQuote(wav), 2,
         "standard output is an input file"},
        {"no room for the scratch file",
         "TMPDIR=" + ShellQuote(dir_.File("no-such-folder")) + " " +
             ToolLine({"encode", wav, "-"}) + " >/dev/null",
         5, "scratch file in " + dir_.File("no-such-folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Shell(c.line);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(FileExists(out));
    }
}

// Many inputs: each output named after its input, in the folder or beside the input, the same
// bytes as one encode gives, several at once; a summary line and the worst status.
TEST_F(CliEncodeTest, ManyInputsAtOnce) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 5; ++i) {
        inputs.push_back(Wav("song" + std::to_string(i) + ".wav", 44100, 2, 40000 + 1000 * i));
    }
    Bytes cut = SynthesizedWav(44100, 2, 30000, 5);
    cut.resize(cut.size() / 2);
    const std::string truncated = dir_.File("cut.wav");
    WriteFileBytes(truncated, cut);
    const std::string folder = dir_.File("apes");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

    std::vector<std::string> args = {"encode", "-j", "3", "-o", folder};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Outcome run = Audiodec(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("encode: 5 files: 5 ok"), std::string::npos) << run.err;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "song" + std::to_string(i);
        SCOPED_TRACE(name);
        const std::string single = dir_.File(name + ".single.ape");
        ASSERT_EQ(Audiodec({"encode", inputs[static_cast<size_t>(i)], single}).status, 0);
        EXPECT_TRUE(ReadFileBytes(folder + "/" + name + ".ape") == ReadFileBytes(single));
    }

    // Beside their inputs, with a truncated and a missing one among them: those are named and
    // the status is the worst of them (3, no such file).
    run = Audiodec({"encode", "-q", inputs[0], truncated, dir_.File("missing.wav"), inputs[1]});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(FileExists(dir_.File("song0.ape")));
    EXPECT_TRUE(FileExists(dir_.File("cut.ape")));
    EXPECT_NE(run.err.find("cut.wav: truncated"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("missing.wav: no such file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("encode: 4 files: 2 ok, 1 damaged, 1 failed"), std::string::npos)
        << run.err;

    // Two inputs that would share an output are refused before anything is written.
    const std::string flac = dir_.File("song0.flac");
    WriteFileBytes(flac, Bytes(100, 1));
    run = Audiodec({"encode", inputs[0], flac, "-o", dir_.File("apes")});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("would both be encoded to"), std::string::npos) << run.err;
}

TEST_F(CliEncodeTest, HelpAndWrongCommandLines) {
    Outcome run = Audiodec({"encode", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: audiodec encode IN OUT.ape", 0), 0u) << run.out;
    const std::string wav = Wav("usage.wav", 8000, 1, 800);
    const std::string out = dir_.File("usage.ape");
    const std::vector<std::vector<std::string>> wrong = {
        {"encode", wav},
        {"encode", wav, out, "--colour"},
        {"encode", wav, out, "-c", "2500"},
        {"encode", wav, out, "-c"},
        {"encode", wav, out, "--file-version", "4000"},
        {"encode", wav, out, "--blocks-per-frame", "0"},
        {"encode", wav, out, "--blocks-per-frame", "16777217"},
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(args.size() > 3 ? args[3] : "one file");
        run = Audiodec(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(FileExists(out));
    }
}

// Standard output takes the file only once it is whole: a scratch file that fails (a full
// disk under TMPDIR, or its last write, the header) leaves standard output empty and names the
// scratch file's folder.
TEST_F(CliEncodeTest, AFailingScratchFileWritesNothing) {
    const std::string wav = Wav("scratch.wav", 44100, 2, 100000);
    const std::string scratch = dir_.File("scratch");
    ASSERT_EQ(mkdir(scratch.c_str(), 0755), 0);
    const std::string out = dir_.File("out.ape");
    for (const char* rules : {"write:1+:ENOSPC", "write:2:EIO"}) {
        SCOPED_TRACE(rules);
        audiodec::test::FaultPlan plan;
        plan.rules = rules;
        plan.folder = scratch;
        const Outcome run = Shell("TMPDIR=" + ShellQuote(scratch) + " " + plan.Prefix() +
                                  ToolLine({"encode", wav, "-"}) + " >" + ShellQuote(out));
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_NE(run.err.find("standard output: cannot write the scratch file in " + scratch),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(ReadFileBytes(out).empty()) << "standard output got part of a file";
        EXPECT_TRUE(FolderEntries(scratch).empty());
    }
}

}  // namespace

// An input is never taken for an output: an existing file of a kind the command reads is no
// output even with -f (two names are IN OUT, and a glob of inputs gives two names), an OUT
// named for another format is refused, and inputs whose outputs would be one file are refused
// before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FolderEntries;
using audiodec::test::Outcome;
using audiodec::test::ReadFileBytes;
using audiodec::test::WriteFileBytes;
using CliOutputPlanTest = audiodec::test::CliFixture;

// Counts newlines, so a message without a final newline counts one less; the tests use it to hold
// a refusal to a single line.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

Bytes Copy(const std::string& from, const std::string& to) {
    Bytes bytes = ReadFileBytes(from);
    WriteFileBytes(to, bytes);
    return bytes;
}

// Every file of a folder with its bytes (but the tool's captured outputs), to show that a
// refused run changed none.
std::map<std::string, Bytes> Snapshot(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : FolderEntries(folder)) {
        // These two change with each run, so keeping them would make every comparison fail.
        if (name == "stdout" || name == "stderr") {
            continue;
        }
        // Subfolders are not regular files and are left out, so a test that cares about one has to
        // list it separately.
        struct stat status {};
        if (stat((folder + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            files[name] = ReadFileBytes(folder + "/" + name);
        }
    }
    return files;
}

// Each case must be refused with status 2, one line on standard error and no file changed. The two
// runs after the loop show the other side of the rule: a WAV file may be replaced by decode, and
// an APE file by encode.
TEST_F(CliOutputPlanTest, AFileOfAKindTheCommandReadsIsNeverAnOutput) {
    const std::string samples = AUDIODEC_SAMPLES_DIR;
    const std::string a = Wav("a.wav", 44100, 2, 20000);
    const std::string b = Wav("b.wav", 22050, 1, 9000);
    const std::string x = Ape("x.ape");
    const std::string y = Ape("y.ape", {"-c", "3000"});
    // Told by their content, whatever their names.
    Copy(samples + "/chord.ogg", dir_.File("ogg.wav"));
    Copy(samples + "/chord.mp3", dir_.File("mp3.flac"));
    Copy(samples + "/chord.mp3", dir_.File("mp3-no-extension"));
    // Only the opening bytes of the format, with no audio after them: the refusal must not depend
    // on the file being decodable.
    const std::string rf64 = "RF64\xff\xff\xff\xffWAVEds64";
    WriteFileBytes(dir_.File("rf64.bin"), Bytes(rf64.begin(), rf64.end()));
    const std::string flac = "fLaC\x80";
    WriteFileBytes(dir_.File("flac.ape"), Bytes(flac.begin(), flac.end()));
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    // MP3 bytes under the name that decoding x.ape into the folder would produce, for the last
    // case below.
    Copy(samples + "/chord.mp3", dir_.File("out/x.wav"));
    struct Case {
        std::vector<std::string> args;  // run in dir_
        const char* says;
        // True where the command gives two bare names, so the second is taken as the output. The
        // message must then explain that reading and suggest -o DIR; with -o already given, it
        // must do neither.
        bool namedPair;
    } cases[] = {
        // encode *.wav in a folder holding a.wav and b.wav, with and without -f.
        {{"encode", "a.wav", "b.wav"}, "b.wav is a WAV file, which encode reads", true},
        {{"encode", "-f", "a.wav", "b.wav"}, "b.wav is a WAV file", true},
        {{"encode", "-f", "a.wav", "rf64.bin"}, "rf64.bin is a WAV file", true},
        {{"encode", "-f", "a.wav", "flac.ape"}, "flac.ape is a FLAC file", true},
        {{"decode", "x.ape", "y.ape"}, "y.ape is an APE file, which decode reads", true},
        {{"decode", "-f", "x.ape", "y.ape"}, "y.ape is an APE file", true},
        {{"decode", "-f", "x.ape", "ogg.wav"}, "ogg.wav is an Ogg Vorbis file", true},
        {{"decode", "-f", "--raw", "x.ape", "mp3-no-extension"}, "is an MP3 file", true},
        {{"convert", "-f", "x.ape", "mp3.flac"}, "mp3.flac is an MP3 file", true},
        {{"decode", "-f", "-o", "out", "y.ape", "x.ape"}, "out/x.wav is an MP3 file", false},
    };
    // Taken once all the inputs exist. The cases share it, since none of them may change anything.
    const std::map<std::string, Bytes> before = Snapshot(dir_.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
        // Run from inside the folder, so that the messages show the short names that the cases
        // expect.
        const Outcome run = Audiodec(c.args, "cd " + audiodec::test::Quoted(dir_.Path()) + " && ");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("never an output, not even with -f"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("two names are taken as IN OUT") != std::string::npos, c.namedPair)
            << run.err;
        EXPECT_EQ(run.err.find("-o DIR") != std::string::npos, c.namedPair) << run.err;
        // Advice to use -f would be wrong here, as these files are refused with it too.
        EXPECT_EQ(run.err.find("use -f"), std::string::npos) << run.err;
        EXPECT_TRUE(Snapshot(dir_.Path()) == before) << "a file changed";
        // The last case lists y.ape first, whose own output is free. Finding x.wav alone shows
        // that y.wav was not written before the clash over x.wav was noticed.
        EXPECT_EQ(FolderEntries(dir_.File("out")), std::vector<std::string>{"x.wav"});
    }
    // A WAV file is no input of decode's, and an APE file none of encode's: both are replaced.
    EXPECT_EQ(Audiodec({"decode", "-q", "-f", x, a}).status, 0);
    // These runs overwrite a.wav and y.ape, so they have to come after the loop that compares
    // against the snapshot. The decoded file must match the WAV source of x.ape byte for byte.
    EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(x + ".wav"));
    EXPECT_EQ(Audiodec({"encode", "-f", b, y}).status, 0);
    // Compares the samples, not the APE file's bytes: y.ape now has to hold the audio of b.wav.
    EXPECT_TRUE(RawPcm(y) == audiodec::test::WavData(ReadFileBytes(b)));
}

// The extension decides, in either letter case: x.MP3 is refused as x.mp3 would be, and x.WAV is
// accepted for decode. Names with no extension, or one that stands for no audio format, are
// accepted. With --raw even x.wav is refused, since bare PCM is not a WAV file.
TEST_F(CliOutputPlanTest, AnOutNamedForAnotherFormatIsRefused) {
    const std::string wav = Wav("in.wav", 44100, 2, 20000);
    const std::string ape = Ape("in.ape");
    const std::string out = dir_.File("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;  // the output, in out, last
        const char* says;               // "" when it is written
    } cases[] = {
        {{"decode", ape, "x.flac"}, "x.flac is a name for FLAC audio, but decode writes WAV files"},
        {{"decode", "-f", ape, "x.MP3"}, "is a name for MP3 audio"},
        {{"decode", "--raw", ape, "x.wav"},
         "x.wav is a name for WAV audio, but decode writes bare PCM"},
        {{"convert", ape, "x.wav"}, "x.wav is a name for WAV audio, but convert writes FLAC files"},
        {{"convert", ape, "x.ogg"}, "is a name for Ogg audio"},
        {{"encode", wav, "x.flac"}, "x.flac is a name for FLAC audio, but encode writes APE files"},
        {{"encode", wav, "x.wav"}, "is a name for WAV audio"},
        {{"decode", ape, "x.WAV"}, ""},
        {{"decode", ape, "x"}, ""},
        {{"decode", ape, "x.bin"}, ""},
        {{"decode", ape, ".wav"}, ""},
        {{"decode", "--raw", ape, "x.pcm"}, ""},
        {{"convert", ape, "x.flac"}, ""},
        {{"encode", wav, "x.ape"}, ""},
    };
    // Taken by value, because the output name in the arguments is replaced by its full path below.
    // The expected text starts with the bare name and is still found at the end of that path.
    for (Case c : cases) {
        const std::string name = c.args.back();
        SCOPED_TRACE(c.args[0] + " " + name);
        c.args.back() = out + "/" + name;
        const Outcome run = Audiodec(c.args);
        if (*c.says == '\0') {
            EXPECT_EQ(run.status, 0) << run.err;
            // The folder holds exactly the requested name, so nothing temporary is left beside it.
            EXPECT_EQ(FolderEntries(out), std::vector<std::string>{name});
        } else {
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(Lines(run.err), 1) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("two names are taken as IN OUT"), std::string::npos) << run.err;
            EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
        }
        // Empties the folder for the next case, whose listing must be exact. After a refusal there
        // is nothing to remove and the failure does not matter.
        std::remove((out + "/" + name).c_str());
    }
    // Standard output has no name to judge.
    const Outcome run = Audiodec({"decode", ape, "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == ReadFileBytes(ape + ".wav"));
}

// Two inputs that share a base name collide once their outputs go to one folder, or when two
// spellings lead to the same folder. The whole command is refused, with -f as well, since one
// result would overwrite the other.
TEST_F(CliOutputPlanTest, InputsWhoseOutputsWouldBeOneFileAreRefused) {
    const std::string inFolder = "cd " + audiodec::test::Quoted(dir_.Path()) + " && ";
    ASSERT_EQ(Shell(inFolder + "mkdir CD1 CD2 out").status, 0);
    Ape("CD1/image.ape");
    Ape("CD2/image.ape");
    // The copies named image.wav serve twice: as the inputs of the encode case, and as the
    // existing output in the case that spells CD1 two ways. The link gives CD2 a second path.
    ASSERT_EQ(Shell(inFolder + "cp CD1/image.ape.wav CD1/image.wav && "
                               "cp CD2/image.ape.wav CD2/image.wav && ln -s CD2 link")
                  .status,
              0);
    struct Case {
        std::vector<std::string> args;  // run in dir_
        const char* says;
    } cases[] = {
        {{"decode", "-o", "out", "CD1/image.ape", "CD2/image.ape"},
         "CD1/image.ape and CD2/image.ape would both be decoded to out/image.wav"},
        {{"decode", "-f", "-j", "2", "-o", "out", "CD1/image.ape", "CD2/image.ape"},
         "would both be decoded to"},
        {{"convert", "-f", "-o", "out", "CD1/image.ape", "CD2/image.ape"},
         "CD1/image.ape and CD2/image.ape would both be converted to out/image.flac"},
        {{"encode", "-f", "-o", "out", "CD1/image.wav", "CD2/image.wav"},
         "CD1/image.wav and CD2/image.wav would both be encoded to out/image.ape"},
        // Beside their inputs: an existing output spelt two ways, and a new one in a folder
        // reached by a link.
        {{"decode", "CD1/image.ape", "./CD1//image.ape", "CD2/image.ape"},
         "CD1/image.ape and ./CD1//image.ape would both be decoded to ./CD1/image.wav"},
        {{"decode", "--raw", "CD2/image.ape", "link/image.ape", "CD1/image.ape"},
         "CD2/image.ape and link/image.ape would both be decoded to link/image.pcm"},
    };
    // In the last two cases a further input has an output of its own, and that one must not be
    // written either. In the raw case image.pcm does not exist yet, so the clash can only be found
    // by resolving the folder, not by comparing existing files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Listed again before each run, because the refusal is judged by the folder gaining and
        // losing no names.
        const std::vector<std::string> cd1 = FolderEntries(dir_.File("CD1"));
        const std::vector<std::string> cd2 = FolderEntries(dir_.File("CD2"));
        const Outcome run = Audiodec(c.args, inFolder);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(FolderEntries(dir_.File("out")), std::vector<std::string>{});
        EXPECT_EQ(FolderEntries(dir_.File("CD1")), cd1);
        EXPECT_EQ(FolderEntries(dir_.File("CD2")), cd2);
    }
}

}  // namespace

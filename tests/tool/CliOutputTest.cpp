// Where the tool's outputs go: never over an input, never over an existing file without
// --force, "-" as standard output, special files written in place and never removed, and file
// lengths that a header claims bounded by the file before anything is allocated for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "support/SignalWav.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FaultPlan;
using audiodec::test::FileExists;
using audiodec::test::FolderEntries;
using audiodec::test::HaveTool;
using audiodec::test::kShimSeesAllocations;
using audiodec::test::LE32;
using audiodec::test::Outcome;
using audiodec::test::ReadFileBytes;
using audiodec::test::ReadText;
using audiodec::test::ShellQuote;
using audiodec::test::SynthesizedWav;
using audiodec::test::ToolLine;
using audiodec::test::WavData;
using audiodec::test::WriteFileBytes;
using CliOutputTest = audiodec::test::CliFixture;

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(CliOutputTest, AnOutputThatIsTheInputIsRefusedHoweverItIsSpelt) {
    const std::string ape = Ape("song.ape");
    const std::string wav = dir_.File("song.ape.wav");  // the WAV file the APE was made from
    ASSERT_EQ(link(ape.c_str(), dir_.File("hard.ape").c_str()), 0);
    ASSERT_EQ(symlink(ape.c_str(), dir_.File("soft.ape").c_str()), 0);
    ASSERT_EQ(link(wav.c_str(), dir_.File("hard.wav").c_str()), 0);
    ASSERT_EQ(symlink(wav.c_str(), dir_.File("soft.wav").c_str()), 0);
    const std::string inFolder = "cd " + ShellQuote(dir_.Path()) + " && ";
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
    } cases[] = {
        {{"decode", ape, ape}, ""},
        {{"decode", "-f", ape, dir_.Path() + "/./song.ape"}, ""},
        {{"decode", "--force", ape, dir_.File("hard.ape")}, ""},
        {{"decode", ape, dir_.File("soft.ape")}, ""},
        {{"decode", "-f", ape, "song.ape"}, inFolder},
        {{"encode", wav, wav}, ""},
        {{"encode", "-f", wav, dir_.File("hard.wav")}, ""},
        {{"encode", "--force", wav, dir_.File("soft.wav")}, ""},
        {{"encode", "-f", wav,
          "../" + dir_.Path().substr(dir_.Path().rfind('/') + 1) + "/song.ape.wav"},
         inFolder},
    };
    const Bytes apeBytes = ReadFileBytes(ape);
    const Bytes wavBytes = ReadFileBytes(wav);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
        const std::vector<std::string> before = FolderEntries(dir_.Path());
        const Outcome run = Audiodec(c.args, c.prefix);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.args.back() + ": is an input file"), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_TRUE(ReadFileBytes(ape) == apeBytes) << "the APE input changed";
        EXPECT_TRUE(ReadFileBytes(wav) == wavBytes) << "the WAV input changed";
        EXPECT_EQ(FolderEntries(dir_.Path()), before);
    }

    // Standard output opened onto the input by the shell.
    const std::string command = ShellQuote(AUDIODEC_CLI) + " decode " + ShellQuote(ape) + " - >>" +
                                ShellQuote(ape) + " 2>" + ShellQuote(dir_.File("stderr"));
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_NE(ReadText(dir_.File("stderr")).find("standard output is an input file"),
              std::string::npos);
    EXPECT_TRUE(ReadFileBytes(ape) == apeBytes) << "the input grew";
}

TEST_F(CliOutputTest, AnExistingOutputIsReplacedOnlyWithForce) {
    const std::string ape = Ape("song.ape");
    const std::string wav = dir_.File("song.ape.wav");
    const Bytes apeBytes = ReadFileBytes(ape);
    const Bytes wavBytes = ReadFileBytes(wav);
    const Bytes old(5000, 'o');
    struct Case {
        std::string command;
        std::string input;
        const Bytes* result;
    } cases[] = {
        {"decode", ape, &wavBytes},
        {"encode", wav, &apeBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string out = dir_.File(c.command + ".out");
        WriteFileBytes(out, old);
        const std::vector<std::string> before = FolderEntries(dir_.Path());
        Outcome run = Audiodec({c.command, c.input, out});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, "audiodec: " + out + ": exists; use -f (--force) to replace it\n");
        EXPECT_TRUE(ReadFileBytes(out) == old);
        for (const char* force : {"-f", "--force"}) {
            WriteFileBytes(out, old);
            run = Audiodec({c.command, force, c.input, out});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(ReadFileBytes(out) == *c.result) << force;
            EXPECT_EQ(FolderEntries(dir_.Path()), before) << "something was left beside it";
        }
    }

    // A link output: the file it names gets the new bytes and the link stays a link.
    const std::string real = dir_.File("real.wav");
    const std::string link = dir_.File("link.wav");
    WriteFileBytes(real, old);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(Audiodec({"decode", ape, link}).status, 2);
    EXPECT_EQ(Audiodec({"decode", "-f", ape, link}).status, 0);
    struct stat status {};
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_TRUE(ReadFileBytes(real) == wavBytes);
}

TEST_F(CliOutputTest, ANewOutputGetsTheModeOfANormalCreate) {
    const std::string ape = Ape("song.ape");
    for (const auto& [mask, mode] : {std::pair{"022", 0644}, std::pair{"027", 0640},
                                     std::pair{"077", 0600}, std::pair{"000", 0666}}) {
        SCOPED_TRACE(mask);
        const std::string out = dir_.File(std::string("mode-") + mask + ".wav");
        const Outcome run = Audiodec({"decode", ape, out}, std::string("umask ") + mask + "; ");
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat status {};
        ASSERT_EQ(stat(out.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, static_cast<unsigned>(mode));
    }
}

TEST_F(CliOutputTest, EncodeToADashWritesStandardOutput) {
    const std::string wav = Wav("in.wav", 22050, 2, 20000);
    const std::string ape = dir_.File("in.ape");
    ASSERT_EQ(Audiodec({"encode", wav, ape}).status, 0);
    const std::vector<std::string> before = FolderEntries(dir_.Path());
    const Outcome run = Audiodec({"encode", wav, "-"}, "cd " + ShellQuote(dir_.Path()) + " && ");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(FileExists(dir_.File("-"))) << "a file named - was made";
    EXPECT_EQ(FolderEntries(dir_.Path()), before);
    const Bytes expected = ReadFileBytes(ape);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == expected);
}

// A FIFO is written where it is: whatever the result, it stays a FIFO and nothing is made
// beside it.
TEST_F(CliOutputTest, AFifoIsWrittenInPlaceAndNeverRemoved) {
    const std::string ape = Ape("song.ape");
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The stored header of an APE file; for MP3 the length is known ahead (the file can be
    // read twice), so the pipe gets the same bytes as a file.
    const std::string mp3 = std::string(AUDIODEC_SAMPLES_DIR) + "/chord.mp3";
    const std::string mp3Wav = dir_.File("chord.mp3.wav");
    ASSERT_EQ(Audiodec({"decode", "-q", mp3, mp3Wav}).status, 0);
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {ape, ape + ".wav"},
        {mp3, mp3Wav},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::vector<std::string> before = FolderEntries(dir_.Path());
        const std::string captured = dir_.File("captured");
        const std::string command = "cat " + ShellQuote(fifo) + " >" + ShellQuote(captured) +
                                    " & " + ShellQuote(AUDIODEC_CLI) + " decode " +
                                    ShellQuote(c.input) + " " + ShellQuote(fifo) + " 2>" +
                                    ShellQuote(dir_.File("stderr")) + "; s=$?; wait; exit $s";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << ReadText(dir_.File("stderr"));
        struct stat status {};
        ASSERT_EQ(lstat(fifo.c_str(), &status), 0) << "the FIFO was removed";
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_TRUE(ReadFileBytes(captured) == ReadFileBytes(c.expected));
        std::remove(captured.c_str());
        EXPECT_EQ(FolderEntries(dir_.Path()), before);
    }
}

// Device nodes of our own (made with mknod, as the real /dev/null must never be at stake): they
// need no --force, and no failure removes or replaces them.
TEST_F(CliOutputTest, DeviceNodesAreWrittenInPlaceAndNeverRemoved) {
    const std::string null = dir_.File("null");
    const std::string full = dir_.File("full");
    if (geteuid() != 0 || mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "device nodes cannot be made here (not root)";
    }
    if (const int fd = open(null.c_str(), O_WRONLY); fd >= 0) {
        close(fd);
    } else {
        GTEST_SKIP() << "device nodes cannot be opened in " << dir_.Path() << " (nodev)";
    }
    const std::string ape = Ape("song.ape");
    const std::string wav = dir_.File("song.ape.wav");
    const std::string text = dir_.File("notes.txt");
    WriteFileBytes(text, Bytes(3000, 'x'));
    const std::string mp3 = std::string(AUDIODEC_SAMPLES_DIR) + "/chord.mp3";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"decode", ape, null}, 0, ""},
        {{"decode", mp3, null}, 0, ""},  // the header rewrite lands on the device too
        {{"encode", wav, null}, 0, ""},
        {{"decode", text, null}, 4, "not an APE, Ogg Vorbis or MP3 file"},
        {{"decode", ape, full}, 5, full + ": cannot write the file: no space left on device"},
        {{"decode", "-f", mp3, full}, 5, "no space left on device"},
        {{"encode", wav, full}, 5, full + ": cannot write the file: no space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2] + " " + c.args.back());
        const std::vector<std::string> before = FolderEntries(dir_.Path());
        const Outcome run = Audiodec(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        for (const auto& [path, minor] : {std::pair{null, 3u}, std::pair{full, 7u}}) {
            struct stat status {};
            ASSERT_EQ(lstat(path.c_str(), &status), 0) << path << " was removed";
            EXPECT_TRUE(S_ISCHR(status.st_mode)) << path;
            EXPECT_EQ(minor(status.st_rdev), minor) << path;
        }
        EXPECT_EQ(FolderEntries(dir_.Path()), before);
    }
}

// Standard output and error closed at the start: the next files the tool opens would take
// their numbers, and a message for standard error would be written into the output.
TEST_F(CliOutputTest, ClosedStandardDescriptorsTakeNoFile) {
    if (!HaveTool("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    const std::string wav = Wav("in.wav", 44100, 2, 20000);
    const std::string flac = dir_.File("in.flac");
    // X cannot be an APE tag key: a note is printed while the output is open.
    ASSERT_EQ(Shell("flac -s -T X=1 -o " + ShellQuote(flac) + " " + ShellQuote(wav)).status, 0);
    const std::string ape = dir_.File("in.ape");
    Outcome run = Shell(ToolLine({"encode", flac, ape}) + " >&- 2>&-");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(RawPcm(ape) == WavData(ReadFileBytes(wav))) << "the output took a message";
    // A closed standard output is still one that cannot be written.
    run = Shell(ToolLine({"decode", ape, "-"}) + " >&-");
    EXPECT_EQ(run.status, 5) << run.err;
}

// The descriptor claims a WAV trailer of almost 2 GiB in a file of some 80 KB. Under a memory
// limit an allocation of what the header claims ends the tool; bounded by the file's size, the
// PCM comes out under a canonical header, with the damage named.
TEST_F(CliOutputTest, ALengthTheFileCannotHoldIsNeverAllocated) {
    const std::string ape = Ape("song.ape");
    Bytes bytes = ReadFileBytes(ape);
    ASSERT_GT(bytes.size(), 40u);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MAC ");
    ASSERT_GE(bytes[4] | bytes[5] << 8, 3980) << "no descriptor";
    const uint32_t claimed = 0x7FFFFFF0;
    for (size_t i = 0; i < 4; ++i) {
        bytes[32 + i] = static_cast<uint8_t>(claimed >> (8 * i));
    }
    const std::string forged = dir_.File("forged.ape");
    WriteFileBytes(forged, bytes);

    // 1 GiB of address space where the sanitizer's reservations allow a limit at all; the
    // fault shim fails any single allocation over 256 MiB.
    std::string limit;
#if !defined(__SANITIZE_ADDRESS__) && !defined(AUDIODEC_SHIM_MISSES_ALLOCATIONS)
    limit = "ulimit -v 1048576; ";
#endif
    if (kShimSeesAllocations) {
        FaultPlan plan;
        plan.allocOver = 256u << 20;
        limit += plan.Prefix();
    }
    const std::string out = dir_.File("forged.wav");
    Outcome run = Audiodec({"decode", forged, out}, limit);
    // The library takes a trailer the file cannot hold as absent: the audio decodes whole.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.signal, 0);
    const Bytes wav = ReadFileBytes(out);
    const Bytes pcm = WavData(SynthesizedWav(44100, 2, 30000, 1234));
    EXPECT_TRUE(WavData(wav) == pcm);
    EXPECT_EQ(LE32(wav, 4), pcm.size() + 36) << "the header is not the canonical one";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", forged}, {"verify", forged}, {"tag", forged}}) {
        run = Audiodec(args, limit);
        EXPECT_EQ(run.signal, 0) << args[0];
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    }
}

}  // namespace

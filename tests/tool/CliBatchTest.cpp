// Many files and many cores: -o, -j, the summary and the worst status; --threads giving the
// bytes of one thread; the progress display naming the files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliFixture.h"
#include "audiodec.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FileExists;
using audiodec::test::HaveTool;
using audiodec::test::Outcome;
using audiodec::test::Quoted;
using audiodec::test::ReadFileBytes;
using audiodec::test::ReadText;
using audiodec::test::ToU16;
using audiodec::test::WriteFileBytes;
using CliBatchTest = audiodec::test::CliFixture;

// Damages the middle of APE frame `frame` of the file in place.
void DamageFrame(const std::string& ape, int frame) {
    // The decoder serves only to look up where the frame lies in the file; it is deleted before
    // the file is read and rewritten. Frames count from 0 here, while the tool's messages count
    // from 1, so frame 2 is reported as "damaged frame 3".
    ApeDecoder* decoder = ApeDecoderNew();
    ASSERT_TRUE(ApeDecoderSetup(decoder, ToU16(ape).c_str()));
    const int start = ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_OFFSET, frame);
    const int length = ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_BYTES, frame);
    ApeDecoderDelete(decoder);
    // With more than 64 bytes in the frame, the 16 damaged bytes stay inside it: for a length of
    // 65 they are offsets 32 to 47. A failed assertion leaves just this helper, not the calling
    // test.
    ASSERT_GT(length, 64);
    Bytes bytes = ReadFileBytes(ape);
    // For a frame at byte 1000 of length 400 this changes bytes 1200 to 1215. XOR with a nonzero
    // value changes a byte whatever it held, but a second call on the same frame would restore it.
    for (int i = start + length / 2; i < start + length / 2 + 16; ++i) {
        bytes[static_cast<size_t>(i)] ^= 0xA5;
    }
    WriteFileBytes(ape, bytes);
}

// Runs six inputs through decode with one job and with three, expecting the same statuses,
// messages and files both times, then verifies and converts the same songs without an output
// folder.
TEST_F(CliBatchTest, ManyInputsGoToTheOutputFolderWithTheWorstStatus) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 5; ++i) {
        // The lengths differ from song to song, so an output written under the wrong name would
        // fail the size check. Song 3 has 23000 blocks, which at 4096 a frame makes the 6 frames
        // verify reports below.
        inputs.push_back(ApeOf("song" + std::to_string(i) + ".ape", 20000 + 1000 * i,
                               {"--blocks-per-frame", "4096"}));
    }
    DamageFrame(inputs[3], 2);
    const std::string text = dir_.File("notes.ape");
    // The name ends in .ape but the bytes are plain text, so the refusal expected below must come
    // from the content, not from the extension.
    WriteFileBytes(text, Bytes(3000, 'x'));
    const std::string folder = dir_.File("out");
    ASSERT_EQ(Shell("mkdir " + Quoted(folder)).status, 0);

    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        // -f is needed because the second pass writes over the WAV files of the first.
        std::vector<std::string> args{"decode", "-f", "-j", jobs, "-o", folder};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.push_back(text);
        Outcome run = Audiodec(args);
        // Damage (1) and a file of no known format (4): the worst is 4.
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_NE(run.err.find(text + ": not an APE, Ogg Vorbis or MP3 file"), std::string::npos);
        EXPECT_NE(run.err.find(inputs[3] + ": damaged frame 3 of"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("audiodec: decode: 6 files: 4 ok, 1 damaged, 1 failed\n"),
                  std::string::npos)
            << run.err;
        // Each gives its WAV file back (the damaged one has silence in its place).
        for (int i = 0; i < 5; ++i) {
            const std::string out = folder + "/song" + std::to_string(i) + ".wav";
            // The reference is the WAV file named after the input, song0.ape.wav, while the tool's
            // output replaces the extension: out/song0.wav.
            const Bytes original = ReadFileBytes(inputs[static_cast<size_t>(i)] + ".wav");
            const Bytes written = ReadFileBytes(out);
            EXPECT_EQ(written.size(), original.size()) << out;
            // The comparison must come out false for song 3; together with the equal size this
            // shows that the damage altered samples without shortening the file.
            EXPECT_EQ(written == original, i != 3) << out;
        }
        EXPECT_FALSE(FileExists(folder + "/notes.wav"));
    }

    // verify: one file per processor by default; -q prints only the failures.
    std::vector<std::string> args{"verify", "-q"};
    // The text file is not in this list, so the worst status drops from 4 to 1.
    args.insert(args.end(), inputs.begin(), inputs.end());
    Outcome run = Audiodec(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, inputs[3] + ": damaged, 1 of 6 frames damaged\n");
    EXPECT_NE(run.err.find("verify: 5 files: 4 ok, 1 damaged, 0 failed"), std::string::npos);
    // Without the damaged song nothing is left to report, and -q must then leave both streams
    // empty, the summary included.
    inputs.erase(inputs.begin() + 3);
    args = {"verify", "-q", "-j", "2"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    run = Audiodec(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    // Without -o, more than two names: each output beside its input.
    run = Audiodec({"convert", "-q", inputs[0], inputs[1], inputs[2]});
    // The conversion runs in any case, but its result is checked just where the flac tool is
    // installed.
    if (HaveTool("flac")) {
        EXPECT_EQ(run.status, 0) << run.err;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(FileExists(dir_.File("song" + std::to_string(i) + ".flac")));
        }
    }
}

TEST_F(CliBatchTest, ThreadsGiveTheBytesOfOneThread) {
    // 200000 blocks at 8192 a frame make 25 frames, the last one short. The thread counts below
    // thus range up to nearly one thread per frame.
    const std::string ape = ApeOf("long.ape", 200000, {"--blocks-per-frame", "8192", "-c", "3000"});
    const std::string damaged = ApeOf("damaged.ape", 200000, {"--blocks-per-frame", "8192"});
    DamageFrame(damaged, 9);
    for (const std::string& input : {ape, damaged}) {
        SCOPED_TRACE(input);
        const std::string one = dir_.File("one.wav");
        // The single-threaded run is the reference for status, messages and bytes. Its status is
        // not asserted to be 0, since the loop also takes the damaged file.
        Outcome single = Audiodec({"decode", "-f", "--threads", "1", input, one});
        for (const char* threads : {"2", "5", "24"}) {
            SCOPED_TRACE(threads);
            const std::string many = dir_.File("many.wav");
            const Outcome run = Audiodec({"decode", "-f", "--threads", threads, input, many});
            EXPECT_EQ(run.status, single.status);
            EXPECT_EQ(run.err, single.err);
            EXPECT_TRUE(ReadFileBytes(many) == ReadFileBytes(one));
            const Outcome piped = Audiodec({"decode", "--threads", threads, input, "-"});
            EXPECT_TRUE(Bytes(piped.out.begin(), piped.out.end()) == ReadFileBytes(one));
            const Outcome verify = Audiodec({"verify", "--md5", "--threads", threads, input});
            EXPECT_EQ(verify.status, single.status);
            // Searching for "" succeeds at position 0, so the undamaged file passes here whatever
            // verify prints. For the other, frame 9 counted from 0 is "damaged frame 10".
            EXPECT_NE(verify.err.find(single.err.empty() ? "" : "damaged frame 10 of 25"),
                      std::string::npos)
                << verify.err;
        }
    }
}

TEST_F(CliBatchTest, TheProgressDisplayNamesTheFilesAndReachesTheEnd) {
    if (!HaveTool("script")) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(ApeOf("track" + std::to_string(i) + ".ape", 60000, {}));
    }
    const std::string log = dir_.File("terminal.log");
    // script runs the command on a pseudo-terminal and, with -e, returns its exit status. Its own
    // record goes to /dev/null and the copy on standard output to the log, which > empties before
    // each run.
    const auto onTerminal = [&](const std::string& options) {
        std::string command = std::string(AUDIODEC_CLI) + " verify " + options;
        for (const std::string& input : inputs) {
            command += " " + input;
        }
        EXPECT_EQ(Shell("script -qec " + Quoted(command) + " /dev/null >" + Quoted(log) +
                        " 2>&1 </dev/null")
                      .status,
                  0);
        return ReadText(log);
    };
    std::string shown = onTerminal("-j 1");
    EXPECT_NE(shown.find("100% 3/3 files"), std::string::npos) << shown;
    EXPECT_NE(shown.find("track2.ape"), std::string::npos) << shown;
    shown = onTerminal("-j 3");
    EXPECT_NE(shown.find("100% 3/3 files"), std::string::npos) << shown;
    // Even on a terminal -q must print nothing; script's own -q keeps its start and end lines out
    // of the log.
    EXPECT_EQ(onTerminal("-q -j 3"), "") << "-q still printed";
    const std::string one =
        std::string(AUDIODEC_CLI) + " decode -f " + inputs[0] + " " + dir_.File("one.wav");
    ASSERT_EQ(
        Shell("script -qec " + Quoted(one) + " /dev/null >" + Quoted(log) + " 2>&1 </dev/null")
            .status,
        0);
    shown = ReadText(log);
    // A single file gets a bar under its own name instead of the count of files; all 30 cells must
    // be filled at the end.
    EXPECT_NE(shown.find("track0.ape [##############################] 100%"), std::string::npos)
        << shown;
}

}  // namespace

// split by a cue sheet: sample-exact cuts at INDEX 01, pregaps to the track before, names and
// tags, the tracks together equal to the image; shntool as an independent checker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::ApeTag;
using audiodec::test::Bytes;
using audiodec::test::FileExists;
using audiodec::test::FolderEntries;
using audiodec::test::HaveTool;
using audiodec::test::Outcome;
using audiodec::test::Quoted;
using audiodec::test::ReadFileBytes;
using audiodec::test::TextField;
using audiodec::test::WavData;
using audiodec::test::WriteFileBytes;
using CliSplitTest = audiodec::test::CliFixture;

// Five seconds at 44.1 kHz: 220500 frames. Track 2 starts at 1 s + 37 CD frames (65856), track 3
// has a pregap (INDEX 00 at 3 s) and starts at 3 s + 40 CD frames (155820).
constexpr const char* kCue =
    "PERFORMER \"Band\"\n"
    "TITLE \"Album\"\n"
    "FILE \"image.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"One\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"Two/Three\"\n"
    "    PERFORMER \"Guest\"\n"
    "    INDEX 01 00:01:37\n"
    "  TRACK 03 AUDIO\n"
    "    TITLE \"Four?\"\n"
    "    INDEX 00 00:03:00\n"
    "    INDEX 01 00:03:40\n";
constexpr int64_t kFrames = 220500;
// Borders in sample frames, so track i runs from kCuts[i] up to kCuts[i + 1]: 65856, 89964 and
// 64680 frames, which add up to kFrames. The pregap of track 3 (from 132300) has no border of its
// own, because its 23520 frames belong to the end of track 2. A change of an INDEX in kCue must be
// worked out again here, at 588 sample frames to a CD frame.
constexpr int64_t kCuts[] = {0, 65856, 155820, kFrames};
// Names without their extension, in track order. The slash of "Two/Three" and the question mark of
// "Four?" become underscores in the file name only; the tags checked further down keep the titles
// as written.
const char* const kNames[] = {"01 - One", "02 - Two_Three", "03 - Four_"};

// Splits one image into each format, then checks three things independently: the length of each
// track against kCuts, the joined samples against the image, and the WAV tracks against those of
// shntool. The later steps read the out-FORMAT folders that the loop leaves behind.
TEST_F(CliSplitTest, TracksAreCutAtTheirIndexAndHoldTheImage) {
    // With 16384 blocks to a frame neither inner cut falls on the start of an APE frame: 65856 is
    // 4 * 16384 + 320 and 155820 is 9 * 16384 + 8364. Both cuts therefore have to be made inside a
    // decoded frame.
    const std::string ape = ApeOf("image.ape", kFrames, {"--blocks-per-frame", "16384"});
    const std::string cue = dir_.File("image.cue");
    WriteFileBytes(cue, Bytes(kCue, kCue + std::string(kCue).size()));
    const Bytes image = RawPcm(ape);
    // Four bytes to a sample frame, so 882000 bytes. The length is settled first, since the image
    // is the reference for all the tracks.
    ASSERT_EQ(image.size(), static_cast<size_t>(kFrames) * 4);

    std::vector<std::string> formats = {"wav", "ape"};
    // The FLAC round needs flac to decode the tracks and metaflac to show their tags; without them
    // WAV and APE are still tested.
    if (HaveTool("flac") && HaveTool("metaflac")) {
        formats.push_back("flac");
    }
    for (const std::string& format : formats) {
        SCOPED_TRACE(format);
        const std::string folder = dir_.File("out-" + format);
        ASSERT_EQ(Shell("mkdir " + Quoted(folder)).status, 0);
        const Outcome run =
            Audiodec({"split", ape, "--cue", cue, "-o", folder, "--format", format});
        ASSERT_EQ(run.status, 0) << run.err;
        // Without -q a successful split reports the image, the number of tracks and the folder on
        // standard output.
        EXPECT_EQ(run.out, ape + ": 3 tracks written to " + folder + "\n");
        std::vector<std::string> expected;
        for (const char* name : kNames) {
            expected.push_back(std::string(name) + "." + format);
        }
        // The whole listing is compared, so a file too many fails as well as a missing one. This
        // has to come before the loop below, where flac puts its decoded .wav files into the same
        // folder.
        ASSERT_EQ(FolderEntries(folder), expected);
        Bytes joined;
        for (size_t i = 0; i < 3; ++i) {
            const std::string track = folder + "/" + expected[i];
            if (format == "flac") {
                ASSERT_EQ(
                    Shell("flac -s -d -o " + Quoted(track + ".wav") + " " + Quoted(track)).status,
                    0);
            }
            // Each format is brought down to bare samples, so that headers and tags play no part
            // when the tracks are joined.
            const Bytes part = format == "wav"    ? WavData(ReadFileBytes(track))
                               : format == "flac" ? WavData(ReadFileBytes(track + ".wav"))
                                                  : RawPcm(track);
            // For track 2 this is (155820 - 65856) * 4 = 359856 bytes, the pregap of track 3
            // included.
            EXPECT_EQ(part.size(), static_cast<size_t>(kCuts[i + 1] - kCuts[i]) * 4) << track;
            joined.insert(joined.end(), part.begin(), part.end());
        }
        // Right lengths alone would not show a shifted cut or tracks in the wrong order; equality
        // with the image does. Comparing inside EXPECT_TRUE also keeps a failure from printing
        // both buffers.
        EXPECT_TRUE(joined == image) << "the tracks together are not the image";
    }
    if (HaveTool("metaflac")) {
        const Outcome run = Shell("metaflac --export-tags-to=- " +
                                  Quoted(dir_.File("out-flac/02 - Two_Three.flac")));
        // The track's own PERFORMER goes before the one of the sheet, and the title has its slash
        // again.
        EXPECT_EQ(run.out,
                  "TITLE=Two/Three\nARTIST=Guest\nALBUM=Album\nTRACKNUMBER=2\nTRACKTOTAL=3\n");
    }
    // Track 3 has no PERFORMER, so the artist is the sheet's "Band". The number and the total
    // share one field here, where FLAC has two.
    const Outcome tags = Audiodec({"tag", dir_.File("out-ape/03 - Four_.ape")});
    EXPECT_EQ(tags.out, "Title=Four?\nArtist=Band\nAlbum=Album\nTrack=3/3\n");

    // shntool, told the same cue sheet, cuts the WAV image at the same samples.
    if (HaveTool("shntool")) {
        const std::string wav = dir_.File("image.wav");
        ASSERT_EQ(Audiodec({"decode", "-q", ape, wav}).status, 0);
        const std::string folder = dir_.File("shn");
        ASSERT_EQ(Shell("mkdir " + Quoted(folder) + " && shntool split -q -f " + Quoted(cue) +
                        " -d " + Quoted(folder) + " " + Quoted(wav))
                      .status,
                  0);
        for (size_t i = 0; i < 3; ++i) {
            const std::string theirs = folder + "/split-track0" + std::to_string(i + 1) + ".wav";
            // Only the sample data is compared, as two programs may write different WAV headers
            // around the same audio. The other side is the output of the "wav" round above.
            EXPECT_TRUE(WavData(ReadFileBytes(theirs)) ==
                        WavData(ReadFileBytes(dir_.File("out-wav/") + kNames[i] + ".wav")))
                << theirs;
        }
    }
}

// A pregap before track 1 has no earlier track to go to, so it becomes a file of its own, numbered
// 00. The sheet comes from the image's Cuesheet field, and no --cue is given.
TEST_F(CliSplitTest, TheEmbeddedCueSheetAndAPregapBeforeTheFirstTrack) {
    const std::string cue =
        "TITLE \"Live\"\nFILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Intro\"\n"
        "    INDEX 00 00:00:00\n    INDEX 01 00:00:30\n  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n";
    const std::string ape = ApeOf("live.ape", 100000, {}, ApeTag({TextField("Cuesheet", cue)}));
    const std::string folder = dir_.File("tracks");
    ASSERT_EQ(Shell("mkdir " + Quoted(folder)).status, 0);
    Outcome run = Audiodec({"split", "-q", ape, "-o", folder});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // Track 2 has no TITLE and is named by its number instead.
    EXPECT_EQ(FolderEntries(folder),
              (std::vector<std::string>{"00 - Pregap.wav", "01 - Intro.wav", "02 - Track 2.wav"}));
    const Bytes pregap = WavData(ReadFileBytes(folder + "/00 - Pregap.wav"));
    // INDEX 01 of track 1 is at 30 CD frames: 30 * 588 = 17640 sample frames, or 70560 bytes.
    EXPECT_EQ(pregap.size(), 30u * 588 * 4);
    // From CD frame 30 to track 2 at one second, CD frame 75, which leaves 45.
    EXPECT_EQ(WavData(ReadFileBytes(folder + "/01 - Intro.wav")).size(), 45u * 588 * 4);
    // Again: the tracks exist, and nothing is replaced without -f.
    run = Audiodec({"split", "-q", ape, "-o", folder});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("exists; use -f"), std::string::npos) << run.err;
}

// Cue sheets are often written in an 8-bit code page: one that is not UTF-8 is read as
// WINDOWS-1252, so titles and names come out right.
TEST_F(CliSplitTest, ACueSheetInTheEightBitCodePage) {
    const std::string ape = ApeOf("cafe.ape", 44100, {});
    // In UTF-8 the bytes E9 and E8 would each begin a character of three bytes, but a quote and an
    // "m" follow them. The text is therefore not valid UTF-8, which is what brings in the code
    // page.
    const std::string text =
        "TITLE \"Caf\xE9\"\nFILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n"
        "    TITLE \"Cr\xE8me\"\n    INDEX 01 00:00:00\n";
    const std::string cue = dir_.File("cafe.cue");
    WriteFileBytes(cue, Bytes(text.begin(), text.end()));
    const std::string folder = dir_.File("cafe");
    ASSERT_EQ(Shell("mkdir " + Quoted(folder)).status, 0);
    const Outcome run =
        Audiodec({"split", "-q", ape, "--cue", cue, "-o", folder, "--format", "ape"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Both the file name and the tags are expected in UTF-8, not in the bytes of the sheet.
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"01 - Cr\u00e8me.ape"});
    EXPECT_EQ(Audiodec({"tag", folder + "/01 - Cr\u00e8me.ape"}).out,
              "Title=Cr\u00e8me\nAlbum=Caf\u00e9\nTrack=1/1\n");
}

// Each refusal has its message and its exit status: 2 for a wrong use of the command, 3 for a file
// that is not there, 6 for a sheet that does not fit the image.
TEST_F(CliSplitTest, WhatCannotBeSplitIsSaid) {
    const std::string plain = ApeOf("plain.ape", 44100, {});
    const std::string late = dir_.File("late.cue");
    // Track 2 starts at nine seconds (396900 sample frames), while the image ends after one
    // (44100).
    const std::string text =
        "FILE \"x\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:09:00\n";
    WriteFileBytes(late, Bytes(text.begin(), text.end()));
    // The last two cases use the late sheet as well and still expect 2, not 6: a bad option is
    // reported ahead of a sheet that does not fit.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"split", plain}, 2, "has no embedded cue sheet"},
        {{"split", plain, "--cue", dir_.File("missing.cue")}, 3, "no such file"},
        {{"split", plain, "--cue", late}, 6, "track 2 of the cue sheet starts past the end"},
        {{"split", plain, "--cue", late, "--format", "mp3"}, 2, "--format takes"},
        {{"split", plain, "--cue", late, "--skip", "10"}, 2, "do not apply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // No case gives -o, so the tool runs inside the test's folder, where the check after the
        // loop looks for a stray track.
        const Outcome run = Audiodec(c.args, "cd " + Quoted(dir_.Path()) + " && ");
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Track 1 of the late sheet is fine by itself. Its absence shows that the start of track 2 was
    // checked before anything was written.
    EXPECT_FALSE(FileExists(dir_.File("01 - Track 1.wav")));
}

// A last line without its newline (a cue file saved so, or a Cuesheet field set from a shell,
// which strips it) is a line; whatever libcue cannot read is the tool's one line, naming the
// file and the line, and nothing of libcue's own reaches standard error.
TEST_F(CliSplitTest, CueSheetsAreReadToTheirLastLineAndOnlyTheToolSpeaks) {
    // The last line holds the only INDEX of track 2, so losing it would lose the track. At 40 CD
    // frames (23520 sample frames) it lies within the one-second image.
    const std::string good =
        "TITLE \"Album\"\nFILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:00:40";
    // Only the line ends already there are changed, so this copy also stops without one.
    std::string crlf;
    for (char c : good) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const std::string bad =
        "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
        "    INDEX 01 00:0x:00\n";
    const std::string unknown =
        "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n  BOGUS 1 2\n    INDEX 01 00:00:00\n";
    struct Case {
        const char* name;
        std::string text;
        bool embedded;
        // The line number counts from 1, and the quoted line comes without its indentation. A
        // sheet without a track has no single line to blame, so its message gives none.
        std::string error;  // after "audiodec: FILE: "; "" when the split succeeds
    } cases[] = {
        {"no final newline", good, false, ""},
        {"no final newline, CRLF", crlf, false, ""},
        {"embedded, no final newline", good, true, ""},
        {"a bad index", bad, false,
         "the cue sheet cannot be read: line 5 is not understood: INDEX 01 00:0x:00"},
        {"embedded, a bad index", bad, true,
         "the cue sheet cannot be read: line 5 is not understood: INDEX 01 00:0x:00"},
        {"an unknown command", unknown, false,
         "the cue sheet cannot be read: line 3 is not understood: BOGUS 1 2"},
        {"no track", "TITLE \"x\"\nFILE \"x.wav\" WAVE", false,
         "the cue sheet cannot be read: it holds no TRACK with an INDEX"},
    };
    const std::string plain = ApeOf("plain.ape", 44100, {});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cue = dir_.File("sheet" + std::to_string(n) + ".cue");
        // The sheet and the folder share a number, which goes up here; an embedded image made
        // below already carries the next one. A fresh folder for each case lets the listing show
        // exactly what that run wrote.
        const std::string folder = dir_.File("tracks" + std::to_string(n++));
        ASSERT_EQ(Shell("mkdir " + Quoted(folder)).status, 0);
        std::string image = plain;
        std::vector<std::string> args{"split", "-q", "-o", folder};
        if (c.embedded) {
            image = ApeOf("embedded" + std::to_string(n) + ".ape", 44100, {},
                          ApeTag({TextField("Cuesheet", c.text)}));
        } else {
            WriteFileBytes(cue, Bytes(c.text.begin(), c.text.end()));
            args.insert(args.end(), {"--cue", cue});
        }
        args.push_back(image);
        const Outcome run = Audiodec(args);
        if (c.error.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            // Exactly empty, so a complaint from the parser about the missing newline would fail
            // the test too.
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(FolderEntries(folder),
                      (std::vector<std::string>{"01 - Track 1.wav", "02 - Track 2.wav"}));
        } else {
            EXPECT_EQ(run.status, 6) << run.err;
            // The file named is the one holding the sheet: the cue file, or the image itself when
            // the sheet is embedded. Comparing the whole text proves there is no second line.
            EXPECT_EQ(run.err, "audiodec: " + (c.embedded ? image : cue) + ": " + c.error + "\n");
            EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});
        }
    }
    // convert carries an embedded cue sheet it cannot read as a comment, with one line saying so.
    const std::string image = ApeOf("convert.ape", 44100, {}, ApeTag({TextField("Cuesheet", bad)}));
    // Unlike split, convert can do its work without the sheet, so the same bad index costs a
    // warning and not the run.
    const Outcome run = Audiodec({"convert", "-q", image, dir_.File("convert.flac")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("line 5 is not understood"), std::string::npos) << run.err;
}

// A title longer than a file name can hold: the whole name (number, title, extension) within
// 255 bytes, cut where a character starts; the tag keeps the whole title.
TEST_F(CliSplitTest, LongTitlesAreCutAtACharacterBoundary) {
    const std::string image = ApeOf("long.ape", 44100, {});
    const auto repeat = [](const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += text;
        }
        return out;
    };
    // The prefix takes 5 bytes and ".ape" 4, leaving 246, exactly 82 * 3. With ".flac" 245 are
    // left: 122 characters of 2 bytes fill 244 and the odd byte stays unused. In the third title
    // the "a" leaves 245, so 61 characters of 4 bytes fit, again with one byte over.
    struct Case {
        std::string title;
        std::string format;
        std::string name;  // the file expected
    } cases[] = {
        // 105 characters of 3 bytes: 82 of them fit beside "01 - " and ".ape".
        {repeat("\xE4\xBA\x9C", 105), "ape", "01 - " + repeat("\xE4\xBA\x9C", 82) + ".ape"},
        {repeat("\xC3\xA9", 300), "flac", "01 - " + repeat("\xC3\xA9", 122) + ".flac"},
        {"a" + repeat("\xF0\x9F\x8E\xB5", 80), "wav",
         "01 - a" + repeat("\xF0\x9F\x8E\xB5", 61) + ".wav"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string cue = dir_.File("long" + std::to_string(n) + ".cue");
        const std::string folder = dir_.File("long" + std::to_string(n++));
        const std::string text = "FILE \"x\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"" + c.title +
                                 "\"\n    INDEX 01 00:00:00\n";
        WriteFileBytes(cue, Bytes(text.begin(), text.end()));
        ASSERT_EQ(Shell("mkdir " + Quoted(folder)).status, 0);
        const Outcome run =
            Audiodec({"split", "-q", image, "--cue", cue, "-o", folder, "--format", c.format});
        EXPECT_EQ(run.status, 0) << run.err;
        // Guards the table itself: an expected name over the limit would be a mistake in the test.
        EXPECT_LE(c.name.size(), 255u);
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{c.name});
        // The tag has no such limit: all 105 characters (315 bytes) come back.
        if (c.format == "ape") {
            EXPECT_EQ(Audiodec({"tag", "--get", "Title", folder + "/" + c.name}).out,
                      c.title + "\n");
        }
    }
}

// Every image's tracks are planned before any is written: two images whose tracks would be
// one file are refused, and so is an existing track file of a kind split reads; an APE track
// of an earlier split is replaced with -f like any other.
TEST_F(CliSplitTest, TracksThatWouldLoseAFileAreRefusedBeforeAnyIsWritten) {
    const std::string cue = dir_.File("one.cue");
    const std::string text =
        "FILE \"x\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:30\n";
    WriteFileBytes(cue, Bytes(text.begin(), text.end()));
    const std::string a = ApeOf("a.ape", 44100, {});
    const std::string b = ApeOf("b.ape", 44100, {});
    const std::string out = dir_.File("out");
    ASSERT_EQ(Shell("mkdir " + Quoted(out)).status, 0);
    // The clash is refused with -f as well, since -f allows replacing an old file, not one track
    // of a run by another of the same run.
    for (const char* force : {"-q", "-f"}) {
        SCOPED_TRACE(force);
        const Outcome run = Audiodec({"split", force, "--cue", cue, "-o", out, a, b});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(
            run.err.find(a + " and " + b + " would both be split to " + out + "/01 - One.wav"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
    }

    // An MP3 under the name of a WAV track: the tool must judge by content, not by extension. It
    // stands in the place of the second track, so a tool that wrote as it went would already have
    // left "01 - One.wav" when it found it.
    const Bytes mp3 = ReadFileBytes(std::string(AUDIODEC_SAMPLES_DIR) + "/chord.mp3");
    WriteFileBytes(out + "/02 - Two.wav", mp3);
    Outcome run = Audiodec({"split", "-f", "--cue", cue, "-o", out, a});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(out + "/02 - Two.wav is an MP3 file, which split reads"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"02 - Two.wav"});
    EXPECT_TRUE(ReadFileBytes(out + "/02 - Two.wav") == mp3);

    // APE tracks, then the same again: the second split replaces the first's with -f.
    for (int round = 0; round < 2; ++round) {
        // The first round makes the files and the second meets them. The extension differs from
        // the MP3's ".wav" name, so that file is not in the way.
        run = Audiodec({"split", "-q", "-f", "--cue", cue, "-o", out, "--format", "ape", a});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // Track 1 ends at CD frame 30, so a replaced file that decodes to 70560 bytes is complete.
    EXPECT_TRUE(RawPcm(out + "/01 - One.ape").size() == 30u * 588 * 4);
}

}  // namespace

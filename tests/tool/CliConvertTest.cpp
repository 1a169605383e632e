// convert to FLAC: bit-exact audio with the decoded MD5, and the APE tag carried over as
// comments, pictures and a cue sheet; flac and metaflac are the independent checkers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::ApeTag;
using audiodec::test::AsBytes;
using audiodec::test::Bytes;
using audiodec::test::HaveTool;
using audiodec::test::Outcome;
using audiodec::test::Quoted;
using audiodec::test::ReadFileBytes;
using audiodec::test::TagFieldDef;
using audiodec::test::TextField;
using audiodec::test::ToolLine;
using audiodec::test::WavData;
using audiodec::test::WriteFileBytes;
using CliConvertTest = audiodec::test::CliFixture;

constexpr uint32_t kBinary = 2;  // the item flag of a binary value

// A PNG file's signature and IHDR chunk: 16 x 8 pixels, 8-bit RGB.
Bytes PngHead() {
    // The 33 bytes are the 8-byte signature, the chunk length 13, the type, 13 bytes of data and a
    // CRC left at zero. Width and height are big-endian; 8 bits in each of 3 channels give the
    // depth of 24 that metaflac is expected to list. No pixel data follows, so this serves readers
    // of the header alone.
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
              0,    0,   16,  0,   0,    0,    8,    8,    2, 0, 0, 0,  0,   0,   0,   0};
    return png;
}

// A cover item's value is the file name, a zero byte, then the image. The zero ends the name, so
// the name itself must not contain one; the name comes out as the picture's description in the
// FLAC file.
TagFieldDef Cover(const std::string& name, const std::string& file, const Bytes& image) {
    Bytes value = AsBytes(file);
    value.push_back(0);
    value.insert(value.end(), image.begin(), image.end());
    return {name, value, kBinary};
}

constexpr const char* kCue =
    "PERFORMER \"Band\"\n"
    "TITLE \"Album\"\n"
    "FILE \"image.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    INDEX 00 00:00:50\n"
    "    INDEX 01 00:01:00\n";

// Converts one APE file carrying each kind of field, then lets flac check and decode the audio and
// metaflac list the comments, the pictures and the cue sheet.
TEST_F(CliConvertTest, TheTagBecomesCommentsPicturesAndACueSheet) {
    if (!HaveTool("flac") || !HaveTool("metaflac")) {
        GTEST_SKIP() << "flac or metaflac is not installed";
    }
    using namespace std::string_literals;
    // The s suffix makes the artist a std::string that keeps its zero byte; as a plain literal it
    // would end at "One". The zero separates two values of one field, which become two ARTIST
    // comments. "Catalog Number" has no FLAC name of its own and is expected under its key in
    // capitals.
    const std::vector<TagFieldDef> fields = {
        TextField("Title", "Song"),
        TextField("Artist", "One\0Two"s),
        TextField("Album", "Record"),
        TextField("Year", "1999"),
        TextField("Track", "3/12"),
        TextField("Disc", "1/2"),
        TextField("Genre", "Jazz"),
        TextField("Comment", "fine"),
        TextField("Composer", "Someone"),
        TextField("Album Artist", "Various"),
        TextField("ReplayGain_Track_Gain", "-6.50 dB"),
        TextField("Catalog Number", "X-1"),
        Cover("Cover Art (Front)", "front.png", PngHead()),
        Cover("Cover Art (Back)", "back.jpg", Bytes(40, 0x33)),  // no image a reader knows
        TextField("Cuesheet", kCue),
    };
    // Two seconds at 44.1 kHz: whole CD frames, so the cue sheet fits a CD-DA block.
    const std::string ape = ApeOf("tagged.ape", 88200, {}, ApeTag(fields));
    const std::string flac = dir_.File("tagged.flac");
    Outcome run = Audiodec({"convert", "-q", ape, flac});
    ASSERT_EQ(run.status, 0) << run.err;
    // The back cover's unknown image format must not draw a message either: it is kept as it is.
    EXPECT_EQ(run.err, "");

    // flac -t decodes the whole file and compares the audio with the MD5 stored in it, so a wrong
    // checksum fails here even if the samples are right.
    ASSERT_EQ(Shell("flac -s -t " + Quoted(flac)).status, 0) << "flac -t fails";
    const std::string back = dir_.File("back.wav");
    ASSERT_EQ(Shell("flac -s -d -o " + Quoted(back) + " " + Quoted(flac)).status, 0);
    // WavData takes the samples out of the WAV file, so differences between headers do not count.
    EXPECT_TRUE(WavData(ReadFileBytes(back)) == RawPcm(ape)) << "the audio differs";

    run = Shell("metaflac --export-tags-to=- " + Quoted(flac));
    // The whole list is compared, so order matters and nothing extra may appear: neither the cue
    // sheet nor a cover may also turn up as a comment. "3/12" and "1/2" are each split into a
    // number and a total.
    EXPECT_EQ(run.out,
              "TITLE=Song\nARTIST=One\nARTIST=Two\nALBUM=Record\nDATE=1999\nTRACKNUMBER=3\n"
              "TRACKTOTAL=12\nDISCNUMBER=1\nDISCTOTAL=2\nGENRE=Jazz\nCOMMENT=fine\n"
              "COMPOSER=Someone\nALBUMARTIST=Various\nREPLAYGAIN_TRACK_GAIN=-6.50 dB\n"
              "CATALOG NUMBER=X-1\n");
    run = Shell("metaflac --list --block-type=PICTURE " + Quoted(flac));
    const std::string pictures = run.out;
    EXPECT_NE(pictures.find("type: 3 (Cover (front))"), std::string::npos) << pictures;
    EXPECT_NE(pictures.find("MIME type: image/png"), std::string::npos) << pictures;
    // The size and depth are not in the APE tag; they have to be read from the image's IHDR chunk.
    EXPECT_NE(pictures.find("description: front.png\n  width: 16\n  height: 8\n  depth: 24"),
              std::string::npos)
        << pictures;
    EXPECT_NE(pictures.find("type: 4 (Cover (back))"), std::string::npos) << pictures;
    // Forty bytes of 0x33 match no image format, so the picture is stored with width and height 0
    // rather than dropped.
    EXPECT_NE(pictures.find("description: back.jpg\n  width: 0\n  height: 0"), std::string::npos)
        << pictures;
    run = Shell("metaflac --export-cuesheet-to=- " + Quoted(flac));
    // The block stores sample offsets, not times; metaflac turns them back into the times of kCue,
    // which shows that the offsets and the INDEX 00 before track 2 survived.
    EXPECT_NE(run.out.find("TRACK 02 AUDIO\n    INDEX 00 00:00:50\n    INDEX 01 00:01:00"),
              std::string::npos)
        << run.out;
}

// A cue sheet that cannot become a block must not be lost or fail the conversion: the text goes
// into a comment, a message says so even under -q, and the status stays 0.
TEST_F(CliConvertTest, ACueSheetThatFitsNoBlockStaysAComment) {
    if (!HaveTool("metaflac")) {
        GTEST_SKIP() << "metaflac is not installed";
    }
    // Its second track starts after the end of one second of audio.
    const std::string cue =
        "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n";
    // The second track would start at 5 x 44100 = sample 220500, but the audio ends at 44100.
    const std::string ape = ApeOf("late.ape", 44100, {}, ApeTag({TextField("Cuesheet", cue)}));
    const std::string flac = dir_.File("late.flac");
    const Outcome run = Audiodec({"convert", "-q", ape, flac});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("does not fit a CUESHEET block"), std::string::npos) << run.err;
    // The cue text ends in a newline of its own and metaflac adds another, hence the extra one
    // expected here.
    EXPECT_EQ(Shell("metaflac --export-tags-to=- " + Quoted(flac)).out, "CUESHEET=" + cue + "\n");
    EXPECT_EQ(Shell("metaflac --list --block-type=CUESHEET " + Quoted(flac)).out, "");
}

// Lossy input has already changed the samples of tone.wav, so the FLAC audio is compared with
// RawPcm of the Ogg or MP3 file itself, not with the WAV file it was encoded from.
TEST_F(CliConvertTest, OggAndMp3ConvertBitExactly) {
    if (!HaveTool("flac") || !HaveTool("oggenc") || !HaveTool("lame")) {
        GTEST_SKIP() << "flac, oggenc or lame is not installed";
    }
    const std::string wav = Wav("tone.wav", 22050, 1, 30000);
    const std::string ogg = dir_.File("tone.ogg");
    const std::string mp3 = dir_.File("tone.mp3");
    ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(ogg) + " " + Quoted(wav)).status, 0);
    ASSERT_EQ(Shell("lame --quiet " + Quoted(wav) + " " + Quoted(mp3)).status, 0);
    for (const std::string& input : {ogg, mp3}) {
        SCOPED_TRACE(input);
        const std::string flac = input + ".flac";
        // Levels 0 and 8 are the two ends of the accepted range, and both must give the same
        // audio. The second pass reuses the file names, hence -f on both commands.
        for (const char* level : {"0", "8"}) {
            ASSERT_EQ(Audiodec({"convert", "-f", "-q", "--flac-level", level, input, flac}).status,
                      0);
            const std::string back = input + ".back.wav";
            ASSERT_EQ(Shell("flac -s -f -d -o " + Quoted(back) + " " + Quoted(flac)).status, 0);
            EXPECT_TRUE(WavData(ReadFileBytes(back)) == RawPcm(input));
        }
    }
    // One past the highest level is refused as a usage error with status 2.
    EXPECT_EQ(Audiodec({"convert", "--flac-level", "9", ogg, dir_.File("x.flac")}).status, 2);
}

// A FLAC picture block (as a Vorbis comment's METADATA_BLOCK_PICTURE holds it, base64) of a
// front cover.
Bytes FlacPictureBlock(const std::string& mime, const std::string& description,
                       const Bytes& image) {
    Bytes block;
    // Numbers in a picture block are 32 bits wide with the highest byte first: 300 is written as
    // 0, 0, 1, 44.
    const auto put32 = [&block](size_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            block.push_back(static_cast<uint8_t>(value >> shift));
        }
    };
    // Picture type 3 is the front cover. The strings that follow have no terminator; the length
    // before each tells a reader where it ends, so the order of these calls is the format itself.
    put32(3);
    put32(mime.size());
    block.insert(block.end(), mime.begin(), mime.end());
    put32(description.size());
    block.insert(block.end(), description.begin(), description.end());
    for (const size_t value :
         {size_t{16}, size_t{8}, size_t{24}, size_t{0}}) {  // width, height, depth, colours
        put32(value);
    }
    // The image comes last, after its byte count; for PngHead that count is 33.
    put32(image.size());
    block.insert(block.end(), image.begin(), image.end());
    return block;
}

// An MP3 file's ID3v2 frames (mutagen writes its picture) and an Ogg Vorbis file's comments
// (with a METADATA_BLOCK_PICTURE) reach the FLAC file as the comments and PICTURE blocks the one
// decoder names them by: from the file, from a part of it, and from a pipe.
TEST_F(CliConvertTest, StreamTagsAndPicturesReachTheFlacFile) {
    if (!HaveTool("flac") || !HaveTool("metaflac") || !HaveTool("lame") || !HaveTool("mid3v2") ||
        !HaveTool("oggenc") || !HaveTool("base64")) {
        GTEST_SKIP() << "flac, lame, oggenc, base64 or mutagen's mid3v2 is not installed";
    }
    const std::string png = dir_.File("front.png");
    // The same image goes into the MP3 file directly and into the Ogg file inside a picture block,
    // so both can be held to one set of expectations.
    WriteFileBytes(png, PngHead());
    const std::string block = dir_.File("picture.block");
    WriteFileBytes(block, FlacPictureBlock("image/png", "Front side", PngHead()));
    const std::string wav = Wav("tone.wav", 32000, 2, 32000);
    const std::string mp3 = dir_.File("tagged.mp3");
    const std::string ogg = dir_.File("tagged.ogg");
    // lame writes the text frames and mid3v2 then adds the picture to the finished file; && stops
    // the chain if lame fails. The --picture value is split at colons into file, description, type
    // and MIME type.
    ASSERT_EQ(Shell("lame --quiet --id3v2-only --tt Song --ta Band --tl Record --ty 1999 --tn "
                    "3/12 --tc fine --tv TCOM=Someone " +
                    Quoted(wav) + " " + Quoted(mp3) + " && mid3v2 " +
                    Quoted("--picture=" + png + ":Front side:3:image/png") + " " + Quoted(mp3))
                  .status,
              0);
    // The shell replaces $(base64 ...) inside the double quotes, so the encoded block becomes part
    // of the comment. -w0 turns off line wrapping, which would otherwise put newlines into the
    // value. Track and total are separate comments here, while the MP3 file has them as "3/12".
    ASSERT_EQ(Shell("oggenc -Q -t Song -a Band -l Record -d 1999 -N 3 -c TRACKTOTAL=12 -c "
                    "COMMENT=fine -c COMPOSER=Someone -c \"METADATA_BLOCK_PICTURE=$(base64 -w0 " +
                    Quoted(block) + ")\" -o " + Quoted(ogg) + " " + Quoted(wav))
                  .status,
              0);
    const std::string flac = dir_.File("tagged.flac");
    for (const std::string& input : {mp3, ogg}) {
        // Three routes lead to the same tags: the whole file, the file from sample 1000 on, and
        // standard input. They share one output file, so each line needs -f.
        const struct {
            const char* name;
            std::string line;
        } runs[] = {
            {"whole", ToolLine({"convert", "-q", "-f", input, flac})},
            {"a part", ToolLine({"convert", "-q", "-f", "--skip", "1000", input, flac})},
            {"a pipe",
             "cat " + Quoted(input) + " | " + ToolLine({"convert", "-q", "-f", "-", flac})},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(input + ", " + run.name);
            const Outcome converted = Shell(run.line);
            ASSERT_EQ(converted.status, 0) << converted.err;
            EXPECT_EQ(converted.err, "");
            const std::string comments = Shell("metaflac --export-tags-to=- " + Quoted(flac)).out;
            // The comments are looked up one at a time instead of comparing the whole list, so
            // others, such as one naming the encoder, may stand beside them.
            for (const char* comment :
                 {"TITLE=Song\n", "ARTIST=Band\n", "ALBUM=Record\n", "DATE=1999\n",
                  "TRACKNUMBER=3\n", "TRACKTOTAL=12\n", "COMMENT=fine\n", "COMPOSER=Someone\n"}) {
                EXPECT_NE(comments.find(comment), std::string::npos) << comment << comments;
            }
            // The picture must have moved into a PICTURE block; left as a comment too, it would be
            // stored twice.
            EXPECT_EQ(comments.find("METADATA_BLOCK_PICTURE"), std::string::npos) << comments;
            const std::string pictures =
                Shell("metaflac --list --block-type=PICTURE " + Quoted(flac)).out;
            for (const char* line :
                 {"  type: 3 (Cover (front))\n", "  MIME type: image/png\n",
                  "  description: Front side\n", "  width: 16\n", "  height: 8\n"}) {
                EXPECT_NE(pictures.find(line), std::string::npos) << line << pictures;
            }
            const std::string image = dir_.File("back.png");
            // Exporting the image and comparing its bytes catches a wrong length or offset that
            // the listing of sizes and names would not show.
            ASSERT_EQ(
                Shell("metaflac --export-picture-to=" + Quoted(image) + " " + Quoted(flac)).status,
                0);
            EXPECT_TRUE(ReadFileBytes(image) == PngHead());
        }
    }
}

// The tag at a pipe's end is read as at the end of a file: an ID3v1 tag alone, or behind an APE
// tag (whose fields win), gives the comments converting the file gives; a tag that cannot be
// read whole is left out as damaged, and said so, while the audio is converted.
TEST_F(CliConvertTest, APipeEndsInTheTagAFileEndsIn) {
    if (!HaveTool("flac") || !HaveTool("metaflac")) {
        GTEST_SKIP() << "flac or metaflac is not installed";
    }
    const Bytes id3 = audiodec::test::Id3v1Tag({"Old Title", "Old Artist", "", "1999", ""});
    const Bytes ape = ApeTag({TextField("Title", "Song"), TextField("Year", "2001")});
    // The forged item count is far more than the single field the tag holds, so the tag cannot be
    // read as announced.
    audiodec::test::ApeTagOptions forged;
    forged.itemCount = 70000;
    // Byte 12 of an APE tag header, after the 8-byte preamble and the 4-byte version, is the
    // lowest byte of the size. Flipping its lowest bit makes the size differ by one from the
    // footer's.
    Bytes headerDisagrees = ape;
    headerDisagrees[12] ^= 0x01;  // the header's size no longer that of the footer
    // An empty title marks the cases whose tag must be left out, and the loop below picks its
    // checks by it.
    const struct {
        const char* name;
        Bytes tag;
        const char* title;  // "" for a tag left out
    } cases[] = {
        {"ID3v1 alone", id3, "TITLE=Old Title"},
        {"APE and ID3v1", audiodec::test::Concat({ape, id3}), "TITLE=Song"},
        {"too many items", ApeTag({TextField("Title", "Song")}, forged), ""},
        {"header and footer disagree", headerDisagrees, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case names contain spaces and become file names, so the paths have to be quoted in
        // the shell lines.
        const std::string input = ApeOf(std::string(c.name) + ".ape", 3000, {}, c.tag);
        const std::string direct = dir_.File(std::string(c.name) + ".direct.flac");
        const std::string piped = dir_.File(std::string(c.name) + ".flac");
        const Outcome run = Shell("cat " + Quoted(input) + " | " + Quoted(AUDIODEC_CLI) +
                                  " convert -q - " + Quoted(piped));
        // A damaged tag alone does not fail the conversion: the status is 0 in all four cases, and
        // flac -t must accept the result.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Shell("flac -t -s " + Quoted(piped)).status, 0);
        const std::string comments = Shell("metaflac --export-tags-to=- " + Quoted(piped)).out;
        // Here no comment at all may appear, not even the readable title, and the message names
        // standard input as "-". The comparison with a direct conversion is skipped.
        if (*c.title == '\0') {
            EXPECT_EQ(comments, "");
            EXPECT_NE(run.err.find("-: the APE tag is left out: its footer announces a tag that "
                                   "is not whole (damaged)"),
                      std::string::npos)
                << run.err;
            continue;
        }
        EXPECT_EQ(run.err, "");
        // The added newline makes this match up to the end of the line, so "TITLE=Song" would not
        // be satisfied by a longer title. The second case also holds "Old Title" in its ID3v1 tag,
        // which must lose to the APE field.
        EXPECT_NE(comments.find(std::string(c.title) + "\n"), std::string::npos) << comments;
        ASSERT_EQ(Audiodec({"convert", "-q", input, direct}).status, 0);
        // Comparing the full lists covers the remaining fields, such as the year, without spelling
        // them out.
        EXPECT_EQ(comments, Shell("metaflac --export-tags-to=- " + Quoted(direct)).out);
    }
}

// From a pipe the tag comes after the audio: it is put into the finished FLAC file (in the room
// the padding leaves, or with the frames moved for a large cover), which then holds what
// converting the file gives; a FLAC file on standard output says it was left out.
TEST_F(CliConvertTest, APipedApeFileKeepsItsTag) {
    if (!HaveTool("flac") || !HaveTool("metaflac")) {
        GTEST_SKIP() << "flac or metaflac is not installed";
    }
    // A valid PNG head followed by 300000 bytes of noise keeps the image recognisable as 16 x 8
    // pixels while making the cover too large for the padding, which forces the frames to be
    // moved.
    Bytes image = PngHead();
    const Bytes noise = audiodec::test::Picture(300000, 9);
    image.insert(image.end(), noise.begin(), noise.end());
    const struct {
        const char* name;
        std::vector<TagFieldDef> fields;
    } cases[] = {
        {"in the padding", {TextField("Title", "Song"), TextField("Year", "2001")}},
        {"a cover past the padding",
         {TextField("Title", "Song"), Cover("Cover Art (Front)", "front.png", image),
          TextField("Cuesheet", kCue)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ape = ApeOf(std::string(c.name) + ".ape", 100000, {}, ApeTag(c.fields));
        // The same names, so that a cue sheet's FILE line agrees too.
        const std::string direct = dir_.File("direct/x.flac");
        // Both outputs are called x.flac in folders of their own, which mkdir -p has to create
        // before either conversion runs.
        const std::string piped = dir_.File("piped/x.flac");
        ASSERT_EQ(
            Shell("mkdir -p " + Quoted(dir_.File("direct")) + " " + Quoted(dir_.File("piped")))
                .status,
            0);
        ASSERT_EQ(Audiodec({"convert", "-q", "-f", ape, direct}).status, 0);
        Outcome run = Shell("cat " + Quoted(ape) + " | " + Quoted(AUDIODEC_CLI) +
                            " convert -q -f - " + Quoted(piped));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Run after the tag was put in, this shows that the audio frames are still intact and
        // found where the file says, even when they had to be moved.
        EXPECT_EQ(Shell("flac -t -s " + Quoted(piped)).status, 0);
        // The MD5 and the sample count are compared along with the tag, since adding metadata must
        // leave them alone. The first case has neither cue sheet nor picture; there the two files
        // just have to give the same output.
        for (const char* show : {"--export-tags-to=-", "--show-md5sum", "--show-total-samples",
                                 "--export-cuesheet-to=-", "--export-picture-to=-"}) {
            SCOPED_TRACE(show);
            // Changing into the folder lets metaflac be given the bare name; a full path would
            // differ between the two folders and show up in the exported cue sheet's FILE line.
            const auto shown = [&](const char* folder) {
                return Shell("cd " + Quoted(dir_.File(folder)) + " && metaflac " + show + " x.flac")
                    .out;
            };
            EXPECT_EQ(shown("piped"), shown("direct"));
        }
        // With "-" as the output the tag, which arrives after the audio, cannot be put in front of
        // frames already written to the stream. That is no failure, so the status stays 0, and the
        // message appears despite -q.
        run = Shell("cat " + Quoted(ape) + " | " + Quoted(AUDIODEC_CLI) + " convert -q - - > " +
                    Quoted(dir_.File("out.flac")));
        EXPECT_EQ(run.status, 0) << run.err;
        // The count in the message is the number of fields in the case's tag: 2 for the first, 3
        // for the second, with the cover and the cue sheet counted like text fields.
        EXPECT_NE(run.err.find("-: the APE tag (" + std::to_string(c.fields.size()) +
                               " fields) is left out: it comes at the end of standard input"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace

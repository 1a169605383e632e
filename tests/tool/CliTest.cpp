// The audiodec tool run as a user runs it: files made in the test, outputs and exit statuses
// checked, PCM compared with what the library's exports deliver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "audiodec.h"
#include "support/SignalWav.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::HaveTool;
using audiodec::test::LE32;
using audiodec::test::Outcome;
using audiodec::test::ReadFileBytes;
using audiodec::test::ReadText;
using audiodec::test::SynthesizedWav;
using audiodec::test::ToU16;
using audiodec::test::WavData;
using audiodec::test::WriteFileBytes;
using CliTest = audiodec::test::CliFixture;

// The test bodies build command lines for std::system, so a path goes through here to reach the
// shell as one word whatever characters the temporary folder's name holds.
std::string Quote(const std::string& text) {
    return audiodec::test::ShellQuote(text);
}

// Each case encodes a synthesized WAV, decodes the result and compares whole files, so header,
// samples and trailer all count. Verify runs last on the same APE file, which checks the encoded
// audio by a second route.
TEST_F(CliTest, ApeRoundTripGivesTheWavFileBackByteForByte) {
    // A LIST chunk after the data: the trailer must come back too.
    const Bytes trailer{'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    // The options are appended to the encode command after both paths. With 4096 blocks per frame,
    // the 20000 blocks make four full frames and a fifth of 3616, so that case also covers a short
    // last frame.
    struct Case {
        const char* name;
        int channels;
        std::vector<std::string> options;
    } cases[] = {
        {"default", 2, {}},
        {"fast-mono", 1, {"-c", "1000"}},
        {"extra-high", 2, {"-c", "4000"}},
        {"insane-small-frames", 2, {"-c", "5000", "--blocks-per-frame", "4096"}},
        {"version-3950", 2, {"--file-version", "3950"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // File names start with the case name because all cases share one temporary folder and
        // would otherwise meet each other's outputs.
        const std::string wav =
            Wav(std::string(c.name) + ".wav", 22050, c.channels, 20000, trailer);
        const std::string ape = dir_.File(std::string(c.name) + ".ape");
        std::vector<std::string> args{"encode", wav, ape};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome run = Audiodec(args);
        // The assertion stops the test here, since the decode below needs the APE file; the tool's
        // error text is printed with the failure.
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string back = dir_.File(std::string(c.name) + ".back.wav");
        run = Audiodec({"decode", "-q", ape, back});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Comparing inside EXPECT_TRUE keeps a mismatch to one short message instead of a dump of
        // bytes from both files.
        EXPECT_TRUE(ReadFileBytes(back) == ReadFileBytes(wav)) << "the WAV file differs";
        run = Audiodec({"verify", ape});
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

// The expected JSON is written out as one complete string, so key order, spacing and the final
// newline are all fixed by this test. Only the path and the bit rate vary, and the bit rate is
// worked out from the library's frame sizes.
TEST_F(CliTest, InfoJsonGivesTheLibrarysAnswers) {
    // The file holds 30000 blocks. At 8192 per frame that is three full frames (24576 blocks) and
    // a last one of 5424, which is where the four frames in the loop and in the JSON come from.
    const std::string ape = Ape("song.ape", {"-c", "3000", "--blocks-per-frame", "8192"});
    ApeDecoder* decoder = ApeDecoderNew();
    ASSERT_TRUE(ApeDecoderSetup(decoder, ToU16(ape).c_str()));
    // The bit rate of the frames alone (the library's average counts the whole file).
    int64_t frameBytes = 0;
    for (int frame = 0; frame < 4; ++frame) {
        frameBytes += ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_BYTES, frame);
    }
    // Bits divided by seconds and by 1000: the duration is 30000 / 44100 s, so the divisor becomes
    // 30000 * 1000. Frames of 60000 bytes in all would give 480000 * 44100 / 30000000 = 705.6,
    // rounded to 706.
    const auto kbps = std::llround(static_cast<double>(frameBytes) * 8.0 * 44100 / 30000000.0);
    ApeDecoderDelete(decoder);
    // The option follows the path here and precedes it in the later info run, so both orders have
    // to be accepted.
    Outcome run = Audiodec({"info", ape, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // 30000 blocks at 44.1 kHz: 680 ms; 8192 blocks per frame: 4 frames.
    EXPECT_EQ(run.out,
              "{\"file\": \"" + ape +
                  "\", \"format\": \"ape\", \"sample_rate\": 44100, \"channels\": 2, "
                  "\"bits_per_sample\": 16, \"duration_ms\": 680, \"bitrate_kbps\": " +
                  std::to_string(kbps) +
                  ", \"file_version\": 3990, \"compression_level\": 3000, \"frames\": 4, "
                  "\"blocks_per_frame\": 8192, \"total_blocks\": 30000, \"truncated\": false, "
                  "\"tag\": null, "
                  "\"tag_bytes\": 0, \"tag_damaged\": false, \"tags\": {}}\n");
    // If the frame sizes came back as 0, the library and the tool could agree on a bit rate of 0
    // and the comparison above would still pass; this check rules that out.
    EXPECT_GT(kbps, 0);

    // Tagging the same file replaces the null tag of the first answer, so the checks that follow
    // look only at the tag fields.
    run = Audiodec({"tag", ape, "--set", "Artist=Someone"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Audiodec({"info", "--json", ape});
    EXPECT_NE(run.out.find("\"tag\": \"ape\", \"tag_bytes\": "), std::string::npos) << run.out;
    // The comma after the 0 makes this match a size of exactly zero, which would mean the tag was
    // named but not measured.
    EXPECT_EQ(run.out.find("\"tag_bytes\": 0,"), std::string::npos) << run.out;
    // The field was set as Artist but the JSON gives its name in capitals, unlike the plain tag
    // listing, which keeps the spelling it was set with.
    EXPECT_NE(run.out.find(", \"tags\": {\"ARTIST\": \"Someone\"}}\n"), std::string::npos)
        << run.out;
}

// The steps build on one another: each run works on the tag the previous one left in the same
// file, so their order can't be changed without changing the expected listings.
TEST_F(CliTest, TagListsSetsDeletesAndRemoves) {
    const std::string ape = Ape("tagged.ape");
    // Taken before any tag is written, as the size the file must return to after --remove.
    const size_t bareSize = ReadFileBytes(ape).size();
    Outcome run = Audiodec({"tag", ape});
    EXPECT_EQ(run.status, 0);
    // A file without a tag is no error: the listing is empty and the status is 0.
    EXPECT_EQ(run.out, "");

    // Two fields go in with one run. Only the first equals sign separates name from value, so
    // Artist=A=B stores the value A=B.
    run = Audiodec({"tag", ape, "--set", "Title=Grüße", "--set", "Artist=A=B"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Audiodec({"tag", ape});
    EXPECT_EQ(run.out, "Title=Grüße\nArtist=A=B\n");
    // The lower-case name finds the field stored as Title, so lookup ignores case, and --get
    // prints the value alone without the name.
    run = Audiodec({"tag", ape, "--get", "title"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Grüße\n");

    run = Audiodec({"tag", ape, "--delete", "Title"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Audiodec({"tag", ape});
    EXPECT_EQ(run.out, "Artist=A=B\n");
    run = Audiodec({"tag", ape, "--get", "Title"});
    // Asking for a field that is missing has its own status, 7, while deleting a missing field
    // below succeeds.
    EXPECT_EQ(run.status, 7);
    EXPECT_NE(run.err.find("no field Title"), std::string::npos) << run.err;
    // Deleting a field that is not there changes nothing, as metaflac.
    const Bytes before = ReadFileBytes(ape);
    run = Audiodec({"tag", ape, "--delete", "Title"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(ape) == before);

    run = Audiodec({"tag", ape, "--remove"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(ape).size(), bareSize);
    // An equal size alone would not show that the right bytes were cut, so the audio is checked as
    // well.
    run = Audiodec({"verify", ape});
    EXPECT_EQ(run.status, 0) << "removing the tag harmed the audio: " << run.err;
}

// Files that do not store where their audio ends (before 3.98): a 32-byte footer claiming a
// 3000-byte tag with no items is a damaged tag, and neither --remove nor --set cuts a byte of
// the last frame; a genuine tag is set and removed.
TEST_F(CliTest, OldFilesKeepTheirLastFrameWhateverTheirFooterClaims) {
    // Every version goes through two halves: first the forged footer, which must be refused, then
    // a genuine tag on the restored file, which must come off without a trace.
    for (const std::string version : {"3930", "3950", "3970"}) {
        SCOPED_TRACE(version);
        const std::string ape = Ape("old" + version + ".ape", {"--file-version", version});
        const Bytes bare = ReadFileBytes(ape);
        Bytes forged = bare;
        const char id[] = "APETAGEX";
        // The array has a ninth element, the terminating zero of the string, and id + 8 leaves it
        // out of the file.
        forged.insert(forged.end(), id, id + 8);
        // The four 32-bit fields of an APE tag footer in order: version, tag size, item count and
        // flags. Each is written low byte first, so 3000 (0x0BB8) becomes B8 0B 00 00.
        for (const uint32_t value : {2000u, 3000u, 0u, 0u}) {
            for (int shift = 0; shift < 32; shift += 8) {
                forged.push_back(static_cast<uint8_t>(value >> shift));
            }
        }
        // The reserved bytes complete the footer: 8 for the identifier, 16 for the four fields and
        // 8 here make 32.
        forged.resize(forged.size() + 8, 0);
        WriteFileBytes(ape, forged);
        Outcome run = Audiodec({"verify", ape});
        // The audio itself is untouched, so verify still succeeds with the forged footer behind
        // it.
        EXPECT_EQ(run.status, 0) << run.err;
        run = Audiodec({"tag", ape, "--remove"});
        EXPECT_EQ(run.status, 6);
        EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
        // --force gets past the complaint about a damaged tag but not past the next limit: a
        // claimed 3000 bytes would reach into the audio, so the status stays 6 with a different
        // message.
        run = Audiodec({"tag", ape, "--remove", "--force"});
        EXPECT_EQ(run.status, 6);
        EXPECT_NE(run.err.find("inside the audio"), std::string::npos) << run.err;
        run = Audiodec({"tag", ape, "--set", "Title=x"});
        EXPECT_EQ(run.status, 6);
        // One comparison covers all the runs since the forged file was written: none of them may
        // have changed a byte, not even in the footer.
        EXPECT_TRUE(ReadFileBytes(ape) == forged) << "the file changed";

        // Writing the saved bytes back drops the forged footer, so the second half starts from an
        // untagged file.
        WriteFileBytes(ape, bare);
        run = Audiodec({"tag", ape, "--set", "Title=x"});
        ASSERT_EQ(run.status, 0) << run.err;
        run = Audiodec({"tag", ape});
        EXPECT_EQ(run.out, "Title=x\n");
        run = Audiodec({"tag", ape, "--remove"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFileBytes(ape) == bare) << "removing the tag left more or less";
    }
}

// Damages one frame in a file of known signal, then checks three things: verify names that frame,
// decode reports it, and the decoded PCM differs from the source nowhere else.
TEST_F(CliTest, VerifyNamesTheDamagedFrame) {
    const std::string ape = Ape("damaged.ape", {"--blocks-per-frame", "4096"});
    ApeDecoder* decoder = ApeDecoderNew();
    ASSERT_TRUE(ApeDecoderSetup(decoder, ToU16(ape).c_str()));
    const int frames = ApeDecoderGetInfo(decoder, 1010);
    // At 4096 blocks per frame the 30000 blocks make eight frames, so frame index 3 has neighbours
    // on both sides whose decoding can be checked.
    ASSERT_GE(frames, 6);
    // Bytes in the middle of the fourth frame (frame index 3).
    const int start = ApeDecoderGetFrameInfo(decoder, 1023, 3);
    const int length = ApeDecoderGetFrameInfo(decoder, 1028, 3);
    ApeDecoderDelete(decoder);
    ASSERT_GT(start, 0);
    // Keeps the 16 changed bytes inside the frame: a length of 65 puts them at offsets 32 to 47,
    // well clear of the next frame's start.
    ASSERT_GT(length, 64);
    Bytes bytes = ReadFileBytes(ape);
    for (int i = start + length / 2; i < start + length / 2 + 16; ++i) {
        // XOR with a value other than zero changes every byte it touches, whereas overwriting with
        // a constant could leave a byte as it was.
        bytes[static_cast<size_t>(i)] ^= 0xA5;
    }
    WriteFileBytes(ape, bytes);

    const std::string good = Ape("good.ape");
    // One damaged file makes the status of the whole run 1, yet the good file is still reported.
    // Good results go to standard output and damage to standard error.
    Outcome run = Audiodec({"verify", good, ape});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(good + ": ok"), std::string::npos) << run.out;
    // Messages count frames from 1, so the frame with index 3 is named as 4.
    EXPECT_NE(run.err.find(ape + ": damaged frame 4 of " + std::to_string(frames) + "\n"),
              std::string::npos)
        << run.err;
    // Decoding goes on over the damage, gives silence for that frame and says so.
    const std::string wav = dir_.File("damaged.wav");
    run = Audiodec({"decode", ape, wav});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("damaged frame 4 of"), std::string::npos) << run.err;
    const Bytes pcm = WavData(ReadFileBytes(wav));
    // Two channels of 16 bits make 4 bytes a block, 120000 bytes in all. The loop below reads that
    // far without further checks, so a shorter result must stop the test here.
    ASSERT_EQ(pcm.size(), 30000u * 4);
    // These arguments must describe the same signal that the fixture's Ape writes, since every
    // block outside the damaged frame is compared with it.
    const Bytes original = WavData(SynthesizedWav(44100, 2, 30000, 1234));
    for (size_t block = 0; block < 30000; ++block) {
        // Integer division gives the frame index: blocks 12288 to 16383 lie in frame 3.
        const bool inDamaged = block / 4096 == 3;
        const auto at = static_cast<std::ptrdiff_t>(block * 4);
        const bool same = std::equal(pcm.begin() + at, pcm.begin() + at + 4, original.begin() + at);
        const bool silent =
            std::all_of(pcm.begin() + at, pcm.begin() + at + 4, [](uint8_t b) { return b == 0; });
        // Stops at the first wrong block, which both names the place and avoids thousands of
        // further failures.
        ASSERT_TRUE(inDamaged ? silent : same) << "block " << block;
    }
}

// The library's own PCM for an Ogg file, through its exports; stream errors are stepped over.
Bytes OggPcm(const std::string& path) {
    Bytes pcm;
    OggDecoder* decoder = OggDecoderNew();
    EXPECT_TRUE(OggDecoderSetup(decoder, path.c_str()));
    // Zero ends the stream and a negative result is an error that adds no bytes, so the loop goes
    // on after it. The limit on calls ends the loop if a decoder keeps returning errors.
    for (int calls = 0, got; calls < 100000 && (got = OggDecoderDecodeBlock(decoder)) != 0;
         ++calls) {
        if (got > 0) {
            pcm.insert(pcm.end(), OggDecoderGetBuffer(decoder), OggDecoderGetBuffer(decoder) + got);
        }
    }
    OggDecoderDelete(decoder);
    return pcm;
}

// The one decoder's PCM for a file, as it delivers it by default.
Bytes HandlePcm(const std::string& path) {
    Bytes pcm;
    int error = 0;
    Audiodec* decoder = AudiodecOpen(path.c_str(), nullptr, &error);
    EXPECT_NE(decoder, nullptr) << AudiodecErrorText(error);
    AudiodecInfo info{};
    // The caller states the size of its structure before the library is asked to fill it in.
    info.size = sizeof info;
    // EXPECT_NE above records a failure but doesn't leave the function, so a null decoder gets
    // this far and the result is empty PCM.
    if (decoder == nullptr || AudiodecGetInfo(decoder, &info) != AUDIODEC_OK) {
        AudiodecClose(decoder);
        return pcm;
    }
    // Bytes per block: 2 channels of 16 bits give 2 * 16 / 8 = 4.
    const auto align = static_cast<size_t>(info.channels * info.bits_per_sample / 8);
    Bytes buffer(4096 * align);
    // AudiodecRead counts in blocks, not bytes, so the result is multiplied by the block size
    // before copying: 100 blocks of 4 bytes append 400. Zero and negative results both end the
    // loop.
    for (int64_t got; (got = AudiodecRead(decoder, buffer.data(), 4096)) > 0;) {
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got * static_cast<int64_t>(align));
    }
    AudiodecClose(decoder);
    return pcm;
}

// The MP3 family's PCM in the file's own rate and channels.
Bytes Mp3Pcm(const std::string& path) {
    Bytes pcm;
    MP3Decoder* decoder = MP3DecoderNew();
    // Set before the file is opened, so that the PCM can be compared with what the tool writes at
    // the file's own rate and channel count.
    MP3DecoderKeepSourceFormat(decoder, true);
    EXPECT_TRUE(MP3DecoderSetup(decoder, path.c_str()));
    for (int got; (got = MP3DecoderDecodeBlock(decoder)) > 0;) {
        pcm.insert(pcm.end(), MP3DecoderGetBuffer(decoder), MP3DecoderGetBuffer(decoder) + got);
    }
    MP3DecoderDelete(decoder);
    return pcm;
}

TEST_F(CliTest, OggAndMp3AreRecognisedByContentAndDecoded) {
    if (!HaveTool("oggenc") || !HaveTool("lame")) {
        GTEST_SKIP() << "oggenc or lame is not installed";
    }
    const std::string wav = Wav("source.wav", 22050, 1, 22050);
    // Misleading names: only the content counts.
    const std::string ogg = dir_.File("really-ogg.mp3");
    const std::string mp3 = dir_.File("really-mp3.ogg");
    // A status of 0 from std::system means the encoder ran and succeeded; the test can't go on
    // without its file.
    ASSERT_EQ(std::system(("oggenc -Q -o " + Quote(ogg) + " " + Quote(wav)).c_str()), 0);
    ASSERT_EQ(std::system(("lame --quiet -b 64 " + Quote(wav) + " " + Quote(mp3)).c_str()), 0);
    // Behind an ID3v2 tag larger than a few frames.
    const std::string tagged = dir_.File("tagged.bin");
    ASSERT_EQ(std::system(("lame --quiet -b 64 --add-id3v2 --tt Title --pad-id3v2-size 70000 " +
                           Quote(wav) + " " + Quote(tagged))
                              .c_str()),
              0);

    // The expected PCM is decoded through the library's exports while the table is built, so the
    // loop compares the tool with the library and not with the source WAV, which lossy coding
    // would not give back.
    struct Case {
        std::string path;
        const char* format;
        int rate;  // of the PCM delivered: the file's own, MP3 too
        int channels;
        Bytes pcm;
    } cases[] = {
        {ogg, "ogg", 22050, 1, OggPcm(ogg)},
        {mp3, "mp3", 22050, 1, Mp3Pcm(mp3)},
        {tagged, "mp3", 22050, 1, Mp3Pcm(tagged)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Without this, a decoder that delivers nothing would match a tool that writes nothing.
        ASSERT_FALSE(c.pcm.empty());
        Outcome run = Audiodec({"info", "--json", c.path});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string head = "{\"file\": \"" + c.path + "\", \"format\": \"" +
                                 std::string(c.format) +
                                 "\", \"sample_rate\": " + std::to_string(c.rate) +
                                 ", \"channels\": " + std::to_string(c.channels) +
                                 ", \"bits_per_sample\": 16, \"duration_ms\": ";
        EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
        // Bytes to blocks to milliseconds, rounded down: 44100 bytes of mono are 22050 blocks,
        // which at 22050 Hz last 1000 ms.
        const size_t ms =
            c.pcm.size() / static_cast<size_t>(2 * c.channels) * 1000 / static_cast<size_t>(c.rate);
        EXPECT_NE(run.out.find("\"duration_ms\": " + std::to_string(ms) + ","), std::string::npos)
            << run.out;

        const std::string out = c.path + ".wav";
        run = Audiodec({"decode", c.path, out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "no progress bar when standard error is not a terminal";
        const Bytes written = ReadFileBytes(out);
        // The checks below read header fields up to offset 43, so a file shorter than the 44-byte
        // header must stop the test first.
        ASSERT_GE(written.size(), 44u);
        EXPECT_EQ(LE32(written, 24), static_cast<uint32_t>(c.rate));
        EXPECT_EQ(written[22], c.channels);
        EXPECT_EQ(LE32(written, 40), c.pcm.size());
        // The RIFF size leaves out its own 8-byte chunk header, so it is the 44-byte WAV header
        // plus the data, less 8.
        EXPECT_EQ(LE32(written, 4), c.pcm.size() + 36);
        EXPECT_TRUE(WavData(written) == c.pcm);

        run = Audiodec({"decode", "-q", "--raw", c.path, "-"});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == c.pcm) << "raw PCM on stdout";
        // The WAV on standard output must equal the file on disk, so its header has to carry the
        // real sizes there too.
        run = Audiodec({"decode", "-q", c.path, "-"});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == written) << "WAV on stdout";

        run = Audiodec({"verify", c.path});
        EXPECT_EQ(run.status, 0) << run.err;
        run = Audiodec({"tag", c.path});
        EXPECT_EQ(run.status, 4);
        EXPECT_NE(run.err.find("APE files only"), std::string::npos) << run.err;
    }
}

TEST_F(CliTest, ApeBehindAnId3v2TagIsRecognised) {
    const std::string ape = Ape("plain.ape");
    // A ten-byte ID3v2 header whose last four bytes hold the size, seven bits in each: 0, 0, 0,
    // 100 means 100 bytes. The size leaves out the header, so the tag takes 110 bytes, filled up
    // with zeros.
    Bytes bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100};
    bytes.resize(110, 0);
    const Bytes body = ReadFileBytes(ape);
    bytes.insert(bytes.end(), body.begin(), body.end());
    const std::string tagged = dir_.File("tagged.ape");
    WriteFileBytes(tagged, bytes);
    Outcome run = Audiodec({"info", "--json", tagged});
    ASSERT_EQ(run.status, 0) << run.err;
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(run.out.rfind("{\"file\": \"" + tagged + "\", \"format\": \"ape\"", 0), 0u)
        << run.out;
    run = Audiodec({"decode", "-q", "--raw", tagged, "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) ==
                WavData(SynthesizedWav(44100, 2, 30000, 1234)));
}

TEST_F(CliTest, DamagedAndChainedOggStreams) {
    if (!HaveTool("oggenc")) {
        GTEST_SKIP() << "oggenc is not installed";
    }
    // Makes two seconds of audio and returns the Ogg bytes; name.ogg stays in the folder and is
    // used again at the end. The check is an EXPECT because an ASSERT can't be used in a function
    // that returns a value.
    const auto encode = [&](const std::string& name, int rate, int channels) {
        const std::string wav = Wav(name + ".wav", rate, channels, rate * 2);
        const std::string ogg = dir_.File(name + ".ogg");
        EXPECT_EQ(std::system(("oggenc -Q -o " + Quote(ogg) + " " + Quote(wav)).c_str()), 0);
        return ReadFileBytes(ogg);
    };
    const Bytes first = encode("first", 22050, 2);
    Bytes same = first;
    const Bytes second = encode("second", 22050, 2);
    // Ogg files placed end to end form a chained stream, so appending the bytes is all it takes.
    same.insert(same.end(), second.begin(), second.end());
    Bytes differ = first;
    const Bytes other = encode("other", 8000, 1);
    differ.insert(differ.end(), other.begin(), other.end());
    Bytes damaged = first;
    // The damage lies in the middle of the file, away from the headers at its start, so the stream
    // still opens and fails only on the way.
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) {
        damaged[i] ^= 0x5A;
    }
    const std::string samePath = dir_.File("same.ogg");
    const std::string differPath = dir_.File("differ.ogg");
    const std::string damagedPath = dir_.File("damaged.ogg");
    WriteFileBytes(samePath, same);
    WriteFileBytes(differPath, differ);
    WriteFileBytes(damagedPath, damaged);

    const std::string out = dir_.File("out.wav");
    Outcome run = Audiodec({"decode", samePath, out});
    EXPECT_EQ(run.status, 0) << run.err;
    const Bytes whole = ReadFileBytes(out);
    EXPECT_TRUE(WavData(whole) == OggPcm(samePath));
    // 22050 blocks a second, 2 seconds, 4 bytes a block and 2 streams: 352800 bytes, so the second
    // stream was not dropped.
    EXPECT_EQ(WavData(whole).size(), 22050u * 2 * 4 * 2);

    // Failing half-way: neither a new output nor a replaced one is left half-written.
    const std::string fresh = dir_.File("fresh.wav");
    run = Audiodec({"decode", differPath, fresh});
    EXPECT_EQ(run.status, 6);
    EXPECT_NE(run.err.find("differ in format (22050 Hz, 2 channels, then 8000 Hz, 1 channel)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::ifstream(fresh).good()) << "a half-written WAV file was left";
    // Here the output already exists from the first decode. The new one fails at the second
    // stream's format, and the old file must still hold the bytes kept in whole.
    run = Audiodec({"decode", "-f", differPath, out});
    EXPECT_EQ(run.status, 6);
    EXPECT_TRUE(ReadFileBytes(out) == whole) << "the old output was harmed";

    // A hole is filled with silence, as the one decoder delivers it: the timeline holds.
    run = Audiodec({"decode", "--force", damagedPath, out});
    // Damaged data gives status 1 and still leaves a complete output, unlike the format change
    // above, which gives 6 and no output.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("damaged data"), std::string::npos) << run.err;
    const Bytes filled = WavData(ReadFileBytes(out));
    EXPECT_TRUE(filled == HandlePcm(damagedPath));
    // The undamaged first.ogg gives the length the damaged file must still have once its hole is
    // filled.
    EXPECT_EQ(filled.size(), OggPcm(dir_.File("first.ogg")).size());
    EXPECT_LT(OggPcm(damagedPath).size(), filled.size()) << "the Ogg family skips the hole";
}

TEST_F(CliTest, ErrorsAreOneLineWithTheirOwnStatus) {
    const std::string missing = dir_.File("missing.ape");
    const std::string text = dir_.File("notes.ape");
    WriteFileBytes(text, Bytes(5000, 'x'));
    const std::string wav = Wav("plain.wav", 8000, 1, 800);
    // The statuses fall into groups: 2 for a wrong command line, 3 for an input that is missing or
    // is a folder, 4 for content of the wrong kind, 5 for an output that can't be created. The WAV
    // given to info with --colour would earn 4 by itself, so status 2 shows that options are
    // judged before content.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // expected in the one line on standard error
    } cases[] = {
        {{"decode", missing, dir_.File("out.wav")}, 3, missing + ": no such file"},
        {{"info", missing}, 3, missing + ": no such file"},
        {{"decode", text, dir_.File("out.wav")}, 4, text + ": not an APE, Ogg Vorbis or MP3 file"},
        {{"info", wav}, 4, wav + ": not an APE, Ogg Vorbis or MP3 file"},
        {{"verify", text}, 4, "not an APE, Ogg Vorbis or MP3 file"},
        {{"tag", missing}, 3, "no such file"},
        {{"encode", missing, dir_.File("x.ape")}, 3, missing + ": no such file"},
        {{"encode", text, dir_.File("x.ape")}, 4, text + ": not a WAV"},
        {{"encode", wav, dir_.File("x.ape"), "-c", "2500"}, 2, "-c takes"},
        {{"decode"}, 2, "decode needs"},
        {{"decode", dir_.Path(), dir_.File("out.wav")}, 3, "is a folder, not a file"},
        {{"verify", "--jobs", "0", wav}, 2, "--jobs takes"},
        {{"decode", "--skip", "1:75", wav, dir_.File("out.wav")}, 2, "--skip takes"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"info", wav, "--colour"}, 2, "unknown option --colour"},
        {{"decode", Ape("fine.ape"), dir_.File("no-such-dir/out.wav")},
         5,
         "cannot create the file"},
    };
    for (const Case& c : cases) {
        // Some cases hold a command and nothing else, so the second argument is read only if there
        // is one.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const Outcome run = Audiodec(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly one newline means one line of error, with no usage text or second message after
        // it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("audiodec: ", 0), 0u) << run.err;
    }
    // Checked after all cases have run, because several of them name the same outputs and none may
    // have left one behind.
    EXPECT_FALSE(std::ifstream(dir_.File("x.ape")).good()) << "a failed encode left its output";
    EXPECT_FALSE(std::ifstream(dir_.File("out.wav")).good()) << "a failed decode left its output";
}

TEST_F(CliTest, BundledSamplesStillDecode) {
    const std::string samples = AUDIODEC_SAMPLES_DIR;
    Outcome run = Audiodec({"verify", samples + "/chord.ape"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The MP3 sample is a 32 kHz file, decoded at its own rate.
    for (const auto& [format, rate] : {std::pair{"ape", 44100}, {"ogg", 44100}, {"mp3", 32000}}) {
        const std::string path = samples + "/chord." + format;
        run = Audiodec({"info", "--json", path});
        EXPECT_EQ(run.status, 0) << run.err;
        // The expected prefix ends with the comma after 3000, so a longer number that begins with
        // the same digits doesn't pass.
        EXPECT_EQ(run.out.rfind("{\"file\": \"" + path + "\", \"format\": \"" + format +
                                    "\", \"sample_rate\": " + std::to_string(rate) +
                                    ", \"channels\": 2, \"bits_per_sample\": 16, "
                                    "\"duration_ms\": 3000,",
                                0),
                  0u)
            << run.out;
        // The format in the name keeps the three outputs apart in one folder.
        const std::string wav = dir_.File(std::string("chord-") + format + ".wav");
        run = Audiodec({"decode", "-q", path, wav});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(LE32(ReadFileBytes(wav), 24), static_cast<uint32_t>(rate));
    }
}

TEST_F(CliTest, ProgressBarOnlyOnATerminal) {
    if (!HaveTool("script")) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    const std::string ape = Ape("bar.ape");
    const std::string log = dir_.File("terminal.log");
    // Runs the tool on a pseudo-terminal and returns what it drew there. The -f in the command
    // allows bar.wav to be written again by the later runs.
    const auto onTerminal = [&](const std::string& options) {
        const std::string command = std::string(AUDIODEC_CLI) + " decode -f " + options + " " +
                                    ape + " " + dir_.File("bar.wav");
        // script supplies the terminal; its -e option hands back the tool's exit status, without
        // which the check on std::system would miss a failed decode. The session's text is taken
        // from script's standard output, and its own record goes to /dev/null.
        const std::string line =
            "script -qec " + Quote(command) + " /dev/null >" + Quote(log) + " 2>&1 </dev/null";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return ReadText(log);
    };
    EXPECT_NE(onTerminal("").find("%"), std::string::npos) << "no progress bar on a terminal";
    EXPECT_EQ(onTerminal("-q").find("%"), std::string::npos) << "-q still drew the bar";
    // No -q this time, so the empty standard error must come from the tool noticing that it isn't
    // writing to a terminal.
    const Outcome run = Audiodec({"decode", "-f", ape, dir_.File("bar.wav")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "a progress bar into a file";
}

TEST_F(CliTest, HelpAndVersion) {
    Outcome run = Audiodec({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* command : {"decode", "convert", "split", "info", "tag", "verify", "encode"}) {
        // The two spaces before the name and the one after it match a row of the command list
        // rather than the word somewhere in a sentence.
        EXPECT_NE(run.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
    // Every command has its own help, on standard output, status 0.
    for (const char* command : {"decode", "convert", "split", "info", "verify", "tag", "encode"}) {
        for (const char* flag : {"--help", "-h"}) {
            // Help is asked for after an operand, and x.ape is never made by this test: the flag
            // must win before the tool tries to open the file.
            run = Audiodec({command, "x.ape", flag});
            EXPECT_EQ(run.status, 0) << command;
            EXPECT_EQ(run.out.rfind(std::string("usage: audiodec ") + command + " ", 0), 0u)
                << run.out;
        }
    }
    run = Audiodec({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("audiodec ") + AUDIODEC_VERSION + "\n");
    // No arguments at all count as a wrong command line, status 2, while asking for help succeeds.
    run = Audiodec({});
    EXPECT_EQ(run.status, 2);
}

}  // namespace

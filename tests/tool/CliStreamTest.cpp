// Standard input and output: "-" everywhere, the same bytes as a file, streaming headers for
// input of unknown length, raw PCM, and multichannel Ogg Vorbis in WAV order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "audiodec.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::HaveTool;
using audiodec::test::LE32;
using audiodec::test::Outcome;
using audiodec::test::Quoted;
using audiodec::test::ReadFileBytes;
using audiodec::test::WavData;
using CliStreamTest = audiodec::test::CliFixture;

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST_F(CliStreamTest, StandardOutputAndInputGiveTheBytesOfAFile) {
    if (!HaveTool("oggenc") || !HaveTool("lame")) {
        GTEST_SKIP() << "oggenc or lame is not installed";
    }
    const std::string wav = Wav("tone.wav", 44100, 2, 40000);
    const std::string ogg = dir_.File("tone.ogg");
    const std::string mp3 = dir_.File("tone.mp3");
    ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(ogg) + " " + Quoted(wav)).status, 0);
    ASSERT_EQ(Shell("lame --quiet -b 96 " + Quoted(wav) + " " + Quoted(mp3)).status, 0);
    const Bytes trailer{'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    const std::string withTrailer = Wav("trailer.wav", 44100, 2, 30000, trailer);
    const std::string ape = dir_.File("trailer.ape");
    ASSERT_EQ(Audiodec({"encode", withTrailer, ape}).status, 0);

    for (const std::string& input : {ape, ogg, mp3}) {
        SCOPED_TRACE(input);
        const std::string file = input + ".wav";
        Outcome run = Audiodec({"decode", "-q", input, file});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes expected = ReadFileBytes(file);
        run = Audiodec({"decode", "-q", input, "-"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(AsBytes(run.out) == expected) << "decode IN - differs from decode IN FILE";
        // A regular file on standard input is as good as its name.
        run = Shell(Quoted(AUDIODEC_CLI) + " decode -q - - <" + Quoted(input));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(AsBytes(run.out) == expected) << "a file on standard input";
    }
    EXPECT_TRUE(ReadFileBytes(ape + ".wav") == ReadFileBytes(withTrailer));

    // A pipe: an APE file still states its length, so its WAV file comes back whole, unless the
    // WAV file had bytes after its data (they lie behind the audio, and a pipe is read once): then
    // a canonical header, and a note. An Ogg or MP3 stream's length is not known ahead, so the
    // header is a streaming one.
    const std::string plain = Ape("plain.ape");
    Outcome run = Shell("cat " + Quoted(plain) + " | " + Quoted(AUDIODEC_CLI) + " decode -q - -");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(AsBytes(run.out) == ReadFileBytes(plain + ".wav"));
    run = Shell("cat " + Quoted(ape) + " | " + Quoted(AUDIODEC_CLI) + " decode -q - -");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the 12 bytes the WAV file had after its data cannot be read from a "
                           "pipe; the WAV file gets a canonical header"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(LE32(AsBytes(run.out), 40), 30000u * 4);
    EXPECT_TRUE(WavData(AsBytes(run.out)) == RawPcm(ape));
    for (const std::string& stream : {ogg, mp3}) {
        SCOPED_TRACE(stream + " through a pipe");
        run = Shell("cat " + Quoted(stream) + " | " + Quoted(AUDIODEC_CLI) + " decode -q - -");
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes streamed = AsBytes(run.out);
        EXPECT_EQ(LE32(streamed, 4), 0xFFFFFFFFu);
        EXPECT_EQ(LE32(streamed, 40), 0xFFFFFFFFu);
        EXPECT_TRUE(WavData(streamed) == WavData(ReadFileBytes(stream + ".wav")));
        // From a pipe into a file: the header is completed at the end.
        const std::string piped = dir_.File("piped.wav");
        run = Shell("cat " + Quoted(stream) + " | " + Quoted(AUDIODEC_CLI) + " decode -q -f - " +
                    Quoted(piped));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFileBytes(piped) == ReadFileBytes(stream + ".wav"));
    }

    // --raw: the data chunk alone, wherever it goes.
    run = Audiodec({"decode", "-q", "--raw", ape, "-"});
    const Bytes original = ReadFileBytes(withTrailer);
    ASSERT_EQ(original.size(), 44u + 30000 * 4 + trailer.size());
    EXPECT_TRUE(AsBytes(run.out) == Bytes(original.begin() + 44, original.begin() + 44 + 30000 * 4))
        << run.err;
}

TEST_F(CliStreamTest, DecodeToAPipeFeedsFlac) {
    if (!HaveTool("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    const std::string ape = Ape("song.ape");
    const std::string flac = dir_.File("song.flac");
    const Outcome run = Shell(Quoted(AUDIODEC_CLI) + " decode -q " + Quoted(ape) +
                              " - | flac -s -o " + Quoted(flac) + " -");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string back = dir_.File("back.wav");
    ASSERT_EQ(Shell("flac -s -d -o " + Quoted(back) + " " + Quoted(flac)).status, 0);
    EXPECT_TRUE(WavData(ReadFileBytes(back)) == RawPcm(ape));
}

TEST_F(CliStreamTest, MultichannelOggComesOutInWavOrder) {
    if (!HaveTool("oggenc")) {
        GTEST_SKIP() << "oggenc is not installed";
    }
    // Vorbis order to WAV order, and the WAV speaker mask, per channel count.
    const struct {
        int channels;
        std::vector<int> order;  // WAV channel i is Vorbis channel order[i]
        uint32_t mask;
    } cases[] = {
        {3, {0, 2, 1}, 0x7},
        {4, {0, 1, 2, 3}, 0x33},
        {6, {0, 2, 1, 5, 3, 4}, 0x3F},
        {8, {0, 2, 1, 7, 5, 6, 3, 4}, 0x63F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string name = "ch" + std::to_string(c.channels);
        const std::string wav = Wav(name + ".wav", 48000, c.channels, 12000);
        const std::string ogg = dir_.File(name + ".ogg");
        ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(ogg) + " " + Quoted(wav)).status, 0);
        // The library's own PCM, in Vorbis order.
        OggDecoder* decoder = OggDecoderNew();
        ASSERT_TRUE(OggDecoderSetup(decoder, ogg.c_str()));
        Bytes vorbis;
        for (int got; (got = OggDecoderDecodeBlock(decoder)) != 0;) {
            if (got > 0) {
                vorbis.insert(vorbis.end(), OggDecoderGetBuffer(decoder),
                              OggDecoderGetBuffer(decoder) + got);
            }
        }
        OggDecoderDelete(decoder);

        const std::string out = dir_.File(name + ".out.wav");
        const Outcome run = Audiodec({"decode", "-q", ogg, out});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes written = ReadFileBytes(out);
        ASSERT_GE(written.size(), 68u);
        EXPECT_EQ(written[20] | written[21] << 8, 0xFFFE) << "WAVE_FORMAT_EXTENSIBLE";
        EXPECT_EQ(written[22], c.channels);
        EXPECT_EQ(LE32(written, 16), 40u);
        EXPECT_EQ(LE32(written, 40), c.mask);
        EXPECT_EQ(LE32(written, 64), vorbis.size());
        const Bytes pcm(written.begin() + 68, written.end());
        ASSERT_EQ(pcm.size(), vorbis.size());
        const size_t frame = 2 * static_cast<size_t>(c.channels);
        bool same = true;
        for (size_t at = 0; at < pcm.size() && same; at += frame) {
            for (size_t i = 0; i < static_cast<size_t>(c.channels); ++i) {
                const size_t from = at + 2 * static_cast<size_t>(c.order[i]);
                same = same && pcm[at + 2 * i] == vorbis[from] &&
                       pcm[at + 2 * i + 1] == vorbis[from + 1];
            }
        }
        EXPECT_TRUE(same) << "the channels are not in WAV order";
    }
}

}  // namespace

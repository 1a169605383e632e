// Writes small seed files into FOLDER/tag (APE tags of both versions, with and without a header,
// binary and read-only fields, ID3v1 tags, both together) and FOLDER/ape (files from the
// project's encoder across versions, levels, sample formats and optional parts).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <cmath>
#include <filesystem>

#include "ape/encode/ApeEncoder.h"
#include "support/ApeTagFixture.h"

using namespace audiodec;
using namespace audiodec::test;

namespace {

// A failed open leaves the stream in its failed state, so the one check at the end covers opening
// as well as writing. The folder must already exist.
bool Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A sine and seeded noise, interleaved little-endian PCM of the given width.
std::vector<uint8_t> Signal(int blocks, int bits, int channels, uint32_t seed) {
    std::vector<uint8_t> pcm;
    uint32_t state = seed;
    // The largest positive sample of the width, such as 32767 for 16 bits.
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    for (int i = 0; i < blocks; ++i) {
        for (int c = 0; c < channels; ++c) {
            // The state wraps modulo 2^32, so a given seed yields the same samples on every run.
            state = state * 1664525u + 1013904223u;
            // The noise stays within 0.025 of full scale either way. With the sine's peak of 0.6
            // the sum cannot pass 0.625, so the casts below never overflow the sample width.
            const double noise = (static_cast<double>(state >> 16) / 65536.0 - 0.5) * 0.05;
            const double value = full * (0.6 * std::sin(0.03 * i * (c + 1)) + noise);
            const auto sample = static_cast<int32_t>(value);
            // 8-bit PCM is unsigned with silence at 128, so the signed sample is shifted up; wider
            // samples stay signed.
            if (bits == 8) {
                pcm.push_back(static_cast<uint8_t>(sample + 128));
            } else {
                // Lowest byte first: a 24-bit sample of -2 is 0xFFFFFFFE as 32 bits and is stored
                // as FE FF FF.
                for (int b = 0; b < bits / 8; ++b) {
                    pcm.push_back(static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * b)));
                }
            }
        }
    }
    return pcm;
}

// Encodes every row of the table, each with its own signal. A row that fails is reported and
// skipped, and the rest are still written, but the result is then false.
bool WriteApeSeeds(const std::string& folder) {
    struct Seed {
        const char* name;
        int version;
        int level;
        int bits;
        int channels;
        int blocks;
        int blocksPerFrame;
        bool tag;
        bool trailer;
    };
    // Some block counts divide evenly into frames (600 by 200) and others leave a short remainder
    // (1000 by 256 leaves 232), so both endings are covered.
    const Seed seeds[] = {
        {"v3990_l2000_s16", 3990, 2000, 16, 2, 1000, 256, false, false},
        {"v3990_l5000_s16_tag", 3990, 5000, 16, 2, 600, 200, true, false},
        {"v3990_l1000_m8", 3990, 1000, 8, 1, 1000, 300, false, true},
        {"v3990_l3000_s24", 3990, 3000, 24, 2, 800, 256, false, false},
        {"v3980_l4000_m16", 3980, 4000, 16, 1, 900, 300, true, true},
        {"v3950_l2000_s16", 3950, 2000, 16, 2, 800, 0, false, false},
        {"v3930_l3000_s16", 3930, 3000, 16, 2, 800, 0, false, false},
    };
    bool ok = true;
    uint32_t seed = 7;
    for (const Seed& s : seeds) {
        ApeEncodeOptions options;
        options.fileVersion = s.version;
        options.compressionLevel = s.level;
        options.blocksPerFrame = s.blocksPerFrame;
        if (s.tag) {
            options.tagFields = {{"Title", "Seed"}, {"Artist", "Fuzz"}};
        }
        if (s.trailer) {
            // A complete RIFF chunk: the four-letter id, a little-endian length of 4, then four
            // bytes of content.
            options.wavTrailer = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
        }
        // The seed advances before encoding is tried, so a failing row does not change the signals
        // of the rows after it.
        const std::vector<uint8_t> pcm = Signal(s.blocks, s.bits, s.channels, seed++);
        std::vector<uint8_t> file;
        std::string message;
        if (EncodeApe(pcm.data(), pcm.size(), 44100, s.bits, s.channels, options, &file,
                      &message) != 0) {
            std::fprintf(stderr, "%s: %s\n", s.name, message.c_str());
            ok = false;
            continue;
        }
        // Unlike &&, this operator evaluates the write even when ok is already false, so one
        // failure does not stop later files. The same holds for the writes in main.
        ok &= Write(folder, std::string(s.name) + ".ape", file);
    }
    return ok;
}

}  // namespace

// Returns 2 for wrong usage, 1 when any seed could not be made and 0 when all were written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/tag";
    // Creates missing parents too and accepts folders that already exist, so a second run simply
    // overwrites the seeds. This has to come before the writes, which create no folders.
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(std::string(argv[1]) + "/ape");
    // Filler in place of real audio, since the tags are found from the file's end.
    const std::vector<uint8_t> audio(300, 0x55);
    // The cover field holds a file name, a zero byte and three bytes of data. Its length of 9 (5 +
    // 1 + 3) is given explicitly because a string built from the literal alone would stop at the
    // zero.
    const std::vector<TagFieldDef> fields = {
        TextField("Title", "A title"),
        TextField("Artist", "Someone"),
        TextField("Album", "Caf\xc3\xa9"),
        TextField("Year", "1999"),
        TextField("Comment", "read only", 1),
        {"Cover Art (front)", AsBytes(std::string("x.jpg\0\xff\xd8\xff", 9)), 2}};
    // Version 1000 tags have only a footer, so the header is turned off along with the version
    // change; the next options drop the header alone and keep the default version.
    ApeTagOptions v1;
    v1.version = 1000;
    v1.withHeader = false;
    ApeTagOptions noHeader;
    noHeader.withHeader = false;
    Id3v1Fields id3;
    id3.title = "Title";
    id3.artist = "Artist";
    id3.album = "Album";
    id3.year = "2001";
    id3.comment = "comment";
    id3.track = 3;
    id3.genre = 17;
    bool ok = true;
    ok &= Write(folder, "ape2000", Concat({audio, ApeTag(fields)}));
    ok &= Write(folder, "ape2000_noheader", Concat({audio, ApeTag(fields, noHeader)}));
    ok &= Write(folder, "ape1000", Concat({audio, ApeTag({fields[0], fields[1]}, v1)}));
    ok &= Write(folder, "id3v1", Concat({audio, Id3v1Tag(id3)}));
    // The order matters: an ID3v1 tag occupies the last 128 bytes of a file, so the APE tag has to
    // stand before it.
    ok &= Write(folder, "ape_and_id3v1", Concat({audio, ApeTag(fields), Id3v1Tag(id3)}));
    ok &= Write(folder, "empty_ape", Concat({audio, ApeTag({})}));
    ok &= WriteApeSeeds(std::string(argv[1]) + "/ape");
    // Raw 16-bit signals for Debian's encoders, the same on every run so that short fuzz runs
    // repeat: a fifth of a second of stereo noise and a tenth of silence at 44.1 kHz.
    std::filesystem::create_directories(std::string(argv[1]) + "/raw");
    // 44100 / 5 = 8820 frames of two 16-bit samples, 4 bytes each, make 35280 bytes; the silence
    // below is 4410 frames, 17640 bytes.
    std::vector<uint8_t> noise(35280);
    uint32_t state = 12345;
    for (uint8_t& byte : noise) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly: its
        // lowest byte has a period of at most 256.
        byte = static_cast<uint8_t>(state >> 24);
    }
    ok &= Write(std::string(argv[1]) + "/raw", "noise.raw", noise);
    ok &= Write(std::string(argv[1]) + "/raw", "silence.raw", std::vector<uint8_t>(17640, 0));
    return ok ? 0 : 1;
}

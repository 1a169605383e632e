// Writes the APE files that the suites seeing only the library's exports decode (the host
// interface, the tags, the threads), made by the project's own encoder, and their manifest:
//   audiodec_make_ape_fixtures FOLDER
// Every file is checked by decoding it before it is kept: its length and its damaged frames are
// what the manifest says. The manifest is written last, so its presence means a whole set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ape/encode/ApeEncoder.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "audiodec.h"
#include "io/MemoryIO.h"
#include "support/ApeFixtures.h"
#include "support/encoded/EncodedApe.h"

namespace {

using audiodec::test::Signal;
using Bytes = std::vector<uint8_t>;

// What surrounds the stream, and which of its frames are damaged once it is made.
struct Extras {
    int blocksPerFrame = 0;    // 0: the version's own
    bool legacyWords = false;  // below 3980: the seek entry count and the spare word
    bool generateWavHeader = false;
    size_t trailerBytes = 0;
    bool tag = false;
    uint32_t id3v2Bytes = 0;  // an ID3v2 tag of this body size before the stream
    std::vector<int> damagedFrames = {};
};

// One file. Its name starts with what it is made as: v<version>_l<level>_<m|s><bits>.
struct Recipe {
    const char* name;
    int rate;
    size_t blocks;
    Signal signal;
    Extras extras = {};
};

// Every generation, level, layout and depth; the layouts around the stream; files of many frames
// and of none; damaged frames in new and old files, in sound and in silence.
const Recipe kRecipes[] = {
    {"v3990_l1000_m8.ape", 96000, 5500, Signal::kMixed},
    {"v3990_l2000_m8.ape", 32000, 5500, Signal::kTone},
    {"v3990_l2000_s16.ape", 96000, 5500, Signal::kMixed, {.tag = true}},
    {"v3990_l3000_s24.ape", 44100, 5500, Signal::kNoise},
    {"v3990_l4000_s16_extremes.ape", 44100, 6000, Signal::kSquare},
    {"v3990_l5000_s16.ape", 48000, 5500, Signal::kMixed},
    {"v3990_l5000_m8.ape", 16000, 5500, Signal::kFullScaleNoise},
    {"v3990_l2000_s24_loud.ape", 96000, 7800, Signal::kFullScaleNoise},
    {"v3945_l4000_s24_loud.ape", 96000, 7800, Signal::kFullScaleNoise},
    {"v3945_l1000_s16.ape", 96000, 5500, Signal::kMixed},
    {"v3945_l3000_s16.ape", 8000, 5500, Signal::kTone},
    {"v3945_l4000_s16.ape", 48000, 5500, Signal::kMixed},
    {"v3951_l2000_s16.ape", 96000, 5500, Signal::kMixed},
    {"v3951_l5000_s16.ape", 48000, 5500, Signal::kEqualChannels},
    {"v3970_l2000_s16_all.ape",
     44100,
     6000,
     Signal::kMixed,
     {.legacyWords = true, .trailerBytes = 28, .tag = true}},
    {"v3930_l2000_s16_seekcount.ape", 44100, 6000, Signal::kNoise, {.legacyWords = true}},
    {"v3990_l2000_s16_trailer.ape", 44100, 6000, Signal::kMixed, {.trailerBytes = 28, .tag = true}},
    {"v3990_l2000_s16_genwav.ape", 44100, 6000, Signal::kTone, {.generateWavHeader = true}},
    {"v3990_l2000_s16_id3v2.ape", 44100, 6000, Signal::kMixed, {.tag = true, .id3v2Bytes = 2000}},
    {"v3990_l4000_s16_bpf1000.ape", 44100, 9999, Signal::kMixed, {.blocksPerFrame = 1000}},
    {"v3980_l5000_s24_1block.ape", 48000, 1, Signal::kNoise},
    {"v3990_l2000_s16_empty.ape", 44100, 0, Signal::kSilence},
    {"v3930_l2000_s16_frames.ape", 22050, 167456, Signal::kMixed},
    {"v3950_l5000_m16_frames.ape", 44100, 314912, Signal::kMixed},
    {"v3990_l2000_s16_44k.ape",
     44100,
     220500,
     Signal::kMixed,
     {.blocksPerFrame = 65536, .tag = true}},
    {"v3990_l3000_s16_damaged.ape",
     44100,
     26576,
     Signal::kNoise,
     {.blocksPerFrame = 4096, .damagedFrames = {1, 4, 6}}},
    {"v3950_l1000_m8_damaged.ape", 8000, 594824, Signal::kMixed, {.damagedFrames = {1}}},
    {"v3990_l2000_m8_silent_damaged.ape",
     8000,
     3500,
     Signal::kSilence,
     {.blocksPerFrame = 500, .damagedFrames = {1, 3}}},
};

struct Format {
    int version = 0;
    int level = 0;
    int channels = 0;
    int bits = 0;
};

Format FormatOf(const char* name) {
    Format f;
    char layout = 0;
    if (std::sscanf(name, "v%d_l%d_%c%d", &f.version, &f.level, &layout, &f.bits) == 4) {
        f.channels = layout == 'm' ? 1 : 2;
    }
    return f;
}

bool Fail(const std::string& what) {
    std::fprintf(stderr, "audiodec_make_ape_fixtures: %s\n", what.c_str());
    return false;
}

// The bytes of the recipe's file, before any damage.
bool Encode(const Recipe& r, Bytes* file) {
    const Format f = FormatOf(r.name);
    const Bytes pcm = audiodec::test::MakePcm(r.signal, r.blocks, f.bits, f.channels,
                                              static_cast<uint32_t>(f.version + f.level));
    audiodec::ApeEncodeOptions options;
    options.fileVersion = f.version;
    options.compressionLevel = f.level;
    options.blocksPerFrame = r.extras.blocksPerFrame;
    options.legacySeekEntryCount = r.extras.legacyWords;
    options.legacyExtraWord = r.extras.legacyWords;
    options.generateWavHeader = r.extras.generateWavHeader;
    for (size_t i = 0; i < r.extras.trailerBytes; ++i) {
        options.wavTrailer.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    if (r.extras.tag) {
        options.tagFields = {{"Title", std::string(r.name)}, {"Comment", "made by the encoder"}};
    }
    Bytes stream;
    std::string message;
    if (audiodec::EncodeApe(pcm.data(), pcm.size(), r.rate, f.bits, f.channels, options, &stream,
                            &message) != 0) {
        return Fail(std::string(r.name) + ": the encoder refused: " + message);
    }
    *file =
        r.extras.id3v2Bytes != 0 ? audiodec::test::Id3v2Tag(r.extras.id3v2Bytes, false) : Bytes();
    file->insert(file->end(), stream.begin(), stream.end());
    return true;
}

// "1,4,6", as the manifest lists damaged frames.
std::string FrameList(const std::vector<int>& frames) {
    std::string list;
    for (const int frame : frames) {
        list += (list.empty() ? "" : ",") + std::to_string(frame);
    }
    return list;
}

// The file position of a frame's stream byte: the stream is 32-bit little-endian words counted
// from the first frame, each read from its most significant byte.
size_t StreamBytePosition(intptr_t firstFrame, intptr_t frameOffset, intptr_t byte) {
    const intptr_t i = frameOffset - firstFrame + byte;
    return static_cast<size_t>(firstFrame + (i & ~intptr_t{3}) + 3 - (i & 3));
}

// Damages each listed frame: a byte in the middle of its data, or, in a frame too short for that
// (a silent one), the lowest bit of its stored CRC.
bool Damage(const Recipe& r, Bytes* file) {
    if (r.extras.damagedFrames.empty()) {
        return true;
    }
    int error = 0;
    audiodec::CAPEInfo info(&error, std::make_unique<audiodec::MemoryIO>(*file));
    if (error != 0) {
        return Fail(std::string(r.name) + ": cannot be analysed");
    }
    const intptr_t first = info.QueryInfo(audiodec::QUERY_FRAME_OFFSET, 0);
    for (const int frame : r.extras.damagedFrames) {
        const intptr_t offset = info.QueryInfo(audiodec::QUERY_FRAME_OFFSET, frame);
        const intptr_t length = info.QueryInfo(audiodec::QUERY_FRAME_LENGTH, frame);
        if (offset <= 0 || length <= 0 || static_cast<size_t>(offset + length) > file->size()) {
            return Fail(std::string(r.name) + ": no frame " + std::to_string(frame));
        }
        if (length < 64) {
            (*file)[StreamBytePosition(first, offset, 3)] ^= 0x01;
        } else {
            (*file)[static_cast<size_t>(offset + length / 2)] ^= 0x5A;
        }
    }
    return true;
}

// Decodes the file through the exports as the suites will: its blocks and damaged frames must be
// the recipe's (a decoder that fails for good stops the count one block past the end).
bool Check(const Recipe& r, const Bytes& file) {
    const std::unique_ptr<ApeDecoder, void (*)(ApeDecoder*)> decoder(ApeDecoderNew(),
                                                                     ApeDecoderDelete);
    if (!ApeDecoderSetupMemory(decoder.get(), file.data(), file.size())) {
        return Fail(std::string(r.name) + ": does not open");
    }
    std::vector<int> damaged;
    size_t blocks = 0;
    for (int n; blocks <= r.blocks && (n = ApeDecoderDecodeBlock(decoder.get())) != 0; ++blocks) {
        if (n < 0) {
            damaged.push_back(ApeDecoderGetLastDamagedFrame(decoder.get()));
        }
    }
    if (blocks != r.blocks || damaged != r.extras.damagedFrames) {
        return Fail(std::string(r.name) + ": decodes to " + std::to_string(blocks) +
                    " blocks with damaged frames {" + FrameList(damaged) + "}, not as made");
    }
    return true;
}

// Writes through a temporary file renamed into place once its bytes are on the disk.
bool WriteFile(const std::string& folder, const std::string& name, const void* data, size_t size) {
    const std::string path = folder + "/" + name;
    const std::string temporary = path + ".partial";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Fail(temporary + ": " + std::strerror(errno));
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return Fail(temporary + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        return Fail(temporary + ": " + std::strerror(errno));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return Fail(path + ": " + std::strerror(errno));
    }
    return true;
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return synced || Fail(folder + ": cannot be synced");
}

std::string ManifestLine(const Recipe& r) {
    const Format f = FormatOf(r.name);
    const std::string damaged = FrameList(r.extras.damagedFrames);
    return std::string(r.name) + "\t" + std::to_string(f.version) + "\t" + std::to_string(f.level) +
           "\t" + std::to_string(f.channels) + "\t" + std::to_string(f.bits) + "\t" +
           std::to_string(r.rate) + "\t" + std::to_string(r.blocks) + "\t" + damaged + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: audiodec_make_ape_fixtures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        Fail(folder + ": " + std::strerror(errno));
        return 1;
    }
    std::string manifest =
        "name\tversion\tlevel\tchannels\tbits\tsampleRate\tblockCount\tdamagedFrames\n";
    for (const Recipe& r : kRecipes) {
        Bytes file;
        if (!Encode(r, &file) || !Damage(r, &file) || !Check(r, file) ||
            !WriteFile(folder, r.name, file.data(), file.size())) {
            return 1;
        }
        manifest += ManifestLine(r);
    }
    if (!SyncFolder(folder) ||
        !WriteFile(folder, "manifest.tsv", manifest.data(), manifest.size()) ||
        !SyncFolder(folder)) {
        return 1;
    }
    return 0;
}

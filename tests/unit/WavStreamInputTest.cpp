#if AUDIODEC_HAVE_ENCODER

// The WAV stream reader on the three containers, whole or trickling in from a pipe: the parts it
// splits the file into, the lengths it reports, sizes that mean "unknown", and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ape/encode/ByteStream.h"
#include "ape/encode/WavStreamInput.h"
#include "io/ErrorCodes.h"

namespace audiodec {
namespace {

using Bytes = std::vector<uint8_t>;
using Container = WavStreamInput::Container;

// A pipe: a few bytes per read, and no telling how many are left.
class TrickleSource final : public ByteStream {
  public:
    explicit TrickleSource(const Bytes& bytes) : bytes_(bytes) {}
    int64_t Read(uint8_t* destination, size_t size) override {
        const size_t count = std::min({size, bytes_.size() - position_, 1 + position_ % 7});
        std::memcpy(destination, bytes_.data() + position_, count);
        position_ += count;
        return static_cast<int64_t>(count);
    }

  private:
    const Bytes& bytes_;
    size_t position_ = 0;
};

void Put(Bytes* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

const uint8_t kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                              0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

void PutW64Id(Bytes* out, const char* name) {
    out->insert(out->end(), name, name + 4);
    out->insert(out->end(), kW64Tail, kW64Tail + 12);
}

// 16-bit stereo PCM format record.
Bytes FormatBody() {
    Bytes body;
    Put(&body, 1, 2);
    Put(&body, 2, 2);
    Put(&body, 48000, 4);
    Put(&body, uint64_t{48000} * 4, 4);
    Put(&body, 4, 2);
    Put(&body, 16, 2);
    return body;
}

// A file of the container: a format chunk, an odd-sized chunk, the data chunk (its size field as
// given; kSizeOfData: the true one) holding `data`, and a chunk after it.
constexpr uint64_t kSizeOfData = 1;
struct Made {
    Bytes file;
    size_t headerBytes = 0;  // everything before the data
};

Made MakeFile(Container kind, const Bytes& data, uint64_t dataSize = kSizeOfData) {
    Made made;
    Bytes& f = made.file;
    const Bytes format = FormatBody();
    const uint64_t size = dataSize == kSizeOfData ? data.size() : dataSize;
    if (kind == Container::Wave64) {
        f.insert(f.end(), kW64Riff, kW64Riff + 16);
        Put(&f, 0, 8);  // not checked
        PutW64Id(&f, "wave");
        PutW64Id(&f, "fmt ");
        Put(&f, 24 + format.size(), 8);
        f.insert(f.end(), format.begin(), format.end());
        PutW64Id(&f, "junk");
        Put(&f, 24 + 5, 8);
        f.insert(f.end(), {'a', 'b', 'c', 'd', 'e', 0, 0, 0});  // aligned to 8
        PutW64Id(&f, "data");
        Put(&f, size == ~uint64_t{0} ? size : 24 + size, 8);
        made.headerBytes = f.size();
        f.insert(f.end(), data.begin(), data.end());
        PutW64Id(&f, "tail");
        Put(&f, 24 + 2, 8);
        f.insert(f.end(), {'x', 'y'});
        return made;
    }
    const char* magic = kind == Container::Rf64 ? "RF64" : "RIFF";
    f.insert(f.end(), magic, magic + 4);
    Put(&f, kind == Container::Rf64 ? 0xFFFFFFFF : 0, 4);
    f.insert(f.end(), {'W', 'A', 'V', 'E'});
    if (kind == Container::Rf64) {
        f.insert(f.end(), {'d', 's', '6', '4'});
        Put(&f, 28, 4);
        Put(&f, 0, 8);     // RIFF size: not checked
        Put(&f, size, 8);  // data size
        Put(&f, 0, 8);     // sample count
        Put(&f, 0, 4);     // no table
    }
    f.insert(f.end(), {'f', 'm', 't', ' '});
    Put(&f, format.size(), 4);
    f.insert(f.end(), format.begin(), format.end());
    f.insert(f.end(), {'L', 'I', 'S', 'T'});
    Put(&f, 5, 4);
    f.insert(f.end(), {'a', 'b', 'c', 'd', 'e', 0});
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    Put(&f, kind == Container::Rf64 ? 0xFFFFFFFF : size, 4);
    made.headerBytes = f.size();
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), {'i', 'd', '3', ' '});
    Put(&f, 2, 4);
    f.insert(f.end(), {'x', 'y'});
    return made;
}

struct Parts {
    int result = -1;
    std::string message;
    Container kind = Container::Riff;
    int64_t stated = -2;
    int64_t expected = -2;
    uint64_t blocksRead = 0;
    Bytes header;
    Bytes pcm;
    Bytes trailer;
    Bytes storedHeader;  // the header to store, asked once the input is read
};

Parts ReadAll(ByteStream* source, uint64_t maxHeader = UINT64_MAX) {
    Parts parts;
    WavStreamInput input(source, maxHeader);
    parts.result = input.Open(&parts.message);
    if (parts.result != 0) {
        return parts;
    }
    parts.kind = input.Kind();
    parts.stated = input.StatedBlocks();
    parts.expected = input.ExpectedBlocks();
    parts.header = input.WavHeader();
    const auto align = static_cast<size_t>(std::max(input.Format().blockAlign, 1));
    Bytes buffer(align * 33);
    for (int64_t got; (got = input.ReadBlocks(buffer.data(), 33)) > 0;) {
        parts.pcm.insert(parts.pcm.end(), buffer.data(),
                         buffer.data() + static_cast<size_t>(got) * align);
    }
    for (int64_t got; (got = input.ReadTrailer(buffer.data(), 5)) > 0;) {
        parts.trailer.insert(parts.trailer.end(), buffer.begin(), buffer.begin() + got);
    }
    parts.blocksRead = input.BlocksRead();
    parts.storedHeader = input.WavHeader();
    return parts;
}

Bytes Data(size_t bytes) {
    Bytes data(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    return data;
}

// The three containers, whole in memory or trickling in: header, whole blocks and trailer (the
// partial last block first) join back into the file.
TEST(WavStreamInput, SplitsEveryContainerIntoHeaderBlocksAndTrailer) {
    const Bytes data = Data(4 * 250 + 3);
    for (const Container kind : {Container::Riff, Container::Rf64, Container::Wave64}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << (pipe ? " pipe" : ""));
            const Made made = MakeFile(kind, data);
            MemoryByteStream memory(made.file.data(), made.file.size());
            TrickleSource trickle(made.file);
            const Parts parts = ReadAll(pipe ? static_cast<ByteStream*>(&trickle) : &memory);
            ASSERT_EQ(parts.result, 0) << parts.message;
            EXPECT_EQ(parts.kind, kind);
            EXPECT_EQ(parts.stated, 250);
            EXPECT_EQ(parts.expected, 250);
            EXPECT_EQ(parts.blocksRead, 250u);
            EXPECT_EQ(parts.header,
                      Bytes(made.file.begin(),
                            made.file.begin() + static_cast<std::ptrdiff_t>(made.headerBytes)));
            EXPECT_EQ(parts.pcm, Bytes(data.begin(), data.begin() + 1000));
            Bytes joined = parts.header;
            joined.insert(joined.end(), parts.pcm.begin(), parts.pcm.end());
            joined.insert(joined.end(), parts.trailer.begin(), parts.trailer.end());
            EXPECT_EQ(joined, made.file);
        }
    }
}

// Sizes a writer that cannot seek back leaves: the audio runs to the end of the input, and the
// header to store gets the true sizes. Such a placeholder is any size within a few KB of 2^31 or
// 2^32 the input ends short of (sox writes 0x7FFFF000, 0x7FFFEFFC for 24-bit stereo, 0x7FFFEFFF
// for mono), or 0 beside a RIFF size that is one too. Any other claim the input does not hold is
// a truncated file: it says what it expected, and its header is stored as it was.
TEST(WavStreamInput, UnknownAndUntrueDataSizes) {
    struct Case {
        const char* name;
        Container kind;
        uint64_t size;
        bool pipe;
        int64_t stated;
        int64_t expected;
        bool trueSizes;  // stored with the true sizes
        uint32_t riffSize = 0;
    };
    const Case cases[] = {
        {"RIFF all ones", Container::Riff, 0xFFFFFFFF, false, -1, 250, true},
        {"RIFF all ones, pipe", Container::Riff, 0xFFFFFFFF, true, -1, -1, true},
        {"RIFF placeholder, pipe", Container::Riff, 0x7FFFF000, true, -1, -1, true},
        {"RIFF placeholder, file", Container::Riff, 0x7FFFF000, false, -1, 250, true},
        {"RIFF 24-bit stereo placeholder", Container::Riff, 0x7FFFEFFC, false, -1, 250, true},
        {"RIFF 24-bit stereo placeholder, pipe", Container::Riff, 0x7FFFEFFC, true, -1, -1, true},
        {"RIFF mono placeholder, pipe", Container::Riff, 0x7FFFEFFF, true, -1, -1, true},
        {"RIFF just below 2^32", Container::Riff, 0xFFFFF000, false, -1, 250, true},
        {"RIFF 0 beside a RIFF size of 0", Container::Riff, 0, false, -1, 250, true},
        {"RIFF 0 beside a placeholder, pipe", Container::Riff, 0, true, -1, -1, true, 0x7FFFF024},
        {"RF64 all ones, pipe", Container::Rf64, ~uint64_t{0}, true, -1, -1, false},
        {"Wave64 all ones, pipe", Container::Wave64, ~uint64_t{0}, true, -1, -1, false},
        {"RIFF truncated", Container::Riff, 4000, false, 1000, 250, false},
        {"RIFF truncated, pipe", Container::Riff, 4000, true, 1000, 1000, false},
        {"RIFF 2 GiB and more", Container::Riff, 0x80100000, true, 0x80100000 / 4, 0x80100000 / 4,
         false},
        {"RF64 beyond 4 GiB, pipe", Container::Rf64, uint64_t{6} << 30, true, int64_t{6} << 28,
         int64_t{6} << 28, false},
    };
    const Bytes data = Data(size_t{4} * 250 + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made made = MakeFile(c.kind, data, c.size);
        made.file.resize(made.headerBytes + data.size());  // the input ends with the audio
        for (size_t i = 0; i < 4 && c.kind == Container::Riff; ++i) {
            made.file[4 + i] = static_cast<uint8_t>(c.riffSize >> (8 * i));
        }
        MemoryByteStream memory(made.file.data(), made.file.size());
        TrickleSource trickle(made.file);
        const Parts parts = ReadAll(c.pipe ? static_cast<ByteStream*>(&trickle) : &memory);
        ASSERT_EQ(parts.result, 0) << parts.message;
        EXPECT_EQ(parts.stated, c.stated);
        EXPECT_EQ(parts.expected, c.expected);
        EXPECT_EQ(parts.blocksRead, 250u);
        EXPECT_EQ(parts.pcm, Bytes(data.begin(), data.end() - 1));
        EXPECT_EQ(parts.trailer, Bytes(data.end() - 1, data.end()));  // the partial last block
        Bytes stored = parts.header;
        if (c.trueSizes) {
            const auto put = [&stored](size_t at, uint32_t value) {
                for (size_t i = 0; i < 4; ++i) {
                    stored[at + i] = static_cast<uint8_t>(value >> (8 * i));
                }
            };
            put(4, static_cast<uint32_t>(made.file.size() - 8));
            put(stored.size() - 4, static_cast<uint32_t>(data.size()));
        }
        EXPECT_EQ(parts.storedHeader, stored);
    }
}

// Damaged and cut files of every container, whole and trickling in: taken apart (and joining
// back into the file) or refused, never read past their end (the sanitizer build checks).
TEST(WavStreamInput, DamagedFilesOfEveryContainerParseOrAreRefused) {
    const Bytes data = Data(4 * 60 + 1);
    for (const Container kind : {Container::Riff, Container::Rf64, Container::Wave64}) {
        const Bytes good = MakeFile(kind, data).file;
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " seed " << seed);
            std::mt19937 rng(seed);
            Bytes file = good;
            for (auto n = static_cast<uint32_t>(1 + rng() % 6); n > 0; --n) {
                file[rng() % file.size()] = static_cast<uint8_t>(rng());
            }
            file.resize(rng() % (file.size() + 1));
            MemoryByteStream memory(file.data(), file.size());
            TrickleSource trickle(file);
            for (ByteStream* source :
                 {static_cast<ByteStream*>(&memory), static_cast<ByteStream*>(&trickle)}) {
                const Parts parts = ReadAll(source);
                if (parts.result == 0) {
                    Bytes joined = parts.header;
                    joined.insert(joined.end(), parts.pcm.begin(), parts.pcm.end());
                    joined.insert(joined.end(), parts.trailer.begin(), parts.trailer.end());
                    EXPECT_EQ(joined, file);
                } else {
                    EXPECT_EQ(parts.result, ERR_BAD_ARGUMENT);
                    EXPECT_FALSE(parts.message.empty());
                }
            }
        }
    }
}

TEST(WavStreamInput, RefusesWhatItCannotTakeApart) {
    const Bytes data = Data(400);
    Bytes noDs64 = MakeFile(Container::Riff, data).file;
    std::memcpy(noDs64.data(), "RF64", 4);
    Bytes shortDs64 = MakeFile(Container::Rf64, data).file;
    shortDs64[16] = 20;  // the ds64 chunk's size
    Bytes tinyChunk = MakeFile(Container::Wave64, data).file;
    tinyChunk[40 + 16] = 10;  // the format chunk's size, below its own header
    Bytes badGuid = MakeFile(Container::Wave64, data).file;
    badGuid[30] ^= 1;
    struct Case {
        const char* name;
        Bytes file;
        uint64_t maxHeader;
        const char* says;
    };
    const Case cases[] = {
        {"RF64 without ds64", noDs64, UINT64_MAX, "ds64"},
        {"short ds64", shortDs64, UINT64_MAX, "ds64"},
        {"Wave64 chunk below its header", tinyChunk, UINT64_MAX, "shorter than its own header"},
        {"Wave64 without its wave GUID", badGuid, UINT64_MAX, "not a RIFF/WAVE file"},
        {"chunks before the audio past the bound", MakeFile(Container::Riff, data).file, 40,
         "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteStream source(c.file.data(), c.file.size());
        const Parts parts = ReadAll(&source, c.maxHeader);
        EXPECT_EQ(parts.result, ERR_BAD_ARGUMENT);
        EXPECT_NE(parts.message.find(c.says), std::string::npos) << parts.message;
    }
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER

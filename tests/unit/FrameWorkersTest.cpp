#if AUDIODEC_HAVE_ENCODER

// The frame decoder with worker threads: a frame comes from a worker wherever the worker started
// it where one reader decoding every frame in turn would stand, and from the calling thread
// otherwise (a seek table that disagrees with the stream, a file cut short); the bytes are those
// of one thread either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "engine/ErrorCode.h"
#include "io/ByteSource.h"
#include "io/CWinFileIO.h"
#include "io/MemoryIO.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using test::MakeApe;
using test::MakePcm;
using test::Signal;

class Collect final : public PcmSink {
  public:
    void Put(const uint8_t* pcm, int32_t bytes) override {
        bytes_.insert(bytes_.end(), pcm, pcm + bytes);
    }
    std::vector<uint8_t> bytes_;
};

// A whole decode in bulk reads; the frames that came from workers, and the damaged ones.
struct Decoded {
    std::vector<uint8_t> pcm;
    int64_t fromWorkers = 0;
    int64_t damaged = 0;
    int64_t lost = 0;
};

Decoded DecodeAll(std::unique_ptr<CIO> input, int threads) {
    Decoded out;
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, std::move(input));
    EXPECT_EQ(error, 0);
    CAPEDecompress decoder(&error, std::move(info));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(decoder.SetThreads(threads), 0);
    Collect sink;
    int64_t got = 0;
    do {
        const int r = decoder.Read(sink, 1 << 20, &got);
        EXPECT_TRUE(r == 0 || r == ERR_BAD_CHECKSUM) << r;
    } while (got > 0);
    out.pcm = std::move(sink.bytes_);
    out.fromWorkers = decoder.FramesFromWorkers();
    out.damaged = decoder.DamagedFramesDelivered();
    out.lost = decoder.FramesLostToInput();
    EXPECT_EQ(decoder.SetThreads(2), ERR_BAD_ARGUMENT) << "decoding has begun";
    return out;
}

// Over memory the host keeps, which the workers read where it lies.
Decoded DecodeAll(const std::vector<uint8_t>& file, int threads) {
    return DecodeAll(std::make_unique<CWinFileIO>(OpenMemorySource(file.data(), file.size())),
                     threads);
}

struct Made {
    std::vector<uint8_t> file;
    std::vector<uint8_t> pcm;
    int frames = 0;
};

Made Make(int version, int level, int channels, int bits, int blocksPerFrame, int frames) {
    Made m;
    m.frames = frames;
    const int perFrame = blocksPerFrame != 0 ? blocksPerFrame : (version >= 3950 ? 294912 : 73728);
    m.pcm = MakePcm(Signal::kMixed,
                    static_cast<size_t>(perFrame) * static_cast<size_t>(frames - 1) + 777, bits,
                    channels, 7);
    ApeEncodeOptions options;
    options.fileVersion = version;
    options.compressionLevel = level;
    options.blocksPerFrame = blocksPerFrame;
    m.file = MakeApe(m.pcm, 44100, bits, channels, options);
    return m;
}

// Each generation of the stream: the word-aligned frames from 3990, the frames that share their
// last word with the next one up to 3950, both residual coders.
TEST(FrameWorkers, IntactFramesComeFromTheWorkers) {
    const struct {
        int version, level, channels, bits, blocksPerFrame, frames;
    } cases[] = {
        {3930, 2000, 2, 16, 0, 3},    {3950, 1000, 1, 8, 0, 3},     {3951, 3000, 2, 16, 0, 2},
        {3980, 4000, 2, 24, 3000, 7}, {3990, 2000, 2, 16, 4096, 9}, {3990, 5000, 1, 16, 2048, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.level));
        const Made m = Make(c.version, c.level, c.channels, c.bits, c.blocksPerFrame, c.frames);
        const Decoded one = DecodeAll(m.file, 0);
        ASSERT_TRUE(one.pcm == m.pcm);
        EXPECT_EQ(one.fromWorkers, 0);
        for (const int threads : {2, 5}) {
            const Decoded many = DecodeAll(m.file, threads);
            EXPECT_TRUE(many.pcm == m.pcm);
            EXPECT_EQ(many.fromWorkers, c.frames) << threads << " threads";
        }
    }
}

uint32_t LoadLE32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

void StoreLE32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        (*bytes)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The file offsets of the frames, and where the seek table holds them (the first three entries
// in a row; these files have nothing before the stream).
struct SeekTable {
    std::vector<int64_t> offsets;
    size_t at = 0;
};

SeekTable FindSeekTable(const std::vector<uint8_t>& file) {
    SeekTable table;
    int error = 0;
    CAPEInfo info(&error, std::make_unique<MemoryIO>(file));
    EXPECT_EQ(error, 0);
    for (int f = 0; f < info.Facts().frameCount; ++f) {
        table.offsets.push_back(info.FrameOffset(f));
    }
    for (size_t at = 0; at + 12 <= file.size(); ++at) {
        if (LoadLE32(file, at) == table.offsets[0] && LoadLE32(file, at + 4) == table.offsets[1] &&
            LoadLE32(file, at + 8) == table.offsets[2]) {
            table.at = at;
            return table;
        }
    }
    ADD_FAILURE() << "no seek table";
    return table;
}

// Frames the workers cannot start where one reader would stand, or whose decoding depends on
// where the file ends, come from the calling thread; damaged frames the workers check exactly.
TEST(FrameWorkers, FramesTheWorkersCannotDecodeExactlyComeFromThisThread) {
    const Made m = Make(3990, 2000, 2, 16, 4096, 9);
    const SeekTable table = FindSeekTable(m.file);
    const size_t entry4 = table.at + 16;
    const auto frame = [&](int f) {
        return static_cast<size_t>(table.offsets[static_cast<size_t>(f)]);
    };
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        int64_t damaged;  // as one thread finds them
        int64_t leastFromWorkers, mostFromWorkers;
    } cases[] = {
        // One reader goes on where frame 3 ended, never looking at the entry.
        {"entry 4 four bytes late",
         [&] {
             auto f = m.file;
             StoreLE32(&f, entry4, LoadLE32(f, entry4) + 4);
             return f;
         }(),
         0, 8, 8},
        {"entry 4 before the first frame",
         [&] {
             auto f = m.file;
             StoreLE32(&f, entry4, 0);
             return f;
         }(),
         0, 8, 8},
        // After the damaged frame 3 one reader moves to the wrong start the entry gives.
        {"entry 4 late behind a damaged frame 3",
         [&] {
             auto f = m.file;
             StoreLE32(&f, entry4, LoadLE32(f, entry4) + 4);
             f[(frame(3) + frame(4)) / 2] ^= 0x5A;
             return f;
         }(),
         2, 9, 9},
        {"damaged frame 3",
         [&] {
             auto f = m.file;
             f[(frame(3) + frame(4)) / 2] ^= 0x5A;
             return f;
         }(),
         1, 9, 9},
        // Frames 7 and 8 begin past the end; frame 6 runs into it.
        {"cut in frame 6",
         std::vector<uint8_t>(m.file.begin(),
                              m.file.begin() + static_cast<ptrdiff_t>((frame(6) + frame(7)) / 2)),
         3, 6, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded one = DecodeAll(c.file, 0);
        EXPECT_EQ(one.damaged, c.damaged);
        for (const int threads : {2, 8}) {
            const Decoded many = DecodeAll(c.file, threads);
            EXPECT_TRUE(many.pcm == one.pcm) << threads << " threads";
            EXPECT_EQ(many.damaged, one.damaged);
            EXPECT_GE(many.fromWorkers, c.leastFromWorkers);
            EXPECT_LE(many.fromWorkers, c.mostFromWorkers);
        }
    }
}

// Bytes in memory that always read for their own reader, while the readers it gives other
// threads fail every read that reaches [failFrom, failTo): a failure the workers meet and one
// reader would not.
class FlakyForWorkers final : public CIO {
  public:
    FlakyForWorkers(const std::vector<uint8_t>& bytes, int64_t failFrom, int64_t failTo,
                    bool cursor = false)
        : bytes_(bytes), failFrom_(failFrom), failTo_(failTo), cursor_(cursor) {}

    int Open(const char16_t*) override { return -1; }
    int Close() override { return 0; }
    int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) override {
        *bytesRead = 0;
        if (cursor_ && position_ < failTo_ && position_ + bytesToRead > failFrom_) {
            return ERR_READ_FAILED;
        }
        const auto size = static_cast<int64_t>(bytes_.size());
        const auto n = static_cast<uint32_t>(std::clamp<int64_t>(size - position_, 0, bytesToRead));
        std::copy_n(bytes_.begin() + position_, n, static_cast<uint8_t*>(buffer));
        position_ += n;
        *bytesRead = n;
        return 0;
    }
    int Write(const void*, uint32_t, uint32_t*) override { return ERR_WRITE_FAILED; }
    int Seek(int64_t distance, uint32_t origin) override {
        int64_t target = 0;
        if (SeekTarget(origin, position_, static_cast<int64_t>(bytes_.size()), distance, &target)) {
            position_ = target;
        }
        return 0;
    }
    int Create(const char16_t*) override { return -1; }
    int Delete() override { return -1; }
    int Truncate() override { return -1; }
    int64_t GetPosition() override { return position_; }
    int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
    int GetName(char16_t* buffer) override {
        CopyName(std::u16string(), buffer);
        return 0;
    }
    std::unique_ptr<CIO> OpenCursor() override {
        return std::make_unique<FlakyForWorkers>(bytes_, failFrom_, failTo_, true);
    }

  private:
    const std::vector<uint8_t>& bytes_;
    int64_t failFrom_;
    int64_t failTo_;
    bool cursor_;
    int64_t position_ = 0;
};

// A worker's failed read makes its frame one this thread decodes again, so a failure that one
// reader would not meet loses nothing; an input that gives no reader to other threads is
// decoded by this thread alone.
TEST(FrameWorkers, AReadThatFailsOnlyForAWorkerLosesNothing) {
    const Made m = Make(3990, 2000, 2, 16, 4096, 9);
    const SeekTable table = FindSeekTable(m.file);
    const int64_t middle = (table.offsets[4] + table.offsets[5]) / 2;
    const Decoded many =
        DecodeAll(std::make_unique<FlakyForWorkers>(m.file, middle, middle + 1), 3);
    EXPECT_TRUE(many.pcm == m.pcm);
    EXPECT_EQ(many.lost, 0);
    EXPECT_EQ(many.damaged, 0);
    EXPECT_LT(many.fromWorkers, 9);
    EXPECT_GE(many.fromWorkers, 6);

    const Decoded alone = DecodeAll(std::make_unique<MemoryIO>(m.file), 3);
    EXPECT_TRUE(alone.pcm == m.pcm);
    EXPECT_EQ(alone.fromWorkers, 0);
}

}  // namespace
}  // namespace audiodec

#endif

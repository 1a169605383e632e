/*
 * Checks that offsets, sizes and block positions beyond 32 bits stay exact from the seek table up
 * to the exported decoder calls. A short stream is encoded once and its headers and first frame
 * are kept; each byte of the huge file is then computed from them on demand, so nothing of that
 * size is held in memory. File() shares that one model among the tests, which present it as host
 * callbacks, as a CIO subclass and as a sparse file on disk. The expected audio of a block is
 * found by its number modulo the frame length, because the frames all carry the same PCM.
 */
#if AUDIODEC_HAVE_ENCODER

// Files of more than 4 GiB and more than 2^31 blocks: an input presenting such a file virtually
// (one frame repeated, laid out as an encoder lays out a stream that long), and the same file on
// disk, sparse, with only the parts that are read written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/format/ByteOrder.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "audiodec.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/TempDir.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

constexpr int64_t kFourGiB = int64_t{1} << 32;

// One frame's PCM and bitstream, repeated `frames` times behind a header that says so.
class RepeatedFrameFile {
  public:
    // Encodes three identical frames, then keeps the first frame and rewrites the header fields
    // that depend on the frame count. Three are needed so that the lengths of two whole frames can
    // be compared: repeating one frame is only valid if it takes the same number of bytes wherever
    // it stands.
    RepeatedFrameFile() {
        const int bpf = 294912;
        // A quiet tone compresses well: many frames, so the block count passes 2^31 too.
        framePcm_ = test::MakePcm(test::Signal::kTone, static_cast<size_t>(bpf), 16, 2, 9);
        for (size_t i = 0; i + 1 < framePcm_.size(); i += 2) {
            // At a 64th of the level: about 8 bits a block.
            const auto quiet =
                static_cast<uint16_t>(static_cast<int16_t>(LoadLE16(&framePcm_[i])) / 64);
            StoreLE16(&framePcm_[i], quiet);
        }
        std::vector<uint8_t> pcm;
        for (int i = 0; i < 3; ++i) {
            pcm.insert(pcm.end(), framePcm_.begin(), framePcm_.end());
        }
        ApeEncodeOptions options;
        options.blocksPerFrame = bpf;
        options.compressionLevel = 1000;
        const auto small = test::MakeApe(pcm, 44100, 16, 2, options);
        int error = 0;
        CAPEInfo info(&error, std::make_unique<MemoryIO>(small));
        EXPECT_EQ(error, 0);
        const int64_t first = info.FrameOffset(0);
        frameLength_ = info.FrameOffset(1) - first;
        EXPECT_EQ(info.FrameOffset(2) - info.FrameOffset(1), frameLength_);
        // The fixed offsets used below rest on these checks: 52 and 24 bytes of headers end at 76,
        // the three seek entries at 88 and the 44-byte WAV header at 132, where the first frame
        // starts.
        EXPECT_EQ(LoadLE32(small.data() + 8), 52u);
        EXPECT_EQ(LoadLE32(small.data() + 12), 24u);
        EXPECT_EQ(first, 52 + 24 + 12 + 44);
        blocksPerFrame_ = bpf;
        // Enough frames to pass 4.5 GiB.
        frames_ = (kFourGiB + kFourGiB / 8) / frameLength_ + 1;
        header_.assign(small.begin(), small.begin() + 76);
        // The seek table's size in bytes, four for each frame. It has to agree with the frame
        // count stored below and with where At() ends the table.
        StoreLE32(header_.data() + 16, static_cast<uint32_t>(frames_ * 4));
        // The length passes 32 bits, so it is split over two fields: a little over 4.5 GiB gives a
        // high word of 1 and a low word of at least 0x20000000.
        const uint64_t data = static_cast<uint64_t>(frames_ * frameLength_);
        StoreLE32(header_.data() + 24, static_cast<uint32_t>(data));
        StoreLE32(header_.data() + 28, static_cast<uint32_t>(data >> 32));
        // The last frame is a full one like the others, so the total is exactly frames times
        // blocks per frame.
        StoreLE32(header_.data() + 52 + 8, static_cast<uint32_t>(bpf));
        StoreLE32(header_.data() + 52 + 12, static_cast<uint32_t>(frames_));
        wavHeader_.assign(small.begin() + 88, small.begin() + 132);
        // The sum is a multiple of four, as 132 is in the small file, so words counted from the
        // first frame line up with words of the file in both.
        frameStart_ = 76 + frames_ * 4 + 44;
        // The frame's bytes in bitstream order: each little-endian word read from its top byte.
        frameBits_.resize(static_cast<size_t>(frameLength_));
        // Byte 0 of the bitstream comes from first + 3 and byte 5 from first + 6. Undoing the word
        // order here lets copies be joined at any byte, even when the frame length is not a
        // multiple of four.
        for (int64_t q = 0; q < frameLength_; ++q) {
            frameBits_[static_cast<size_t>(q)] =
                small[static_cast<size_t>(first + 4 * (q / 4) + 3 - q % 4)];
        }
        // The stream ends on a whole word: 4n + 1 bytes of frames take 4n + 4 in the file, and
        // At() gives zero for the filler.
        size_ = frameStart_ + (frames_ * frameLength_ + 3) / 4 * 4;
    }

    int64_t Size() const { return size_; }
    int64_t Frames() const { return frames_; }
    int64_t BlocksPerFrame() const { return blocksPerFrame_; }
    int64_t FrameOffset(int64_t frame) const { return frameStart_ + frame * frameLength_; }
    const std::vector<uint8_t>& FramePcm() const { return framePcm_; }

    // Finds which region the offset falls in, in file order: headers, seek table, WAV header,
    // frames. Offsets must lie in [0, Size()); Read() keeps to that upper bound.
    uint8_t At(int64_t offset) const {
        if (offset < 76) {
            return header_[static_cast<size_t>(offset)];
        }
        if (offset < 76 + frames_ * 4) {
            // Entries past 4 GiB wrap, so a later frame can have a smaller stored offset than an
            // earlier one, and the reader has to restore the high part itself.
            const int64_t entry = (offset - 76) / 4;
            const auto stored = static_cast<uint32_t>(FrameOffset(entry));  // the low 32 bits
            return static_cast<uint8_t>(stored >> (8 * ((offset - 76) % 4)));
        }
        if (offset < frameStart_) {
            return wavHeader_[static_cast<size_t>(offset - 76 - frames_ * 4)];
        }
        const int64_t f = offset - frameStart_;
        // The same byte swap as in the constructor, which is its own inverse: file byte 6 of the
        // stream is bitstream byte 5. The swap comes before the modulo because a word can hold the
        // end of one copy and the start of the next.
        const int64_t q = 4 * (f / 4) + 3 - f % 4;
        return q < frames_ * frameLength_ ? frameBits_[static_cast<size_t>(q % frameLength_)] : 0;
    }
    void Read(int64_t offset, uint8_t* out, size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            out[i] =
                offset + static_cast<int64_t>(i) < size_ ? At(offset + static_cast<int64_t>(i)) : 0;
        }
    }

    // The frame whose bytes hold the file's 4 GiB mark.
    int64_t FrameAcrossFourGiB() const { return (kFourGiB - frameStart_) / frameLength_; }

  private:
    std::vector<uint8_t> framePcm_;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> wavHeader_;
    std::vector<uint8_t> frameBits_;
    // In bytes, and not necessarily a multiple of four.
    int64_t frameLength_ = 0;
    int64_t frames_ = 0;
    int64_t blocksPerFrame_ = 0;
    int64_t frameStart_ = 0;
    int64_t size_ = 0;
};

// Built on first use and kept until the program ends, so the encoding runs once and pointers to
// the file stay valid throughout the tests.
const RepeatedFrameFile& File() {
    static const RepeatedFrameFile file;
    return file;
}

// The virtual file as a host's seekable callbacks.
struct VirtualInput {
    const RepeatedFrameFile* file;
    int64_t position = 0;

    static int64_t Read(void* user, void* buffer, int64_t bytes) {
        auto* self = static_cast<VirtualInput*>(user);
        // A position beyond the end makes the difference negative; the clamp turns that into a
        // read of 0 bytes.
        const int64_t n =
            std::max<int64_t>(0, std::min(bytes, self->file->Size() - self->position));
        self->file->Read(self->position, static_cast<uint8_t*>(buffer), static_cast<size_t>(n));
        self->position += n;
        return n;
    }
    static int Seek(void* user, int64_t offset, int origin) {
        auto* self = static_cast<VirtualInput*>(user);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? self->position : self->file->Size();
        if (base + offset < 0) {
            return -1;
        }
        self->position = base + offset;
        return 0;
    }
    static int64_t Tell(void* user) { return static_cast<VirtualInput*>(user)->position; }
};

// Reads `count` blocks from `start` through the exports and checks each against the repeated
// frame's PCM.
void ExpectBlocksFrom(ApeDecoder* h, int64_t start, int64_t count) {
    const RepeatedFrameFile& f = File();
    ASSERT_EQ(ApeDecoderSeekFrame(h, start), 0);
    EXPECT_EQ(ApeDecoderTellFrame(h), start);
    std::vector<uint8_t> pcm(static_cast<size_t>(count) * 4);
    int64_t got = 0;
    // A read may deliver fewer blocks than asked for, so the loop goes on until all have come. The
    // assertion on n ends it at an error or an early end instead of letting it spin.
    while (got < count) {
        const int n = ApeDecoderRead(h, pcm.data() + got * 4, static_cast<int>(count - got));
        ASSERT_GT(n, 0) << AudiodecErrorText(ApeDecoderGetError(h));
        got += n;
    }
    // Mismatches are counted and reported once, since a wrong seek could otherwise print a failure
    // for each of several hundred thousand blocks.
    size_t wrong = 0;
    for (int64_t b = 0; b < count; ++b) {
        const auto inFrame = static_cast<size_t>((start + b) % f.BlocksPerFrame());
        if (std::memcmp(&pcm[static_cast<size_t>(b) * 4], &f.FramePcm()[inFrame * 4], 4) != 0) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u) << "from block " << start;
    EXPECT_EQ(ApeDecoderGetDamagedFrameCount(h), 0);
}

// Around the 4 GiB mark (through the mark inside one frame, and from frames whose stored offsets
// have wrapped) and at the very end, blocks past 2^31 come out exactly; the 32-bit queries stay
// defined.
void ExpectLargeFileDecodes(ApeDecoder* h) {
    const RepeatedFrameFile& f = File();
    const int64_t total = f.Frames() * f.BlocksPerFrame();
    ASSERT_GT(total, int64_t{INT32_MAX});
    ASSERT_GT(f.Size(), kFourGiB);
    EXPECT_EQ(ApeDecoderGetTotalFrames(h), total);
    // Both true values are above INT32_MAX, as asserted above, so the int queries must saturate
    // rather than wrap to a negative number.
    EXPECT_EQ(ApeDecoderGetInfo(h, AUDIODEC_INFO_BLOCKS), INT32_MAX);
    EXPECT_EQ(ApeDecoderGetInfo(h, AUDIODEC_INFO_FILE_BYTES), INT32_MAX);
    EXPECT_EQ(ApeDecoderGetInfo(h, AUDIODEC_INFO_FRAMES), static_cast<int>(f.Frames()));
    const int64_t across = f.FrameAcrossFourGiB();
    EXPECT_EQ(ApeDecoderGetFrameInfo(h, AUDIODEC_FRAME_INFO_OFFSET, static_cast<int>(across + 1)),
              INT32_MAX);
    EXPECT_EQ(ApeDecoderGetFrameInfo(h, AUDIODEC_FRAME_INFO_BLOCKS, static_cast<int>(across)),
              static_cast<int>(f.BlocksPerFrame()));
    // Starts 1000 blocks into the frame at the mark and ends 1000 blocks into the second frame
    // after it, so decoding also crosses two frame boundaries.
    ExpectBlocksFrom(h, across * f.BlocksPerFrame() + 1000, 2 * f.BlocksPerFrame());
    // Seeks straight to a frame whose seek entry has wrapped. Frames read here must stay within
    // those the sparse file test writes.
    ExpectBlocksFrom(h, (across + 3) * f.BlocksPerFrame() + 5, 1000);
    ExpectBlocksFrom(h, total - 300, 300);
    uint8_t block[4];
    EXPECT_EQ(ApeDecoderRead(h, block, 1), 0);
    EXPECT_EQ(ApeDecoderTellFrame(h), total);
}

TEST(LargeFile, AnInputOfMoreThanFourGiBDecodesThroughTheExports) {
    VirtualInput input{&File()};
    const AudiodecIo io{&VirtualInput::Read, &VirtualInput::Seek, &VirtualInput::Tell};
    ApeDecoder* h = ApeDecoderNew();
    ASSERT_TRUE(ApeDecoderSetupIo(h, &io, &input)) << AudiodecErrorText(ApeDecoderGetError(h));
    ExpectLargeFileDecodes(h);
    ApeDecoderDelete(h);
}

// The frame decoder's own positions and the stream's 64-bit facts.
TEST(LargeFile, OffsetsAndPositionsAreExactPastFourGiB) {
    const RepeatedFrameFile& f = File();
    // The base class gets an empty buffer; the overrides below supply the bytes, position and size
    // from the virtual file.
    class VirtualIO final : public MemoryIO {
      public:
        VirtualIO() : MemoryIO({}, true) {}
        int Read(void* buffer, uint32_t bytes, uint32_t* got) override {
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(bytes, File().Size() - at_));
            File().Read(at_, static_cast<uint8_t*>(buffer), static_cast<size_t>(n));
            at_ += n;
            *got = static_cast<uint32_t>(n);
            return 0;
        }
        int Seek(int64_t distance, uint32_t origin) override {
            at_ = (origin == SEEK_FROM_START     ? 0
                   : origin == SEEK_FROM_CURRENT ? at_
                                                 : File().Size()) +
                  distance;
            return 0;
        }
        int64_t GetPosition() override { return at_; }
        int64_t GetSize() override { return File().Size(); }

      private:
        int64_t at_ = 0;
    };
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<VirtualIO>());
    ASSERT_EQ(error, 0);
    const int64_t across = f.FrameAcrossFourGiB();
    // The first frame, the one at the mark, the first to start beyond it, and the last: offsets on
    // both sides of the wrap.
    for (const int64_t frame : {int64_t{0}, across, across + 1, f.Frames() - 1}) {
        EXPECT_EQ(info->FrameOffset(frame), f.FrameOffset(frame)) << frame;
    }
    EXPECT_EQ(info->FrameBytes(across), f.FrameOffset(1) - f.FrameOffset(0));
    EXPECT_EQ(info->Facts().blockCount, f.Frames() * f.BlocksPerFrame());
    EXPECT_EQ(info->Facts().fileLength, f.Size());
    CAPEDecompress d(&error, std::move(info));
    ASSERT_EQ(error, 0);
    const int64_t target = (across + 1) * f.BlocksPerFrame() + 17;
    ASSERT_EQ(d.SeekToBlock64(target), 0);
    EXPECT_EQ(d.Position(), target);
    EXPECT_EQ(d.Value(QUERY_POSITION_BLOCKS), INT32_MAX);
}

// The same file on disk: sparse, with only the headers and the frames that are read written. A
// file system that cannot hold it skips the test.
TEST(LargeFile, ASparseFileOfMoreThanFourGiBDecodesByPath) {
    const RepeatedFrameFile& f = File();
    test::TempDir dir;
    const std::string path = dir.File("large.ape");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the full length without writing data; the ranges not written below read as zeros.
    bool written = ::ftruncate(fd, f.Size()) == 0;
    const int64_t across = f.FrameAcrossFourGiB();
    const int64_t pieces[][2] = {
        {0, f.FrameOffset(0)},
        {f.FrameOffset(across) - 16, f.FrameOffset(across + 5) + 16},
        {f.FrameOffset(f.Frames() - 1) - 16, f.Size()},
    };
    for (const auto& piece : pieces) {
        std::vector<uint8_t> bytes(static_cast<size_t>(piece[1] - piece[0]));
        f.Read(piece[0], bytes.data(), bytes.size());
        written = written && ::pwrite(fd, bytes.data(), bytes.size(), piece[0]) ==
                                 static_cast<ssize_t>(bytes.size());
    }
    struct stat info {};
    // st_blocks counts units of 512 bytes, so this asks whether less than 1 GiB is really
    // allocated. A file system that fills the holes fails it even though the writes succeeded.
    const bool sparse = ::fstat(fd, &info) == 0 && info.st_blocks * 512 < int64_t{1} << 30;
    ::close(fd);
    if (!written || !sparse) {
        GTEST_SKIP() << "this file system cannot hold a sparse file of " << f.Size() << " bytes";
    }
    ApeDecoder* h = ApeDecoderNew();
    ASSERT_TRUE(ApeDecoderSetupUtf8(h, path.c_str())) << AudiodecErrorText(ApeDecoderGetError(h));
    ExpectLargeFileDecodes(h);
    // Tag edits work in 64-bit offsets too: removing the (absent) tag cuts nothing.
    CAPETagStore* tag = ApeDecoderGetTag(h);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(ApeDecoderTagRemove(tag), 0);
    ApeDecoderDelete(h);
    // The length must be unchanged after the tag call; an offset cut to 32 bits would show here as
    // a shortened file.
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(f.Size()));
}

}  // namespace
}  // namespace audiodec

#endif

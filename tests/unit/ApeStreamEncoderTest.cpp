/*
 * Drives ApeStreamEncoder between a scripted input and an in-memory output, then checks the file
 * it produced. TestInput hands out PCM and trailer in limited pieces with a length claim of the
 * test's choosing, and TestOutput keeps the bytes and counts reads back. The main test decodes the
 * output and also compares it with what EncodeApe makes of the same PCM, header, trailer and
 * options. The other tests stop the encoder early and check which error code comes back. Inputs
 * keep their read positions, so each encode gets a fresh one.
 */
#if AUDIODEC_HAVE_ENCODER

// The stream encoder where the in-memory interface never takes it: inputs that deliver in odd
// pieces, lengths unknown or misjudged ahead (the header's room padded or the frames moved),
// lengths beyond the format, and failing inputs and outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/encode/ApeEncoder.h"
#include "ape/encode/ApeStreamEncoder.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using Bytes = std::vector<uint8_t>;

// PCM that says what it likes about its length, and delivers at most `piece` blocks per call.
class TestInput final : public PcmInput {
  public:
    // stated may disagree with the size of pcm; nothing here checks it, which is what lets a test
    // misstate the length.
    TestInput(Bytes pcm, PcmFormat format, int64_t stated, size_t piece)
        : pcm_(std::move(pcm)), format_(format), stated_(stated), piece_(piece) {}

    PcmFormat Format() const override { return format_; }
    const Bytes& WavHeader() const override { return header_; }
    int64_t StatedBlocks() const override { return stated_; }
    int64_t ReadBlocks(uint8_t* destination, size_t blocks) override {
        ++reads_;
        // Failing reads are counted too. With failAfter_ = 3, calls 1 to 3 deliver and call 4 and
        // all later ones return -1; a negative failAfter_ turns this off.
        if (failAfter_ >= 0 && reads_ > failAfter_) {
            return -1;
        }
        const auto align = static_cast<size_t>(format_.blockAlign);
        // The smallest of the request, the piece limit and the whole blocks left. At the end this
        // is 0, which tells the encoder that the PCM is finished.
        const size_t count = std::min({blocks, piece_, (pcm_.size() - position_) / align});
        // Both memcpy calls in this class are skipped for a count of 0, because an empty vector's
        // data() may be null.
        if (count > 0) {
            std::memcpy(destination, pcm_.data() + position_, count * align);
        }
        position_ += count * align;
        return static_cast<int64_t>(count);
    }
    // Counts in bytes, unlike ReadBlocks. Each call continues where the last one stopped and
    // returns 0 once everything is sent.
    int64_t ReadTrailer(uint8_t* destination, size_t capacity) override {
        const size_t count = std::min(capacity, trailer_.size() - trailerSent_);
        if (count > 0) {
            std::memcpy(destination, trailer_.data() + trailerSent_, count);
        }
        trailerSent_ += count;
        return static_cast<int64_t>(count);
    }

    Bytes header_;
    Bytes trailer_;
    int failAfter_ = -1;  // reads that succeed before every later one fails
    int reads_ = 0;

  private:
    Bytes pcm_;
    size_t position_ = 0;
    PcmFormat format_;
    int64_t stated_;
    size_t piece_;
    size_t trailerSent_ = 0;
};

class TestOutput final : public ApeOutput {
  public:
    bool Append(const uint8_t* bytes, size_t size) override {
        if (failAppends_) {
            return false;
        }
        file_.insert(file_.end(), bytes, bytes + size);
        return true;
    }
    bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t size) override {
        // A write past the end grows the file, and resize fills any gap with zeros.
        if (offset + size > file_.size()) {
            file_.resize(offset + size);
        }
        std::memcpy(file_.data() + offset, bytes, size);
        return true;
    }
    bool ReadAt(uint64_t offset, uint8_t* bytes, size_t size) override {
        // Counted before the range check, so even a failed read back shows that the encoder tried
        // one.
        ++readBacks_;
        if (offset + size > file_.size()) {
            return false;
        }
        std::memcpy(bytes, file_.data() + offset, size);
        return true;
    }
    // Can also lengthen the file, again with zeros.
    bool Truncate(uint64_t size) override {
        file_.resize(size);
        return true;
    }

    Bytes file_;
    int readBacks_ = 0;
    bool failAppends_ = false;
};

struct Decoded {
    int error = 0;
    Bytes pcm;
    Bytes header;
    Bytes trailer;
};

// Stricter than a player would be: any nonzero result, a bad checksum included, ends the decode
// and is returned as the error.
Decoded Decode(const Bytes& ape) {
    Decoded out;
    auto info = std::make_unique<CAPEInfo>(&out.error, std::make_unique<MemoryIO>(ape));
    if (out.error != 0) {
        return out;
    }
    CAPEDecompress decoder(&out.error, std::move(info));
    if (out.error != 0) {
        return out;
    }
    out.header.resize(static_cast<size_t>(decoder.QueryInfo(QUERY_WAV_HEADER_LENGTH)));
    decoder.QueryInfo(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(out.header.data()),
                      static_cast<intptr_t>(out.header.size()));
    out.trailer.resize(static_cast<size_t>(decoder.QueryInfo(QUERY_WAV_TRAILER_LENGTH)));
    decoder.QueryInfo(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(out.trailer.data()),
                      static_cast<intptr_t>(out.trailer.size()));
    const auto align = static_cast<size_t>(decoder.QueryInfo(QUERY_BLOCK_ALIGN));
    Bytes buffer(4096 * align);
    for (;;) {
        int got = 0;
        if (const int result = decoder.ReadBlocks(buffer.data(), 4096, &got); result != 0) {
            out.error = result;
            return out;
        }
        if (got == 0) {
            return out;
        }
        out.pcm.insert(out.pcm.end(), buffer.data(),
                       buffer.data() + static_cast<size_t>(got) * align);
    }
}

// How the length given by StatedBlocks relates to the real one; kNothing is passed on as -1.
enum class Said { kExact, kNothing, kMore, kLess };

// padded and moved are the expected outcome. Both are false when the claim is exact, and no row
// sets both.
struct StreamCase {
    const char* name;
    int version;
    int blocksPerFrame;  // 0: the version's own
    size_t blocks;
    Said said;
    bool padded;  // the room left over stays as padding (no move)
    bool moved;
};

// Each case decodes to its PCM, header and trailer; told the truth, the stream encoder gives the
// in-memory encoder's bytes.
TEST(ApeStreamEncoder, AnyLengthClaimGivesAFileThatDecodesToThePcm) {
    const StreamCase cases[] = {
        {"exact, descriptor layout", 3990, 4096, 20000, Said::kExact, false, false},
        {"exact, legacy layout", 3930, 0, 73728 * 2 + 5, Said::kExact, false, false},
        {"unknown, within the room kept", 3990, 4096, 20000, Said::kNothing, true, false},
        {"unknown, more frames than the room", 3990, 4, 20000, Said::kNothing, false, true},
        {"unknown, legacy layout", 3950, 0, 5000, Said::kNothing, false, true},
        {"overstated, descriptor layout", 3980, 1000, 20000, Said::kMore, true, false},
        {"overstated, legacy layout", 3930, 0, 73728 + 9, Said::kMore, false, true},
        {"understated", 3999, 1000, 20000, Said::kLess, false, true},
        {"unknown and empty", 3990, 0, 0, Said::kNothing, true, false},
    };
    const PcmFormat format = PcmFormat::Of(44100, 2, 16);
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pcm = test::MakePcm(test::Signal::kMixed, c.blocks, 16, 2, 5);
        const auto blocks = static_cast<int64_t>(c.blocks);
        // For 20000 blocks, kMore claims 160000 and kLess claims 5000. In frames of 1000 that is
        // 160 or 5 frames instead of 20.
        const int64_t stated = c.said == Said::kExact  ? blocks
                               : c.said == Said::kMore ? blocks * 3 + 100000
                               : c.said == Said::kLess ? blocks / 4
                                                       : -1;
        // Pieces of 777 blocks do not line up with the frames: 4096 is five pieces and 211 blocks,
        // so the encoder has to join pieces and split them at frame borders.
        TestInput input(pcm, format, stated, 777);
        input.header_ = Bytes(44, 0x55);
        input.trailer_ = Bytes(70000, 0x33);  // more than one copy piece
        ApeEncodeOptions options;
        options.fileVersion = c.version;
        options.blocksPerFrame = c.blocksPerFrame;
        options.tagFields = {{"Title", "streamed"}};
        TestOutput output;
        ApeStreamEncoder encoder(options);
        std::string message;
        ASSERT_EQ(encoder.Encode(input, output, &message), 0) << message;
        EXPECT_EQ(encoder.Result().blocks, c.blocks);
        // The tag set above is part of the output, so the reported size has to include it.
        EXPECT_EQ(encoder.Result().fileBytes, output.file_.size());
        EXPECT_EQ(encoder.Result().moved, c.moved);
        // Moving frames means reading them back from the output. A file that was not moved must be
        // written without any read.
        EXPECT_EQ(output.readBacks_ > 0, c.moved);

        const Decoded decoded = Decode(output.file_);
        ASSERT_EQ(decoded.error, 0);
        EXPECT_TRUE(decoded.pcm == pcm);
        EXPECT_EQ(decoded.header, input.header_);
        EXPECT_EQ(decoded.trailer, input.trailer_);

        // The stream encoder took header and trailer from the input; EncodeApe takes them from the
        // options. They are set only now, after the streamed encode.
        options.wavHeader = input.header_;
        options.wavTrailer = input.trailer_;
        Bytes inMemory;
        ASSERT_EQ(EncodeApe(pcm.data(), pcm.size(), 44100, 16, 2, options, &inMemory), 0);
        if (c.padded) {
            // Only the header block's length and the zero bytes after it differ.
            EXPECT_GT(output.file_.size(), inMemory.size());
        } else {
            // This covers moved files as well: after the move nothing may remain of the wrong
            // first layout.
            EXPECT_TRUE(output.file_ == inMemory) << "not the in-memory encoder's bytes";
        }
    }
}

// A stated length beyond the format is refused before anything is read or coded, naming the
// limit; the same while reading when the input never said.
TEST(ApeStreamEncoder, ALengthBeyondTheFormatIsRefusedNamingTheLimit) {
    const PcmFormat format = PcmFormat::Of(44100, 2, 16);
    ApeEncodeOptions options;
    options.blocksPerFrame = 1;
    // The input holds 100 blocks but claims 2147483648. At one block per frame that is as many
    // frames, above the limit of 1073741823, so the claim alone must cause the refusal.
    TestInput input(Bytes(size_t{4} * 100), format, int64_t{1} << 31, 100);
    TestOutput output;
    ApeStreamEncoder encoder(options);
    std::string message;
    EXPECT_EQ(encoder.Encode(input, output, &message), ERR_BAD_ARGUMENT);
    EXPECT_NE(message.find("at most 1073741823 frames of 1 samples"), std::string::npos) << message;
    EXPECT_EQ(input.reads_, 0);
}

TEST(ApeStreamEncoder, FailingInputsAndOutputsAreReportedAsSuch) {
    const PcmFormat format = PcmFormat::Of(44100, 1, 16);
    const Bytes pcm = test::MakePcm(test::Signal::kNoise, 30000, 16, 1);
    ApeEncodeOptions options;
    options.blocksPerFrame = 4096;
    {
        TestInput input(pcm, format, 30000, 4096);
        // Three reads deliver at most 3 * 4096 = 12288 of the 30000 blocks, so the failure comes
        // while PCM is still owed. It must not be taken for a normal end, which is 0 and not -1.
        input.failAfter_ = 3;
        TestOutput output;
        EXPECT_EQ(ApeStreamEncoder(options).Encode(input, output), ERR_READ_FAILED);
    }
    {
        TestInput input(pcm, format, 30000, 4096);
        TestOutput output;
        // The input is sound here, so the code must name the write and not the read.
        output.failAppends_ = true;
        EXPECT_EQ(ApeStreamEncoder(options).Encode(input, output), ERR_WRITE_FAILED);
    }
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER

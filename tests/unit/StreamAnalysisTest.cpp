// The stream analysis on inputs a host gives: front to back without a size, and offsets of files
// past 4 GiB.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ape/info/CAPEHeaderReader.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/ApeFixtures.h"
#include "support/HostStream.h"
#include "unit/StreamInput.h"

namespace {

using namespace audiodec;
using namespace audiodec::test;

// Front to back, without knowing the size, the analysis gives the record a seekable file gives;
// a claimed length the input does not deliver is refused, not allocated.
TEST(CAPEHeaderReader, StreamsAnalyseLikeFiles) {
    CurrentLayout tagged;
    tagged.prefix = Id3v2Tag(3000, false);
    Append(&tagged.prefix, Bytes(70000, 0));  // padding longer than a search block
    tagged.descriptorLength = 60;
    LegacyLayout old;
    old.fileVersion = 3800;
    old.formatFlags = 0x0014;
    old.seekEntryCount = 3;
    for (const Bytes& file : {BuildCurrent(tagged), BuildLegacy(old), BuildCurrent({})}) {
        MemoryIO memory(file);
        APEStreamInfo expected;
        ASSERT_EQ(CAPEHeaderReader(&memory).ReadStreamInfo(&expected), 0);
        HostStream host(file, false, 999);
        auto streamInput = test::HostInputIO(host);
        CIO& stream = *streamInput;
        APEStreamInfo got;
        ASSERT_EQ(CAPEHeaderReader(&stream).ReadStreamInfo(&got), 0);
        EXPECT_EQ(got.fileLength, -1);
        EXPECT_EQ(got.streamOffset, expected.streamOffset);
        EXPECT_EQ(got.fileVersion, expected.fileVersion);
        EXPECT_EQ(got.blockCount, expected.blockCount);
        EXPECT_EQ(got.headerEnd, expected.headerEnd);
        ASSERT_EQ(got.seekEntryCount, expected.seekEntryCount);
        for (size_t i = 0; i < static_cast<size_t>(got.seekEntryCount); ++i) {
            EXPECT_EQ(got.frameOffsets[i], expected.frameOffsets[i]);
        }
        ASSERT_EQ(got.wavHeaderLength, expected.wavHeaderLength);
        EXPECT_EQ(std::memcmp(got.storedWavHeader.get(), expected.storedWavHeader.get(),
                              static_cast<size_t>(got.wavHeaderLength)),
                  0);
        EXPECT_EQ(got.frameBitOffsets != nullptr, expected.frameBitOffsets != nullptr);
        EXPECT_EQ(got.averageKbps, 0) << "no size, no average";
    }
    CurrentLayout hostile;
    hostile.seekTableLength = 0x40000000;  // a GiB of seek table in a few kilobytes
    HostStream host(BuildCurrent(hostile), false);
    auto streamInput = test::HostInputIO(host);
    CIO& stream = *streamInput;
    APEStreamInfo info;
    CAPEHeaderReader reader(&stream);
    EXPECT_EQ(reader.ReadStreamInfo(&info), -1);
    EXPECT_EQ(reader.Cause(), ERR_DAMAGED);
}

// Past 4 GiB the stored offsets wrap; they are continued as the increasing sequence they must
// be wherever the file holds them, and a damaged entry stays what it was in a small file.
TEST(CAPEHeaderReader, SeekTableOffsetsPastFourGiBAreUnwrapped) {
    CurrentLayout l;
    l.frameCount = 5;
    l.seekTable = {0xFFFF0000u, 0xFFFFF000u, 0x00001000u, 0x00020000u, 0x00010000u};
    l.frameDataBytes = 0;
    l.formatFlags = 0x0020;
    const Bytes file = BuildCurrent(l);
    const struct {
        const char* what;
        int64_t size;
        std::vector<int64_t> offsets;
    } cases[] = {
        {"a file of 5 GiB",
         int64_t{5} << 30,
         {0xFFFF0000, 0xFFFFF000, 0x100001000, 0x100020000, 0x100010000}},
        {"a small file",
         static_cast<int64_t>(file.size()),
         {0xFFFF0000, 0xFFFFF000, 0x1000, 0x20000, 0x10000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The headers of a file that claims to be this large: the analysis only asks its size.
        class SizedIO final : public MemoryIO {
          public:
            SizedIO(std::vector<uint8_t> bytes, int64_t size)
                : MemoryIO(std::move(bytes)), size_(size) {}
            int64_t GetSize() override { return size_; }

          private:
            int64_t size_;
        } io(file, c.size);
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        ASSERT_EQ(info.seekEntryCount, 5);
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(info.frameOffsets[i], c.offsets[i]) << i;
        }
    }
}

}  // namespace

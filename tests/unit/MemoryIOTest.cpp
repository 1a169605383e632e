/*
 * Pins down how the in-memory file behaves at its edges: short and failing reads, seeks outside
 * the data, writes past the end, truncation and read-only refusal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"

namespace {

using namespace audiodec;

TEST(MemoryIO, ReadsLikeAFileAndCountsCalls) {
    MemoryIO io({1, 2, 3, 4, 5});
    uint8_t buffer[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(io.Read(buffer, 0, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(io.Read(nullptr, 0, &got), 0);  // no destination needed for nothing
    EXPECT_EQ(io.Read(buffer, 3, &got), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buffer[2], 3);
    // Two of the five bytes are left, so asking for eight succeeds with a count of 2.
    EXPECT_EQ(io.Read(buffer, 8, &got), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[1], 5);
    // Zero-byte reads count as calls too.
    EXPECT_EQ(io.ReadCalls(), 4);

    io.Seek(-128, SEEK_FROM_END);  // before the start: refused
    EXPECT_EQ(io.GetPosition(), 5);
    io.Seek(100, SEEK_FROM_START);  // past the end: allowed, reads nothing
    EXPECT_EQ(io.Read(buffer, 4, &got), 0);
    EXPECT_EQ(got, 0u);

    io.Seek(0, SEEK_FROM_START);
    // One more read succeeds; the next fails and must report 0 bytes.
    io.FailReadsAfter(1);
    EXPECT_EQ(io.Read(buffer, 1, &got), 0);
    EXPECT_EQ(io.Read(buffer, 1, &got), ERR_READ_FAILED);
    EXPECT_EQ(got, 0u);
}

TEST(MemoryIO, WritesExtendAndTruncateCuts) {
    MemoryIO io({1, 2, 3});
    io.Seek(5, SEEK_FROM_START);
    const uint8_t add[2] = {8, 9};
    uint32_t put = 0;
    ASSERT_EQ(io.Write(add, 2, &put), 0);
    EXPECT_EQ(put, 2u);
    EXPECT_EQ(io.Bytes(), (std::vector<uint8_t>{1, 2, 3, 0, 0, 8, 9}));
    // Truncation cuts at the current position, here 2, as no size is passed in.
    io.Seek(2, SEEK_FROM_START);
    ASSERT_EQ(io.Truncate(), 0);
    EXPECT_EQ(io.Bytes(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(io.GetSize(), 2);
}

TEST(MemoryIO, ReadOnlyRefusesEveryChange) {
    MemoryIO io({1, 2, 3}, true);
    const uint8_t add[1] = {7};
    // Starts nonzero so that the 0 below shows the refused write reset it.
    uint32_t put = 5;
    EXPECT_EQ(io.Write(add, 1, &put), ERR_WRITE_FAILED);
    EXPECT_EQ(put, 0u);
    io.Seek(1, SEEK_FROM_START);
    EXPECT_EQ(io.Truncate(), -1);
    EXPECT_EQ(io.Create(u"x"), -1);
    EXPECT_EQ(io.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace

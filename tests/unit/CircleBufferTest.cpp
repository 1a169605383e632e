/*
 * Checks the ring buffer's bookkeeping with small sizes whose positions can be worked out by hand.
 * Bytes go in through WritePointer followed by CommitWrite and leave through Take, DropHead or
 * DropTail, while the tests compare head, tail, end and the byte counts after each step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ape/decode/CCircleBuffer.h"

namespace audiodec {
namespace {

TEST(CircleBuffer, WrapsAtTheEndReserve) {
    CCircleBuffer ring;
    ASSERT_TRUE(ring.Prepare(10, 4));  // total 15
    EXPECT_EQ(ring.FreeBytes(), 10);
    EXPECT_EQ(ring.UsedBytes(), 0);
    for (int i = 0; i < 8; ++i) {
        ring.WritePointer()[0] = static_cast<uint8_t>(i);
        ring.CommitWrite(1);
    }
    EXPECT_EQ(ring.Tail(), 8);
    EXPECT_EQ(ring.FreeBytes(), 2);
    uint8_t out[8] = {};
    EXPECT_EQ(ring.Take(out, 4), 4);
    EXPECT_EQ(ring.Head(), 4);
    EXPECT_EQ(ring.FreeBytes(), 6);
    std::memcpy(ring.WritePointer(), "\x08\x09\x0A", 3);
    ring.CommitWrite(3);  // tail reaches total - endCap = 11
    EXPECT_EQ(ring.End(), 11);
    EXPECT_EQ(ring.Tail(), 0);
    // Seven bytes lie between head 4 and end 11 and none from 0 to tail 0, so 10 - 7 leaves 3
    // free.
    EXPECT_EQ(ring.UsedBytes(), 7);
    EXPECT_EQ(ring.FreeBytes(), 3);
    ring.WritePointer()[0] = 11;
    ring.CommitWrite(1);
    uint8_t all[8] = {};
    EXPECT_EQ(ring.Take(all, 8), 8);  // across the wrap: 4..10, then 0
    const uint8_t expected[8] = {4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(all, expected, 8), 0);
    EXPECT_EQ(ring.UsedBytes(), 0);
}

TEST(CircleBuffer, DropsNeverMoreThanHeld) {
    CCircleBuffer ring;
    ASSERT_TRUE(ring.Prepare(10, 4));
    // Nothing is stored first because only positions and counts are checked here.
    ring.CommitWrite(8);
    uint8_t out[8];
    ring.Take(out, 6);
    ring.CommitWrite(3);  // wraps: end 11, tail 0
    ring.CommitWrite(2);
    EXPECT_EQ(ring.Tail(), 2);
    // Held are 6..10 and 0..1; dropping 5 takes two from the front and three before end 11,
    // leaving tail 8.
    ring.DropTail(5);  // across the wrap
    EXPECT_EQ(ring.Tail(), ring.End() - 3);
    ring.DropTail(100);
    EXPECT_EQ(ring.UsedBytes(), 0);
    ring.CommitWrite(3);
    ring.DropHead(100);
    EXPECT_EQ(ring.UsedBytes(), 0);
    EXPECT_EQ(ring.Take(nullptr, 3), 0);
    EXPECT_EQ(ring.Take(out, 0), 0);
}

TEST(CircleBuffer, RefusesSizesThatOverflow) {
    CCircleBuffer ring;
    EXPECT_FALSE(ring.Prepare(INT32_MAX, 64));
    EXPECT_FALSE(ring.Prepare(-1, 4));
}

}  // namespace
}  // namespace audiodec

/*
 * Computes MD5 digests incrementally. Update gathers input in a 64-byte buffer and passes each
 * full one to Block, which mixes it into the four state words. Hex pads through Update as well,
 * which changes the state, so it is called once, after all the data.
 */
#include "support/Md5.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audiodec::test {

namespace {

constexpr uint32_t SHIFTS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The integer part of 2^32 times |sin(i + 1)|, in radians; step 0 gives 0xd76aa478.
uint32_t Constant(int i) {
    return static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
}

// Needs n from 1 to 31, as a shift by 32 is undefined; SHIFTS holds 4 to 23.
inline uint32_t Rotl(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5::Block(const uint8_t* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Joining bytes by shifts gives little-endian words on any host.
        m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 |
               static_cast<uint32_t>(block[4 * i + 3]) << 24;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all 16 words in its own order; this one starts 1, 6, 11, 0.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + Constant(i) + m[g], SHIFTS[i]);
        a = next;
    }
    // The result is added to the old state, which chains the blocks together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    length_ += size;
    while (size > 0) {
        // Takes no more than the buffer has room for: 100 bytes into an empty one make one block
        // and leave 36 pending.
        const size_t take = std::min(size, sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, p, take);
        pendingSize_ += take;
        p += take;
        size -= take;
        if (pendingSize_ == sizeof pending_) {
            Block(pending_);
            pendingSize_ = 0;
        }
    }
}

std::string Md5::Hex() {
    // Read before padding, because Update adds the padding to length_ too.
    const uint64_t bits = length_ * 8;
    const uint8_t one = 0x80;
    Update(&one, 1);
    const uint8_t zero = 0;
    // Leaves 8 bytes for the length. With 60 bytes pending, the marker makes 61, so zeros finish
    // that block and run on to 56 in the next.
    while (pendingSize_ != 56) {
        Update(&zero, 1);
    }
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) {
        tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    // These 8 bytes fill the buffer, so Update runs the last Block here.
    Update(tail, 8);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state_) {
        for (int i = 0; i < 4; ++i) {
            // The digest lists each state word's low byte first.
            const auto byte = static_cast<uint8_t>(word >> (8 * i));
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
    }
    return hex;
}

}  // namespace audiodec::test

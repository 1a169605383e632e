#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ape/format/Crc32.h"
#include "ape/format/PcmFormat.h"
#include "engine/ErrorCode.h"

namespace audiodec {

// Writes one block's PCM bytes (channels interleaved, little-endian) from the restored X and Y
// and feeds them into the running CRC. Formats other than 1 or 2 channels of 8, 16 or 24 bits
// write nothing. Throws CodecError(ERR_BAD_CHECKSUM) when a 16-bit stereo sample does not fit in
// 16 bits.
void ReconstructBlock(int32_t x, int32_t y, const PcmFormat& format, uint8_t* output,
                      uint32_t& crc);

// The block layouts ReconstructBlock handles, decided once per stream so the hot loop only
// writes. WriteBlock gives the same bytes as ReconstructBlock without touching a CRC; the frame
// decoder takes the CRC over each run of written blocks at once.
enum class BlockLayout : uint8_t { None, Mono8, Mono16, Mono24, Stereo8, Stereo16, Stereo24 };

BlockLayout LayoutOf(const PcmFormat& format);

namespace detail {

inline uint32_t To24(int32_t v) {
    return v < 0 ? ((static_cast<uint32_t>(v) + 0x800000u) | 0x800000u) : static_cast<uint32_t>(v);
}

inline void Store24(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace detail

// Bytes one block of the layout takes.
constexpr size_t BlockBytes(BlockLayout layout) {
    switch (layout) {
        case BlockLayout::Mono8:
            return 1;
        case BlockLayout::Mono16:
        case BlockLayout::Stereo8:
            return 2;
        case BlockLayout::Mono24:
            return 3;
        case BlockLayout::Stereo16:
            return 4;
        case BlockLayout::Stereo24:
            return 6;
        case BlockLayout::None:
            break;
    }
    return 0;
}

// Throws CodecError(ERR_BAD_CHECKSUM), before writing anything, when a 16-bit stereo sample does
// not fit.
inline void WriteBlock(int32_t x, int32_t y, BlockLayout layout, uint8_t* out) {
    // Stereo: channel 0 is X minus half of Y (truncated toward zero), channel 1 that plus Y.
    const auto first =
        static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y / 2));
    const auto second =
        static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(y));
    switch (layout) {
        case BlockLayout::Stereo16:
            if (first < -32768 || first > 32767 || second < -32768 || second > 32767) {
                throw CodecError(ERR_BAD_CHECKSUM);
            }
            out[0] = static_cast<uint8_t>(first);
            out[1] = static_cast<uint8_t>(static_cast<uint32_t>(first) >> 8);
            out[2] = static_cast<uint8_t>(second);
            out[3] = static_cast<uint8_t>(static_cast<uint32_t>(second) >> 8);
            break;
        case BlockLayout::Mono16:
            out[0] = static_cast<uint8_t>(x);
            out[1] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> 8);
            break;
        case BlockLayout::Stereo24:
            detail::Store24(out, detail::To24(first));
            detail::Store24(out + 3, detail::To24(second));
            break;
        case BlockLayout::Mono24:
            detail::Store24(out, detail::To24(x));
            break;
        case BlockLayout::Stereo8:
            out[0] = static_cast<uint8_t>(static_cast<uint32_t>(first) + 128u);
            out[1] = static_cast<uint8_t>(static_cast<uint32_t>(second) + 128u);
            break;
        case BlockLayout::Mono8:
            out[0] = static_cast<uint8_t>(static_cast<uint32_t>(x) + 128u);
            break;
        case BlockLayout::None:
            break;
    }
}

namespace detail {

#if defined(__SSE2__)
// Four 16-bit stereo blocks a step, as WriteBlock writes them; stops before the first step that
// holds a block that does not fit (left to the caller's loop) and returns the blocks written.
inline size_t WriteStereo16Steps(const int32_t* x, const int32_t* y, size_t n, uint8_t* out) {
    const __m128i bias = _mm_set1_epi32(0x8000);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        // y / 2 truncated toward zero, as WriteBlock's division.
        const __m128i half = _mm_srai_epi32(_mm_add_epi32(yv, _mm_srli_epi32(yv, 31)), 1);
        const __m128i first = _mm_sub_epi32(xv, half);
        const __m128i second = _mm_add_epi32(first, yv);
        // A sample fits in 16 bits when 2^15 more leaves it below 2^16.
        const __m128i outside = _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(first, bias), 16),
                                             _mm_srli_epi32(_mm_add_epi32(second, bias), 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) != 0xFFFF) {
            break;
        }
        const __m128i pairs =
            _mm_packs_epi32(_mm_unpacklo_epi32(first, second), _mm_unpackhi_epi32(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), pairs);
    }
    return i;
}
#endif

template <BlockLayout Layout>
inline size_t WriteBlocksAs(const int32_t* x, const int32_t* y, size_t n, uint8_t* out) {
    constexpr size_t BYTES = BlockBytes(Layout);
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (Layout == BlockLayout::Stereo16) {
        i = WriteStereo16Steps(x, y, n, out);
    }
#endif
    for (; i < n; ++i) {
        if constexpr (Layout == BlockLayout::Stereo16) {
            const auto first =
                static_cast<int32_t>(static_cast<uint32_t>(x[i]) - static_cast<uint32_t>(y[i] / 2));
            const auto second =
                static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(y[i]));
            if (first < -32768 || first > 32767 || second < -32768 || second > 32767) {
                return i;
            }
        }
        WriteBlock(x[i], y[i], Layout, out + i * BYTES);
    }
    return n;
}

}  // namespace detail

// n blocks in a row at `out`, as n WriteBlock calls write them, with the layout chosen once: the
// number written, which is short of n only at a 16-bit stereo block that does not fit (it and
// those after it are not written).
inline size_t WriteBlocks(const int32_t* x, const int32_t* y, size_t n, BlockLayout layout,
                          uint8_t* out) {
    switch (layout) {
        case BlockLayout::Stereo16:
            return detail::WriteBlocksAs<BlockLayout::Stereo16>(x, y, n, out);
        case BlockLayout::Mono16:
            return detail::WriteBlocksAs<BlockLayout::Mono16>(x, y, n, out);
        case BlockLayout::Stereo24:
            return detail::WriteBlocksAs<BlockLayout::Stereo24>(x, y, n, out);
        case BlockLayout::Mono24:
            return detail::WriteBlocksAs<BlockLayout::Mono24>(x, y, n, out);
        case BlockLayout::Stereo8:
            return detail::WriteBlocksAs<BlockLayout::Stereo8>(x, y, n, out);
        case BlockLayout::Mono8:
            return detail::WriteBlocksAs<BlockLayout::Mono8>(x, y, n, out);
        case BlockLayout::None:
            break;
    }
    return n;
}

}  // namespace audiodec

/*
 * Computes the residual coder's constant tables at compile time. Each overflow model starts as a
 * short list of cumulative bounds, which is extended to 65 entries and then differenced into 64
 * symbol widths, so bounds and widths cannot disagree. The static_asserts pin the ends of the
 * tables and the joins between list and extension.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audiodec {

// Steers k: entry i (1..27) is 2^(i+4); entries 0 and 28..31 are 0.
inline constexpr std::array<uint32_t, 32> SUM_THRESHOLDS = [] {
    std::array<uint32_t, 32> table{};
    // Stops at 27 because 1u << 31 is the last shift that fits; the other entries keep their zero
    // from the initialiser.
    for (size_t i = 1; i <= 27; ++i) {
        table[i] = 1u << (i + 4);
    }
    return table;
}();

namespace detail {

template <size_t N>
constexpr std::array<uint32_t, 65> Cumulative(const std::array<uint32_t, N>& head) {
    std::array<uint32_t, 65> table{};
    for (size_t i = 0; i < 65; ++i) {
        // Past the list each symbol has width 1, and 65472 makes entry 64 land exactly on 65536.
        // At the join of the 18-entry list, 65472 + 18 - 65488 leaves symbol 17 a width of 2.
        table[i] = i < N ? head[i] : 65472 + static_cast<uint32_t>(i);
    }
    return table;
}

constexpr std::array<uint32_t, 64> Widths(const std::array<uint32_t, 65>& cumulative) {
    std::array<uint32_t, 64> table{};
    // Reads one entry past i, which is why 64 widths need 65 bounds.
    for (size_t i = 0; i < 64; ++i) {
        table[i] = cumulative[i + 1] - cumulative[i];
    }
    return table;
}

}  // namespace detail

// The overflow-symbol models of the two coder generations, on a total of 65536.
inline constexpr std::array<uint32_t, 65> OVERFLOW_CUM_3990 = detail::Cumulative(
    std::array<uint32_t, 18>{0, 19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232,
                             65351, 65416, 65447, 65466, 65476, 65482, 65485, 65488});
inline constexpr std::array<uint32_t, 64> OVERFLOW_WIDTH_3990 = detail::Widths(OVERFLOW_CUM_3990);
inline constexpr std::array<uint32_t, 65> OVERFLOW_CUM_3930 =
    detail::Cumulative(std::array<uint32_t, 21>{0,     14824, 28224, 39348, 47855, 53994, 58171,
                                                60926, 62682, 63786, 64463, 64878, 65126, 65276,
                                                65365, 65419, 65450, 65469, 65480, 65487, 65491});
inline constexpr std::array<uint32_t, 64> OVERFLOW_WIDTH_3930 = detail::Widths(OVERFLOW_CUM_3930);

static_assert(OVERFLOW_WIDTH_3990[0] == 19578 && OVERFLOW_WIDTH_3990[17] == 2 &&
              OVERFLOW_WIDTH_3990[18] == 1 && OVERFLOW_CUM_3990[63] == 65535 &&
              OVERFLOW_CUM_3990[64] == 65536);
static_assert(OVERFLOW_WIDTH_3930[0] == 14824 && OVERFLOW_WIDTH_3930[20] == 2 &&
              OVERFLOW_WIDTH_3930[21] == 1 && OVERFLOW_CUM_3930[21] == 65493);
static_assert(SUM_THRESHOLDS[1] == 32 && SUM_THRESHOLDS[27] == 2147483648u &&
              SUM_THRESHOLDS[28] == 0);

}  // namespace audiodec

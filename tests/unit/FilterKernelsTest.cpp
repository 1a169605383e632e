#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ape/decode/CpuLevel.h"
#include "ape/decode/FilterKernels.h"

namespace audiodec {
namespace {

const CpuLevel ALL_LEVELS[] = {CpuLevel::Plain, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Neon};

// Random values with the extremes over-represented, so lane pairs of -32768 * -32768 occur.
std::vector<int16_t> RandomValues(std::mt19937& rng, int count) {
    std::vector<int16_t> v(static_cast<size_t>(count));
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (auto& x : v) {
        const int p = pick(rng);
        x = static_cast<int16_t>(p == 0 ? -32768 : (p == 1 ? 32767 : any(rng)));
    }
    return v;
}

TEST(FilterKernels, EveryLevelMatchesThePlainForm) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int count : {16, 32, 48, 64, 256, 1280}) {
        for (int round = 0; round < 50; ++round) {
            const auto values = RandomValues(rng, count);
            const auto coefficients = RandomValues(rng, count);
            const auto steps = RandomValues(rng, count);
            const int32_t expected = InnerProductPlain(values.data(), coefficients.data(), count);
            for (int32_t direction : {-5, 0, 7}) {
                auto plain = coefficients;
                UpdateCoefficientsPlain(plain.data(), steps.data(), direction, count);
                for (CpuLevel level : ALL_LEVELS) {
                    const FilterKernels& k = KernelsFor(ClampCpuLevel(level));
                    EXPECT_EQ(k.innerProduct(values.data(), coefficients.data(), count), expected)
                        << CpuLevelName(level) << " count " << count;
                    auto vector = coefficients;
                    k.updateCoefficients(vector.data(), steps.data(), direction, count);
                    EXPECT_EQ(vector, plain) << CpuLevelName(level) << " count " << count;
                    auto fused = coefficients;
                    EXPECT_EQ(k.innerProductAndUpdate(values.data(), fused.data(), steps.data(),
                                                      direction, count),
                              expected)
                        << CpuLevelName(level);
                    EXPECT_EQ(fused, plain) << CpuLevelName(level) << " count " << count;
                }
            }
        }
    }
}

TEST(FilterKernels, ProductsAndSumsWrap) {
    // Two products of 2^30 make 2^31, which wraps to INT32_MIN; sixteen make 2^34, which wraps to
    // 0.
    std::vector<int16_t> pair(16, 0);
    pair[0] = pair[1] = -32768;
    std::vector<int16_t> all(16, -32768);
    for (CpuLevel level : ALL_LEVELS) {
        const FilterKernels& k = KernelsFor(ClampCpuLevel(level));
        EXPECT_EQ(k.innerProduct(pair.data(), pair.data(), 16), INT32_MIN) << CpuLevelName(level);
        EXPECT_EQ(k.innerProduct(all.data(), all.data(), 16), 0) << CpuLevelName(level);
    }
    // Coefficients wrap modulo 2^16 instead of saturating.
    std::vector<int16_t> c(16, 32767);
    std::vector<int16_t> s(16, -1);
    for (CpuLevel level : ALL_LEVELS) {
        auto copy = c;
        KernelsFor(ClampCpuLevel(level)).updateCoefficients(copy.data(), s.data(), 1, 16);
        EXPECT_EQ(copy[0], -32768) << CpuLevelName(level);
    }
}

TEST(CpuLevel, ParsesNamesAndClampsToTheProcessor) {
    CpuLevel level = CpuLevel::Plain;
    ASSERT_TRUE(ParseCpuLevel("avx2", &level));
    EXPECT_EQ(level, CpuLevel::Avx2);
    ASSERT_TRUE(ParseCpuLevel("plain", &level));
    EXPECT_EQ(level, CpuLevel::Plain);
    EXPECT_FALSE(ParseCpuLevel("mmx", &level));
    EXPECT_FALSE(ParseCpuLevel(nullptr, &level));
    EXPECT_LE(static_cast<int>(ClampCpuLevel(CpuLevel::Avx2)), static_cast<int>(DetectCpuLevel()));
    EXPECT_EQ(ClampCpuLevel(CpuLevel::Plain), CpuLevel::Plain);
}

}  // namespace
}  // namespace audiodec

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ape/dsp/CSignLMSFilter.h"
#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/FilterKernels.h"

namespace audiodec {
namespace {

const CpuLevel ALL_LEVELS[] = {CpuLevel::Plain, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512,
                               CpuLevel::Neon};

// Random values with the extremes over-represented, so lane pairs of -32768 * -32768 occur.
int16_t Extreme16(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0:
            return -32768;
        case 1:
            return 32767;
        default:
            return static_cast<int16_t>(rng());
    }
}

std::vector<int16_t> RandomValues(std::mt19937& rng, int count) {
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (auto& x : v) {
        x = Extreme16(rng);
    }
    return v;
}

int32_t ExtremeResidual(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0:
            return std::numeric_limits<int32_t>::min();
        case 1:
            return std::numeric_limits<int32_t>::max();
        case 2:
            return 0;
        case 3:
            return static_cast<int32_t>(rng() % 3) - 1;
        case 4:
            return static_cast<int32_t>(rng());
        default:
            return static_cast<int32_t>(rng() % 60001) - 30000;
    }
}

// A filter's state in plain vectors, run the obvious way: a dot product and an update with
// branches, the step rules as written, the windows moved back by a copy. Every fast run must
// match it bit for bit, whatever the state it starts from.
struct ReferenceState {
    SignLMSState facts;
    std::vector<int16_t> coefficients;
    std::vector<int16_t> values;
    std::vector<int16_t> steps;

    void Run(int32_t* data, int count) {
        const int order = facts.order;
        // Raw pointers: the positions are signed, as in the kernels.
        int16_t* const coef = coefficients.data();
        int16_t* const vals = values.data();
        int16_t* const step = steps.data();
        for (int i = 0; i < count; ++i) {
            const int p = facts.position;
            uint32_t dot = 0;
            for (int k = 0; k < order; ++k) {
                dot += static_cast<uint32_t>(vals[p - order + k] * coef[k]);
            }
            const int32_t residual = data[i];
            for (int k = 0; k < order; ++k) {
                const int s = step[p - order + k];
                if (residual > 0) {
                    coef[k] = static_cast<int16_t>(coef[k] - s);
                } else if (residual < 0) {
                    coef[k] = static_cast<int16_t>(coef[k] + s);
                }
            }
            const int32_t prediction =
                static_cast<int32_t>(dot + static_cast<uint32_t>(facts.rounding)) >> facts.shift;
            const auto out = static_cast<int32_t>(static_cast<uint32_t>(residual) +
                                                  static_cast<uint32_t>(prediction));
            vals[p] = static_cast<int16_t>(out > 32767 ? 32767 : (out < -32768 ? -32768 : out));
            if (facts.magnitudeSteps) {
                const int64_t m = out < 0 ? -static_cast<int64_t>(out) : out;
                const int64_t a = facts.averageMagnitude;
                int magnitude = 0;
                if (m > 3 * a) {
                    magnitude = 32;
                } else if (m > (4 * a) / 3) {
                    magnitude = 16;
                } else if (m > 0) {
                    magnitude = 8;
                }
                step[p] = static_cast<int16_t>(out < 0 ? magnitude : -magnitude);
                facts.averageMagnitude = static_cast<int32_t>(a + (m - a) / 16);
                for (int back : {1, 2, 8}) {
                    step[p - back] = static_cast<int16_t>(step[p - back] >> 1);
                }
            } else {
                step[p] = static_cast<int16_t>(out == 0 ? 0 : (out < 0 ? 4 : -4));
                for (int back : {4, 8}) {
                    step[p - back] = static_cast<int16_t>(step[p - back] >> 1);
                }
            }
            data[i] = out;
            if (++facts.position == order + SignLMSState::WINDOW) {
                for (int k = 0; k < order; ++k) {
                    vals[k] = vals[SignLMSState::WINDOW + k];
                    step[k] = step[SignLMSState::WINDOW + k];
                }
                facts.position = order;
            }
        }
    }
};

class RestoreRuns : public ::testing::TestWithParam<CpuLevel> {};

// From random states with extreme coefficients, values and steps, a running magnitude anywhere
// in its range and the position anywhere in the window, over residuals that include the 32-bit
// extremes: values out and the state after must be the reference's.
TEST_P(RestoreRuns, MatchTheReferenceFromAnyState) {
    const CpuLevel level = GetParam();
    if (ClampCpuLevel(level) != level) {
        GTEST_SKIP() << "this processor or build has no " << CpuLevelName(level) << " form";
    }
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int order : {16, 32, 48, 64, 256, 1280}) {
        for (int round = 0; round < 12; ++round) {
            const bool magnitude = round % 2 == 0;
            CSignLMSFilter filter(order, 11 + round % 5, magnitude ? 3990 : 3950, level);
            SignLMSState& s = filter.State();
            const size_t window = static_cast<size_t>(order + SignLMSState::WINDOW);
            ReferenceState reference{s, RandomValues(rng, order),
                                     RandomValues(rng, static_cast<int>(window)),
                                     RandomValues(rng, static_cast<int>(window))};
            reference.facts.averageMagnitude = static_cast<int32_t>(rng() >> 1);
            reference.facts.position = order + static_cast<int>(rng() % SignLMSState::WINDOW);
            std::memcpy(s.coefficients, reference.coefficients.data(),
                        static_cast<size_t>(order) * sizeof(int16_t));
            std::memcpy(s.values, reference.values.data(), window * sizeof(int16_t));
            std::memcpy(s.steps, reference.steps.data(), window * sizeof(int16_t));
            s.averageMagnitude = reference.facts.averageMagnitude;
            s.position = reference.facts.position;
            std::vector<int32_t> data(700);
            for (auto& r : data) {
                r = ExtremeResidual(rng);
            }
            auto expected = data;
            reference.Run(expected.data(), static_cast<int>(expected.size()));
            filter.RestoreRun(data.data(), static_cast<int>(data.size()));
            SCOPED_TRACE("order " + std::to_string(order) + " round " + std::to_string(round));
            ASSERT_EQ(data, expected);
            ASSERT_EQ(s.position, reference.facts.position);
            ASSERT_EQ(s.averageMagnitude, reference.facts.averageMagnitude);
            ASSERT_EQ(std::vector<int16_t>(s.coefficients, s.coefficients + order),
                      reference.coefficients);
            // The history the next value reads; entries further back are dead.
            const int from = s.position - order;
            ASSERT_EQ(std::vector<int16_t>(s.values + from, s.values + s.position),
                      std::vector<int16_t>(reference.values.begin() + from,
                                           reference.values.begin() + s.position));
            ASSERT_EQ(std::vector<int16_t>(s.steps + from, s.steps + s.position),
                      std::vector<int16_t>(reference.steps.begin() + from,
                                           reference.steps.begin() + s.position));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RestoreRuns, ::testing::ValuesIn(ALL_LEVELS),
                         [](const ::testing::TestParamInfo<CpuLevel>& param) {
                             return std::string(CpuLevelName(param.param));
                         });

// The encoder's separate dot product and update, every form against the plain one.
TEST(CompressKernels, EveryLevelMatchesThePlainForm) {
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
                    const CompressKernels& k = CompressKernelsFor(level);
                    EXPECT_EQ(k.innerProduct(values.data(), coefficients.data(), count), expected)
                        << CpuLevelName(level) << " count " << count;
                    auto vector = coefficients;
                    k.updateCoefficients(vector.data(), steps.data(), direction, count);
                    EXPECT_EQ(vector, plain) << CpuLevelName(level) << " count " << count;
                }
            }
        }
    }
}

TEST(CompressKernels, ProductsAndSumsWrap) {
    // Two products of 2^30 make 2^31, which wraps to INT32_MIN; sixteen make 2^34, which wraps to
    // 0.
    std::vector<int16_t> pair(16, 0);
    pair[0] = pair[1] = -32768;
    std::vector<int16_t> all(16, -32768);
    for (CpuLevel level : ALL_LEVELS) {
        const CompressKernels& k = CompressKernelsFor(level);
        EXPECT_EQ(k.innerProduct(pair.data(), pair.data(), 16), INT32_MIN) << CpuLevelName(level);
        EXPECT_EQ(k.innerProduct(all.data(), all.data(), 16), 0) << CpuLevelName(level);
    }
    // Coefficients wrap modulo 2^16 instead of saturating.
    std::vector<int16_t> c(16, 32767);
    std::vector<int16_t> s(16, -1);
    for (CpuLevel level : ALL_LEVELS) {
        auto copy = c;
        CompressKernelsFor(level).updateCoefficients(copy.data(), s.data(), 1, 16);
        EXPECT_EQ(copy[0], -32768) << CpuLevelName(level);
    }
}

TEST(CpuLevel, ParsesNamesAndClampsToTheProcessor) {
    CpuLevel level = CpuLevel::Plain;
    ASSERT_TRUE(ParseCpuLevel("avx2", &level));
    EXPECT_EQ(level, CpuLevel::Avx2);
    ASSERT_TRUE(ParseCpuLevel("avx512", &level));
    EXPECT_EQ(level, CpuLevel::Avx512);
    ASSERT_TRUE(ParseCpuLevel("plain", &level));
    EXPECT_EQ(level, CpuLevel::Plain);
    EXPECT_FALSE(ParseCpuLevel("mmx", &level));
    EXPECT_FALSE(ParseCpuLevel(nullptr, &level));
    EXPECT_EQ(ClampCpuLevel(CpuLevel::Plain), CpuLevel::Plain);
    // A form above the processor's best falls back to the best; one below it stays.
    const CpuLevel best = DetectCpuLevel();
    if (best == CpuLevel::Avx512) {
        EXPECT_EQ(ClampCpuLevel(CpuLevel::Avx2), CpuLevel::Avx2);
        EXPECT_EQ(ClampCpuLevel(CpuLevel::Sse2), CpuLevel::Sse2);
    } else if (best == CpuLevel::Avx2 || best == CpuLevel::Sse2) {
        EXPECT_EQ(ClampCpuLevel(CpuLevel::Avx512), best);
    } else {
        EXPECT_EQ(ClampCpuLevel(CpuLevel::Avx512), best);  // plain, or NEON on aarch64
    }
    EXPECT_EQ(ClampCpuLevel(best), best);
}

}  // namespace
}  // namespace audiodec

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
#include "support/TestSeed.h"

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

// A filter put into a random state with extreme coefficients, values and steps, a running
// magnitude anywhere in its range and the position anywhere in the window, beside the reference
// in the same state.
struct RandomFilter {
    CSignLMSFilter filter;
    ReferenceState reference;

    RandomFilter(std::mt19937& rng, int order, int shift, bool magnitude, CpuLevel level)
        : filter(order, shift, magnitude ? 3990 : 3950, level) {
        SignLMSState& s = filter.State();
        const int window = order + SignLMSState::WINDOW;
        reference = {s, RandomValues(rng, order), RandomValues(rng, window),
                     RandomValues(rng, window)};
        reference.facts.averageMagnitude = static_cast<int32_t>(rng() >> 1);
        reference.facts.position = order + static_cast<int>(rng() % SignLMSState::WINDOW);
        std::memcpy(s.coefficients, reference.coefficients.data(),
                    static_cast<size_t>(order) * sizeof(int16_t));
        std::memcpy(s.values, reference.values.data(), static_cast<size_t>(window) * 2);
        std::memcpy(s.steps, reference.steps.data(), static_cast<size_t>(window) * 2);
        s.averageMagnitude = reference.facts.averageMagnitude;
        s.position = reference.facts.position;
    }

    // The state after a run must be the reference's.
    void ExpectSameState() {
        const SignLMSState& s = filter.State();
        const int order = s.order;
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
};

std::vector<int32_t> ExtremeResiduals(std::mt19937& rng, size_t count) {
    std::vector<int32_t> data(count);
    for (auto& r : data) {
        r = ExtremeResidual(rng);
    }
    return data;
}

class RestoreRuns : public ::testing::TestWithParam<CpuLevel> {};

// From random states, over residuals that include the 32-bit extremes: values out and the state
// after must be the reference's.
TEST_P(RestoreRuns, MatchTheReferenceFromAnyState) {
    const CpuLevel level = GetParam();
    if (ClampCpuLevel(level) != level) {
        GTEST_SKIP() << "this processor or build has no " << CpuLevelName(level) << " form";
    }
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int order : {16, 32, 48, 64, 256, 1280}) {
        for (int round = 0; round < 12; ++round) {
            RandomFilter f(rng, order, 11 + round % 5, round % 2 == 0, level);
            auto data = ExtremeResiduals(rng, 700);
            auto expected = data;
            f.reference.Run(expected.data(), static_cast<int>(expected.size()));
            f.filter.RestoreRun(data.data(), static_cast<int>(data.size()));
            SCOPED_TRACE("order " + std::to_string(order) + " round " + std::to_string(round));
            ASSERT_EQ(data, expected);
            ASSERT_NO_FATAL_FAILURE(f.ExpectSameState());
        }
    }
}

// Two channels' filters of one stage run in one loop where the kernels pair them: each must come
// out as if run alone, from states and positions of its own, whatever the other holds. Pairs the
// kernels do not join (another order, another step rule) run one after the other.
TEST_P(RestoreRuns, PairedRunsMatchTheReferenceOfEachFilter) {
    const CpuLevel level = GetParam();
    if (ClampCpuLevel(level) != level) {
        GTEST_SKIP() << "this processor or build has no " << CpuLevelName(level) << " form";
    }
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const struct {
        int orderA, orderB;
        bool magnitudeB;  // A has the magnitude rule in even rounds
    } pairs[] = {{16, 16, true}, {32, 32, true}, {64, 64, true}, {256, 256, true},
                 {48, 48, true}, {16, 32, true}, {16, 16, false}};
    for (const auto& p : pairs) {
        for (int round = 0; round < 8; ++round) {
            const bool magnitude = round % 2 == 0;
            RandomFilter a(rng, p.orderA, 11 + round % 5, magnitude, level);
            RandomFilter b(rng, p.orderB, 10 + round % 3, p.magnitudeB ? magnitude : !magnitude,
                           level);
            // Runs of the lengths the frame decoder makes, the window's wrap inside most.
            const auto count = static_cast<size_t>(1 + rng() % 600);
            auto dataA = ExtremeResiduals(rng, count);
            auto dataB = ExtremeResiduals(rng, count);
            auto expectedA = dataA;
            auto expectedB = dataB;
            a.reference.Run(expectedA.data(), static_cast<int>(count));
            b.reference.Run(expectedB.data(), static_cast<int>(count));
            CSignLMSFilter::RestoreRuns(a.filter, dataA.data(), b.filter, dataB.data(),
                                        static_cast<int>(count));
            SCOPED_TRACE("orders " + std::to_string(p.orderA) + "/" + std::to_string(p.orderB) +
                         " round " + std::to_string(round));
            ASSERT_EQ(dataA, expectedA);
            ASSERT_EQ(dataB, expectedB);
            ASSERT_NO_FATAL_FAILURE(a.ExpectSameState());
            ASSERT_NO_FATAL_FAILURE(b.ExpectSameState());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RestoreRuns, ::testing::ValuesIn(ALL_LEVELS),
                         [](const ::testing::TestParamInfo<CpuLevel>& param) {
                             return std::string(CpuLevelName(param.param));
                         });

// The encoder's separate dot product and update, every form against the plain one.
TEST(CompressKernels, EveryLevelMatchesThePlainForm) {
    const uint32_t seed = audiodec::test::TestSeed();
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

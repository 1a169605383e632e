/*
 * Checks each processor-specific form of the predictor kernels against a plain scalar model of the
 * same arithmetic. ReferenceStep restores one value and updates one channel's state; the tests
 * loop over it to build expected values, then let a kernel restore the same run in place from a
 * copy of the same state. Values, the carried last X output and the final states must all agree,
 * because the next run continues from them. Inputs are random and lean towards extremes; the seed
 * is added to failure messages so that a run can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/PredictorKernels.h"
#include "support/TestSeed.h"

namespace audiodec {
namespace {

// Keeps the low 32 bits, as a 32-bit register would: 2147483648 becomes -2147483648. Going through
// unsigned types avoids signed overflow, which would be undefined.
int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int Sign(int64_t x) {
    if (x > 0) {
        return 1;
    }
    return x < 0 ? -1 : 0;
}

// One value of the adaptive stage the obvious way: new term lists built from the old ones, sums
// in 64 bits cut to 32, the weights moved with branches.
int32_t ReferenceStep(PairedStageState& s, int32_t r, int32_t paired) {
    // The product is cut to 32 bits before the shift, and the order matters. A previous input of
    // 64 gives 1984 >> 5 = 62, but 2^30 wraps to -2^30 first and gives -2^25.
    const int32_t f = Wrap(int64_t{paired} - (Wrap(int64_t{s.previousPairedInput} * 31) >> 5));
    s.previousPairedInput = paired;
    // The newest value goes in front, followed by its difference from the value before it, then
    // the two older differences, each moved one place. Building a separate list keeps the old
    // terms readable until all four are taken.
    const int32_t own[4] = {s.previousOwnValue, Wrap(int64_t{s.previousOwnValue} - s.ownTerms[0]),
                            s.ownTerms[1], s.ownTerms[2]};
    // The paired list begins with f from this very call, while the own list can only begin with
    // the value of the previous call.
    const int32_t pair[5] = {f, Wrap(int64_t{f} - s.pairedTerms[0]), s.pairedTerms[1],
                             s.pairedTerms[2], s.pairedTerms[3]};
    // Each product fits in 64 bits, the sums of several only modulo 2^64.
    uint64_t ownSum = 0;
    uint64_t pairedSum = 0;
    for (int i = 0; i < 4; ++i) {
        ownSum += static_cast<uint64_t>(int64_t{s.ownWeights[i]} * own[i]);
    }
    for (int i = 0; i < 5; ++i) {
        pairedSum += static_cast<uint64_t>(int64_t{s.pairedWeights[i]} * pair[i]);
    }
    // The paired sum counts half, and each intermediate result is cut to 32 bits before it is
    // shifted. With sums of 67700 and -3000 the prediction is (67700 - 1500) >> 10 = 64, so a
    // residual of 5 gives 69.
    const int32_t value = Wrap(int64_t{r} + (Wrap(int64_t{Wrap(static_cast<int64_t>(ownSum))} +
                                                  (Wrap(static_cast<int64_t>(pairedSum)) >> 1)) >>
                                             10));
    // The weights move only after the sums have used them, by at most one each: up where residual
    // and term have the same sign, down where they differ. A residual of -5 and a term of 12 lower
    // the weight by 1; a zero term leaves it alone, and a zero residual leaves all nine.
    if (r != 0) {
        for (int i = 0; i < 4; ++i) {
            s.ownWeights[i] = Wrap(int64_t{s.ownWeights[i]} + Sign(r) * Sign(own[i]));
        }
        for (int i = 0; i < 5; ++i) {
            s.pairedWeights[i] = Wrap(int64_t{s.pairedWeights[i]} + Sign(r) * Sign(pair[i]));
        }
    }
    std::memcpy(s.ownTerms, own, sizeof own);
    std::memcpy(s.pairedTerms, pair, sizeof pair);
    const int32_t out = Wrap(int64_t{value} + (Wrap(int64_t{s.previousOutput} * 31) >> 5));
    s.previousOutput = out;
    // The prediction works on the value before the output filter, so value is kept here and not
    // out.
    s.previousOwnValue = value;
    return out;
}

// Values with the extremes, zero and small numbers over-represented, so that every product and
// sum wraps somewhere and every sign occurs.
int32_t AnyValue(std::mt19937& rng) {
    // The first four cases come up once in six each and the default twice, with values from -30000
    // to 30000.
    switch (rng() % 6) {
        case 0:
            return std::numeric_limits<int32_t>::min();
        case 1:
            return std::numeric_limits<int32_t>::max();
        case 2:
            return static_cast<int32_t>(rng() % 3) - 1;
        case 3:
            return static_cast<int32_t>(rng());
        default:
            return static_cast<int32_t>(rng() % 60001) - 30000;
    }
}

// One state in four is left as Reset makes it. The others get random weights as well as random
// terms, so a kernel can't rely on weights staying small.
PairedStageState AnyState(std::mt19937& rng) {
    PairedStageState s;
    s.Reset();
    if (rng() % 4 == 0) {
        return s;  // a frame's start
    }
    for (int32_t& v : s.ownTerms) {
        v = AnyValue(rng);
    }
    for (int32_t& v : s.pairedTerms) {
        v = AnyValue(rng);
    }
    for (int32_t& v : s.ownWeights) {
        v = AnyValue(rng);
    }
    for (int32_t& v : s.pairedWeights) {
        v = AnyValue(rng);
    }
    s.previousOutput = AnyValue(rng);
    s.previousPairedInput = AnyValue(rng);
    s.previousOwnValue = AnyValue(rng);
    return s;
}

// Compares the raw bytes of the whole struct, so every field counts, and so would padding if the
// struct had some.
void ExpectSameState(const PairedStageState& a, const PairedStageState& b) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

class PredictorKernelLevels : public ::testing::TestWithParam<CpuLevel> {};

// Every form's runs, both channels and one alone, from any state and over runs of any length
// (a piece of one value too), against the reference value by value.
TEST_P(PredictorKernelLevels, RunsMatchTheReferenceFromAnyState) {
    const CpuLevel level = GetParam();
    // The clamp returns another level when this one can't run here. Such a level is skipped, so
    // that no other form is tested under its name.
    if (ClampCpuLevel(level) != level) {
        GTEST_SKIP() << "this processor or build has no " << CpuLevelName(level) << " form";
    }
    const PredictorKernels& kernels = PredictorKernelsFor(level);
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        PairedStageState y = AnyState(rng);
        PairedStageState x = AnyState(rng);
        PairedStageState refY = y;
        PairedStageState refX = x;
        int32_t lastX = AnyValue(rng);
        int32_t refLastX = lastX;
        // Every tenth trial has a single value, the others 0 to 299. An empty run must leave
        // states and values as they were.
        const int count = trial % 10 == 0 ? 1 : static_cast<int>(rng() % 300);
        std::vector<int32_t> yValues(static_cast<size_t>(count));
        std::vector<int32_t> xValues(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            yValues[static_cast<size_t>(i)] = AnyValue(rng);
            xValues[static_cast<size_t>(i)] = AnyValue(rng);
        }
        // The kernels overwrite their input, so the single-channel run needs a copy of the values
        // and of the starting state, both taken before any kernel runs.
        std::vector<int32_t> alone = xValues;
        PairedStageState single = y;
        PairedStageState refSingle = y;
        std::vector<int32_t> expectedY = yValues;
        std::vector<int32_t> expectedX = xValues;
        std::vector<int32_t> expectedAlone = xValues;
        for (size_t i = 0; i < expectedY.size(); ++i) {
            // The order within a pair is fixed: Y is restored with the X output of the step
            // before, then X with the Y value just restored. Swapping them would feed each channel
            // the wrong partner.
            expectedY[i] = ReferenceStep(refY, expectedY[i], refLastX);
            refLastX = ReferenceStep(refX, expectedX[i], expectedY[i]);
            expectedX[i] = refLastX;
            expectedAlone[i] = ReferenceStep(refSingle, expectedAlone[i], 0);
        }
        kernels.paired(y, x, yValues.data(), xValues.data(), count, &lastX);
        kernels.alone(single, alone.data(), count);
        ASSERT_EQ(yValues, expectedY) << "trial " << trial;
        ASSERT_EQ(xValues, expectedX) << "trial " << trial;
        ASSERT_EQ(alone, expectedAlone) << "trial " << trial;
        // The caller's last X is updated too, as the next run's first Y value depends on it.
        EXPECT_EQ(lastX, refLastX);
        ExpectSameState(y, refY);
        ExpectSameState(x, refX);
        ExpectSameState(single, refSingle);
    }
}

// A stereo frame's run for the kernels beside the reference's restoring of the same values.
struct StereoRun {
    PairedStageState y;
    PairedStageState x;
    int32_t lastX;
    std::vector<int32_t> yValues;
    std::vector<int32_t> xValues;

    // The states and lastX are drawn in the order of their declaration, then the values, so a
    // given seed rebuilds the same run.
    StereoRun(std::mt19937& rng, int count)
        : y(AnyState(rng)),
          x(AnyState(rng)),
          lastX(AnyValue(rng)),
          yValues(static_cast<size_t>(count)),
          xValues(static_cast<size_t>(count)) {
        for (size_t i = 0; i < yValues.size(); ++i) {
            yValues[i] = AnyValue(rng);
            xValues[i] = AnyValue(rng);
        }
    }
    // Hands out pointers into this object, which therefore has to outlive the kernel call and
    // receives the results in place.
    PairedRun Run() {
        return {&y, &x, yValues.data(), xValues.data(), static_cast<int>(yValues.size()), &lastX};
    }
    // The reference over the same values from the same state.
    StereoRun Expected() const {
        // Works on a copy, so the run itself stays untouched for the kernel.
        StereoRun e = *this;
        for (size_t i = 0; i < e.yValues.size(); ++i) {
            e.yValues[i] = ReferenceStep(e.y, e.yValues[i], e.lastX);
            e.lastX = ReferenceStep(e.x, e.xValues[i], e.yValues[i]);
            e.xValues[i] = e.lastX;
        }
        return e;
    }
};

// Two frames' runs in one call, of equal or different lengths: each comes out as the reference
// restores it alone, from a state of its own.
TEST_P(PredictorKernelLevels, TwoFramesRunsMatchTheReferenceOfEach) {
    const CpuLevel level = GetParam();
    if (ClampCpuLevel(level) != level) {
        GTEST_SKIP() << "this processor or build has no " << CpuLevelName(level) << " form";
    }
    const PredictorKernels& kernels = PredictorKernelsFor(level);
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        const int countA = static_cast<int>(rng() % 300);
        // At least every third trial has equal lengths. In the others one run usually outlasts its
        // partner, and either may be empty.
        const int countB = trial % 3 == 0 ? countA : static_cast<int>(rng() % 300);
        StereoRun a(rng, countA);
        StereoRun b(rng, countB);
        // The expected results must be taken before the kernel call, which overwrites both runs.
        const StereoRun expectedA = a.Expected();
        const StereoRun expectedB = b.Expected();
        kernels.twoPaired(a.Run(), b.Run());
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (const auto& [got, expected] : {std::pair{&a, &expectedA}, std::pair{&b, &expectedB}}) {
            ASSERT_EQ(got->yValues, expected->yValues);
            ASSERT_EQ(got->xValues, expected->xValues);
            EXPECT_EQ(got->lastX, expected->lastX);
            ExpectSameState(got->y, expected->y);
            ExpectSameState(got->x, expected->x);
        }
    }
}

// The list spans processor families, so any one machine skips some levels: Neon and Sse2 never run
// on the same processor.
INSTANTIATE_TEST_SUITE_P(Levels, PredictorKernelLevels,
                         ::testing::Values(CpuLevel::Plain, CpuLevel::Sse2, CpuLevel::Avx2,
                                           CpuLevel::Avx512, CpuLevel::Neon),
                         [](const ::testing::TestParamInfo<CpuLevel>& param) {
                             // The level's name becomes part of the test's name, so it has to be
                             // unique and made of letters, digits and underscores only.
                             return std::string(CpuLevelName(param.param));
                         });

}  // namespace
}  // namespace audiodec

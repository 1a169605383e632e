/*
 * Checks the sign-LMS filter bit for bit against a simple model, at each CPU level and for both
 * single samples and runs. The model computes the expected output once, and every filter under
 * test starts fresh and must reproduce it from the same residuals. Further tests pair the filter
 * with its compressing counterpart in lockstep and check which orders the constructor refuses.
 * Since each output feeds later predictions, one wrong bit tends to spread, so long inputs make
 * small differences visible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ape/dsp/CSignLMSFilter.h"
#include "ape/dsp/SignLMSCompress.h"
#include "engine/ErrorCode.h"
#include "support/TestSeed.h"

namespace audiodec {
namespace {

// A deliberately naive filter over an ever-growing history: no windows, no roll-back, no
// vector code. The real filter must match it bit for bit.
class ReferenceFilter {
  public:
    ReferenceFilter(int order, int shift, int version)
        : order_(order),
          shift_(shift),
          version_(version),
          coefficients_(static_cast<size_t>(order), 0) {}

    // The order of steps is part of the result: predict with the old coefficients, adapt them
    // using the old steps, then form the output and record its value and step. Adapting first
    // would change the prediction.
    int32_t Restore(int32_t residual) {
        const size_t n = values_.size();
        // Unsigned, so the sum wraps modulo 2^32 instead of overflowing. A single product of two
        // 16-bit values is at most 2^30 and fits in an int.
        uint32_t dot = 0;
        const auto order = static_cast<size_t>(order_);
        for (size_t k = 0; k < order; ++k) {
            // coefficients[k] pairs with the value order - k samples back.
            const size_t back = order - k;
            // Positions before the first sample count as 0. With order 16 and three samples so
            // far, k = 13 pairs with the oldest and k = 15 with the newest.
            const int32_t v = back <= n ? values_[n - back] : 0;
            dot += static_cast<uint32_t>(v * coefficients_[k]);
        }
        if (residual != 0) {
            for (size_t k = 0; k < order; ++k) {
                const size_t back = order - k;
                const int32_t s = back <= n ? steps_[n - back] : 0;
                const int32_t c = residual > 0 ? coefficients_[k] - s : coefficients_[k] + s;
                // Coefficients wrap and do not saturate: 32767 + 32 = 32799 becomes -32737.
                coefficients_[k] = static_cast<int16_t>(static_cast<uint16_t>(c));
            }
        }
        // Adds half a unit before the shift to round. With shift 11 that is 1024, so a dot of 1024
        // predicts 1 and a dot of 1023 predicts 0.
        const auto prediction = static_cast<int32_t>(dot + (1u << (shift_ - 1))) >> shift_;
        const auto out = static_cast<int32_t>(static_cast<uint32_t>(residual) +
                                              static_cast<uint32_t>(prediction));
        // Only the history is limited to 16 bits; the returned value is not. An output of 40000 is
        // returned whole but predicts later samples as 32767.
        values_.push_back(
            static_cast<int16_t>(out > 32767 ? 32767 : (out < -32768 ? -32768 : out)));
        int16_t step;
        if (version_ >= 3980) {
            // Widened to 64 bits so that the most negative 32-bit output can be negated.
            const int64_t m = out < 0 ? -static_cast<int64_t>(out) : out;
            // Uses the average before this sample enters it. With an average of 300, a magnitude
            // above 900 gives 32, 401 to 900 gives 16, 1 to 400 gives 8, and 0 gives 0.
            const int magnitude =
                m > 3 * average_ ? 32 : (m > (4 * average_) / 3 ? 16 : (m > 0 ? 8 : 0));
            step = static_cast<int16_t>(out < 0 ? magnitude : -magnitude);
            average_ += (m - average_) / 16;
            // Runs before the new step is pushed, so back 1 is the previous sample's step. A step
            // of 32 therefore fades to 16, 8 and finally 4 as it ages.
            Halve(1);
            Halve(2);
            Halve(8);
        } else {
            step = static_cast<int16_t>(out == 0 ? 0 : (out < 0 ? 4 : -4));
            Halve(4);
            Halve(8);
        }
        steps_.push_back(step);
        return out;
    }

  private:
    // Halves the step lying back places from the end, 1 being the newest, and does nothing while
    // the history is still shorter than that.
    void Halve(size_t back) {
        if (back <= steps_.size()) {
            int16_t& s = steps_[steps_.size() - back];
            s = static_cast<int16_t>(s >> 1);
        }
    }

    int order_;
    int shift_;
    int version_;
    int64_t average_ = 0;
    std::vector<int16_t> coefficients_;
    std::vector<int16_t> values_;
    // Grows in pace with values_, one entry per restored sample, so the same index refers to the
    // same sample in both.
    std::vector<int16_t> steps_;
};

struct FilterCase {
    int order;
    int shift;
    int version;
};

class SignLMSFilterTest : public ::testing::TestWithParam<FilterCase> {};

// Long enough for several roll-backs of every window (the 1280-tap one rolls 1280 values back over
// a 512-value window), with loud passages that saturate the window copy, one value at a time and
// in runs of any length.
TEST_P(SignLMSFilterTest, MatchesTheNaiveReferenceAtEveryLevel) {
    const FilterCase c = GetParam();
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int32_t> residuals(4000);
    for (size_t i = 0; i < residuals.size(); ++i) {
        // Passages of 700 samples alternate between a deviation of 3000 and one of 60000, well
        // past the 16-bit range.
        const double loud = (i / 700) % 2 == 1 ? 20.0 : 1.0;
        residuals[i] = static_cast<int32_t>(noise(rng) * loud);
    }
    std::vector<int32_t> expected(residuals.size());
    {
        ReferenceFilter reference(c.order, c.shift, c.version);
        for (size_t i = 0; i < residuals.size(); ++i) {
            expected[i] = reference.Restore(residuals[i]);
        }
    }
    for (CpuLevel level :
         {CpuLevel::Plain, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512, CpuLevel::Neon}) {
        SCOPED_TRACE(CpuLevelName(ClampCpuLevel(level)));
        CSignLMSFilter single(c.order, c.shift, c.version, level);
        for (size_t i = 0; i < residuals.size(); ++i) {
            ASSERT_EQ(single.RestoreSample(residuals[i]), expected[i]) << "sample " << i;
        }
        CSignLMSFilter runs(c.order, c.shift, c.version, level);
        std::vector<int32_t> values = residuals;
        for (size_t at = 0; at < values.size();) {
            // A length of 0 can be drawn, so empty runs are covered too; the minimum stops the
            // last run at the end of the data.
            const size_t n = std::min<size_t>(rng() % 700, values.size() - at);
            runs.RestoreRun(values.data() + at, static_cast<int>(n));
            at += n;
        }
        ASSERT_EQ(values, expected);
    }
}

// The format's orders, and 48 for the loop every form keeps for other multiples of 16.
INSTANTIATE_TEST_SUITE_P(Orders, SignLMSFilterTest,
                         ::testing::Values(FilterCase{16, 11, 3970}, FilterCase{32, 10, 3990},
                                           FilterCase{64, 11, 3950}, FilterCase{256, 13, 3990},
                                           FilterCase{1280, 15, 3990}, FilterCase{16, 11, 3990},
                                           FilterCase{48, 12, 3990}, FilterCase{1280, 15, 3950}));

// Each value is compressed and restored at once, so the two filters must stay in the same state
// for all 3000 samples. The second pass starts from trained filters, which shows whether Reset
// clears them alike. Values up to 40000 also reach the saturation of the history.
TEST(SignLMSFilter, CompressIsTheExactInverseAndResetForgetsEverything) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(-40000, 40000);
    CSignLMSFilter encoder(256, 13, 3990);
    CSignLMSFilter decoder(256, 13, 3990);
    const CompressKernels& kernels = CompressKernelsFor(DetectCpuLevel());
    for (int frame = 0; frame < 2; ++frame) {
        encoder.Reset();
        decoder.Reset();
        for (int i = 0; i < 3000; ++i) {
            const int32_t value = any(rng);
            ASSERT_EQ(decoder.RestoreSample(CompressSample(encoder.State(), kernels, value)), value)
                << i;
        }
    }
    // Right after a reset the window is silent, so the residual passes through unchanged.
    decoder.Reset();
    EXPECT_EQ(decoder.RestoreSample(12345), 12345);
}

// 0 and -16 divide evenly by 16 and are still refused, so the order must be positive as well.
TEST(SignLMSFilter, RefusesOrdersThatAreNotMultiplesOf16) {
    for (int order : {0, 8, 24, -16}) {
        EXPECT_THROW(CSignLMSFilter(order, 11, 3990), audiodec::CodecError) << order;
    }
    EXPECT_NO_THROW(CSignLMSFilter(16, 11, 3990));
}

}  // namespace
}  // namespace audiodec

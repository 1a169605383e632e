/*
 * Tests the scalar APE predictors in three ways: against a reference that keeps its entire
 * history, by round trips through the matching encoder, and on small inputs whose results can be
 * worked out by hand. Encoder and decoder adapt as they go, so both must be reset at the same
 * point and fed the same paired values in the same order. The version selects the pair of classes,
 * with the split at 3950.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ape/decode/CPredictorDecompress3950toCurrent.h"
#include "ape/decode/CPredictorDecompressNormal3930to3950.h"
#include "ape/encode/PredictorCompress3950toCurrent.h"
#include "ape/encode/PredictorCompressNormal3930to3950.h"
#include "support/TestSeed.h"

namespace audiodec {
namespace {

// Keeps the low 32 bits, so arithmetic done in 64 bits wraps as 32-bit arithmetic would.
int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The newer prediction stage written from what its windows hold: P(k) the stage values and F(k)
// the differenced paired inputs, both 0 before the first call. Level 1000 (no filter stage).
class ReferenceNewer {
  public:
    // Restores one value from the residual and the other channel's value. Nothing is ever dropped
    // from P and F, so there is no window to move and no place for an error in moving it.
    int32_t Restore(int32_t r, int32_t paired) {
        const int32_t f =
            Wrap(static_cast<int64_t>(paired) - (Wrap(int64_t{previousPaired_} * 31) >> 5));
        previousPaired_ = paired;
        F.push_back(f);
        const size_t n = F.size() - 1;  // index of this call
        // F already has this call's entry and P does not, so p(i - 1) is the newest stage value.
        // Indexes before the first call read as 0, which stands for an empty history.
        const auto p = [&](int64_t k) -> int64_t { return k >= 0 ? P[static_cast<size_t>(k)] : 0; };
        const auto ff = [&](int64_t k) -> int64_t {
            return k >= 0 ? F[static_cast<size_t>(k)] : 0;
        };
        const auto i = static_cast<int64_t>(n);
        // On the second call, with P holding just 100, the terms are 100, 100 - 0 = 100, 0 and 0.
        const int64_t own[4] = {p(i - 1), p(i - 1) - p(i - 2), p(i - 2) - p(i - 3),
                                p(i - 3) - p(i - 4)};
        const int64_t pair[5] = {ff(i), ff(i) - ff(i - 1), ff(i - 1) - ff(i - 2),
                                 ff(i - 2) - ff(i - 3), ff(i - 3) - ff(i - 4)};
        int32_t ownSum = 0;
        int32_t pairedSum = 0;
        for (int j = 0; j < 4; ++j) {
            // Cutting after each product and each addition gives the same low 32 bits as one cut
            // at the end.
            ownSum = Wrap(int64_t{ownSum} + int64_t{Wrap(int64_t{ow[j]} * Wrap(own[j]))});
        }
        for (int j = 0; j < 5; ++j) {
            pairedSum = Wrap(int64_t{pairedSum} + int64_t{Wrap(int64_t{pw[j]} * Wrap(pair[j]))});
        }
        const int32_t value = Wrap(int64_t{r} + (Wrap(int64_t{ownSum} + (pairedSum >> 1)) >> 10));
        const auto sign = [](int64_t x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); };
        // Adaptation uses the signs of the wrapped terms, the same numbers that went into the
        // sums, and is skipped for a zero residual.
        if (r != 0) {
            const int d = r > 0 ? 1 : -1;
            for (int j = 0; j < 4; ++j) {
                ow[j] += d * sign(Wrap(own[j]));
            }
            for (int j = 0; j < 5; ++j) {
                pw[j] += d * sign(Wrap(pair[j]));
            }
        }
        // Stored only now, so that the terms above could not include the value being computed.
        P.push_back(value);
        const int32_t out = Wrap(int64_t{value} + (Wrap(int64_t{previousOut_} * 31) >> 5));
        previousOut_ = out;
        return out;
    }

  private:
    std::vector<int32_t> P;
    std::vector<int32_t> F;
    int32_t ow[4] = {360, 317, -109, 98};
    int32_t pw[5] = {0, 0, 0, 0, 0};
    int32_t previousPaired_ = 0;
    int32_t previousOut_ = 0;
};

// The reference has no window, so a term lost or misplaced when the predictor moves its own shows
// up as a mismatch, and the message names the call.
TEST(Predictor3950, MatchesTheHistoryFormulationAcrossWindowRollBacks) {
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> residual(-3000, 3000);
    std::uniform_int_distribution<int32_t> paired(-30000, 30000);
    CPredictorDecompress3950toCurrent predictor(1000, 3990);
    predictor.ResetState();
    ReferenceNewer reference;
    for (int i = 0; i < 2000; ++i) {
        // Every 37th residual, the first included, is zero, which takes the path that leaves the
        // weights unchanged.
        const int32_t r = i % 37 == 0 ? 0 : residual(rng);
        const int32_t p = paired(rng);
        ASSERT_EQ(predictor.RestoreValue(r, p), reference.Restore(r, p)) << "call " << i;
    }
}

struct LevelCase {
    int level;
    int version;
};

class PredictorLevels : public ::testing::TestWithParam<LevelCase> {};

// The encoder's inverse must undo the decoder exactly, frame after frame, with the paired channel
// fed as the frame decoder feeds it.
TEST_P(PredictorLevels, CompressUndoesRestore) {
    const LevelCase c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.level + c.version));
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    std::unique_ptr<IPredictorDecompress> decoder;
    if (c.version >= 3950) {
        auto enc = std::make_unique<PredictorCompress3950toCurrent>(c.level, c.version);
        auto dec = std::make_unique<CPredictorDecompress3950toCurrent>(c.level, c.version);
        // The same two objects handle both frames, so anything ResetState leaves different between
        // encoder and decoder breaks the second one.
        for (int frame = 0; frame < 2; ++frame) {
            enc->ResetState();
            dec->ResetState();
            int32_t previous = 0;
            for (int i = 0; i < 1500; ++i) {
                // The divisor runs from 1 to 5, so the amplitude keeps changing: a sample of 30000
                // would become 30000, 15000, 10000, 7500 or 6000.
                const int32_t value = sample(rng) / (1 + (i % 5));
                // The encoder runs first and its residual goes straight to the decoder. Both get
                // the same previous value; different ones would make their predictions drift
                // apart.
                ASSERT_EQ(dec->RestoreValue(enc->CompressValue(value, previous), previous), value);
                previous = value;
            }
        }
    } else {
        auto enc = std::make_unique<PredictorCompressNormal3930to3950>(c.level, c.version);
        auto dec = std::make_unique<CPredictorDecompressNormal3930to3950>(c.level, c.version);
        for (int frame = 0; frame < 2; ++frame) {
            enc->ResetState();
            dec->ResetState();
            for (int i = 0; i < 1500; ++i) {
                const int32_t value = sample(rng);
                // The older classes are given 0 as the paired value on both sides.
                ASSERT_EQ(dec->RestoreValue(enc->CompressValue(value, 0), 0), value);
            }
        }
    }
}

// Versions 3949 and 3950 stand on either side of the split. Level 5000 appears only with newer
// versions, as the older decoder refuses it.
INSTANTIATE_TEST_SUITE_P(All, PredictorLevels,
                         ::testing::Values(LevelCase{1000, 3930}, LevelCase{2000, 3940},
                                           LevelCase{3000, 3945}, LevelCase{4000, 3949},
                                           LevelCase{1000, 3950}, LevelCase{2000, 3960},
                                           LevelCase{4000, 3970}, LevelCase{5000, 3960},
                                           LevelCase{3000, 3990}, LevelCase{5000, 3990}));

// With an empty history there is nothing to predict from. The paired value is deliberately not 0:
// if it had an influence before the weights adapt, the result would differ from -777.
TEST(Predictors, FirstValueAfterResetIsTheResidualItself) {
    for (int level : {1000, 2000, 3000, 4000}) {
        CPredictorDecompressNormal3930to3950 older(level, 3930);
        older.ResetState();
        EXPECT_EQ(older.RestoreValue(-777, 5000), -777) << level;
    }
    for (int level : {1000, 2000, 3000, 4000, 5000}) {
        CPredictorDecompress3950toCurrent newer(level, 3990);
        newer.ResetState();
        EXPECT_EQ(newer.RestoreValue(-777, 5000), -777) << level;
    }
}

TEST(Predictors, OutputStageRoundsTowardMinusInfinity) {
    // Level 1000, second call with a zero residual: the prediction stage gives
    // (360 * 100 + 317 * 100) >> 10 = 66 (or -67 for -100, rounding down), and the output stage
    // adds 100 * 31 >> 5 = 96 (or -97).
    for (const auto& [first, expected] : {std::pair{100, 66 + 96}, std::pair{-100, -67 - 97}}) {
        CPredictorDecompress3950toCurrent p(1000, 3990);
        p.ResetState();
        ASSERT_EQ(p.RestoreValue(first, 0), first);
        EXPECT_EQ(p.RestoreValue(0, 0), expected) << first;
    }
}

// The constructor itself throws, so no predictor exists with an unknown level. Level 5000 is
// refused by the older class only; the newer one takes it and stops short of 6000.
TEST(Predictors, RefuseUnsupportedLevels) {
    EXPECT_THROW(CPredictorDecompressNormal3930to3950(5000, 3940), audiodec::CodecError);
    EXPECT_THROW(CPredictorDecompressNormal3930to3950(1500, 3940), audiodec::CodecError);
    EXPECT_THROW(CPredictorDecompress3950toCurrent(6000, 3990), audiodec::CodecError);
    EXPECT_THROW(CPredictorDecompress3950toCurrent(0, 3990), audiodec::CodecError);
}

}  // namespace
}  // namespace audiodec

// The filter kernels alone, for a processor this machine can only emulate: every vector form the
// build has must give the plain form's results, the decoder's runs and the encoder's kernels.
// Built and run by scripts/check-aarch64.sh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ape/dsp/CSignLMSFilter.h"
#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/FilterKernels.h"
#include "support/TestSeed.h"

using namespace audiodec;

// Every input comes from one seeded generator, so a run with the seed printed at the end draws the
// same numbers again. Mismatches are counted, not fatal, so one run covers all sizes and versions.
int main() {
    const unsigned seed = audiodec::test::TestSeed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> any(-32768, 32767);
    // About a quarter of the values are -32768, a quarter 32767 and the rest spread over the full
    // 16-bit range. The extremes matter because two products of -32768 by -32768 add up to
    // 2147483648, one more than a signed 32-bit lane holds.
    const auto value = [&] {
        const int p = pick(rng);
        return static_cast<int16_t>(p == 0 ? -32768 : (p == 1 ? 32767 : any(rng)));
    };
    const CpuLevel best = DetectCpuLevel();
    const CompressKernels& plain = CompressKernelsFor(CpuLevel::Plain);
    const CompressKernels& vector = CompressKernelsFor(best);
    int failures = 0;
    // Each count is a multiple of 16, so no leftover elements after a 16-wide step are tested
    // here.
    for (int count : {16, 32, 48, 64, 256, 1280}) {
        for (int round = 0; round < 100; ++round) {
            std::vector<int16_t> v(count), c(count), s(count);
            for (int k = 0; k < count; ++k) {
                v[k] = value();
                c[k] = value();
                s[k] = value();
            }
            for (int direction : {-3, 0, 9}) {
                // The update works in place, so each form gets its own copy of c. The inner
                // product below still uses the untouched c, which keeps the two checks
                // independent.
                auto up = c;
                auto uv = c;
                plain.updateCoefficients(up.data(), s.data(), direction, count);
                vector.updateCoefficients(uv.data(), s.data(), direction, count);
                if (up != uv || plain.innerProduct(v.data(), c.data(), count) !=
                                    vector.innerProduct(v.data(), c.data(), count)) {
                    ++failures;
                }
            }
        }
        // Whole runs from the same random state, long enough to move the windows back.
        for (int version : {3950, 3990}) {
            CSignLMSFilter a(count, 13, version, CpuLevel::Plain);
            CSignLMSFilter b(count, 13, version, best);
            // Values and steps are filled for count plus WINDOW entries, with the same number
            // written to both filters. A difference in the starting state would look like a kernel
            // mismatch.
            const size_t window = static_cast<size_t>(count + SignLMSState::WINDOW);
            for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
                a.State().coefficients[k] = b.State().coefficients[k] = value();
            }
            for (size_t k = 0; k < window; ++k) {
                a.State().values[k] = b.State().values[k] = value();
                a.State().steps[k] = b.State().steps[k] = value();
            }
            std::normal_distribution<double> noise(0.0, 4000.0);
            std::vector<int32_t> ra(3000);
            for (auto& r : ra) {
                r = static_cast<int32_t>(noise(rng));
            }
            // Copied before the first run, because RestoreRun overwrites its samples.
            auto rb = ra;
            a.RestoreRun(ra.data(), static_cast<int>(ra.size()));
            b.RestoreRun(rb.data(), static_cast<int>(rb.size()));
            // Coefficients are compared too, since a wrong adaptation at the very end may not have
            // reached a sample yet. They are 16-bit, so 16 of them take 32 bytes.
            if (ra != rb ||
                std::memcmp(a.State().coefficients, b.State().coefficients, count * 2) != 0) {
                ++failures;
            }
        }
    }
    std::printf("kernels %s against plain, seed %u: %s\n", CpuLevelName(best), seed,
                failures == 0 ? "identical" : "DIFFERENT");
    // Finding only the plain level also fails, because the program would then have compared the
    // plain form with itself.
    return failures == 0 && best != CpuLevel::Plain ? 0 : 1;
}

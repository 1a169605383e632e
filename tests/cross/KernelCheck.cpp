// The filter kernels alone, for a processor this machine can only emulate: every vector form the
// build has must give the plain form's results. Built and run by scripts/check-aarch64.sh.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ape/decode/CSignLMSFilter.h"
#include "ape/decode/CpuLevel.h"
#include "ape/decode/FilterKernels.h"

using namespace audiodec;

int main() {
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> any(-32768, 32767);
    const auto value = [&] {
        const int p = pick(rng);
        return static_cast<int16_t>(p == 0 ? -32768 : (p == 1 ? 32767 : any(rng)));
    };
    const CpuLevel best = DetectCpuLevel();
    const FilterKernels& plain = KernelsFor(CpuLevel::Plain);
    const FilterKernels& vector = KernelsFor(best);
    int failures = 0;
    for (int count : {16, 32, 64, 256, 1280}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<int16_t> v(count), c(count), s(count);
            for (int k = 0; k < count; ++k) {
                v[k] = value();
                c[k] = value();
                s[k] = value();
            }
            for (int direction : {-3, 0, 9}) {
                auto cp = c;
                auto cv = c;
                const int32_t dp =
                    plain.innerProductAndUpdate(v.data(), cp.data(), s.data(), direction, count);
                const int32_t dv =
                    vector.innerProductAndUpdate(v.data(), cv.data(), s.data(), direction, count);
                auto up = c;
                auto uv = c;
                plain.updateCoefficients(up.data(), s.data(), direction, count);
                vector.updateCoefficients(uv.data(), s.data(), direction, count);
                if (dp != dv || cp != cv || up != uv || up != cp ||
                    plain.innerProduct(v.data(), c.data(), count) !=
                        vector.innerProduct(v.data(), c.data(), count)) {
                    ++failures;
                }
            }
        }
    }
    // Whole filters over a long run, including roll-backs of the 1280-tap windows.
    std::normal_distribution<double> noise(0.0, 4000.0);
    CSignLMSFilter a(1280, 15, 3990, CpuLevel::Plain);
    CSignLMSFilter b(1280, 15, 3990, best);
    a.Reset();
    b.Reset();
    for (int i = 0; i < 20000; ++i) {
        const auto r = static_cast<int32_t>(noise(rng));
        if (a.RestoreSample(r) != b.RestoreSample(r)) {
            ++failures;
            break;
        }
    }
    std::printf("kernels %s against plain, seed %u: %s\n", CpuLevelName(best), seed,
                failures == 0 ? "identical" : "DIFFERENT");
    return failures == 0 && best != CpuLevel::Plain ? 0 : 1;
}

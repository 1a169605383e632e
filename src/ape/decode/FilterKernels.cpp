#include "ape/decode/FilterKernels.h"

namespace audiodec {

int32_t InnerProductPlain(const int16_t* values, const int16_t* coefficients, int count) {
    uint32_t sum = 0;
    for (int block = 0; block < count; block += 16) {
        for (int k = block; k < block + 16; ++k) {
            sum += static_cast<uint32_t>(static_cast<int32_t>(values[k]) * coefficients[k]);
        }
    }
    return static_cast<int32_t>(sum);
}

void UpdateCoefficientsPlain(int16_t* coefficients, const int16_t* steps, int32_t direction,
                             int count) {
    if (direction == 0) {
        return;
    }
    const bool subtract = direction > 0;
    for (int block = 0; block < count; block += 16) {
        for (int k = block; k < block + 16; ++k) {
            const auto c = static_cast<uint16_t>(coefficients[k]);
            const auto s = static_cast<uint16_t>(steps[k]);
            coefficients[k] = static_cast<int16_t>(static_cast<uint16_t>(subtract ? c - s : c + s));
        }
    }
}

namespace {

constexpr FilterKernels PLAIN_KERNELS{InnerProductPlain, UpdateCoefficientsPlain};
#if defined(__x86_64__) || defined(__i386__)
constexpr FilterKernels SSE2_KERNELS{InnerProductSse2, UpdateCoefficientsSse2};
constexpr FilterKernels AVX2_KERNELS{InnerProductAvx2, UpdateCoefficientsAvx2};
#endif

}  // namespace

const FilterKernels& KernelsFor(CpuLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    switch (level) {
        case CpuLevel::Avx2:
            return AVX2_KERNELS;
        case CpuLevel::Sse2:
            return SSE2_KERNELS;
        case CpuLevel::Plain:
            break;
    }
#else
    (void)level;
#endif
    return PLAIN_KERNELS;
}

}  // namespace audiodec

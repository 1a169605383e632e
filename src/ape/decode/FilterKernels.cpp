/*
 * Provides the scalar dot product and coefficient update, and groups each instruction set's three
 * kernels into a constant table. KernelsFor picks the table for a level, so callers can run any
 * set through the same function pointers.
 */
#include "ape/decode/FilterKernels.h"

namespace audiodec {

// Scalar on purpose (this file is built without auto-vectorisation): the plain forms are the
// reference every vector form is checked and measured against.
int32_t InnerProductPlain(const int16_t* values, const int16_t* coefficients, int count) {
    // Summing unsigned makes overflow wrap modulo 2^32, where a signed sum would be undefined. A
    // single product always fits an int: the largest is -32768 * -32768 = 2^30.
    uint32_t sum = 0;
    for (int k = 0; k < count; ++k) {
        sum += static_cast<uint32_t>(values[k] * coefficients[k]);
    }
    return static_cast<int32_t>(sum);
}

void UpdateCoefficientsPlain(int16_t* coefficients, const int16_t* steps, int32_t direction,
                             int count) {
    // Only the sign of direction matters: positive subtracts the steps, negative adds them, and
    // zero leaves the coefficients alone.
    if (direction > 0) {
        for (int k = 0; k < count; ++k) {
            // The result is cut to its low 16 bits, not saturated: -32768 - 1 becomes 32767.
            coefficients[k] = static_cast<int16_t>(coefficients[k] - steps[k]);
        }
    } else if (direction < 0) {
        for (int k = 0; k < count; ++k) {
            coefficients[k] = static_cast<int16_t>(coefficients[k] + steps[k]);
        }
    }
}

int32_t InnerProductAndUpdatePlain(const int16_t* values, int16_t* coefficients,
                                   const int16_t* steps, int32_t direction, int count) {
    // The product has to be taken first, because the update overwrites the coefficients it reads.
    const int32_t dot = InnerProductPlain(values, coefficients, count);
    UpdateCoefficientsPlain(coefficients, steps, direction, count);
    return dot;
}

namespace {

constexpr FilterKernels PLAIN_KERNELS{InnerProductPlain, UpdateCoefficientsPlain,
                                      InnerProductAndUpdatePlain};
#if AUDIODEC_X86_KERNELS
constexpr FilterKernels SSE2_KERNELS{InnerProductSse2, UpdateCoefficientsSse2,
                                     InnerProductAndUpdateSse2};
constexpr FilterKernels AVX2_KERNELS{InnerProductAvx2, UpdateCoefficientsAvx2,
                                     InnerProductAndUpdateAvx2};
#endif
#if AUDIODEC_NEON_KERNELS
constexpr FilterKernels NEON_KERNELS{InnerProductNeon, UpdateCoefficientsNeon,
                                     InnerProductAndUpdateNeon};
#endif

}  // namespace

// Returns a reference to a constant with static lifetime, so it can be kept. A level whose kernels
// are not built in gets the plain table, for example Avx2 in a build without the x86 kernels.
const FilterKernels& KernelsFor(CpuLevel level) {
#if AUDIODEC_NEON_KERNELS
    if (level == CpuLevel::Neon) {
        return NEON_KERNELS;
    }
#endif
#if AUDIODEC_X86_KERNELS
    switch (level) {
        case CpuLevel::Avx2:
            return AVX2_KERNELS;
        case CpuLevel::Sse2:
            return SSE2_KERNELS;
        case CpuLevel::Plain:
        case CpuLevel::Neon:
            break;
    }
#else
    (void)level;
#endif
    return PLAIN_KERNELS;
}

}  // namespace audiodec

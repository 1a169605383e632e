/*
 * Supplies the dot product and the coefficient update as plain loops and selects the pair of
 * kernels for a CPU level. The Kernels template builds each vector pair at compile time, either
 * directly or, with AUDIODEC_SIMD_CHECK, wrapped so that each call is compared with the plain
 * loops.
 */
#include "ape/dsp/CompressKernels.h"

#include <cstdlib>
#include <cstring>

#include "ape/format/WrapArithmetic.h"

namespace audiodec {

// Scalar on purpose (this file is built without auto-vectorisation): the plain forms are the
// reference every vector form is checked against.
int32_t InnerProductPlain(const int16_t* values, const int16_t* coefficients, int count) {
    uint32_t sum = 0;
    for (int k = 0; k < count; ++k) {
        // A product of two 16-bit values fits in an int (at most 32768 * 32768 = 2^30), but their
        // sum may not. Adding as uint32_t makes it wrap instead of being undefined signed
        // overflow.
        sum += static_cast<uint32_t>(values[k] * coefficients[k]);
    }
    return static_cast<int32_t>(sum);
}

void UpdateCoefficientsPlain(int16_t* coefficients, const int16_t* steps, int32_t direction,
                             int count) {
    if (direction > 0) {
        for (int k = 0; k < count; ++k) {
            coefficients[k] = WrapSub16(coefficients[k], steps[k]);
        }
    } else if (direction < 0) {
        for (int k = 0; k < count; ++k) {
            coefficients[k] = WrapAdd16(coefficients[k], steps[k]);
        }
    }
}

namespace {

constexpr CompressKernels PLAIN_KERNELS{InnerProductPlain, UpdateCoefficientsPlain};

#ifdef AUDIODEC_SIMD_CHECK
// The vector function is a template argument, so each wrapper keeps the plain function pointer
// signature and fits the same table.
template <InnerProductFn VECTOR>
int32_t CheckedInnerProduct(const int16_t* values, const int16_t* coefficients, int count) {
    const int32_t dot = VECTOR(values, coefficients, count);
    if (dot != InnerProductPlain(values, coefficients, count)) {
        std::abort();
    }
    return dot;
}

// A piece at a time, so the copy fits on the stack whatever the order.
template <UpdateCoefficientsFn VECTOR>
void CheckedUpdate(int16_t* coefficients, const int16_t* steps, int32_t direction, int count) {
    // A multiple of 16, so when count is one too, each piece still meets the kernels' rule on
    // counts: 272 runs as 256 and 16.
    constexpr int PIECE = 256;
    for (int k = 0; k < count; k += PIECE) {
        const int n = count - k < PIECE ? count - k : PIECE;
        int16_t expected[PIECE];
        std::memcpy(expected, coefficients + k, static_cast<size_t>(n) * sizeof(int16_t));
        // Computed before the vector call, which changes the coefficients in place.
        UpdateCoefficientsPlain(expected, steps + k, direction, n);
        VECTOR(coefficients + k, steps + k, direction, n);
        if (std::memcmp(expected, coefficients + k, static_cast<size_t>(n) * sizeof(int16_t)) !=
            0) {
            std::abort();
        }
    }
}

template <InnerProductFn DOT, UpdateCoefficientsFn UPDATE>
constexpr CompressKernels Kernels() {
    return {CheckedInnerProduct<DOT>, CheckedUpdate<UPDATE>};
}
#else
template <InnerProductFn DOT, UpdateCoefficientsFn UPDATE>
constexpr CompressKernels Kernels() {
    return {DOT, UPDATE};
}
#endif

#if AUDIODEC_X86_KERNELS
constexpr CompressKernels SSE2_KERNELS = Kernels<InnerProductSse2, UpdateCoefficientsSse2>();
constexpr CompressKernels AVX2_KERNELS = Kernels<InnerProductAvx2, UpdateCoefficientsAvx2>();
#endif
#if AUDIODEC_NEON_KERNELS
constexpr CompressKernels NEON_KERNELS = Kernels<InnerProductNeon, UpdateCoefficientsNeon>();
#endif

}  // namespace

const CompressKernels& CompressKernelsFor(CpuLevel level) {
    // The cases exist only for kernels compiled into this build; any other level ends at the plain
    // pair.
    switch (ClampCpuLevel(level)) {
#if AUDIODEC_X86_KERNELS
        case CpuLevel::Sse2:
            return SSE2_KERNELS;
        case CpuLevel::Avx2:
        case CpuLevel::Avx512:
            return AVX2_KERNELS;
#endif
#if AUDIODEC_NEON_KERNELS
        case CpuLevel::Neon:
            return NEON_KERNELS;
#endif
        default:
            break;
    }
    return PLAIN_KERNELS;
}

}  // namespace audiodec

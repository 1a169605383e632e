#pragma once

#include <cstdint>

#include "ape/dsp/CpuLevel.h"

namespace audiodec {

// The two inner loops of the sign-LMS filter's inverse, which only the encoder runs: it needs the
// prediction before it knows the residual, so the dot product and the update are separate.
// Counts are positive multiples of 16; sums and products wrap modulo 2^32, coefficients modulo
// 2^16, so every form gives identical results.
using InnerProductFn = int32_t (*)(const int16_t* values, const int16_t* coefficients, int count);
// direction > 0 subtracts each step, < 0 adds it, 0 leaves the coefficients alone.
using UpdateCoefficientsFn = void (*)(int16_t* coefficients, const int16_t* steps,
                                      int32_t direction, int count);

struct CompressKernels {
    InnerProductFn innerProduct;
    UpdateCoefficientsFn updateCoefficients;
};

// The kernels of a level; a level this build or processor lacks falls back to the best one
// below it (AVX-512 to AVX2: the encoder's speed is not worth a form of its own). With
// AUDIODEC_SIMD_CHECK every vector call also runs the plain one and aborts when they differ.
const CompressKernels& CompressKernelsFor(CpuLevel level);

int32_t InnerProductPlain(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsPlain(int16_t* coefficients, const int16_t* steps, int32_t direction,
                             int count);

#if AUDIODEC_X86_KERNELS
int32_t InnerProductSse2(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsSse2(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count);
int32_t InnerProductAvx2(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsAvx2(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count);
#endif

#if AUDIODEC_NEON_KERNELS
int32_t InnerProductNeon(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsNeon(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count);
#endif

}  // namespace audiodec

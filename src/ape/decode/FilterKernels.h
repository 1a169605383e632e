#pragma once

#include <cstdint>

#include "ape/decode/CpuLevel.h"

namespace audiodec {

// The two inner loops of the sign-LMS filter. Counts are positive multiples of 16; sums and
// products wrap modulo 2^32, coefficients modulo 2^16, so every form gives identical results.
using InnerProductFn = int32_t (*)(const int16_t* values, const int16_t* coefficients, int count);
// direction > 0 subtracts each step, < 0 adds it, 0 leaves the coefficients alone.
using UpdateCoefficientsFn = void (*)(int16_t* coefficients, const int16_t* steps,
                                      int32_t direction, int count);

// Both in one pass, as decoding needs them: the dot product with the coefficients as they were,
// then the update. Each coefficient is loaded once.
using RestoreKernelFn = int32_t (*)(const int16_t* values, int16_t* coefficients,
                                    const int16_t* steps, int32_t direction, int count);

struct FilterKernels {
    InnerProductFn innerProduct;
    UpdateCoefficientsFn updateCoefficients;
    RestoreKernelFn innerProductAndUpdate;
};

// The kernels of a level; a level this build lacks falls back to the best one below it.
const FilterKernels& KernelsFor(CpuLevel level);

int32_t InnerProductPlain(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsPlain(int16_t* coefficients, const int16_t* steps, int32_t direction,
                             int count);
int32_t InnerProductAndUpdatePlain(const int16_t* values, int16_t* coefficients,
                                   const int16_t* steps, int32_t direction, int count);

#if AUDIODEC_X86_KERNELS
int32_t InnerProductSse2(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsSse2(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count);
int32_t InnerProductAndUpdateSse2(const int16_t* values, int16_t* coefficients,
                                  const int16_t* steps, int32_t direction, int count);
int32_t InnerProductAvx2(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsAvx2(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count);
int32_t InnerProductAndUpdateAvx2(const int16_t* values, int16_t* coefficients,
                                  const int16_t* steps, int32_t direction, int count);
#endif

#if AUDIODEC_NEON_KERNELS
int32_t InnerProductNeon(const int16_t* values, const int16_t* coefficients, int count);
void UpdateCoefficientsNeon(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count);
int32_t InnerProductAndUpdateNeon(const int16_t* values, int16_t* coefficients,
                                  const int16_t* steps, int32_t direction, int count);
#endif

}  // namespace audiodec

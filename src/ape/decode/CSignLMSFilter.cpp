/*
 * Predicts each value from the order_ values before it, then adapts the coefficients by the
 * residual and records the value for later calls. Restoring and compressing go through the same
 * state changes, so both directions stay in step as long as they start from a reset state and see
 * the same sequence. Arithmetic wraps rather than overflows.
 */
#include "ape/decode/CSignLMSFilter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ape/format/WrapArithmetic.h"
#include "io/ErrorCodes.h"

namespace audiodec {

CSignLMSFilter::CSignLMSFilter(int order, int shift, int version, CpuLevel level)
    : order_(order),
      shift_(shift),
      version_(version),
      rounding_(shift > 0 ? (1 << (shift - 1)) : 0),
      kernels_(KernelsFor(ClampCpuLevel(level))) {
    if (order < 1 || order % 16 != 0 || shift < 0 || shift > 31) {
        throw CodecError(ERR_UNSUPPORTED);
    }
    if (sampleWindow_.Allocate(512, order) != 0 || stepWindow_.Allocate(512, order) != 0) {
        throw std::bad_alloc();
    }
    // Value-initialised, so the coefficients start at zero, as Reset leaves them.
    coefficients_ = std::make_unique<int16_t[]>(static_cast<size_t>(order));
#ifdef AUDIODEC_SIMD_CHECK
    checkCoefficients_ = std::make_unique<int16_t[]>(static_cast<size_t>(order));
#endif
}

void CSignLMSFilter::Reset() {
    std::memset(coefficients_.get(), 0, static_cast<size_t>(order_) * sizeof(int16_t));
    sampleWindow_.Clear();
    stepWindow_.Clear();
    averageMagnitude_ = 0;
}

inline int32_t CSignLMSFilter::Predict() {
    const int16_t* history = sampleWindow_.Current() - order_;
    const int32_t dot = kernels_.innerProduct(history, coefficients_.get(), order_);
#ifdef AUDIODEC_SIMD_CHECK
    if (dot != InnerProductPlain(history, coefficients_.get(), order_)) {
        std::abort();
    }
#endif
    // With shift 4 the rounding is 8: a dot of 40 gives 48 >> 4 = 3, and -40 gives -2.
    return WrapAdd(dot, rounding_) >> shift_;
}

inline void CSignLMSFilter::Adapt(int32_t direction) {
    const int16_t* steps = stepWindow_.Current() - order_;
#ifdef AUDIODEC_SIMD_CHECK
    // The kernel updates in place, so the plain version needs its own copy of the old
    // coefficients; any difference aborts.
    std::memcpy(checkCoefficients_.get(), coefficients_.get(),
                static_cast<size_t>(order_) * sizeof(int16_t));
    UpdateCoefficientsPlain(checkCoefficients_.get(), steps, direction, order_);
#endif
    kernels_.updateCoefficients(coefficients_.get(), steps, direction, order_);
#ifdef AUDIODEC_SIMD_CHECK
    if (std::memcmp(checkCoefficients_.get(), coefficients_.get(),
                    static_cast<size_t>(order_) * sizeof(int16_t)) != 0) {
        std::abort();
    }
#endif
}

// Records the restored value and the step that the next calls' adaptation will use, ages the
// older steps, and moves both windows on.
inline void CSignLMSFilter::Store(int32_t out) {
    // Written at the current position, which predictions do not read until Advance has moved it
    // into the history.
    sampleWindow_[0] = SaturateToInt16(out);
    CSlidingWindow<int16_t>& steps = stepWindow_;
    if (version_ >= 3980) {
        // 64-bit so that a damaged stream's huge values cannot overflow; valid ones never do.
        const int64_t m = out < 0 ? -static_cast<int64_t>(out) : out;
        const int64_t a = averageMagnitude_;
        int16_t magnitude = 0;
        // The step grows with the value's size against the running average. For an average of 160,
        // 500 gives 32, 300 gives 16, 100 gives 8 and 0 gives 0.
        if (m > 3 * a) {
            magnitude = 32;
        } else if (m > (4 * a) / 3) {
            magnitude = 16;
        } else if (m > 0) {
            magnitude = 8;
        }
        // The step's sign is opposite to the value's.
        steps[0] = static_cast<int16_t>(out < 0 ? magnitude : -magnitude);
        // Moves a sixteenth of the way, truncated towards zero: from 160, a magnitude of 500 leads
        // to 181.
        averageMagnitude_ = static_cast<int32_t>(static_cast<uint32_t>(a + (m - a) / 16));
        // Each step is halved one, two and eight values after it was stored, so 32 fades to 16, 8
        // and then 4.
        steps[-1] = static_cast<int16_t>(steps[-1] >> 1);
        steps[-2] = static_cast<int16_t>(steps[-2] >> 1);
        steps[-8] = static_cast<int16_t>(steps[-8] >> 1);
    } else {
        steps[0] = static_cast<int16_t>(out == 0 ? 0 : (out < 0 ? 4 : -4));
        steps[-4] = static_cast<int16_t>(steps[-4] >> 1);
        steps[-8] = static_cast<int16_t>(steps[-8] >> 1);
    }
    sampleWindow_.Advance();
    stepWindow_.Advance();
}

int32_t CSignLMSFilter::RestoreSample(int32_t residual) {
    const int16_t* history = sampleWindow_.Current() - order_;
    const int16_t* steps = stepWindow_.Current() - order_;
#ifdef AUDIODEC_SIMD_CHECK
    std::memcpy(checkCoefficients_.get(), coefficients_.get(),
                static_cast<size_t>(order_) * sizeof(int16_t));
    const int32_t checkDot =
        InnerProductAndUpdatePlain(history, checkCoefficients_.get(), steps, residual, order_);
#endif
    // One pass yields the prediction's dot product and adapts the coefficients. The steps must be
    // those from before Store, which changes the window.
    const int32_t dot =
        kernels_.innerProductAndUpdate(history, coefficients_.get(), steps, residual, order_);
#ifdef AUDIODEC_SIMD_CHECK
    if (dot != checkDot || std::memcmp(checkCoefficients_.get(), coefficients_.get(),
                                       static_cast<size_t>(order_) * sizeof(int16_t)) != 0) {
        std::abort();
    }
#endif
    const int32_t out = WrapAdd(residual, WrapAdd(dot, rounding_) >> shift_);
    Store(out);
    return out;
}

int32_t CSignLMSFilter::CompressSample(int32_t value) {
    const int32_t prediction = Predict();
    const int32_t residual = WrapSub(value, prediction);
    // The residual steers adaptation here as in RestoreSample, and Store gets the value that
    // decoding will restore.
    Adapt(residual);
    Store(value);
    return residual;
}

}  // namespace audiodec

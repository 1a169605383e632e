#include "ape/dsp/CSignLMSFilter.h"

#include <cstring>
#include <memory>

#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

constexpr size_t ALIGNMENT = 64;

}  // namespace

CSignLMSFilter::CSignLMSFilter(int order, int shift, int version, CpuLevel level)
    : run_(RestoreRunPlain) {
    if (order < 1 || order % 16 != 0 || shift < 0 || shift > 31) {
        throw CodecError(ERR_UNSUPPORTED);
    }
    state_.order = order;
    state_.shift = shift;
    state_.rounding = shift > 0 ? (1 << (shift - 1)) : 0;
    state_.magnitudeSteps = version >= 3980;
    run_ = RestoreRunFor(order, level);
    pair_ = RestorePairFor(order, level);
    // One block: the coefficients on a 64-byte boundary (every vector load of them is aligned),
    // then both windows, then the check's room where that is built in.
    const auto taps = static_cast<size_t>(order);
    const size_t window = taps + SignLMSState::WINDOW;
    size_t entries = taps + 2 * window;
#ifdef AUDIODEC_SIMD_CHECK
    const size_t arrays = entries;
    entries += arrays;
#endif
    const size_t slack = ALIGNMENT / sizeof(int16_t);
    storage_ = std::make_unique<int16_t[]>(entries + slack);
    void* base = storage_.get();
    size_t space = (entries + slack) * sizeof(int16_t);
    base = std::align(ALIGNMENT, taps * sizeof(int16_t), base, space);
    state_.coefficients = static_cast<int16_t*>(base);
    state_.values = state_.coefficients + taps;
    state_.steps = state_.values + window;
#ifdef AUDIODEC_SIMD_CHECK
    state_.checkScratch = state_.steps + window;
#endif
    Reset();
}

void CSignLMSFilter::Reset() {
    const auto taps = static_cast<size_t>(state_.order);
    std::memset(state_.coefficients, 0, taps * sizeof(int16_t));
    std::memset(state_.values, 0, (taps + 1) * sizeof(int16_t));
    std::memset(state_.steps, 0, (taps + 1) * sizeof(int16_t));
    state_.position = state_.order;
    state_.averageMagnitude = 0;
}

}  // namespace audiodec

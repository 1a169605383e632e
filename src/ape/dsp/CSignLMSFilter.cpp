#include "ape/dsp/CSignLMSFilter.h"

#include <cstring>
#include <memory>

#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

constexpr size_t ALIGNMENT = 64;

// A load whose address shares its low 12 bits with a store still on its way waits for it. Each
// pass over the coefficients stores them all while the windows are read, so the windows of a long
// filter start where, modulo 4 KiB, their loads meet the coefficients stored longest ago: in bytes
// from the coefficients (1280 taps: 28.7 against 26.2 M values a second; the worst offsets 23).
constexpr size_t PAGE = 4096;
constexpr size_t VALUES_AT = 512;
constexpr size_t STEPS_AT = 1024;
constexpr int LONG_FILTER = 256;

// Entries from `at` (entries from the coefficients) up to the next offset `target` (bytes).
size_t GapTo(size_t at, size_t target) {
    return (target + PAGE - at * sizeof(int16_t) % PAGE) % PAGE / sizeof(int16_t);
}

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
    const size_t valuesGap = order >= LONG_FILTER ? GapTo(taps, VALUES_AT) : 0;
    const size_t stepsGap = order >= LONG_FILTER ? GapTo(taps + valuesGap + window, STEPS_AT) : 0;
    size_t entries = taps + valuesGap + window + stepsGap + window;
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
    state_.values = state_.coefficients + taps + valuesGap;
    state_.steps = state_.values + window + stepsGap;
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

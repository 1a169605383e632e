#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ape/dsp/FilterKernels.h"
#include "ape/dsp/FilterRun.h"
#include "ape/dsp/HorizontalSum.h"

// The run of a short filter (16 to 64 taps) with the recent values and steps held in 256-bit
// registers, for the AVX2 and AVX-512 kernel files (include it only where AVX2 is enabled). The
// memory windows would cost a failed store-to-load forwarding per value: each value is stored
// as two bytes and read back at once by a 32-byte load. The registers are written back to the
// windows where they move back and when the run ends, so the state between runs is the usual
// one: the `order` values and steps before the position are exact (entries further back, which
// nothing reads, may hold older data). Internal linkage: the AVX2 and the AVX-512 file each keep
// the copy built for their own instruction set.
namespace audiodec::detail {
namespace {

// The window moved on by one: every lane takes the one above it, the top lane of `a` the
// lowest lane of `next`.
inline __m256i ShiftIn(__m256i a, __m256i next) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, next, 0x21), a, 2);
}

// The dot product is split so that only one scalar product waits for the value restored just
// before: the window without its newest value (its top lane zero) against the coefficients, then
// plus the newest value times the top coefficient. Both halves wrap modulo 2^32 like the whole.
// One filter's registers, so that a run can step one filter or two independent ones in one loop.
template <int ORDER, bool MagnitudeSteps>
struct WindowedLane {
    static constexpr int K = ORDER / 16;
    static_assert(ORDER % 16 == 0 && K >= 1 && K <= 4);
    static constexpr auto REGISTERS = static_cast<size_t>(K);  // GCC warns of a signed bound

    __m256i h[REGISTERS];  // the window, its top lane (the newest value) zero
    __m256i st[REGISTERS];
    __m256i c[REGISTERS];
    int16_t newest;
    int position;
    int32_t average;
    int shift;
    int32_t rounding;

    // Lanes of the newest register halved after each value: 1, 2 and 8 steps back from the
    // newest (lanes 14, 13, 7), or 4 and 8 back (lanes 11, 7).
    static __m256i Aged() {
        return MagnitudeSteps ? _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, -1, 0)
                              : _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0);
    }
    static __m256i TopLane() {
        return _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    }

    void Load(const SignLMSState& s) {
        position = s.position;
        average = s.averageMagnitude;
        shift = s.shift;
        rounding = s.rounding;
        const auto* cp = reinterpret_cast<const __m256i*>(s.coefficients);
        const int16_t* values = s.values + position - ORDER;
        const int16_t* steps = s.steps + position - ORDER;
        for (int k = 0; k < K; ++k) {
            h[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values) + k);
            st[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps) + k);
            c[k] = _mm256_load_si256(cp + k);
        }
        newest = s.values[position - 1];
        h[K - 1] = _mm256_andnot_si256(TopLane(), h[K - 1]);
    }

    int32_t Step(int32_t residual, __m256i aged, __m256i topLane) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i sum = _mm256_madd_epi16(h[0], c[0]);
        for (int k = 1; k < K; ++k) {
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(h[k], c[k]));
        }
        const int32_t topCoefficient = static_cast<int16_t>(_mm256_extract_epi16(c[K - 1], 15));
        // Negated for a positive residual, zero for zero (vpsignw), added to the coefficients
        // after the dot product has used them as they were.
        const __m256i direction =
            _mm256_set1_epi16(static_cast<int16_t>((residual < 0) - (residual > 0)));
        for (int k = 0; k < K; ++k) {
            c[k] = _mm256_add_epi16(c[k], _mm256_sign_epi16(st[k], direction));
        }
        // The window as this value saw it, moved on by one with a zero top lane again.
        const __m256i full = _mm256_blendv_epi8(h[K - 1], _mm256_set1_epi16(newest), topLane);
        for (int k = 0; k + 1 < K; ++k) {
            h[k] = ShiftIn(h[k], h[k + 1]);  // lane 0 of the top register is never the zeroed one
        }
        h[K - 1] = ShiftIn(full, zero);
        const int32_t dot = WrapAdd(HorizontalSum(sum), WrapMul(newest, topCoefficient));
        const int32_t out = WrapAdd(residual, WrapAdd(dot, rounding) >> shift);
        newest = SaturateToInt16(out);
        const __m256i step = _mm256_set1_epi16(NextStep<MagnitudeSteps>(out, average));
        for (int k = 0; k + 1 < K; ++k) {
            st[k] = ShiftIn(st[k], st[k + 1]);
        }
        const __m256i top = ShiftIn(st[K - 1], step);
        st[K - 1] = _mm256_blendv_epi8(top, _mm256_srai_epi16(top, 1), aged);
        if (++position == ORDER + SignLMSState::WINDOW) {
            position = ORDER;
        }
        return out;
    }

    void Store(SignLMSState& s) {
        h[K - 1] = _mm256_blendv_epi8(h[K - 1], _mm256_set1_epi16(newest), TopLane());
        auto* cp = reinterpret_cast<__m256i*>(s.coefficients);
        auto* values = reinterpret_cast<__m256i*>(s.values + position - ORDER);
        auto* steps = reinterpret_cast<__m256i*>(s.steps + position - ORDER);
        for (int k = 0; k < K; ++k) {
            _mm256_storeu_si256(values + k, h[k]);
            _mm256_storeu_si256(steps + k, st[k]);
            _mm256_store_si256(cp + k, c[k]);
        }
        s.position = position;
        s.averageMagnitude = average;
    }
};

template <int ORDER, bool MagnitudeSteps>
inline void RunWindowed256(SignLMSState& s, int32_t* data, int count) {
    using Lane = WindowedLane<ORDER, MagnitudeSteps>;
    const __m256i aged = Lane::Aged();
    const __m256i topLane = Lane::TopLane();
    Lane lane;
    lane.Load(s);
    for (int i = 0; i < count; ++i) {
        data[i] = lane.Step(data[i], aged, topLane);
    }
    lane.Store(s);
}

// Two filters of one order and step rule in one loop: each value waits for the one before it
// in its own filter only, so the two chains overlap.
template <int ORDER, bool MagnitudeSteps>
inline void RunWindowedPair256(SignLMSState& a, int32_t* dataA, SignLMSState& b, int32_t* dataB,
                               int count) {
    using Lane = WindowedLane<ORDER, MagnitudeSteps>;
    const __m256i aged = Lane::Aged();
    const __m256i topLane = Lane::TopLane();
    Lane first;
    Lane second;
    first.Load(a);
    second.Load(b);
    for (int i = 0; i < count; ++i) {
        const int32_t outA = first.Step(dataA[i], aged, topLane);
        const int32_t outB = second.Step(dataB[i], aged, topLane);
        dataA[i] = outA;
        dataB[i] = outB;
    }
    first.Store(a);
    second.Store(b);
}

// A long filter: the newest 32 values and steps in registers as above, the older ones from the
// windows in memory. Each value and step is stored to its window when it is 16 values old (a
// step is final by then: the last halving comes 8 values after it), and the windows are read only
// from 32 values back (33 - GROUP for an older part that does GROUP values a pass), so a wide load
// never waits for a narrow store still on its way.
// The older part in 256-bit steps: its dot product with the coefficients as they were, and the
// coefficients moved by the steps (turned by the residual's sign, `direction`).
struct OlderPart256 {
    static constexpr int GROUP = 1;  // values a pass

    template <int OLDER>
    static __m256i Run(const int16_t* values, const int16_t* steps, int16_t* coefficients,
                       int16_t direction) {
        const __m256i turn = _mm256_set1_epi16(direction);
        auto* cp = reinterpret_cast<__m256i*>(coefficients);
        __m256i sumA = _mm256_setzero_si256();
        __m256i sumB = _mm256_setzero_si256();
        for (int k = 0; k < OLDER; k += 16) {
            const __m256i c = _mm256_load_si256(cp + k / 16);
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k));
            if ((k / 16) % 2 == 0) {
                sumA = _mm256_add_epi32(sumA, _mm256_madd_epi16(v, c));
            } else {
                sumB = _mm256_add_epi32(sumB, _mm256_madd_epi16(v, c));
            }
            const __m256i st = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + k));
            _mm256_store_si256(cp + k / 16, _mm256_add_epi16(c, _mm256_sign_epi16(st, turn)));
        }
        return _mm256_add_epi32(sumA, sumB);
    }
};

// The windows' last `order` entries moved back to their start.
inline void MoveBack(SignLMSState& s) {
    const size_t bytes = static_cast<size_t>(s.order) * sizeof(int16_t);
    std::memmove(s.values, s.values + SignLMSState::WINDOW, bytes);
    std::memmove(s.steps, s.steps + SignLMSState::WINDOW, bytes);
}

// Negated for a positive residual, zero for zero: the sign the steps are turned by.
inline int16_t Turn(int32_t residual) {
    return static_cast<int16_t>((residual < 0) - (residual > 0));
}

// The values from the start in groups of Older::GROUP, each group's older parts in one pass, then
// `restore` of each with its sum; returns how many were restored. Each later value's older part
// reads one entry further on, which a move back within the group leaves in place, and nothing
// newer than 33 - GROUP values back: all final.
template <int ORDER, class Older, class Restore>
inline int RestoreGroups(const SignLMSState& s, const int32_t* data, int count, const int& position,
                         const Restore& restore) {
    constexpr int GROUP = Older::GROUP;
    constexpr auto SIZE = static_cast<size_t>(GROUP);  // GCC warns of a signed bound
    int i = 0;
    if constexpr (GROUP > 1) {
        for (; i + GROUP <= count; i += GROUP) {
            int16_t turns[SIZE];
            for (int n = 0; n < GROUP; ++n) {
                turns[n] = Turn(data[i + n]);
            }
            __m256i sums[SIZE];
            Older::template RunGroup<ORDER - 32>(s.values + position - ORDER,
                                                 s.steps + position - ORDER, s.coefficients, turns,
                                                 sums);
            for (int n = 0; n < GROUP; ++n) {
                restore(i + n, sums[n]);
            }
        }
    }
    return i;
}

template <int ORDER, bool MagnitudeSteps, class Older>
inline void RunTopWindowed256(SignLMSState& s, int32_t* data, int count) {
    constexpr int TOP = 32;
    constexpr int OLDER = ORDER - TOP;
    static_assert(ORDER % 16 == 0 && OLDER >= 16);
    const __m256i aged = WindowedLane<16, MagnitudeSteps>::Aged();
    const __m256i topLane = WindowedLane<16, MagnitudeSteps>::TopLane();
    const __m256i zero = _mm256_setzero_si256();
    int position = s.position;
    int32_t average = s.averageMagnitude;
    const int shift = s.shift;
    const int32_t rounding = s.rounding;
    auto* const cp = reinterpret_cast<__m256i*>(s.coefficients);
    __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.values + position - TOP));
    __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.values + position - 16));
    __m256i st0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.steps + position - TOP));
    __m256i st1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.steps + position - 16));
    int16_t newest = s.values[position - 1];
    h1 = _mm256_andnot_si256(topLane, h1);  // the newest value goes separately
    const auto storeTop = [&] {
        const __m256i full = _mm256_blendv_epi8(h1, _mm256_set1_epi16(newest), topLane);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.values + position - TOP), h0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.values + position - 16), full);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.steps + position - TOP), st0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.steps + position - 16), st1);
    };
    __m256i c0 = _mm256_load_si256(cp + OLDER / 16);
    __m256i c1 = _mm256_load_si256(cp + OLDER / 16 + 1);
    // One value: its older part's sum (with the coefficients as they were before it) in.
    const auto restore = [&](int i, __m256i older) {
        const int32_t residual = data[i];
        const __m256i direction = _mm256_set1_epi16(Turn(residual));
        const __m256i sumA = _mm256_add_epi32(_mm256_madd_epi16(h0, c0), older);
        const __m256i sumB = _mm256_madd_epi16(h1, c1);
        const int32_t topCoefficient = static_cast<int16_t>(_mm256_extract_epi16(c1, 15));
        c0 = _mm256_add_epi16(c0, _mm256_sign_epi16(st0, direction));
        c1 = _mm256_add_epi16(c1, _mm256_sign_epi16(st1, direction));
        // The entries 16 values old go to the windows: final from now on.
        s.values[position - 16] = static_cast<int16_t>(_mm256_extract_epi16(h1, 0));
        s.steps[position - 16] = static_cast<int16_t>(_mm256_extract_epi16(st1, 0));
        const __m256i full = _mm256_blendv_epi8(h1, _mm256_set1_epi16(newest), topLane);
        h0 = ShiftIn(h0, h1);
        h1 = ShiftIn(full, zero);
        const int32_t dot =
            WrapAdd(HorizontalSum(_mm256_add_epi32(sumA, sumB)), WrapMul(newest, topCoefficient));
        const int32_t out = WrapAdd(residual, WrapAdd(dot, rounding) >> shift);
        data[i] = out;
        newest = SaturateToInt16(out);
        const __m256i step = _mm256_set1_epi16(NextStep<MagnitudeSteps>(out, average));
        st0 = ShiftIn(st0, st1);
        const __m256i top = ShiftIn(st1, step);
        st1 = _mm256_blendv_epi8(top, _mm256_srai_epi16(top, 1), aged);
        if (++position == ORDER + SignLMSState::WINDOW) {
            storeTop();
            MoveBack(s);
            position = ORDER;
        }
    };
    int i = RestoreGroups<ORDER, Older>(s, data, count, position, restore);
    for (; i < count; ++i) {
        restore(i,
                Older::template Run<OLDER>(s.values + position - ORDER, s.steps + position - ORDER,
                                           s.coefficients, Turn(data[i])));
    }
    storeTop();
    _mm256_store_si256(cp + OLDER / 16, c0);
    _mm256_store_si256(cp + OLDER / 16 + 1, c1);
    s.position = position;
    s.averageMagnitude = average;
}

template <int ORDER, class Older = OlderPart256>
inline void RunTopWindowed256(SignLMSState& s, int32_t* data, int count) {
    if (s.magnitudeSteps) {
        RunTopWindowed256<ORDER, true, Older>(s, data, count);
    } else {
        RunTopWindowed256<ORDER, false, Older>(s, data, count);
    }
}

template <int ORDER>
inline void RunWindowed256(SignLMSState& s, int32_t* data, int count) {
    if (s.magnitudeSteps) {
        RunWindowed256<ORDER, true>(s, data, count);
    } else {
        RunWindowed256<ORDER, false>(s, data, count);
    }
}

// Both filters share the step rule: they are the same stage of the two channels.
template <int ORDER>
inline void RunWindowedPair256(SignLMSState& a, int32_t* dataA, SignLMSState& b, int32_t* dataB,
                               int count) {
    if (a.magnitudeSteps) {
        RunWindowedPair256<ORDER, true>(a, dataA, b, dataB, count);
    } else {
        RunWindowedPair256<ORDER, false>(a, dataA, b, dataB, count);
    }
}

}  // namespace
}  // namespace audiodec::detail

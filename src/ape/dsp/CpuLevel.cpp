/*
 * Finds the best vector level that processor and build share, and turns levels into text names and
 * back. The probe runs once and its result stays in a function-local static, which ClampCpuLevel
 * reads to limit a requested level. ParseCpuLevel searches through CpuLevelName, so the spellings
 * live in one place.
 */
#include "ape/dsp/CpuLevel.h"

#include <cstring>
#include <initializer_list>

namespace audiodec {

namespace {

CpuLevel QueryProcessor() {
#if AUDIODEC_X86_KERNELS
    __builtin_cpu_init();
    // The AVX-512 kernels use word lanes (BW) and 256-bit masked forms (VL).
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
        return CpuLevel::Avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return CpuLevel::Avx2;
    }
    if (__builtin_cpu_supports("sse2")) {
        return CpuLevel::Sse2;
    }
#elif AUDIODEC_NEON_KERNELS
    return CpuLevel::Neon;
#endif
    return CpuLevel::Plain;
}

// The x86 forms in the order each implies the ones before it.
int X86Rank(CpuLevel level) {
    // The enum's own numbers can't serve as the order, since Neon (3) lies between Avx2 (2) and
    // Avx512 (4).
    switch (level) {
        case CpuLevel::Sse2:
            return 1;
        case CpuLevel::Avx2:
            return 2;
        case CpuLevel::Avx512:
            return 3;
        case CpuLevel::Plain:
        case CpuLevel::Neon:
            break;
    }
    return 0;
}

}  // namespace

CpuLevel DetectCpuLevel() {
    // Initialised once, thread-safely, and read-only afterwards.
    static const CpuLevel detected = QueryProcessor();
    return detected;
}

CpuLevel ClampCpuLevel(CpuLevel wanted) {
    const CpuLevel best = DetectCpuLevel();
    if (wanted == CpuLevel::Plain) {
        return CpuLevel::Plain;
    }
    if (wanted == CpuLevel::Neon || best == CpuLevel::Neon) {
        return best;  // the other family's form: this processor's own best
    }
    // Avx512 wanted on an Avx2 processor compares 3 < 2 and yields Avx2; Avx2 wanted on an Avx512
    // one compares 2 < 3 and stays. When the best is Plain, rank 0, an x86 request becomes Plain.
    return X86Rank(wanted) < X86Rank(best) ? wanted : best;
}

bool ParseCpuLevel(const char* text, CpuLevel* level) {
    if (text == nullptr || level == nullptr) {
        return false;
    }
    for (CpuLevel candidate :
         {CpuLevel::Plain, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512, CpuLevel::Neon}) {
        if (std::strcmp(text, CpuLevelName(candidate)) == 0) {
            *level = candidate;
            return true;
        }
    }
    // The match is exact, so "AVX2" fails too; on failure the caller's level keeps its old value.
    return false;
}

const char* CpuLevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::Sse2:
            return "sse2";
        case CpuLevel::Avx2:
            return "avx2";
        case CpuLevel::Avx512:
            return "avx512";
        case CpuLevel::Neon:
            return "neon";
        case CpuLevel::Plain:
            break;
    }
    return "plain";
}

}  // namespace audiodec

#pragma once

namespace audiodec {

// Vector levels of the filter kernels, ordered: a level implies every level below it.
enum class CpuLevel : int { Plain = 0, Sse2 = 1, Avx2 = 2 };

// The best level this processor and this build offer; detected once, never changes.
CpuLevel DetectCpuLevel();

// `wanted`, lowered to what the processor offers.
CpuLevel ClampCpuLevel(CpuLevel wanted);

// "plain", "sse2" or "avx2" (for tools and tests that force a level); false for anything else.
bool ParseCpuLevel(const char* text, CpuLevel* level);

const char* CpuLevelName(CpuLevel level);

}  // namespace audiodec

#pragma once

namespace audiodec {

// Vector forms of the filter kernels. On x86-64 they are ordered (AVX-512 implies AVX2, AVX2
// implies SSE2); NEON is the form of aarch64, where every processor has it. The numbers are
// those ApeDecoderForceSimd returns.
enum class CpuLevel : int { Plain = 0, Sse2 = 1, Avx2 = 2, Neon = 3, Avx512 = 4 };

// The best level this processor and this build offer; detected once, never changes.
CpuLevel DetectCpuLevel();

// `wanted` when the processor has it; otherwise the best form it has below it (an x86 form asked
// of an ARM processor, or NEON of an x86 one, gives that processor's best form).
CpuLevel ClampCpuLevel(CpuLevel wanted);

// "plain", "sse2", "avx2", "avx512" or "neon" (for tools and tests that force a level); false for
// anything else.
bool ParseCpuLevel(const char* text, CpuLevel* level);

const char* CpuLevelName(CpuLevel level);

}  // namespace audiodec

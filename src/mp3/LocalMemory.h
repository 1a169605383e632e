#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec {

inline constexpr uint32_t LMEM_ZEROINIT = 0x40;

// Heap blocks for the compression manager's buffers; null when memory is short.
void* LocalAlloc(uint32_t flags, size_t bytes);
// Returns null on success; null is accepted.
void* LocalFree(void* memory);

}  // namespace audiodec

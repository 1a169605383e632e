#include "mp3/LocalMemory.h"

#include <cstdlib>

namespace audiodec {

void* LocalAlloc(uint32_t flags, size_t bytes) {
    // A zero-byte request still yields a distinct block, as callers may test for null.
    const size_t size = bytes == 0 ? 1 : bytes;
    return (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
}

void* LocalFree(void* memory) {
    std::free(memory);
    return nullptr;
}

}  // namespace audiodec

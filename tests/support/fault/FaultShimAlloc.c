/* The fault shim's allocations: the malloc family and operator new. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include "FaultShim.h"

/* Stands in for the malloc family and operator new, so that an allocation can be counted and
   refused before the real allocator sees it. The malloc family looks up the real functions on
   first use, and requests that arrive during the lookup are served from a fixed buffer. Later
   requests go through FaultAllocationFails and, if let through, to the real function. Buffer
   blocks can outlive the lookup, so realloc and free recognise them by address. */
static void* (*realMalloc)(size_t);
static void* (*realCalloc)(size_t, size_t);
static void* (*realRealloc)(void*, size_t);
static void (*realFree)(void*);

/* dlsym may allocate while the allocator is being looked up: those few bytes come from here. */
static char bootstrap[16384] __attribute__((aligned(16)));
static size_t bootstrapUsed;
static int resolving;

/* Hands out the buffer front to back in multiples of 16, which keeps blocks aligned: 20 bytes take
   (20 + 15) & ~15 = 32. A request larger than what is left gets NULL. */
static void* BootstrapAlloc(size_t size) {
    const size_t rounded = (size + 15) & ~(size_t)15;
    if (rounded > sizeof bootstrap - bootstrapUsed) {
        return NULL;
    }
    void* block = bootstrap + bootstrapUsed;
    bootstrapUsed += rounded;
    return block;
}

static int InBootstrap(const void* block) {
    return (const char*)block >= bootstrap && (const char*)block < bootstrap + sizeof bootstrap;
}

/* The resolving flag breaks a recursion: an allocation made by dlsym enters the wrappers again,
   and that nested call must return here at once instead of starting another lookup. */
static void ResolveAllocators(void) {
    if (realMalloc != NULL || resolving) {
        return;
    }
    resolving = 1;
    RESOLVE(realMalloc, "malloc");
    RESOLVE(realCalloc, "calloc");
    RESOLVE(realRealloc, "realloc");
    RESOLVE(realFree, "free");
    resolving = 0;
}

EXPORT void* malloc(size_t size) {
    ResolveAllocators();
    if (realMalloc == NULL) {
        return BootstrapAlloc(size);
    }
    if (FaultAllocationFails(kMalloc, size)) {
        return NULL;
    }
    return realMalloc(size);
}

EXPORT void* calloc(size_t count, size_t size) {
    ResolveAllocators();
    if (realCalloc == NULL) {
        /* The bootstrap block is zero and never reused. */
        return size != 0 && count > SIZE_MAX / size ? NULL : BootstrapAlloc(count * size);
    }
    /* An overflowing product is counted as SIZE_MAX, so that a configured limit sees a huge
       request and not a small wrapped value. The real calloc still gets both factors. */
    const size_t total = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    if (FaultAllocationFails(kMalloc, total)) {
        return NULL;
    }
    return realCalloc(count, size);
}

EXPORT void* realloc(void* block, size_t size) {
    ResolveAllocators();
    if (InBootstrap(block)) {
        void* moved = malloc(size);
        if (moved != NULL) {
            /* The block's own size is not recorded, so the copy is bounded by the new size and by
               the end of the buffer. */
            const size_t available = (size_t)(bootstrap + sizeof bootstrap - (char*)block);
            memcpy(moved, block, size < available ? size : available);
        }
        return moved;
    }
    if (realRealloc == NULL) {
        return BootstrapAlloc(size);
    }
    if (FaultAllocationFails(kMalloc, size)) {
        return NULL;
    }
    return realRealloc(block, size);
}

EXPORT void free(void* block) {
    /* The real free did not issue the buffer's blocks and must not be given them. */
    if (block == NULL || InBootstrap(block)) {
        return;
    }
    ResolveAllocators();
    if (realFree != NULL) {
        realFree(block);
    }
}

/* operator new in its forms, by their mangled names. A failure throws through
 * std::__throw_bad_alloc, so this file is built with unwind tables. */
static void ThrowBadAlloc(void) {
    static void (*thrower)(void) __attribute__((noreturn));
    RESOLVE(thrower, "_ZSt17__throw_bad_allocv");
    if (thrower != NULL) {
        thrower();
    }
    /* Returning would let the caller go on as if it could have memory, so the process ends when
       the throwing function cannot be found. */
    abort();
}

/* Each expansion keeps its own static pointer, and #name turns the mangled name into the string to
   look up. Where the real operator is built on malloc, one new counts under both kinds. */
#define DEFINE_NEW(name)                        \
    EXPORT void* name(size_t size) {            \
        static void* (*real)(size_t);           \
        RESOLVE(real, #name);                   \
        if (FaultAllocationFails(kNew, size)) { \
            ThrowBadAlloc();                    \
        }                                       \
        return real(size);                      \
    }

#define DEFINE_NOTHROW_NEW(name)                                              \
    EXPORT void* name(size_t size, const void* nothrow) {                     \
        static void* (*real)(size_t, const void*);                            \
        RESOLVE(real, #name);                                                 \
        return FaultAllocationFails(kNew, size) ? NULL : real(size, nothrow); \
    }

/* std::align_val_t has size_t as its underlying type, so C can receive it as a plain size_t. */
#define DEFINE_ALIGNED_NEW(name)                       \
    EXPORT void* name(size_t size, size_t alignment) { \
        static void* (*real)(size_t, size_t);          \
        RESOLVE(real, #name);                          \
        if (FaultAllocationFails(kNew, size)) {        \
            ThrowBadAlloc();                           \
        }                                              \
        return real(size, alignment);                  \
    }

#define DEFINE_ALIGNED_NOTHROW_NEW(name)                                                 \
    EXPORT void* name(size_t size, size_t alignment, const void* nothrow) {              \
        static void* (*real)(size_t, size_t, const void*);                               \
        RESOLVE(real, #name);                                                            \
        return FaultAllocationFails(kNew, size) ? NULL : real(size, alignment, nothrow); \
    }

DEFINE_NEW(_Znwm)
DEFINE_NEW(_Znam)
DEFINE_NOTHROW_NEW(_ZnwmRKSt9nothrow_t)
DEFINE_NOTHROW_NEW(_ZnamRKSt9nothrow_t)
DEFINE_ALIGNED_NEW(_ZnwmSt11align_val_t)
DEFINE_ALIGNED_NEW(_ZnamSt11align_val_t)
DEFINE_ALIGNED_NOTHROW_NEW(_ZnwmSt11align_val_tRKSt9nothrow_t)
DEFINE_ALIGNED_NOTHROW_NEW(_ZnamSt11align_val_tRKSt9nothrow_t)

#pragma once
/* What the parts of the fault shim share; FaultShim.c describes the shim and its variables. */
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

enum FaultKind { kWrite, kFsync, kFtruncate, kRename, kOpen, kMalloc, kNew, kKinds };
enum { kShort = -1 };

struct FaultRule {
    int kind;
    unsigned long nth;
    int andLater;
    int error; /* an errno value, or kShort */
};

/* ISO C has no cast from dlsym's object pointer to a function pointer; the bytes are copied. */
#define RESOLVE(pointer, name)                        \
    do {                                              \
        if (pointer == NULL) {                        \
            void* symbol = dlsym(RTLD_NEXT, name);    \
            memcpy(&pointer, &symbol, sizeof symbol); \
        }                                             \
    } while (0)

/* Whether the program's main() has been entered: nothing counts before. */
int FaultArmed(void);
/* Counts a call of kind that passed the folder filter; the rule to apply to it, or NULL. */
const struct FaultRule* FaultDecide(int kind);
/* Whether a path named relative to the folder of dirfd (AT_FDCWD: the working folder) is
 * watched: inside AUDIODEC_FAULT_DIR, or anywhere when that is not set. */
int FaultPathWatched(int dirfd, const char* path);
/* Whether the path a descriptor names is watched. */
int FaultDescriptorWatched(int fd);
/* Counts an allocation of size bytes of kind: 1, with errno set to ENOMEM, when it must fail. */
int FaultAllocationFails(int kind, size_t size);

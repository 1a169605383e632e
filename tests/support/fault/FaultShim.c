/* Fault injection for tests: loaded with LD_PRELOAD into a program under test, it fails or
 * shortens chosen calls so that failure paths (a full disk, a failing fsync, no memory) can be
 * swept one call at a time.
 *
 *   AUDIODEC_FAULT=RULE[,RULE...]      RULE is KIND:N[+][:WHAT]
 *     KIND  write      write, pwrite, pwrite64, writev
 *           fsync      fsync, fdatasync
 *           ftruncate  ftruncate, ftruncate64
 *           rename     rename, renameat, renameat2
 *           open       open, open64, openat, openat64, creat, creat64 with O_CREAT or
 *                      O_TMPFILE, and fopen/fopen64 with a mode that creates ("w", "a")
 *           malloc     malloc, calloc, realloc
 *           new        every form of operator new and new[]
 *     N     the Nth counted call of that kind (1 is the first); "N+" is that call and every
 *           later one (a disk that stays full).
 *     WHAT  an errno name (ENOSPC EIO EDQUOT EFBIG EROFS EACCES EPERM EEXIST EXDEV EINTR
 *           EAGAIN ENOMEM) or number, EIO when left out; "short" (write only): the call writes
 *           half its bytes (at least one) and returns that count.
 *     A failed call returns -1 (NULL for fopen) with errno set. A failed allocation sets ENOMEM:
 *     malloc and the nothrow forms of new return NULL, operator new throws std::bad_alloc.
 *   AUDIODEC_FAULT_DIR=FOLDER   the I/O kinds count only calls on FOLDER or on paths inside it:
 *     for write, fsync and ftruncate the path the descriptor names, for open the name given, for
 *     rename either name (relative names are taken from the working or the given folder;
 *     "." and ".." are not resolved). The allocation kinds always count every call.
 *   AUDIODEC_FAULT_ALLOC_OVER=BYTES   every allocation (malloc or new) of more than BYTES fails,
 *     as under a memory limit.
 *   AUDIODEC_FAULT_REPORT=FILE   at exit FILE gets one "KIND COUNT" line per kind (the calls
 *     counted, failed ones included) and "injected COUNT" (the faults injected), so that a test
 *     can learn the totals in one run and then sweep N from 1 to each.
 *
 * Counting starts when main() is entered: allocations of the start-up code are never failed.
 * Calls the C library makes inside itself (fwrite's writes, fopen's own open) are not seen; the
 * rule for fopen stands in for the latter. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum Kind { kWrite, kFsync, kFtruncate, kRename, kOpen, kMalloc, kNew, kKinds };
static const char* const kKindNames[kKinds] = {"write", "fsync",  "ftruncate", "rename",
                                               "open",  "malloc", "new"};

enum { kMaxRules = 16, kShort = -1 };
struct Rule {
    int kind;
    unsigned long nth;
    int andLater;
    int error; /* an errno value, or kShort */
};

static struct Rule rules[kMaxRules];
static int ruleCount;
static char folder[PATH_MAX];
static size_t folderLength;
static unsigned long long allocLimit; /* 0: none */
static char reportPath[PATH_MAX];
static int armed;
static unsigned long counts[kKinds];
static unsigned long injected;

/* ---- the real functions -------------------------------------------------------------------- */

static ssize_t (*realWrite)(int, const void*, size_t);
static ssize_t (*realPwrite)(int, const void*, size_t, off_t);
static ssize_t (*realPwrite64)(int, const void*, size_t, off_t);
static ssize_t (*realWritev)(int, const struct iovec*, int);
static int (*realFsync)(int);
static int (*realFdatasync)(int);
static int (*realFtruncate)(int, off_t);
static int (*realFtruncate64)(int, off_t);
static int (*realRename)(const char*, const char*);
static int (*realRenameat)(int, const char*, int, const char*);
static int (*realRenameat2)(int, const char*, int, const char*, unsigned);
static int (*realOpen)(const char*, int, ...);
static int (*realOpen64)(const char*, int, ...);
static int (*realOpenat)(int, const char*, int, ...);
static int (*realOpenat64)(int, const char*, int, ...);
static int (*realCreat)(const char*, mode_t);
static int (*realCreat64)(const char*, mode_t);
static FILE* (*realFopen)(const char*, const char*);
static FILE* (*realFopen64)(const char*, const char*);
static void* (*realMalloc)(size_t);
static void* (*realCalloc)(size_t, size_t);
static void* (*realRealloc)(void*, size_t);
static void (*realFree)(void*);

/* dlsym may allocate while the allocator is being looked up: those few bytes come from here. */
static char bootstrap[16384] __attribute__((aligned(16)));
static size_t bootstrapUsed;
static int resolving;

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

/* ISO C has no cast from dlsym's object pointer to a function pointer; the bytes are copied. */
#define RESOLVE(pointer, name)                        \
    do {                                              \
        if (pointer == NULL) {                        \
            void* symbol = dlsym(RTLD_NEXT, name);    \
            memcpy(&pointer, &symbol, sizeof symbol); \
        }                                             \
    } while (0)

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

static void ResolveIo(void) {
    RESOLVE(realWrite, "write");
    RESOLVE(realPwrite, "pwrite");
    RESOLVE(realPwrite64, "pwrite64");
    RESOLVE(realWritev, "writev");
    RESOLVE(realFsync, "fsync");
    RESOLVE(realFdatasync, "fdatasync");
    RESOLVE(realFtruncate, "ftruncate");
    RESOLVE(realFtruncate64, "ftruncate64");
    RESOLVE(realRename, "rename");
    RESOLVE(realRenameat, "renameat");
    RESOLVE(realRenameat2, "renameat2");
    RESOLVE(realOpen, "open");
    RESOLVE(realOpen64, "open64");
    RESOLVE(realOpenat, "openat");
    RESOLVE(realOpenat64, "openat64");
    RESOLVE(realCreat, "creat");
    RESOLVE(realCreat64, "creat64");
    RESOLVE(realFopen, "fopen");
    RESOLVE(realFopen64, "fopen64");
}

/* ---- configuration ------------------------------------------------------------------------- */

static const struct {
    const char* name;
    int value;
} kErrors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
               {"EROFS", EROFS},   {"EACCES", EACCES}, {"EPERM", EPERM},   {"EEXIST", EEXIST},
               {"EXDEV", EXDEV},   {"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}};

static int ParseNumber(const char* text, size_t length, unsigned long long* value) {
    unsigned long long result = 0;
    if (length == 0) {
        return 0;
    }
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
        result = result * 10 + (unsigned long long)(text[i] - '0');
    }
    *value = result;
    return 1;
}

static void Complain(const char* rule, size_t length) {
    static const char kPrefix[] = "fault shim: ignored rule: ";
    if (realWrite != NULL) {
        realWrite(2, kPrefix, sizeof kPrefix - 1);
        realWrite(2, rule, length);
        realWrite(2, "\n", 1);
    }
}

/* One KIND:N[+][:WHAT] rule of length bytes. */
static void ParseRule(const char* text, size_t length) {
    const char* colon = memchr(text, ':', length);
    if (colon == NULL || ruleCount == kMaxRules) {
        Complain(text, length);
        return;
    }
    struct Rule rule = {-1, 0, 0, 0};
    for (int kind = 0; kind < kKinds; ++kind) {
        if (strlen(kKindNames[kind]) == (size_t)(colon - text) &&
            memcmp(text, kKindNames[kind], (size_t)(colon - text)) == 0) {
            rule.kind = kind;
        }
    }
    const char* number = colon + 1;
    const char* end = text + length;
    const char* second = memchr(number, ':', (size_t)(end - number));
    const char* numberEnd = second != NULL ? second : end;
    if (numberEnd > number && numberEnd[-1] == '+') {
        rule.andLater = 1;
        --numberEnd;
    }
    unsigned long long nth = 0;
    if (rule.kind < 0 || !ParseNumber(number, (size_t)(numberEnd - number), &nth) || nth == 0) {
        Complain(text, length);
        return;
    }
    rule.nth = (unsigned long)nth;
    rule.error = rule.kind == kMalloc || rule.kind == kNew ? ENOMEM : EIO;
    if (second != NULL) {
        const char* what = second + 1;
        const size_t whatLength = (size_t)(end - what);
        unsigned long long value = 0;
        int known = 0;
        if (whatLength == 5 && memcmp(what, "short", 5) == 0 && rule.kind == kWrite) {
            rule.error = kShort;
            known = 1;
        } else if (ParseNumber(what, whatLength, &value) && value > 0 && value < 4096) {
            rule.error = (int)value;
            known = 1;
        }
        for (size_t i = 0; !known && i < sizeof kErrors / sizeof kErrors[0]; ++i) {
            if (strlen(kErrors[i].name) == whatLength &&
                memcmp(what, kErrors[i].name, whatLength) == 0) {
                rule.error = kErrors[i].value;
                known = 1;
            }
        }
        if (!known) {
            Complain(text, length);
            return;
        }
    }
    rules[ruleCount++] = rule;
}

__attribute__((constructor)) static void Configure(void) {
    ResolveAllocators();
    ResolveIo();
    const char* spec = getenv("AUDIODEC_FAULT");
    while (spec != NULL && *spec != '\0') {
        const char* comma = strchr(spec, ',');
        const size_t length = comma != NULL ? (size_t)(comma - spec) : strlen(spec);
        if (length > 0) {
            ParseRule(spec, length);
        }
        spec = comma != NULL ? comma + 1 : NULL;
    }
    const char* dir = getenv("AUDIODEC_FAULT_DIR");
    if (dir != NULL && *dir != '\0') {
        if (realpath(dir, folder) == NULL) {
            snprintf(folder, sizeof folder, "%s", dir);
        }
        folderLength = strlen(folder);
        while (folderLength > 1 && folder[folderLength - 1] == '/') {
            folder[--folderLength] = '\0';
        }
    }
    const char* over = getenv("AUDIODEC_FAULT_ALLOC_OVER");
    if (over != NULL && !ParseNumber(over, strlen(over), &allocLimit)) {
        Complain(over, strlen(over));
    }
    const char* report = getenv("AUDIODEC_FAULT_REPORT");
    if (report != NULL) {
        snprintf(reportPath, sizeof reportPath, "%s", report);
    }
}

static char* AppendNumber(char* out, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        *out++ = digits[--n];
    }
    return out;
}

__attribute__((destructor)) static void Report(void) {
    if (reportPath[0] == '\0' || realOpen == NULL) {
        return;
    }
    const int fd = realOpen(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char text[512];
    char* out = text;
    for (int kind = 0; kind <= kKinds; ++kind) {
        const char* name = kind < kKinds ? kKindNames[kind] : "injected";
        const size_t length = strlen(name);
        memcpy(out, name, length);
        out += length;
        *out++ = ' ';
        out = AppendNumber(out, kind < kKinds ? __atomic_load_n(&counts[kind], __ATOMIC_RELAXED)
                                              : __atomic_load_n(&injected, __ATOMIC_RELAXED));
        *out++ = '\n';
    }
    realWrite(fd, text, (size_t)(out - text));
    close(fd);
}

/* Arms the counters once the program's own main() runs. */
typedef int (*MainFunction)(int, char**, char**);
static MainFunction programMain;

static int ArmedMain(int argc, char** argv, char** envp) {
    __atomic_store_n(&armed, 1, __ATOMIC_RELEASE);
    return programMain(argc, argv, envp);
}

EXPORT int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void),
                             void (*fini)(void), void (*rtldFini)(void), void* stackEnd) {
    int (*real)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void), void*) =
        NULL;
    RESOLVE(real, "__libc_start_main");
    programMain = main;
    return real(ArmedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

/* ---- deciding ------------------------------------------------------------------------------ */

static int Armed(void) {
    return __atomic_load_n(&armed, __ATOMIC_ACQUIRE);
}

static int Within(const char* path) {
    return strncmp(path, folder, folderLength) == 0 &&
           (path[folderLength] == '\0' || path[folderLength] == '/' ||
            (folderLength == 1 && folder[0] == '/'));
}

static int DescriptorPath(int fd, char* out, size_t size) {
    char link[64] = "/proc/self/fd/";
    char* end = AppendNumber(link + strlen(link), (unsigned long)(fd < 0 ? 0 : fd));
    *end = '\0';
    if (fd < 0) {
        return 0;
    }
    const ssize_t got = readlink(link, out, size - 1);
    if (got <= 0) {
        return 0;
    }
    out[got] = '\0';
    return 1;
}

/* Whether a path named relative to the folder of dirfd (AT_FDCWD: the working folder) lies in
 * the folder the I/O rules watch. */
static int PathWatched(int dirfd, const char* path) {
    if (folderLength == 0) {
        return 1;
    }
    if (path == NULL) {
        return 0;
    }
    if (path[0] == '/') {
        return Within(path);
    }
    char full[PATH_MAX];
    if (dirfd == AT_FDCWD ? getcwd(full, sizeof full) == NULL
                          : !DescriptorPath(dirfd, full, sizeof full)) {
        return 0;
    }
    const size_t base = strlen(full);
    if (base + 1 + strlen(path) + 1 > sizeof full) {
        return 0;
    }
    full[base] = '/';
    strcpy(full + base + 1, path);
    return Within(full);
}

static int DescriptorWatched(int fd) {
    if (folderLength == 0) {
        return 1;
    }
    char path[PATH_MAX];
    return DescriptorPath(fd, path, sizeof path) && Within(path);
}

/* Counts a call of kind that passed the filter; the rule to apply to it, or NULL. */
static const struct Rule* Decide(int kind) {
    if (!Armed()) {
        return NULL;
    }
    const unsigned long n = __atomic_add_fetch(&counts[kind], 1, __ATOMIC_RELAXED);
    for (int i = 0; i < ruleCount; ++i) {
        if (rules[i].kind == kind &&
            (n == rules[i].nth || (rules[i].andLater && n > rules[i].nth))) {
            __atomic_add_fetch(&injected, 1, __ATOMIC_RELAXED);
            return &rules[i];
        }
    }
    return NULL;
}

static const struct Rule* DecideDescriptor(int kind, int fd) {
    return Armed() && DescriptorWatched(fd) ? Decide(kind) : NULL;
}

/* An allocation of size bytes: 1, with errno set, when it must fail. */
static int AllocationFails(int kind, size_t size) {
    if (!Armed()) {
        return 0;
    }
    int fails = Decide(kind) != NULL;
    if (!fails && allocLimit != 0 && size > allocLimit) {
        __atomic_add_fetch(&injected, 1, __ATOMIC_RELAXED);
        fails = 1;
    }
    if (fails) {
        errno = ENOMEM;
    }
    return fails;
}

static size_t Shortened(size_t count) {
    return count > 1 ? count / 2 : count;
}

/* ---- writes, syncs, truncation ------------------------------------------------------------- */

EXPORT ssize_t write(int fd, const void* bytes, size_t count) {
    ResolveIo();
    const struct Rule* rule = DecideDescriptor(kWrite, fd);
    if (rule != NULL && rule->error != kShort) {
        errno = rule->error;
        return -1;
    }
    return realWrite(fd, bytes, rule != NULL ? Shortened(count) : count);
}

static ssize_t Pwrite(ssize_t (*real)(int, const void*, size_t, off_t), int fd, const void* bytes,
                      size_t count, off_t offset) {
    const struct Rule* rule = DecideDescriptor(kWrite, fd);
    if (rule != NULL && rule->error != kShort) {
        errno = rule->error;
        return -1;
    }
    return real(fd, bytes, rule != NULL ? Shortened(count) : count, offset);
}

EXPORT ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    ResolveIo();
    return Pwrite(realPwrite, fd, bytes, count, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
    ResolveIo();
    return Pwrite(realPwrite64, fd, bytes, count, offset);
}

EXPORT ssize_t writev(int fd, const struct iovec* pieces, int count) {
    ResolveIo();
    const struct Rule* rule = DecideDescriptor(kWrite, fd);
    if (rule == NULL) {
        return realWritev(fd, pieces, count);
    }
    if (rule->error != kShort || count <= 0) {
        errno = rule->error != kShort ? rule->error : EINVAL;
        return -1;
    }
    return realWrite(fd, pieces[0].iov_base, Shortened(pieces[0].iov_len));
}

static int Sync(int (*real)(int), int fd) {
    ResolveIo();
    const struct Rule* rule = DecideDescriptor(kFsync, fd);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return real(fd);
}

EXPORT int fsync(int fd) {
    return Sync(realFsync, fd);
}

EXPORT int fdatasync(int fd) {
    return Sync(realFdatasync, fd);
}

static int Truncate(int (*real)(int, off_t), int fd, off_t length) {
    const struct Rule* rule = DecideDescriptor(kFtruncate, fd);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return real(fd, length);
}

EXPORT int ftruncate(int fd, off_t length) {
    ResolveIo();
    return Truncate(realFtruncate, fd, length);
}

EXPORT int ftruncate64(int fd, off_t length) {
    ResolveIo();
    return Truncate(realFtruncate64, fd, length);
}

/* ---- renames and creating opens ------------------------------------------------------------ */

static const struct Rule* DecideRename(int fromDir, const char* from, int toDir, const char* to) {
    return Armed() && (PathWatched(fromDir, from) || PathWatched(toDir, to)) ? Decide(kRename)
                                                                             : NULL;
}

EXPORT int rename(const char* from, const char* to) {
    ResolveIo();
    const struct Rule* rule = DecideRename(AT_FDCWD, from, AT_FDCWD, to);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return realRename(from, to);
}

EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to) {
    ResolveIo();
    const struct Rule* rule = DecideRename(fromDir, from, toDir, to);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return realRenameat(fromDir, from, toDir, to);
}

EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    ResolveIo();
    const struct Rule* rule = DecideRename(fromDir, from, toDir, to);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return realRenameat2(fromDir, from, toDir, to, flags);
}

static int Creates(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* -1 with errno set when the creating open of path must fail, 0 otherwise. */
static int OpenFails(int dirfd, const char* path, int creates) {
    const struct Rule* rule = creates && Armed() && PathWatched(dirfd, path) ? Decide(kOpen) : NULL;
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return 0;
}

static mode_t ModeArgument(int flags, va_list arguments) {
    return Creates(flags) ? (mode_t)va_arg(arguments, unsigned) : 0;
}

EXPORT int open(const char* path, int flags, ...) {
    ResolveIo();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (OpenFails(AT_FDCWD, path, Creates(flags)) != 0) {
        return -1;
    }
    return realOpen(path, flags, mode);
}

EXPORT int open64(const char* path, int flags, ...) {
    ResolveIo();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (OpenFails(AT_FDCWD, path, Creates(flags)) != 0) {
        return -1;
    }
    return realOpen64(path, flags, mode);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    ResolveIo();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (OpenFails(dirfd, path, Creates(flags)) != 0) {
        return -1;
    }
    return realOpenat(dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    ResolveIo();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (OpenFails(dirfd, path, Creates(flags)) != 0) {
        return -1;
    }
    return realOpenat64(dirfd, path, flags, mode);
}

EXPORT int creat(const char* path, mode_t mode) {
    ResolveIo();
    return OpenFails(AT_FDCWD, path, 1) != 0 ? -1 : realCreat(path, mode);
}

EXPORT int creat64(const char* path, mode_t mode) {
    ResolveIo();
    return OpenFails(AT_FDCWD, path, 1) != 0 ? -1 : realCreat64(path, mode);
}

static int ModeCreates(const char* mode) {
    return mode != NULL && (strchr(mode, 'w') != NULL || strchr(mode, 'a') != NULL);
}

EXPORT FILE* fopen(const char* path, const char* mode) {
    ResolveIo();
    return OpenFails(AT_FDCWD, path, ModeCreates(mode)) != 0 ? NULL : realFopen(path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
    ResolveIo();
    return OpenFails(AT_FDCWD, path, ModeCreates(mode)) != 0 ? NULL : realFopen64(path, mode);
}

/* ---- allocation ---------------------------------------------------------------------------- */

EXPORT void* malloc(size_t size) {
    ResolveAllocators();
    if (realMalloc == NULL) {
        return BootstrapAlloc(size);
    }
    if (AllocationFails(kMalloc, size)) {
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
    const size_t total = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    if (AllocationFails(kMalloc, total)) {
        return NULL;
    }
    return realCalloc(count, size);
}

EXPORT void* realloc(void* block, size_t size) {
    ResolveAllocators();
    if (InBootstrap(block)) {
        void* moved = malloc(size);
        if (moved != NULL) {
            const size_t available = (size_t)(bootstrap + sizeof bootstrap - (char*)block);
            memcpy(moved, block, size < available ? size : available);
        }
        return moved;
    }
    if (realRealloc == NULL) {
        return BootstrapAlloc(size);
    }
    if (AllocationFails(kMalloc, size)) {
        return NULL;
    }
    return realRealloc(block, size);
}

EXPORT void free(void* block) {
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
    abort();
}

#define DEFINE_NEW(name)                   \
    EXPORT void* name(size_t size) {       \
        static void* (*real)(size_t);      \
        RESOLVE(real, #name);              \
        if (AllocationFails(kNew, size)) { \
            ThrowBadAlloc();               \
        }                                  \
        return real(size);                 \
    }

#define DEFINE_NOTHROW_NEW(name)                                         \
    EXPORT void* name(size_t size, const void* nothrow) {                \
        static void* (*real)(size_t, const void*);                       \
        RESOLVE(real, #name);                                            \
        return AllocationFails(kNew, size) ? NULL : real(size, nothrow); \
    }

#define DEFINE_ALIGNED_NEW(name)                       \
    EXPORT void* name(size_t size, size_t alignment) { \
        static void* (*real)(size_t, size_t);          \
        RESOLVE(real, #name);                          \
        if (AllocationFails(kNew, size)) {             \
            ThrowBadAlloc();                           \
        }                                              \
        return real(size, alignment);                  \
    }

#define DEFINE_ALIGNED_NOTHROW_NEW(name)                                            \
    EXPORT void* name(size_t size, size_t alignment, const void* nothrow) {         \
        static void* (*real)(size_t, size_t, const void*);                          \
        RESOLVE(real, #name);                                                       \
        return AllocationFails(kNew, size) ? NULL : real(size, alignment, nothrow); \
    }

DEFINE_NEW(_Znwm)
DEFINE_NEW(_Znam)
DEFINE_NOTHROW_NEW(_ZnwmRKSt9nothrow_t)
DEFINE_NOTHROW_NEW(_ZnamRKSt9nothrow_t)
DEFINE_ALIGNED_NEW(_ZnwmSt11align_val_t)
DEFINE_ALIGNED_NEW(_ZnamSt11align_val_t)
DEFINE_ALIGNED_NOTHROW_NEW(_ZnwmSt11align_val_tRKSt9nothrow_t)
DEFINE_ALIGNED_NOTHROW_NEW(_ZnamSt11align_val_tRKSt9nothrow_t)

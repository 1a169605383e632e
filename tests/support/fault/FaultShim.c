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
 * rule for fopen stands in for the latter.
 *
 * This part holds the rules, the counts and the report; FaultShimIo.c and FaultShimAlloc.c hold
 * the functions it stands in for. */

#include "FaultShim.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static const char* const kKindNames[kKinds] = {"write", "fsync",  "ftruncate", "rename",
                                               "open",  "malloc", "new"};

enum { kMaxRules = 16 };
static struct FaultRule rules[kMaxRules];
static int ruleCount;
static char folder[PATH_MAX];
static size_t folderLength;
static unsigned long long allocLimit; /* 0: none */
static char reportPath[PATH_MAX];
static int armed;
static unsigned long counts[kKinds];
static unsigned long injected;

/* The shim's own output goes around its own write. */
static ssize_t (*realWrite)(int, const void*, size_t);
static int (*realOpen)(const char*, int, ...);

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
    struct FaultRule rule = {-1, 0, 0, 0};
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
    RESOLVE(realWrite, "write");
    RESOLVE(realOpen, "open");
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

int FaultArmed(void) {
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

int FaultPathWatched(int dirfd, const char* path) {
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

int FaultDescriptorWatched(int fd) {
    if (folderLength == 0) {
        return 1;
    }
    char path[PATH_MAX];
    return DescriptorPath(fd, path, sizeof path) && Within(path);
}

const struct FaultRule* FaultDecide(int kind) {
    if (!FaultArmed()) {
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

int FaultAllocationFails(int kind, size_t size) {
    if (!FaultArmed()) {
        return 0;
    }
    int fails = FaultDecide(kind) != NULL;
    if (!fails && allocLimit != 0 && size > allocLimit) {
        __atomic_add_fetch(&injected, 1, __ATOMIC_RELAXED);
        fails = 1;
    }
    if (fails) {
        errno = ENOMEM;
    }
    return fails;
}

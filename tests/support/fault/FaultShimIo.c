/* The fault shim's writes, syncs, truncations, renames and creating opens. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "FaultShim.h"

/* Stands in for the C library's calls that write, sync, truncate, rename or create files, and
   makes the chosen ones fail or write less. A wrapper first asks whether counting has begun and
   whether its descriptor or path is watched; only then does FaultDecide count the call and look
   for a rule. With a rule the wrapper sets errno and reports failure, or shortens a write; without
   one the call goes unchanged to the real function. The pointers below hold those real functions. */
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

/* RESOLVE searches with RTLD_NEXT, which skips this library; a plain lookup could find the
   wrappers themselves and recurse without end. Pointers already set are left alone, so repeated
   calls cost little. */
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

/* The filter has to come before FaultDecide, which advances the counter: a call outside the
   watched folder must not use up a number. Testing FaultArmed first also spares start-up code the
   lookup of the descriptor's path. */
static const struct FaultRule* DecideDescriptor(int kind, int fd) {
    return FaultArmed() && FaultDescriptorWatched(fd) ? FaultDecide(kind) : NULL;
}

/* Half, rounded down, but not less than one byte for a call that has any: 100 gives 50, 3 gives 1,
   1 stays 1 and 0 stays 0. A caller that loops over the rest therefore still advances. */
static size_t Shortened(size_t count) {
    return count > 1 ? count / 2 : count;
}

/* ---- writes, syncs, truncation ------------------------------------------------------------- */

EXPORT ssize_t write(int fd, const void* bytes, size_t count) {
    ResolveIo();
    const struct FaultRule* rule = DecideDescriptor(kWrite, fd);
    if (rule != NULL && rule->error != kShort) {
        errno = rule->error;
        return -1;
    }
    /* A short write is a real one: the first half of the bytes reaches the file, and the count
       returned is whatever the real write reports. */
    return realWrite(fd, bytes, rule != NULL ? Shortened(count) : count);
}

/* Shared by both pwrite forms, which differ only in the real function. They call ResolveIo
   beforehand because the pointer is passed by value. Both count as kWrite, in one sequence with
   write and writev. */
static ssize_t Pwrite(ssize_t (*real)(int, const void*, size_t, off_t), int fd, const void* bytes,
                      size_t count, off_t offset) {
    const struct FaultRule* rule = DecideDescriptor(kWrite, fd);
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
    const struct FaultRule* rule = DecideDescriptor(kWrite, fd);
    if (rule == NULL) {
        return realWritev(fd, pieces, count);
    }
    /* A short write needs a first piece to take bytes from, so with no pieces the call fails with
       EINVAL and the array is not read. */
    if (rule->error != kShort || count <= 0) {
        errno = rule->error != kShort ? rule->error : EINVAL;
        return -1;
    }
    /* The length comes from the first piece alone: 40 bytes there give 20, whatever the later
       pieces hold. Calling realWrite instead of write keeps the call from being counted a second
       time. */
    return realWrite(fd, pieces[0].iov_base, Shortened(pieces[0].iov_len));
}

/* fsync and fdatasync share one counter, so after one watched fsync the rule fsync:2 hits the
   fdatasync that follows. */
static int Sync(int (*real)(int), int fd) {
    ResolveIo();
    const struct FaultRule* rule = DecideDescriptor(kFsync, fd);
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

/* On a fault the real function is not called, so the file keeps its length. */
static int Truncate(int (*real)(int, off_t), int fd, off_t length) {
    const struct FaultRule* rule = DecideDescriptor(kFtruncate, fd);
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

static const struct FaultRule* DecideRename(int fromDir, const char* from, int toDir,
                                            const char* to) {
    /* One watched name is enough, so moves into and out of the folder count as well. A rename with
       both names inside still counts once, since FaultDecide runs a single time. */
    return FaultArmed() && (FaultPathWatched(fromDir, from) || FaultPathWatched(toDir, to))
               ? FaultDecide(kRename)
               : NULL;
}

EXPORT int rename(const char* from, const char* to) {
    ResolveIo();
    const struct FaultRule* rule = DecideRename(AT_FDCWD, from, AT_FDCWD, to);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return realRename(from, to);
}

EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to) {
    ResolveIo();
    const struct FaultRule* rule = DecideRename(fromDir, from, toDir, to);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return realRenameat(fromDir, from, toDir, to);
}

EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    ResolveIo();
    const struct FaultRule* rule = DecideRename(fromDir, from, toDir, to);
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return realRenameat2(fromDir, from, toDir, to, flags);
}

/* O_TMPFILE is made of several bits and includes O_DIRECTORY, so all of them must be set; testing
   for any one bit would take a plain O_DIRECTORY open for a creating one. */
static int Creates(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* -1 with errno set when the creating open of path must fail, 0 otherwise. */
static int OpenFails(int dirfd, const char* path, int creates) {
    /* Opens that do not create are left out before anything is counted, so reading a file does not
       shift the numbers that open rules refer to. */
    const struct FaultRule* rule =
        creates && FaultArmed() && FaultPathWatched(dirfd, path) ? FaultDecide(kOpen) : NULL;
    if (rule != NULL) {
        errno = rule->error;
        return -1;
    }
    return 0;
}

/* A caller passes a mode only with creating flags, and reading an absent variadic argument is
   undefined, hence the test. It is read as unsigned, the type the argument has after promotion. */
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
    /* Without creating flags mode is 0 here, and the real open ignores it. */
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
    /* Unlike open, a relative path is judged against dirfd, so the folder filter needs it too. */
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
    /* creat is open with O_CREAT implied, so it is passed as creating without any flags to test. */
    return OpenFails(AT_FDCWD, path, 1) != 0 ? -1 : realCreat(path, mode);
}

EXPORT int creat64(const char* path, mode_t mode) {
    ResolveIo();
    return OpenFails(AT_FDCWD, path, 1) != 0 ? -1 : realCreat64(path, mode);
}

/* Modes such as "wb" and "a+" count as creating; "r" and "r+" need an existing file and do not. A
   null mode counts as not creating and goes on to the real function. */
static int ModeCreates(const char* mode) {
    return mode != NULL && (strchr(mode, 'w') != NULL || strchr(mode, 'a') != NULL);
}

EXPORT FILE* fopen(const char* path, const char* mode) {
    ResolveIo();
    /* The -1 of OpenFails becomes the NULL that fopen callers test for, with errno already set. */
    return OpenFails(AT_FDCWD, path, ModeCreates(mode)) != 0 ? NULL : realFopen(path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
    ResolveIo();
    return OpenFails(AT_FDCWD, path, ModeCreates(mode)) != 0 ? NULL : realFopen64(path, mode);
}

#pragma once

#include <sys/types.h>

#include <string>

namespace audiodec::cli {

// The names this run gives its unfinished files, in a fixed table that the handlers of SIGINT,
// SIGTERM, SIGHUP and SIGPIPE read: a handler removes every name still in it and ends the
// process by the same signal, so a shell sees 130, 143, 129 or 141. A name enters the table
// before it exists and leaves only once it is gone or renamed; each of those steps runs with
// this thread's signals held back, and a handler in another thread waits for it, so that no
// signal finds a name half made or removes one this run did not make.
class TemporaryFiles {
  public:
    // Installs the handlers, once, before any thread starts. A signal ignored when the tool
    // started (nohup, a background job) stays ignored.
    static void CatchSignals();

    // Creates path (open with O_CREAT | O_EXCL | flags) as a recorded name: the descriptor, or
    // -1 with errno; *entry then names it for Rename and Remove.
    static int Create(const std::string& path, int flags, mode_t mode, int* entry);
    // Gives the unnamed file fd (O_TMPFILE) the name path, recorded likewise; false with errno
    // (EEXIST: the name is taken).
    static bool Link(int fd, const std::string& path, int* entry);
    // Whether Link can name fd here (it goes through /proc/self/fd).
    static bool CanLink(int fd);
    // Renames the recorded name to target, replacing it or never (then EEXIST when it exists),
    // and forgets it. False with errno, the name still recorded.
    static bool Rename(int entry, const std::string& target, bool replace);
    // Removes the recorded name and forgets it.
    static void Remove(int entry);

    // Eight letters and digits, for names no one else picks.
    static std::string RandomSuffix();
};

}  // namespace audiodec::cli

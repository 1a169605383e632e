#include "output/TemporaryFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace audiodec::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// One name at a time per job, at the most jobs a command takes (1024), with room to spare.
constexpr int kEntries = 2048;
// How long a handler waits for another thread's step on a name (a rename on a slow network
// file system) before it ends the process without it.
constexpr int kMostWaitMilliseconds = 2000;

enum State : int {
    kFree,
    kBusy,      // its owner is creating, renaming or removing the name
    kNamed,     // the name exists
    kRemoving,  // a handler has taken it: the process is ending
};

struct Entry {
    std::atomic<int> state{kFree};
    std::string path;  // read by a handler only once it has taken the entry
};

static_assert(std::atomic<int>::is_always_lock_free, "a handler reads the states");
Entry gEntries[kEntries];
std::atomic<int> gEnding{0};

// Holds this thread's four signals back for one step on a name.
class HeldSignals {
  public:
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kSignals) {
            sigaddset(&set, signal);
        }
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

  private:
    sigset_t saved_{};
};

// A handler in another thread is removing this run's names: the end it brings is near.
[[noreturn]] void AwaitTheEnd() {
    for (;;) {
        pause();
    }
}

// Takes a free entry for path (signals held); -1 with EMFILE when every one is taken.
int Reserve(const std::string& path) {
    for (int i = 0; i < kEntries; ++i) {
        Entry& entry = gEntries[i];
        int expected = kFree;
        if (!entry.state.compare_exchange_strong(expected, kBusy)) {
            continue;
        }
        // A handler that began before this entry was taken may have passed it already.
        if (gEnding.load() != 0) {
            entry.state.store(kFree);
            AwaitTheEnd();
        }
        try {
            entry.path = path;
        } catch (...) {
            entry.state.store(kFree);
            throw;
        }
        return i;
    }
    errno = EMFILE;
    return -1;
}

// Takes a recorded name for a step on it (signals held).
void Enter(int entry) {
    int expected = kNamed;
    if (!gEntries[entry].state.compare_exchange_strong(expected, kBusy)) {
        AwaitTheEnd();  // a handler has it
    }
}

// Ends a step: the name exists, or no longer does (the entry is free again).
void Leave(int entry, bool named) {
    if (!named) {
        gEntries[entry].path.clear();
    }
    gEntries[entry].state.store(named ? kNamed : kFree);
}

void RemoveNamesAndEnd(int signal) {
    if (gEnding.exchange(signal) != 0) {
        AwaitTheEnd();  // another thread's handler does it
    }
    for (Entry& entry : gEntries) {
        int state = entry.state.load();
        for (int waited = 0; state == kBusy && waited < kMostWaitMilliseconds; ++waited) {
            const timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
            state = entry.state.load();
        }
        int named = kNamed;
        if (entry.state.compare_exchange_strong(named, kRemoving)) {
            ::unlink(entry.path.c_str());
        }
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    // Held while this handler runs: delivered as it returns, ending the process its own way.
    raise(signal);
}

bool Move(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    // Not replacing: a file that appeared meanwhile stays as it is.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without that flag: a hard link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::string DescriptorLink(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

void TemporaryFiles::CatchSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveNamesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

int TemporaryFiles::Create(const std::string& path, int flags, mode_t mode, int* entry) {
    const HeldSignals held;
    const int taken = Reserve(path);
    if (taken < 0) {
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    const int error = errno;
    Leave(taken, fd >= 0);
    *entry = fd >= 0 ? taken : -1;
    errno = error;
    return fd;
}

bool TemporaryFiles::CanLink(int fd) {
    struct stat status {};
    return ::stat(DescriptorLink(fd).c_str(), &status) == 0;
}

bool TemporaryFiles::Link(int fd, const std::string& path, int* entry) {
    const std::string link = DescriptorLink(fd);
    const HeldSignals held;
    const int taken = Reserve(path);
    if (taken < 0) {
        return false;
    }
    int linked = ::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
        // No /proc: naming a descriptor directly needs a privilege, which may be there.
        linked = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    }
    const int error = errno;
    Leave(taken, linked == 0);
    *entry = linked == 0 ? taken : -1;
    errno = error;
    return linked == 0;
}

bool TemporaryFiles::Rename(int entry, const std::string& target, bool replace) {
    const HeldSignals held;
    Enter(entry);
    const bool moved = Move(gEntries[entry].path, target, replace);
    const int error = errno;
    Leave(entry, !moved);
    errno = error;
    return moved;
}

void TemporaryFiles::Remove(int entry) {
    const HeldSignals held;
    Enter(entry);
    ::unlink(gEntries[entry].path.c_str());
    Leave(entry, false);
}

std::string TemporaryFiles::RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        const auto mixed = static_cast<unsigned long long>(getpid()) * 2654435761u ^
                           static_cast<unsigned long long>(std::time(nullptr)) ^
                           static_cast<unsigned long long>(std::clock());
        for (size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
        }
    }
    std::string suffix;
    for (const unsigned char byte : bytes) {
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    }
    return suffix;
}

}  // namespace audiodec::cli

#include "PcmSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "ApeSource.h"
#include "Cli.h"
#include "StreamSources.h"

namespace audiodec::cli {
namespace {

// Standard input as a file the decoders can open by name: itself when it is one, otherwise a
// nameless temporary file that the pipe is copied into (it goes with the process). The library
// reads paths only, for now; a caller's own input (SetupIo) is the way to stream it.
bool StandardInputPath(std::string* path, int64_t* bytes, bool* pipe, std::string* reason) {
    static int spooled = -1;
    struct stat status {};
    if (fstat(STDIN_FILENO, &status) != 0) {
        *reason = SystemReason(errno);
        return false;
    }
    if (S_ISREG(status.st_mode)) {
        *path = "/proc/self/fd/0";
        *bytes = status.st_size;
        *pipe = false;
        return true;
    }
    *pipe = true;
    if (spooled < 0) {
        const char* folder = std::getenv("TMPDIR");
        const int fd = ::open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                              O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            *reason = "cannot hold standard input: " + SystemReason(errno);
            return false;
        }
        std::vector<char> buffer(size_t{1} << 20);
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                *reason = SystemReason(errno);
                ::close(fd);
                return false;
            }
            if (got == 0) {
                break;
            }
            for (ssize_t done = 0; done < got;) {
                const ssize_t put =
                    ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR) {
                    continue;
                }
                if (put <= 0) {
                    *reason = "cannot hold standard input: " + SystemReason(put < 0 ? errno : EIO);
                    ::close(fd);
                    return false;
                }
                done += put;
            }
        }
        spooled = fd;
    }
    *path = "/proc/self/fd/" + std::to_string(spooled);
    struct stat held {};
    *bytes = fstat(spooled, &held) == 0 ? held.st_size : 0;
    return true;
}

}  // namespace

int OpenInput(const std::string& name, Input* input) {
    *input = Input{};
    input->name = name;
    std::string reason;
    if (name == "-") {
        if (!StandardInputPath(&input->path, &input->fileBytes, &input->fromPipe, &reason)) {
            return Fail(kExitNoSuchFile, "standard input", reason);
        }
    } else {
        struct stat status {};
        if (stat(name.c_str(), &status) != 0) {
            return Fail(kExitNoSuchFile, name, SystemReason(errno));
        }
        if (S_ISDIR(status.st_mode)) {
            return Fail(kExitNoSuchFile, name, "is a folder, not a file");
        }
        input->path = name;
        input->fileBytes = status.st_size;
    }
    if (!SniffFile(input->path, &input->format, &reason)) {
        return Fail(kExitNoSuchFile, name, reason);
    }
    if (input->format == Format::Unknown) {
        return Fail(kExitUnknownFormat, name, kNotAudioReason);
    }
    return kExitOk;
}

std::unique_ptr<PcmSource> OpenSource(const Input& input, int* exitCode) {
    std::string reason = kNotAudioReason;
    std::unique_ptr<PcmSource> source;
    switch (input.format) {
        case Format::Ape:
            source = ApeSource::Open(input.path, &reason);
            break;
        case Format::Ogg:
            source = OpenOggSource(input, &reason);
            break;
        case Format::Mp3:
            source = OpenMp3Source(input, &reason);
            break;
        case Format::Unknown:
            break;
    }
    if (!source) {
        *exitCode = Fail(kExitFailed, input.name, reason);
    }
    return source;
}

}  // namespace audiodec::cli

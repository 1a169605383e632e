/*
 * Turns an input name into a decoder. OpenInput recognises the format and fills an Input, from
 * which OpenSource makes the source of the matching family. Regular files, redirected ones
 * included, are passed on by path. The bytes of a pipe can be read only once, so those used for
 * recognition are kept in a PipeInput, which hands them out again before it goes on with the
 * descriptor.
 */
#include "PcmSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ApeSource.h"
#include "Cli.h"
#include "StreamSources.h"

namespace audiodec::cli {
namespace {

// Bytes of a pipe read to recognise it: an APE header may lie behind a large ID3v2 tag.
constexpr size_t kDetectBytes = size_t{1} << 20;

// Reads up to size bytes (fewer only at the end); false on an error.
bool ReadFully(int fd, uint8_t* buffer, size_t size, size_t* got) {
    *got = 0;
    while (*got < size) {
        // A pipe may give fewer bytes than asked for, so a short read is not the end; only a read
        // of 0 is.
        const ssize_t n = ::read(fd, buffer + *got, size - *got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        *got += static_cast<size_t>(n);
    }
    return true;
}

int OpenStandardInput(Input* input) {
    const std::string name = "standard input";
    struct stat status {};
    if (fstat(STDIN_FILENO, &status) != 0) {
        return Fail(kExitNoSuchFile, name, SystemReason(errno));
    }
    if (S_ISREG(status.st_mode)) {
        // A redirected regular file can be opened again through this path like a named one, so it
        // needs no PipeInput.
        input->path = "/proc/self/fd/0";
        input->fileBytes = status.st_size;
        return kExitOk;
    }
    if (S_ISDIR(status.st_mode)) {
        return Fail(kExitNoSuchFile, name, "is a folder, not a file");
    }
    // Static, because what a first "-" took from the pipe is gone for a second one in the same
    // run.
    static bool taken = false;
    if (taken) {
        return Fail(kExitUsage, name, "can be read only once");
    }
    taken = true;
    input->fromPipe = true;
    auto stream = std::make_shared<PipeInput>();
    stream->head.resize(kDetectBytes);
    size_t got = 0;
    if (!ReadFully(STDIN_FILENO, stream->head.data(), stream->head.size(), &got)) {
        return Fail(kExitNoSuchFile, name, SystemReason(errno));
    }
    // Cut to what arrived, since Read serves the whole of head: a pipe of 3000 bytes must not be
    // followed by the zeros resize put there.
    stream->head.resize(got);
    input->format = FormatOfDetected(AudiodecDetectMemory(stream->head.data(), got));
    input->fileBytes = -1;
    input->stream = std::move(stream);
    return kExitOk;
}

}  // namespace

AudiodecIo PipeInput::Io() {
    return AudiodecIo{&PipeInput::Read, nullptr, nullptr};
}

int64_t PipeInput::Read(void* user, void* buffer, int64_t bytes) {
    auto* self = static_cast<PipeInput*>(user);
    auto* out = static_cast<uint8_t*>(buffer);
    if (self->served_ < self->head.size()) {
        // A request that reaches the end of head comes back short, and the next one goes to the
        // descriptor: with 100 bytes left, a request for 4096 gets 100.
        const auto take = static_cast<size_t>(
            std::min<int64_t>(bytes, static_cast<int64_t>(self->head.size() - self->served_)));
        std::memcpy(out, self->head.data() + self->served_, take);
        self->served_ += take;
        return static_cast<int64_t>(take);
    }
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, out, static_cast<size_t>(bytes));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 ? -1 : got;
    }
}

int OpenInput(const std::string& name, Input* input) {
    *input = Input{};
    input->name = name;
    if (name == "-") {
        if (const int status = OpenStandardInput(input); status != kExitOk) {
            return status;
        }
        // A pipe was already recognised from its head; a redirected file is recognised here, by
        // its path.
        if (!input->fromPipe) {
            const int detected = AudiodecDetect(input->path.c_str());
            if (detected == AUDIODEC_E_NO_MEMORY) {
                return Fail(kExitInternal, "standard input", "out of memory");
            }
            input->format = FormatOfDetected(detected);
        }
        if (input->format == Format::Unknown) {
            return Fail(kExitUnknownFormat, "standard input", kNotAudioReason);
        }
        return kExitOk;
    }
    if (const int status = RecogniseFile(name, &input->format); status != kExitOk) {
        return status;
    }
    struct stat status {};
    input->path = name;
    // The file has been recognised by now, so a failing stat costs only the size, which becomes 0.
    input->fileBytes = stat(name.c_str(), &status) == 0 ? status.st_size : 0;
    return kExitOk;
}

std::unique_ptr<PcmSource> OpenSource(const Input& input, int* exitCode) {
    // Stays in place for Format::Unknown, where no opener runs to set a reason.
    std::string reason = kNotAudioReason;
    std::unique_ptr<PcmSource> source;
    switch (input.format) {
        case Format::Ape:
            source = ApeSource::Open(input, &reason);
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

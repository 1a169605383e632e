/*
 * Turns a name from the command line into an Input the decoder can open: by path, or through a
 * PipeInput when standard input is neither a regular file nor a folder. The start of a pipe is
 * read into head for detection, and Read replays head before it takes more from the descriptor, so
 * the decoder still sees the first byte. What Read hands out passes through Keep, which holds on
 * to the last bytes once KeepTail was called. KeepTail must come before the first Read, because
 * passed_ does not count earlier bytes and Tail would misjudge whether it holds them all.
 */
#include "input/Input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "Messages.h"
#include "tags/PipeTag.h"

namespace audiodec::cli {
namespace {

// Bytes of a pipe read to recognise it: an APE header may lie behind a large ID3v2 tag.
constexpr size_t kDetectBytes = size_t{1} << 20;

// Reads up to size bytes (fewer only at the end); false on an error.
bool ReadFully(int fd, uint8_t* buffer, size_t size, size_t* got) {
    *got = 0;
    // A pipe may return fewer bytes than asked for long before its end, so only a read of 0 stops
    // the loop early.
    while (*got < size) {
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
    // A redirected file is opened by path like a named one, so it can seek and its length is
    // known.
    if (S_ISREG(status.st_mode)) {
        input->path = "/proc/self/fd/0";
        input->fileBytes = status.st_size;
        return kExitOk;
    }
    if (S_ISDIR(status.st_mode)) {
        return Fail(kExitNoSuchFile, name, "is a folder, not a file");
    }
    // Bytes drawn from a pipe cannot be read again, so a second "-" is refused; a redirected file
    // has returned above and may be named again.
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
    // Read replays head.size() bytes, so the unfilled rest of the buffer must go or a short input
    // would gain zeros.
    stream->head.resize(got);
    input->format = FormatOfDetected(AudiodecDetectMemory(stream->head.data(), got));
    if (input->format == Format::Ape) {
        // Its tag comes last, behind the audio: the end of the pipe is kept for it.
        stream->KeepTail(kPipeTagBytes);
    }
    input->fileBytes = -1;
    input->stream = std::move(stream);
    return kExitOk;
}

}  // namespace

AudiodecIo PipeInput::Io() {
    return AudiodecIo{&PipeInput::Read, nullptr, nullptr};
}

// Returns the bytes delivered, 0 at the end or -1 on an error. A call never joins head and pipe:
// with 100 bytes of head left and 4096 asked for, it returns 100.
int64_t PipeInput::Read(void* user, void* buffer, int64_t bytes) {
    auto* self = static_cast<PipeInput*>(user);
    auto* out = static_cast<uint8_t*>(buffer);
    if (self->served_ < self->head.size()) {
        const auto take = static_cast<size_t>(
            std::min<int64_t>(bytes, static_cast<int64_t>(self->head.size() - self->served_)));
        std::memcpy(out, self->head.data() + self->served_, take);
        self->served_ += take;
        self->Keep(out, take);
        return static_cast<int64_t>(take);
    }
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, out, static_cast<size_t>(bytes));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got > 0) {
            self->Keep(out, static_cast<size_t>(got));
        }
        return got < 0 ? -1 : got;
    }
}

void PipeInput::Keep(const uint8_t* bytes, size_t size) {
    // Also keeps the modulo below from dividing by zero.
    if (tailBytes_ == 0) {
        return;
    }
    // Filled up to its size, then a ring: the byte passed_ lands at passed_ % tailBytes_.
    for (size_t done = 0; done < size;) {
        // With tailBytes_ 8, passed_ 6 and 5 new bytes, the first piece is 2 bytes appended at 6,
        // which fills the tail; the second is 3 bytes written over the oldest ones at 0, and
        // passed_ becomes 11.
        const auto at = static_cast<size_t>(passed_ % tailBytes_);
        const size_t piece = std::min(size - done, tailBytes_ - at);
        if (tail_.size() < tailBytes_) {
            tail_.insert(tail_.end(), bytes + done, bytes + done + piece);
        } else {
            std::memcpy(tail_.data() + at, bytes + done, piece);
        }
        done += piece;
        passed_ += piece;
    }
}

bool PipeInput::ReadToEnd() {
    std::vector<uint8_t> piece(size_t{1} << 16);
    for (;;) {
        // Going through Read first replays what is left of head and passes the bytes to Keep, so
        // the tail stays in step.
        const int64_t got = Read(this, piece.data(), static_cast<int64_t>(piece.size()));
        if (got <= 0) {
            return got == 0;
        }
    }
}

std::vector<uint8_t> PipeInput::Tail(bool* whole) const {
    *whole = passed_ == tail_.size();
    // A tail not yet full has never wrapped and is already in order.
    if (tail_.size() < tailBytes_) {
        return tail_;
    }
    // The oldest byte held sits where the next one lands.
    const auto at = static_cast<std::ptrdiff_t>(passed_ % tailBytes_);
    // With 11 bytes passed through a tail of 8, at is 3: bytes 3 to 7 come first, then 0 to 2.
    std::vector<uint8_t> ordered(tail_.begin() + at, tail_.end());
    ordered.insert(ordered.end(), tail_.begin(), tail_.begin() + at);
    return ordered;
}

int OpenInput(const std::string& name, Input* input) {
    *input = Input{};
    input->name = name;
    if (name == "-") {
        if (const int status = OpenStandardInput(input); status != kExitOk) {
            return status;
        }
        // A pipe was recognised from its head already; a redirected file has only its path so far.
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
    input->fileBytes = stat(name.c_str(), &status) == 0 ? status.st_size : 0;
    return kExitOk;
}

}  // namespace audiodec::cli

/*
 * Gives an encoder a file it can append to, patch, read back and shorten, even when the real
 * output takes bytes only in order. Start chooses the route and so must run first: while scratch_
 * is below 0 the operations go straight to out_, otherwise they work on a scratch file, with small
 * appends gathered in pending_. Positioned operations flush pending_ before they touch the scratch
 * file, so that offsets cover everything appended so far. Finish comes last, copying the scratch
 * file out in order and committing the output.
 */
#include "output/ApeFileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "Messages.h"
#include "output/TemporaryFiles.h"

namespace audiodec::cli {
namespace {

// Both the limit for bytes held in pending_ and the piece size of the copy in Finish.
constexpr size_t kPendingBytes = size_t{1} << 20;

// pwrite may take fewer bytes than it was given, so the rest is tried again from where it stopped.
// On false, errno tells the cause; a return of 0 sets none, so EIO stands in for it.
bool PwriteAll(int fd, const uint8_t* bytes, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

// A range that reaches past the end of the file is a failure (EIO), not a short read.
bool PreadAll(int fd, uint8_t* bytes, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

ApeFileOutput::~ApeFileOutput() {
    if (scratch_ >= 0) {
        ::close(scratch_);
    }
}

// Keeps the first reason, since later failures follow from it. It returns false so that callers
// can return its result directly.
bool ApeFileOutput::ScratchFail(const std::string& what, int error) {
    if (scratchReason_.empty()) {
        scratchReason_ =
            what + " in " + scratchFolder_ + ": " + SystemReason(error != 0 ? error : EIO);
    }
    return false;
}

bool ApeFileOutput::Start() {
    if (!out_->IsDirect()) {
        return true;
    }
    const char* folder = std::getenv("TMPDIR");
    scratchFolder_ = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    // Unnamed, so that nothing is left behind whatever ends the process.
    scratch_ = ::open(scratchFolder_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // Elsewhere a name for a moment, one the signal handlers remove.
    for (int attempt = 0;
         scratch_ < 0 && attempt < 32 &&
         (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == EEXIST);
         ++attempt) {
        int entry = -1;
        // Each attempt draws a new suffix, so a name already taken (EEXIST) leads to another try
        // under a different one.
        scratch_ = TemporaryFiles::Create(
            scratchFolder_ + "/.audiodec-scratch-" + TemporaryFiles::RandomSuffix(),
            O_RDWR | O_CLOEXEC, 0600, &entry);
        if (scratch_ >= 0) {
            // The descriptor keeps the file usable after its name is gone.
            TemporaryFiles::Remove(entry);
        }
    }
    return scratch_ >= 0 || ScratchFail("cannot make a scratch file", errno);
}

// The bytes in pending_ belong at scratchSize_, so the logical size is the sum of the two. After
// any scratch failure this refuses, which also stops Finish from copying out an incomplete file.
bool ApeFileOutput::FlushScratch() {
    if (!scratchReason_.empty()) {
        return false;
    }
    if (!PwriteAll(scratch_, pending_.data(), pending_.size(), scratchSize_)) {
        return ScratchFail("cannot write the scratch file", errno);
    }
    scratchSize_ += pending_.size();
    pending_.clear();
    return true;
}

bool ApeFileOutput::Append(const uint8_t* bytes, size_t size) {
    if (scratch_ < 0) {
        return out_->Write(bytes, size);
    }
    // With 1,000,000 bytes pending and 100,000 more, the sum passes 1,048,576: the old bytes are
    // written first and the new ones then wait in pending_.
    if (pending_.size() + size > kPendingBytes && !FlushScratch()) {
        return false;
    }
    // pending_ is empty here: had it held anything, the sum above would have passed the limit and
    // flushed it. Writing at scratchSize_ therefore keeps the order of appends.
    if (size >= kPendingBytes) {
        if (!PwriteAll(scratch_, bytes, size, scratchSize_)) {
            return ScratchFail("cannot write the scratch file", errno);
        }
        scratchSize_ += size;
        return true;
    }
    pending_.insert(pending_.end(), bytes, bytes + size);
    return true;
}

bool ApeFileOutput::WriteAt(uint64_t offset, const uint8_t* bytes, size_t size) {
    if (scratch_ < 0) {
        return out_->WriteAt(offset, bytes, size);
    }
    if (!FlushScratch()) {
        return false;
    }
    if (!PwriteAll(scratch_, bytes, size, offset)) {
        return ScratchFail("cannot write the scratch file", errno);
    }
    // Patching inside the file leaves its size alone: 100 bytes at offset 0 of 5000 give max(5000,
    // 100) = 5000. Only a write past the end raises it.
    scratchSize_ = std::max(scratchSize_, offset + size);
    return true;
}

bool ApeFileOutput::ReadAt(uint64_t offset, uint8_t* bytes, size_t size) {
    if (scratch_ < 0) {
        return out_->ReadAt(offset, bytes, size);
    }
    if (!FlushScratch()) {
        return false;
    }
    return PreadAll(scratch_, bytes, size, offset) ||
           ScratchFail("cannot read the scratch file back", errno);
}

bool ApeFileOutput::Truncate(uint64_t size) {
    if (scratch_ < 0) {
        return out_->Truncate(size);
    }
    if (!FlushScratch()) {
        return false;
    }
    if (::ftruncate(scratch_, static_cast<off_t>(size)) != 0) {
        return ScratchFail("cannot shorten the scratch file", errno);
    }
    // The next append continues at the new end.
    scratchSize_ = size;
    return true;
}

bool ApeFileOutput::Finish() {
    if (scratch_ >= 0) {
        if (!FlushScratch()) {
            return false;
        }
        std::vector<uint8_t> piece(kPendingBytes);
        for (uint64_t done = 0; done < scratchSize_;) {
            const size_t count =
                static_cast<size_t>(std::min<uint64_t>(piece.size(), scratchSize_ - done));
            if (!PreadAll(scratch_, piece.data(), count, done)) {
                return ScratchFail("cannot read the scratch file back", errno);
            }
            if (!out_->Write(piece.data(), count)) {
                // No scratch reason is set here, so Reason() gives the output's own.
                return false;
            }
            done += count;
        }
    }
    return out_->Commit();
}

const std::string& ApeFileOutput::Reason() const {
    return scratchReason_.empty() ? out_->Reason() : scratchReason_;
}

}  // namespace audiodec::cli

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::cli {

// One output of a command, written so that nothing is lost whatever fails.
//
// A regular file (new, or an existing one being replaced) is written into a temporary file in
// its own folder and renamed over its name by Commit() only, after it has been flushed and
// synced; the folder is synced after the rename. Until then the old file is untouched, and on
// any failure only the temporary file is removed. Where the file system allows it (O_TMPFILE)
// the temporary file has no name until it is complete, so that even a kill leaves nothing
// behind; elsewhere its name is one the signal handlers remove (TemporaryFiles). Standard
// output ("-") and special files (devices, FIFOs, sockets) are written directly, and never
// truncated, renamed or removed.
class SafeOutput {
  public:
    enum class Refusal {
        None,
        IsAnInput,  // the output is one of the inputs (the same device and inode)
        Exists,     // it exists and replacing was not allowed
        Failed,     // it cannot be created (Reason() says why)
    };

    SafeOutput() = default;
    // Discards what was not committed.
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // Checks path against the inputs and opens it. replace allows an existing regular file or
    // block device to be replaced (--force); character devices, FIFOs and sockets hold nothing
    // that writing destroys and need no permission.
    Refusal Open(const std::string& path, const std::vector<std::string>& inputs, bool replace);

    bool IsStandardOutput() const { return fd_ == kStandardOutput; }
    // Written where it is (standard output, a device, a FIFO): WriteAt may not be possible.
    bool IsDirect() const { return !throughTemporary_; }
    // Writes are buffered; false once anything has failed (Reason() says why).
    bool Write(const void* bytes, size_t size);
    // Overwrites bytes already written, at offset from the start (not on standard output).
    bool WriteAt(uint64_t offset, const void* bytes, size_t size);
    // Reads back bytes already written, and cuts the output to a size: a file written through
    // its temporary only.
    bool ReadAt(uint64_t offset, void* bytes, size_t size);
    bool Truncate(uint64_t size);
    // Makes the output complete and durable: true only when it is in place and synced.
    bool Commit();
    // Closes without committing; a temporary file is removed, nothing else is.
    void Discard();

    // The errno value of the first failure, 0 when nothing failed.
    int Error() const { return error_; }
    // One line without the path, e.g. "cannot write the file: no space left on device".
    const std::string& Reason() const { return reason_; }

  private:
    static constexpr int kStandardOutput = 1;

    bool Fail(const std::string& what, int error);
    bool Flush();
    bool WriteAll(const uint8_t* bytes, size_t size);
    bool CreateTemporary();
    bool CreateNamedTemporary();
    bool NameTemporary();
    std::string TemporaryName() const;

    int fd_ = -1;
    std::string target_;             // the name the finished file gets (symbolic links resolved)
    bool throughTemporary_ = false;  // written into a temporary file (else directly)
    bool unnamed_ = false;           // that file has no name yet
    int entry_ = -1;                 // its name in TemporaryFiles, while it has one
    bool replace_ = false;
    bool syncDirect_ = false;  // a direct output that is a regular file (standard output)
    std::vector<uint8_t> buffer_;
    int error_ = 0;
    std::string reason_;
};

// Opens a command's output (force: -f); 0, or the exit status after the error line: a usage
// error for an output that is an input or exists without force, kExitWriteFailed otherwise.
int OpenOutput(SafeOutput* out, const std::string& path, const std::vector<std::string>& inputs,
               bool force);

}  // namespace audiodec::cli

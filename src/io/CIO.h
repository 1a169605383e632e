#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ErrorCode.h"
#include "io/FileIdentity.h"

namespace audiodec {

// Seek origins, counted from the start, the current position and the end of the file.
inline constexpr uint32_t SEEK_FROM_START = 0;
inline constexpr uint32_t SEEK_FROM_CURRENT = 1;
inline constexpr uint32_t SEEK_FROM_END = 2;

// GetName's buffer holds this many units, the terminator included.
inline constexpr size_t NAME_BUFFER_UNITS = 260;

// The one way the APE code reaches a file. Positions, distances and sizes are 64-bit; counts of
// one transfer are 32-bit.
class CIO {
  public:
    virtual ~CIO() = default;

    // 0, or -1 when the file cannot be opened (read-write is tried first, then read-only).
    virtual int Open(const char16_t* name) = 0;
    // Always 0.
    virtual int Close() = 0;
    // Fills as much of the request as the file holds; 0, or ERR_READ_FAILED.
    virtual int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) = 0;
    // 0, or ERR_WRITE_FAILED on a failure or a short write.
    virtual int Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) = 0;
    // 0 (a target before the start or an unknown origin leaves the position alone and is not
    // reported), ERR_UNSEEKABLE for an input that cannot seek there, or ERR_READ_FAILED when a
    // host's own seek fails.
    virtual int Seek(int64_t distance, uint32_t origin) = 0;
    // Replaces the file with an empty one; 0, or -1.
    virtual int Create(const char16_t* name) = 0;
    // Closes and deletes the file named by the last successful Open or Create; 0, or -1.
    virtual int Delete() = 0;
    // Ends the file at the current position; 0, or -1.
    virtual int Truncate() = 0;
    // The current position, or -1.
    virtual int64_t GetPosition() = 0;
    // The file size in bytes, or -1 when it is not known.
    virtual int64_t GetSize() = 0;
    // Copies the stored name into a buffer of NAME_BUFFER_UNITS units, cut to fit. Always 0.
    virtual int GetName(char16_t* buffer) = 0;

    // Additions for editing a file in place (its tags). Inputs without a file of their own (in
    // memory, the host's callbacks) keep these defaults and so cannot be edited.
    // The file's UTF-8 path: 0, or ERR_UNSUPPORTED.
    virtual int GetPath(std::string* path) const {
        path->clear();
        return ERR_UNSUPPORTED;
    }
    // The identity the file had when it was opened: 0, or ERR_UNSUPPORTED.
    virtual int GetOpenedIdentity(FileIdentity* identity) const {
        *identity = FileIdentity{};
        return ERR_UNSUPPORTED;
    }

    // A reader of its own over the same bytes, for another thread: its position is its own, its
    // reads never move this one's, and it needs nothing of this object once made. Null where the
    // input cannot give one (the host's callbacks, which only the host's thread may call).
    virtual std::unique_ptr<CIO> OpenCursor() { return nullptr; }

  protected:
    // Where a seek by `distance` from `base` lands: false for a target before the start or past
    // what 64 bits hold, which every implementation refuses (leaving the position alone).
    static bool SeekTarget(int64_t base, int64_t distance, int64_t* target) {
        if ((distance < 0 && -(distance + 1) >= base) ||
            (distance > 0 && distance > INT64_MAX - base)) {
            return false;
        }
        *target = base + distance;
        return true;
    }
    // The same from an origin, for an input that knows its position and size; false also for an
    // unknown origin.
    static bool SeekTarget(uint32_t origin, int64_t position, int64_t size, int64_t distance,
                           int64_t* target) {
        if (origin > SEEK_FROM_END) {
            return false;
        }
        const int64_t base = origin == SEEK_FROM_START     ? 0
                             : origin == SEEK_FROM_CURRENT ? position
                                                           : size;
        return SeekTarget(base, distance, target);
    }
    // GetName's copy, shared by the implementations; a null buffer is left alone.
    static void CopyName(const std::u16string& name, char16_t* buffer) {
        if (buffer != nullptr) {
            const size_t units = std::min(name.size(), NAME_BUFFER_UNITS - 1);
            name.copy(buffer, units);
            buffer[units] = 0;
        }
    }
};

}  // namespace audiodec

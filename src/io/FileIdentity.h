#pragma once

#include <cstdint>

namespace audiodec {

// What tells one state of a file from another: a different file at the path has another device
// or inode, a rewritten one another size or modification time.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool SameFileAs(const FileIdentity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
    bool SameStateAs(const FileIdentity& other) const {
        return SameFileAs(other) && size == other.size &&
               modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds;
    }
};

}  // namespace audiodec

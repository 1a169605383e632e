/*
 * Splits a path at its last slash without asking the file system: "/a.ape" gives "/" and "a.ape",
 * "a.ape" gives "." and "a.ape".
 */
#include "Paths.h"

namespace audiodec::cli {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace audiodec::cli

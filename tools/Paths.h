#pragma once

#include <string>

namespace audiodec::cli {

// The folder of a path ("." for a bare name) and the name in it.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace audiodec::cli

#pragma once

#include <map>
#include <string>
#include <vector>

namespace audiodec::test {

// The conformance folder: AUDIODEC_CONFORMANCE_DIR from the environment when set, else the
// folder the build was configured with.
std::string ConformanceDir(const std::string& configured);

// One manifest line, each cell under its column's name.
using ManifestRow = std::map<std::string, std::string>;
// The rows of a tab-separated manifest whose first line names the columns; empty when the file
// cannot be read.
std::vector<ManifestRow> ReadManifest(const std::string& path);

}  // namespace audiodec::test

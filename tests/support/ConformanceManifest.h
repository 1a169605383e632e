#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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

// True when the run must have the conformance files: CI sets CI=true. A newcomer's run without
// them skips those tests with a message instead.
bool ConformanceRequired();

}  // namespace audiodec::test

// In a test body: goes on when `file` (a conformance manifest or file) exists; otherwise fails
// under CI and skips elsewhere, naming what is missing.
#define AUDIODEC_NEED_CONFORMANCE(file)                                                 \
    do {                                                                                \
        const std::filesystem::path needed_(file);                                      \
        if (!std::filesystem::exists(needed_)) {                                        \
            if (audiodec::test::ConformanceRequired()) {                                \
                FAIL() << "CI=true but the conformance files are missing: " << needed_; \
            }                                                                           \
            GTEST_SKIP() << "no conformance files at " << needed_                       \
                         << " (set AUDIODEC_CONFORMANCE_DIR to run these tests)";       \
        }                                                                               \
    } while (0)

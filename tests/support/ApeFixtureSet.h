#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ConformanceManifest.h"

#ifndef AUDIODEC_APE_FIXTURE_DIR
#error "AUDIODEC_APE_FIXTURE_DIR names the folder the build writes the APE fixtures to"
#endif

namespace audiodec::test {

// The APE files the build makes with the project's encoder (tests/support/encoded/
// MakeApeFixtures.cpp, which also names what each exercises), for the suites that see only the
// exports. The files are the build's: a test copies one before it edits it.
inline std::filesystem::path ApeFixture(const std::string& name) {
    return std::filesystem::path(AUDIODEC_APE_FIXTURE_DIR) / name;
}

// One row per file: name, version, level, channels, bits, sampleRate, blockCount and
// damagedFrames (a comma-separated list); a test failure when the set was not made.
inline std::vector<ManifestRow> ApeFixtureRows() {
    std::vector<ManifestRow> rows = ReadManifest(ApeFixture("manifest.tsv").string());
    EXPECT_FALSE(rows.empty()) << "no APE fixtures at " << ApeFixture("")
                               << " (built with the suite)";
    return rows;
}

}  // namespace audiodec::test

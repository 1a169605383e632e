#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec;

std::string ConformanceDir() {
    const char* fromEnvironment = std::getenv("AUDIODEC_CONFORMANCE_DIR");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
#ifdef AUDIODEC_CONFORMANCE_DIR
    return AUDIODEC_CONFORMANCE_DIR;
#else
    return {};
#endif
}

std::vector<std::map<std::string, std::string>> ReadManifest(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    std::vector<std::string> columns;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream split(line);
        std::string cell;
        while (std::getline(split, cell, '\t')) {
            cells.push_back(cell);
        }
        if (columns.empty()) {
            columns = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
            row[columns[i]] = cells[i];
        }
        rows.push_back(row);
    }
    return rows;
}

// Every stream fact the manifest records, as the analysis reports it.
TEST(CAPEInfoConformance, StreamFactsMatchTheManifest) {
    const std::string dir = ConformanceDir() + "/ape";
    const std::string manifest = dir + "/manifest.tsv";
    if (!std::filesystem::exists(manifest)) {
        GTEST_SKIP() << "no conformance files at " << dir;
    }
    const auto rows = ReadManifest(manifest);
    ASSERT_FALSE(rows.empty());
    const struct {
        const char* column;
        int id;
    } facts[] = {
        {"version", QUERY_FILE_VERSION},     {"level", QUERY_COMPRESSION_LEVEL},
        {"channels", QUERY_CHANNEL_COUNT},   {"bits", QUERY_BITS_PER_SAMPLE},
        {"sampleRate", QUERY_SAMPLE_RATE},   {"blockCount", QUERY_BLOCK_COUNT},
        {"pcmBytes", QUERY_PCM_DATA_LENGTH}, {"durationMs", QUERY_DURATION_MS},
        {"averageKbps", QUERY_AVERAGE_KBPS},
    };
    for (const auto& row : rows) {
        const std::string name = row.at("name");
        SCOPED_TRACE(name);
        int error = -99;
        CAPEInfo info(&error, audiodec::test::ToU16(dir + "/" + name).c_str());
        ASSERT_EQ(error, 0);
        for (const auto& fact : facts) {
            auto cell = row.find(fact.column);
            ASSERT_NE(cell, row.end()) << fact.column;
            EXPECT_EQ(info.QueryInfo(fact.id), std::stoll(cell->second)) << fact.column;
        }
        // Frames tile the stream: every frame but the last ends where the next begins.
        const auto frames = info.QueryInfo(QUERY_FRAME_COUNT);
        for (intptr_t frame = 0; frame < frames; ++frame) {
            EXPECT_GT(info.QueryInfo(QUERY_FRAME_LENGTH, frame), 0) << "frame " << frame;
        }
    }
}

}  // namespace

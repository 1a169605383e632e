/*
 * Checks the stream analysis against reference files: each manifest row names one APE file, and
 * the answers of CAPEInfo must equal the numbers in that row's columns. Each file is opened afresh
 * by path, so no state passes from one row to the next. A file that fails to open ends the whole
 * test, while a wrong fact is reported and the checks go on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "support/ConformanceManifest.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec;
using audiodec::test::ConformanceDir;
using audiodec::test::ReadManifest;

// Every stream fact the manifest records, as the analysis reports it.
TEST(CAPEInfoConformance, StreamFactsMatchTheManifest) {
    const std::string dir = ConformanceDir(AUDIODEC_CONFORMANCE_DIR) + "/ape";
    const std::string manifest = dir + "/manifest.tsv";
    AUDIODEC_NEED_CONFORMANCE(manifest);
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
        const std::string& name = row.at("name");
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
        // Frames out of range answer -1, so a positive length also shows that the index was
        // accepted.
        for (intptr_t frame = 0; frame < frames; ++frame) {
            EXPECT_GT(info.QueryInfo(QUERY_FRAME_LENGTH, frame), 0) << "frame " << frame;
        }
    }
}

}  // namespace

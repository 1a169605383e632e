// Decodes every file of the conformance folder through the exported functions, one block per
// call as a host does, and compares with the manifest made by an independent implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/Md5.h"

namespace {

struct Entry {
    std::string name;
    int version = 0;
    int level = 0;
    int channels = 0;
    int bits = 0;
    int sampleRate = 0;
    long long blockCount = 0;
    long long pcmBytes = 0;
    std::string pcmMd5;
    std::vector<int> corruptFrames;  // as the manifest numbers them
    long long durationMs = 0;
    int averageKbps = 0;
};

std::filesystem::path Folder() {
    return std::filesystem::path(AUDIODEC_CONFORMANCE_DIR) / "ape";
}

std::vector<Entry> ReadManifest() {
    std::vector<Entry> entries;
    std::ifstream in(Folder() / "manifest.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream row(line);
        std::string cell;
        while (std::getline(row, cell, '\t')) {
            cells.push_back(cell);
        }
        if (cells.size() < 12) {
            ADD_FAILURE() << "short manifest line: " << line;
            continue;
        }
        Entry e;
        e.name = cells[0];
        e.version = std::stoi(cells[1]);
        e.level = std::stoi(cells[2]);
        e.channels = std::stoi(cells[3]);
        e.bits = std::stoi(cells[4]);
        e.sampleRate = std::stoi(cells[5]);
        e.blockCount = std::stoll(cells[6]);
        e.pcmBytes = std::stoll(cells[7]);
        e.pcmMd5 = cells[8];
        std::stringstream frames(cells[9]);
        for (std::string frame; std::getline(frames, frame, ',');) {
            if (!frame.empty() && frame != "-") {
                e.corruptFrames.push_back(std::stoi(frame));
            }
        }
        e.durationMs = std::stoll(cells[10]);
        e.averageKbps = std::stoi(cells[11]);
        entries.push_back(e);
    }
    return entries;
}

std::u16string Utf16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

TEST(ApeConformance, EveryFileDecodesToTheManifestPcm) {
    if (!std::filesystem::exists(Folder() / "manifest.tsv")) {
        GTEST_SKIP() << "no conformance files at " << Folder();
    }
    const auto entries = ReadManifest();
    ASSERT_FALSE(entries.empty());
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        ApeDecoder* decoder = ApeDecoderNew();
        ASSERT_NE(decoder, nullptr);
        const std::u16string path = Utf16((Folder() / e.name).string());
        ASSERT_TRUE(ApeDecoderSetup(decoder, path.c_str()));
        EXPECT_EQ(ApeDecoderGetSampleRate(decoder), e.sampleRate);
        EXPECT_EQ(ApeDecoderGetChannels(decoder), e.channels);
        EXPECT_EQ(ApeDecoderGetLength(decoder), e.durationMs / 1000);
        EXPECT_EQ(ApeDecoderGetBitRate(decoder), e.averageKbps);
        const int blockSize = e.channels * e.bits / 8;
        const uint8_t* buffer = ApeDecoderGetBuffer(decoder);
        ASSERT_NE(buffer, nullptr);
        audiodec::test::Md5 md5;
        long long bytes = 0;
        std::vector<int> damaged;
        for (;;) {
            const int n = ApeDecoderDecodeBlock(decoder);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                // The call that finished checking a damaged frame still delivered a block.
                damaged.push_back(ApeDecoderGetLastDamagedFrame(decoder));
                md5.Update(buffer, static_cast<size_t>(blockSize));
                bytes += blockSize;
                continue;
            }
            ASSERT_EQ(n, blockSize);
            md5.Update(buffer, static_cast<size_t>(n));
            bytes += n;
            ASSERT_LE(bytes, e.pcmBytes) << "decoded past the end";
        }
        EXPECT_EQ(bytes, e.pcmBytes);
        EXPECT_EQ(md5.Hex(), e.pcmMd5);
        // Each damaged frame is reported once, by its own index (the manifest counts from 0).
        EXPECT_EQ(damaged, e.corruptFrames);
        EXPECT_EQ(ApeDecoderDecodeBlock(decoder), 0) << "the end must stay the end";
        ApeDecoderDelete(decoder);
    }
}

}  // namespace

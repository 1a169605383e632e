// Decodes every file of the conformance folder through the exported functions, one block per
// call as a host does, and compares with the manifest made by an independent implementation.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ConformanceManifest.h"
#include "support/Md5.h"

namespace {

std::filesystem::path Folder() {
    return std::filesystem::path(audiodec::test::ConformanceDir(AUDIODEC_CONFORMANCE_DIR)) / "ape";
}

// The frames the manifest lists as damaged ("-" or empty for none), counted from 0.
std::vector<int> Frames(const std::string& cell) {
    std::vector<int> frames;
    std::stringstream list(cell);
    for (std::string frame; std::getline(list, frame, ',');) {
        if (!frame.empty() && frame != "-") {
            frames.push_back(std::stoi(frame));
        }
    }
    return frames;
}

std::u16string Utf16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

TEST(ApeConformance, EveryFileDecodesToTheManifestPcm) {
    AUDIODEC_NEED_CONFORMANCE(Folder() / "manifest.tsv");
    const auto rows = audiodec::test::ReadManifest((Folder() / "manifest.tsv").string());
    ASSERT_FALSE(rows.empty());
    for (const audiodec::test::ManifestRow& row : rows) {
        const std::string& name = row.at("name");
        SCOPED_TRACE(name);
        const int channels = std::stoi(row.at("channels"));
        const int bits = std::stoi(row.at("bits"));
        const long long pcmBytes = std::stoll(row.at("pcmBytes"));
        ApeDecoder* decoder = ApeDecoderNew();
        ASSERT_NE(decoder, nullptr);
        const std::u16string path = Utf16((Folder() / name).string());
        ASSERT_TRUE(ApeDecoderSetup(decoder, path.c_str()));
        EXPECT_EQ(ApeDecoderGetSampleRate(decoder), std::stoi(row.at("sampleRate")));
        EXPECT_EQ(ApeDecoderGetChannels(decoder), channels);
        EXPECT_EQ(ApeDecoderGetLength(decoder), std::stoll(row.at("durationMs")) / 1000);
        EXPECT_EQ(ApeDecoderGetBitRate(decoder), std::stoi(row.at("averageKbps")));
        const int blockSize = channels * bits / 8;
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
            ASSERT_LE(bytes, pcmBytes) << "decoded past the end";
        }
        EXPECT_EQ(bytes, pcmBytes);
        EXPECT_EQ(md5.Hex(), row.at("pcmMd5"));
        // Each damaged frame is reported once, by its own index (the manifest counts from 0).
        EXPECT_EQ(damaged, Frames(row.at("corruptFrames")));
        EXPECT_EQ(ApeDecoderDecodeBlock(decoder), 0) << "the end must stay the end";
        ApeDecoderDelete(decoder);
    }
}

}  // namespace

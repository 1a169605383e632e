#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/encode/ApeEncoder.h"
#include "ape/info/APEStreamInfo.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "io/MemoryIO.h"
#include "support/ConformanceManifest.h"
#include "support/Md5.h"
#include "support/TempDir.h"

namespace audiodec {
namespace {

using Bytes = std::vector<uint8_t>;

std::string ConformanceDir() {
#ifdef AUDIODEC_CONFORMANCE_DIR
    return test::ConformanceDir(AUDIODEC_CONFORMANCE_DIR);
#else
    return test::ConformanceDir({});
#endif
}

// What a file decodes to, and how it was laid out.
struct Analysed {
    int error = 0;
    Bytes pcm;
    int version = 0;
    int level = 0;
    uint32_t formatFlags = 0;
    int blocksPerFrame = 0;
    int sampleRate = 0;
    int bits = 0;
    int channels = 0;
    Bytes wavHeader;  // empty when generated
    Bytes wavTrailer;
    std::vector<uint32_t> frameOffsets;
    Bytes frameStream;  // the frame data in stream byte order, from the first frame on
};

Analysed Analyse(const Bytes& file) {
    Analysed a;
    auto info = std::make_unique<CAPEInfo>(&a.error, std::make_unique<MemoryIO>(file));
    if (a.error != 0) {
        return a;
    }
    CAPEDecompress decoder(&a.error, std::move(info));
    if (a.error != 0) {
        return a;
    }
    const auto* s = reinterpret_cast<const APEStreamInfo*>(decoder.QueryInfo(QUERY_STREAM_INFO));
    a.version = s->fileVersion;
    a.level = s->compressionLevel;
    a.formatFlags = static_cast<uint32_t>(s->formatFlags);
    a.blocksPerFrame = s->blocksPerFrame;
    a.sampleRate = s->sampleRate;
    a.bits = s->bitsPerSample;
    a.channels = s->channelCount;
    if ((static_cast<uint32_t>(s->formatFlags) & FORMAT_GENERATE_WAV_HEADER) == 0) {
        a.wavHeader.assign(s->storedWavHeader.get(), s->storedWavHeader.get() + s->wavHeaderLength);
    }
    a.wavTrailer.resize(static_cast<size_t>(s->wavTrailerLength));
    decoder.QueryInfo(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(a.wavTrailer.data()),
                      s->wavTrailerLength);
    for (int f = 0; f < s->frameCount; ++f) {
        a.frameOffsets.push_back(static_cast<uint32_t>(decoder.QueryInfo(QUERY_FRAME_OFFSET, f)));
    }
    if (!a.frameOffsets.empty()) {
        const size_t begin = a.frameOffsets[0];
        const size_t end = a.frameOffsets.back() + static_cast<size_t>(decoder.QueryInfo(
                                                       QUERY_FRAME_LENGTH, s->frameCount - 1));
        for (size_t i = 0; begin + (i | 3) < end; ++i) {
            a.frameStream.push_back(file[begin + (i & ~size_t{3}) + 3 - (i & 3)]);
        }
    }

    const auto blockAlign = static_cast<size_t>(s->blockAlign);
    Bytes buffer(4096 * blockAlign);
    int got = 0;
    do {
        if (const int result = decoder.ReadBlocks(buffer.data(), 4096, &got); result != 0) {
            a.error = result;
            return a;
        }
        a.pcm.insert(
            a.pcm.end(), buffer.begin(),
            buffer.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(got) * blockAlign));
    } while (got > 0);
    return a;
}

std::string Md5Of(const Bytes& bytes) {
    test::Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.Hex();
}

// The files of an independent implementation, decoded and made again by this encoder with the
// same settings: the new file must decode to the same PCM. Every frame whose first words agree
// must agree byte for byte as well (from version 3951 on, where frames end exactly where the
// decoder stops) or up to its last few code bytes and in length (before), which proves the
// residual code, the predictors and where frames end against that implementation.
TEST(ApeEncoderConformance, ReencodedFilesDecodeToTheSamePcm) {
    const std::string dir = ConformanceDir() + "/ape";
    AUDIODEC_NEED_CONFORMANCE(dir + "/manifest.tsv");
    int comparedFrames = 0;
    for (const auto& row : test::ReadManifest(dir + "/manifest.tsv")) {
        if (!row.at("corruptFrames").empty()) {
            continue;
        }
        const std::string name = row.at("name");
        SCOPED_TRACE(name);
        const Analysed original = Analyse(test::ReadFileBytes(dir + "/" + name));
        ASSERT_EQ(original.error, 0);
        ASSERT_EQ(Md5Of(original.pcm), row.at("pcmMd5"));

        ApeEncodeOptions options;
        options.fileVersion = original.version;
        options.compressionLevel = original.level;
        options.blocksPerFrame = original.version >= 3980 ? original.blocksPerFrame : 0;
        options.generateWavHeader = (original.formatFlags & FORMAT_GENERATE_WAV_HEADER) != 0;
        options.legacySeekEntryCount =
            original.version < 3980 && (original.formatFlags & FORMAT_HAS_SEEK_ENTRY_COUNT) != 0;
        options.legacyExtraWord =
            original.version < 3980 && (original.formatFlags & FORMAT_HAS_EXTRA_WORD) != 0;
        options.wavHeader = original.wavHeader;
        options.wavTrailer = original.wavTrailer;
        Bytes ape;
        std::string message;
        ASSERT_EQ(EncodeApe(original.pcm.data(), original.pcm.size(), original.sampleRate,
                            original.bits, original.channels, options, &ape, &message),
                  0)
            << message;

        const Analysed mine = Analyse(ape);
        ASSERT_EQ(mine.error, 0);
        EXPECT_EQ(Md5Of(mine.pcm), row.at("pcmMd5"));
        EXPECT_EQ(mine.wavHeader, original.wavHeader);
        EXPECT_EQ(mine.wavTrailer, original.wavTrailer);
        ASSERT_EQ(mine.frameOffsets.size(), original.frameOffsets.size());

        const auto frames = original.frameOffsets.size();
        for (size_t f = 0; f < frames; ++f) {
            auto range = [f, frames](const Analysed& a) {
                const size_t begin = a.frameOffsets[f] - a.frameOffsets[0];
                const size_t end = f + 1 < frames ? a.frameOffsets[f + 1] - a.frameOffsets[0]
                                                  : a.frameStream.size();
                return Bytes(a.frameStream.begin() + static_cast<ptrdiff_t>(begin),
                             a.frameStream.begin() + static_cast<ptrdiff_t>(end));
            };
            const Bytes theirs = range(original);
            const Bytes ours = range(mine);
            const bool sameWords = theirs.size() >= 8 && ours.size() >= 8 &&
                                   std::equal(theirs.begin(), theirs.begin() + 8, ours.begin());
            if (!sameWords) {
                continue;
            }
            ++comparedFrames;
            if (original.version > 3950) {
                EXPECT_EQ(ours, theirs) << "frame " << f;
                continue;
            }
            // Up to 3950 the decoder resumes before the end of a frame's code, and which bits
            // of the last code bytes stay free is a choice each encoder makes on its own. Where
            // the frames end is not: the last one too ends where a next one would start.
            EXPECT_EQ(ours.size(), theirs.size()) << "frame " << f;
            const size_t flush = 6;
            const size_t common = std::min(ours.size(), theirs.size());
            ASSERT_GT(common, flush);
            EXPECT_TRUE(std::equal(ours.begin(),
                                   ours.begin() + static_cast<ptrdiff_t>(common - flush),
                                   theirs.begin()))
                << "frame " << f;
        }
    }
    EXPECT_GT(comparedFrames, 50);
    RecordProperty("comparedFrames", comparedFrames);
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER

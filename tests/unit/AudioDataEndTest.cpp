// Where the audio data ends, as the header analysis tells the tag code.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ape/info/AudioDataEnd.h"
#include "ape/info/CAPEInfo.h"
#include "ape/tag/CAPETagStore.h"
#include "io/MemoryIO.h"
#include "support/ApeFixtures.h"
#include "support/ConformanceManifest.h"
#include "support/TempDir.h"

namespace {

using audiodec::AudioBoundary;
using audiodec::CAPEInfo;
using audiodec::MemoryIO;
using namespace audiodec::test;

AudioBoundary BoundaryOf(const Bytes& file) {
    int error = -1;
    CAPEInfo info(&error, std::make_unique<MemoryIO>(file));
    EXPECT_EQ(error, 0);
    const int32_t frames = info.Facts().frameCount;
    return audiodec::AudioDataEnd(info.Facts(), info.FrameOffset(frames > 0 ? frames - 1 : 0));
}

TEST(AudioDataEnd, FromTheDescriptorOrTheLastFrame) {
    const Bytes prefix(700, 0x20);
    struct Case {
        const char* what;
        Bytes file;
        AudioBoundary expected;
    };
    std::vector<Case> cases;
    {
        CurrentLayout l;  // 52 + 24 + 12 + 44 bytes of headers, 3000 of frames
        l.wavTrailerLength = 10;
        l.tail = Bytes(10, 'w');
        cases.push_back({"frames and trailer", BuildCurrent(l), {3142, true}});
        l.prefix = prefix;
        cases.push_back({"after junk", BuildCurrent(l), {3842, true}});
    }
    {
        CurrentLayout l;
        l.formatFlags = 0x0020;  // no stored WAV header
        l.descriptorLength = 60;
        cases.push_back({"generated header, longer descriptor", BuildCurrent(l), {3096, true}});
    }
    {
        // A frame data length that ends before the last frame (its start is 2000 from the
        // stream's start) cannot be right: only the lower bound is known.
        CurrentLayout l;
        l.frameDataBytes = 1000;
        Bytes file = BuildCurrent(l);
        file.resize(file.size() + 2000, 0x41);
        cases.push_back({"implausible length", file, {2001, false}});
    }
    {
        LegacyLayout l;
        l.prefix = prefix;
        cases.push_back({"legacy layout", BuildLegacy(l), {2701, false}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioBoundary b = BoundaryOf(c.file);
        EXPECT_EQ(b.end, c.expected.end);
        EXPECT_EQ(b.exact, c.expected.exact);
    }
}

// Files from an independent encoder: the header's end of the audio is where their tags begin
// (or the file ends), never anywhere else.
TEST(AudioDataEnd, ConformanceFilesEndWhereTheirTagsBegin) {
    const std::string folder = std::string(AUDIODEC_CONFORMANCE_DIR) + "/ape/";
    AUDIODEC_NEED_CONFORMANCE(folder + "manifest.tsv");
    std::ifstream manifest(folder + "manifest.tsv");
    std::string line;
    std::getline(manifest, line);
    int checked = 0;
    while (std::getline(manifest, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        SCOPED_TRACE(name);
        const std::u16string path = ToU16(folder + name);
        int error = -1;
        CAPEInfo info(&error, path.c_str());
        if (error != 0 || info.Tag() == nullptr) {
            continue;  // damaged on purpose
        }
        const int64_t size = info.IO()->GetSize();
        const int64_t end = info.Tag()->AudioEnd();
        EXPECT_FALSE(info.Tag()->DamagedTagFound());
        if (info.Facts().fileVersion >= 3980) {
            EXPECT_EQ(end + info.Tag()->TagLength(), size);
            ++checked;
        }
        EXPECT_LE(end, size);
    }
    EXPECT_GT(checked, 10);
}

}  // namespace

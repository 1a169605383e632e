/*
 * Drives the ACM-style MP3 layer through its C calls, from finding the codec driver to converting
 * data. The enumeration test gathers its counts in a callback, and the later tests open streams
 * from one MPEG Layer 3 format to one 16-bit PCM format. A stream is used in a fixed order: open,
 * prepare a header, convert as often as needed, unprepare, close. The fixture opens a new stream
 * for each of its tests, because a stream holds decoded PCM between calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mp3/Acm.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec;
using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;

// CountDriver adds to these through the integer that acmDriverEnum hands on, so the object has to
// outlive the enumeration.
struct Enumerated {
    int drivers = 0;
    int codecs = 0;
    int mp3Tags = 0;
};

// Returning nonzero asks for the next driver, so drivers that are no codec are counted and passed
// over without ending the search.
BOOL CountDriver(HACMDRIVERID id, uintptr_t instance, uint32_t support) {
    auto* seen = reinterpret_cast<Enumerated*>(instance);
    ++seen->drivers;
    if ((support & ACMDRIVERDETAILS_SUPPORTF_CODEC) == 0) {
        return 1;
    }
    ++seen->codecs;
    ACMDRIVERDETAILSW details{};
    // ACM structures state their own size, which has to be set before the call that fills them.
    details.cbStruct = sizeof(details);
    EXPECT_EQ(acmDriverDetailsW(id, &details, 0), MMSYSERR_NOERROR);
    HACMDRIVER driver = nullptr;
    EXPECT_EQ(acmDriverOpen(&driver, id, 0), MMSYSERR_NOERROR);
    // The loop runs one index past the count on purpose. With two tags, indexes 0 and 1 are looked
    // at and index 2 has to be refused.
    for (uint32_t i = 0; i <= details.cFormatTags; ++i) {
        ACMFORMATTAGDETAILSW tag{};
        tag.cbStruct = sizeof(tag);
        tag.dwFormatTagIndex = i;
        const MMRESULT result = acmFormatTagDetailsW(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX);
        if (i == details.cFormatTags) {
            EXPECT_NE(result, MMSYSERR_NOERROR) << "an index past the count must be refused";
        } else if (result == MMSYSERR_NOERROR && tag.dwFormatTag == WAVE_FORMAT_MPEGLAYER3) {
            ++seen->mp3Tags;
        }
    }
    EXPECT_EQ(acmDriverClose(driver, 0), MMSYSERR_NOERROR);
    return 1;
}

TEST(AcmLayerTest, OneCodecDriverOffersMpegLayer3) {
    Enumerated seen;
    ASSERT_EQ(acmDriverEnum(CountDriver, reinterpret_cast<uintptr_t>(&seen), 0), MMSYSERR_NOERROR);
    EXPECT_EQ(seen.drivers, 1);
    EXPECT_EQ(seen.codecs, 1);
    EXPECT_EQ(seen.mp3Tags, 1);
    uint32_t maxFormat = 0;
    ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &maxFormat), MMSYSERR_NOERROR);
    // Callers may size a format buffer from this metric, so it has to cover the MP3 structure with
    // its extra fields.
    EXPECT_GE(maxFormat, sizeof(MPEGLAYER3WAVEFORMAT));
}

MPEGLAYER3WAVEFORMAT Mp3Format() {
    MPEGLAYER3WAVEFORMAT format{};
    // 16384 bytes a second is 131072 bits a second. Bits per sample is 0 because the data is
    // compressed, and the last field counts the bytes that follow the plain wave format.
    format.wfx = {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16384, 1, 0, MPEGLAYER3_WFX_EXTRA_BYTES};
    format.wID = MPEGLAYER3_ID_MPEG;
    format.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    format.nBlockSize = 522;
    format.nFramesPerBlock = 1;
    format.nCodecDelay = 1393;
    return format;
}

// The rates follow from each other: 2 channels of 16 bits make 4 bytes a block, and 44100 blocks
// make 176400 bytes a second.
constexpr AcmWaveFormat kPcm = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

TEST(AcmLayerTest, StreamOpensOnlyFromMpegToSixteenBitPcm) {
    const MPEGLAYER3WAVEFORMAT mp3 = Mp3Format();
    // The MP3 structure begins with the plain wave format, so its address can be passed as one;
    // the format tag tells what follows.
    const auto* source = reinterpret_cast<const AcmWaveFormat*>(&mp3);
    AcmWaveFormat eightBit = kPcm;
    eightBit.wBitsPerSample = 8;
    // The block size follows the changed field: 2 channels of 1 byte give 2 here, and 6 channels
    // of 2 bytes give 12 below.
    eightBit.nBlockAlign = 2;
    AcmWaveFormat sixChannels = kPcm;
    sixChannels.nChannels = 6;
    sixChannels.nBlockAlign = 12;
    struct Case {
        const AcmWaveFormat* from;
        const AcmWaveFormat* to;
        bool opens;
    };
    for (const Case& c :
         {Case{source, &kPcm, true}, Case{&kPcm, &kPcm, false}, Case{source, source, false},
          Case{source, &eightBit, false}, Case{source, &sixChannels, false}}) {
        // A real address makes the handle non-null beforehand, so a refused open passes only if it
        // writes null.
        int marker = 0;
        HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(&marker);  // must be overwritten
        const MMRESULT result = acmStreamOpen(&stream, nullptr, c.from, c.to, nullptr, 0, 0, 0);
        EXPECT_EQ(result == MMSYSERR_NOERROR, c.opens);
        EXPECT_EQ(stream != nullptr, c.opens);
        if (stream != nullptr) {
            EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
        }
    }
    // A query answers whether the formats would open and creates no stream, so there is nothing to
    // close.
    HACMSTREAM queried = nullptr;
    EXPECT_EQ(acmStreamOpen(&queried, nullptr, source, &kPcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              MMSYSERR_NOERROR);
    EXPECT_EQ(queried, nullptr);
}

class AcmStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const MPEGLAYER3WAVEFORMAT mp3 = Mp3Format();
        // A fatal failure here skips the test body, yet TearDown still runs, which is why it
        // checks for null.
        ASSERT_EQ(acmStreamOpen(&stream_, nullptr, reinterpret_cast<const AcmWaveFormat*>(&mp3),
                                &kPcm, nullptr, 0, 0, 0),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override {
        if (stream_ != nullptr) {
            acmStreamClose(stream_, 0);
        }
    }
    HACMSTREAM stream_ = nullptr;
};

TEST_F(AcmStreamTest, SizeCoversWholeFramesOfAChunk) {
    uint32_t bytes = 0;
    ASSERT_EQ(acmStreamSize(stream_, 522, &bytes, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // At least one frame of 1152 stereo samples, in whole sample instants.
    EXPECT_GE(bytes, 1152u * 4u);
    // One stereo 16-bit block is 4 bytes; a size that is no multiple would split a sample instant.
    EXPECT_EQ(bytes % 4, 0u);
    uint32_t larger = 0;
    ASSERT_EQ(acmStreamSize(stream_, 5220, &larger, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_GT(larger, bytes);
}

TEST_F(AcmStreamTest, ConvertNeedsAPreparedHeaderWithinItsLengths) {
    // 4608 bytes hold exactly one frame: 1152 samples of 4 bytes.
    std::vector<uint8_t> source(522), destination(4608);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = source.data();
    header.cbSrcLength = 522;
    header.pbDst = destination.data();
    header.cbDstLength = 4608;
    EXPECT_EQ(acmStreamConvert(stream_, &header, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(stream_, &header, 0), MMSYSERR_NOERROR);
    // The copy has the contents of a prepared header but another address, and is refused:
    // preparing counts for the header object itself.
    ACMSTREAMHEADER other = header;
    EXPECT_EQ(acmStreamConvert(stream_, &other, 0), ACMERR_UNPREPARED);
    // One byte more than the 522 prepared is refused.
    header.cbSrcLength = 523;
    EXPECT_EQ(acmStreamConvert(stream_, &header, 0), MMSYSERR_INVALPARAM);
    header.cbSrcLength = 100;  // shorter than prepared is fine
    EXPECT_EQ(acmStreamConvert(stream_, &header, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    // The source counts as used up even though no PCM came of it, so a caller moves on instead of
    // offering it again.
    EXPECT_EQ(header.cbSrcLengthUsed, 100u);
    EXPECT_EQ(header.cbDstLengthUsed, 0u);  // zeros hold no frame
    // The length is still 100 here, not the 522 prepared, and unpreparing accepts that.
    EXPECT_EQ(acmStreamUnprepareHeader(stream_, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(stream_, &header, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(stream_, &header, 0), ACMERR_UNPREPARED);
}

// A whole file given at once yields far more PCM than a small destination holds: the stream
// keeps the rest, takes no more source while it has enough, and loses nothing.
TEST_F(AcmStreamTest, KeepsPcmThatDoesNotFit) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "lame is not installed";
    }
    TempDir dir;
    const std::string mp3 = dir.File("silence.mp3");
    // One second of generated silence with lame's raw input mode.
    const std::string command =
        "head -c 176400 /dev/zero | lame --quiet -r -s 44.1 --bitwidth 16 "
        "--signed --little-endian -b 64 - '" +
        mp3 + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<uint8_t> file = ReadFileBytes(mp3);
    // The header is prepared with the file's length, so this also keeps the 522 zeros offered
    // later within the prepared length.
    ASSERT_GT(file.size(), 522u);

    std::vector<uint8_t> destination(4608);
    std::vector<uint8_t> zeros(522);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = file.data();
    header.cbSrcLength = static_cast<uint32_t>(file.size());
    header.pbDst = destination.data();
    header.cbDstLength = static_cast<uint32_t>(destination.size());
    ASSERT_EQ(acmStreamPrepareHeader(stream_, &header, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(stream_, &header, 0), MMSYSERR_NOERROR);
    // The first call takes the whole file but returns 4608 of the 176400 bytes; the other 171792
    // stay in the stream.
    EXPECT_EQ(header.cbSrcLengthUsed, file.size());
    EXPECT_EQ(header.cbDstLengthUsed, destination.size());
    size_t total = header.cbDstLengthUsed;
    int takenWhileFull = 0;
    // Offered more source (zeros, which would decode to nothing) on every later call.
    header.pbSrc = zeros.data();
    // About 39 calls empty the stream. The high limit only stops a stream that never runs dry from
    // hanging the test.
    for (int call = 0; call < 10000; ++call) {
        header.cbSrcLength = static_cast<uint32_t>(zeros.size());
        ASSERT_EQ(acmStreamConvert(stream_, &header, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
        if (header.cbDstLengthUsed == 0) {
            break;
        }
        // Counts calls that filled the destination and took source as well, which a stream with
        // enough PCM in hand must not do.
        takenWhileFull +=
            header.cbSrcLengthUsed > 0 && header.cbDstLengthUsed == destination.size();
        total += header.cbDstLengthUsed;
    }
    EXPECT_EQ(acmStreamUnprepareHeader(stream_, &header, 0), MMSYSERR_NOERROR);
    // lame records its delay and padding, so exactly the second of PCM comes back.
    EXPECT_EQ(total, 176400u);
    EXPECT_EQ(takenWhileFull, 0);
}

}  // namespace

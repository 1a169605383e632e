// The file interface over a host's own input: a view of its memory and its callbacks, seekable or
// a pipe read through a history.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/ErrorCode.h"
#include "io/ByteSource.h"
#include "io/CWinFileIO.h"
#include "io/HistorySource.h"
#include "support/HostStream.h"
#include "unit/StreamInput.h"

namespace audiodec {
namespace {

using test::HostStream;

std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

using test::HostInputIO;

// Reads `count` bytes and checks them against the source at the position.
void ExpectBytesAt(CIO& io, const std::vector<uint8_t>& source, int64_t at, uint32_t count) {
    ASSERT_EQ(io.GetPosition(), at);
    std::vector<uint8_t> got(count);
    uint32_t n = 0;
    ASSERT_EQ(io.Read(got.data(), count, &n), 0);
    const auto expected =
        static_cast<uint32_t>(std::min<int64_t>(count, static_cast<int64_t>(source.size()) - at));
    ASSERT_EQ(n, expected);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, source.begin() + at)) << "at " << at;
    EXPECT_EQ(io.GetPosition(), at + n);
}

// A pipe: reads are filled from the host's odd pieces, forward seeks read and discard, a step
// back works within what is kept, and anything needing more is refused, the position unchanged.
TEST(HostInputIO, AStreamMovesForwardAndStepsBackOnlyWithinItsHistory) {
    const auto source = Ramp(2000000);
    HostStream host(source, false, 7777);
    auto history = HistorySource::Over(OpenHostSource(test::CallbacksOf(host), host.User()));
    HistorySource* kept = history.get();
    CWinFileIO io(std::move(history));
    EXPECT_FALSE(io.Seekable());
    EXPECT_EQ(io.GetSize(), -1);
    ExpectBytesAt(io, source, 0, 100000);
    ASSERT_EQ(io.Seek(50000, SEEK_FROM_CURRENT), 0);  // a skip forward
    ExpectBytesAt(io, source, 150000, 10);
    ASSERT_EQ(io.Seek(150000 - 200000, SEEK_FROM_CURRENT), 0);  // back inside the history
    ExpectBytesAt(io, source, 100010, 400000);                  // partly kept, partly new
    const int64_t held = static_cast<int64_t>(HistorySource::kDefaultHistory);
    EXPECT_EQ(io.Seek(500010 - held - 1, SEEK_FROM_START), ERR_UNSEEKABLE);
    EXPECT_EQ(io.GetPosition(), 500010);
    EXPECT_EQ(io.Seek(-10, SEEK_FROM_END), ERR_UNSEEKABLE);
    EXPECT_EQ(io.Seek(-1, SEEK_FROM_START), 0);  // before the start: ignored, as for a file
    EXPECT_EQ(io.GetPosition(), 500010);
    ASSERT_EQ(io.Seek(500010 - held, SEEK_FROM_START), 0);  // exactly as far back as is kept
    ExpectBytesAt(io, source, 500010 - held, 5);

    // More history on request keeps what was kept and lets the reader step back further.
    ASSERT_EQ(io.Seek(1000000, SEEK_FROM_START), 0);
    ASSERT_TRUE(kept->KeepHistory(size_t{3} << 20));
    ExpectBytesAt(io, source, 1000000, 900000);
    ASSERT_EQ(io.Seek(800000, SEEK_FROM_START), 0);
    ExpectBytesAt(io, source, 800000, 1200000);  // to the end and past it
    EXPECT_FALSE(io.Failed());

    // A forward seek past the end stops there.
    ASSERT_EQ(io.Seek(5000000, SEEK_FROM_START), 0);
    EXPECT_EQ(io.GetPosition(), 2000000);
}

TEST(HostInputIO, SeekableCallbacksBehaveLikeAReadOnlyFile) {
    const auto source = Ramp(100000);
    HostStream host(source, true);
    const std::unique_ptr<CWinFileIO> input = HostInputIO(host);
    CWinFileIO& io = *input;
    EXPECT_TRUE(io.Seekable());
    EXPECT_EQ(io.GetSize(), 100000);
    ExpectBytesAt(io, source, 0, 10);
    ASSERT_EQ(io.Seek(-100, SEEK_FROM_END), 0);
    ExpectBytesAt(io, source, 99900, 200);
    ASSERT_EQ(io.Seek(5, SEEK_FROM_START), 0);
    EXPECT_EQ(io.GetSize(), 100000) << "measuring the size keeps the position";
    ExpectBytesAt(io, source, 5, 3);
    // Before the start: ignored, as for a file (the host is not asked).
    EXPECT_EQ(io.Seek(-5000, SEEK_FROM_CURRENT), 0);
    EXPECT_EQ(io.GetPosition(), 8);
}

// Neither input ever changes what the host gave, and a failing host read is an error.
TEST(HostInputIO, HostInputsAreReadOnlyAndReportFailures) {
    auto source = Ramp(1000);
    HostStream host(source, false);
    host.FailFrom(600);
    const std::unique_ptr<CWinFileIO> input = HostInputIO(host);
    CWinFileIO& stream = *input;
    CWinFileIO view(OpenMemorySource(source.data(), source.size()));
    for (CIO* io : std::initializer_list<CIO*>{&stream, &view}) {
        uint8_t byte = 1;
        uint32_t n = 9;
        EXPECT_EQ(io->Write(&byte, 1, &n), ERR_WRITE_FAILED);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(io->Truncate(), -1);
        EXPECT_EQ(io->Create(u"x"), -1);
        EXPECT_EQ(io->Delete(), -1);
        EXPECT_EQ(io->Open(u"x"), -1);
    }
    std::vector<uint8_t> buffer(1000);
    uint32_t n = 0;
    // A failing read is an error, never a short read taken for the end.
    EXPECT_EQ(stream.Read(buffer.data(), 1000, &n), ERR_READ_FAILED);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(stream.Failed());

    // The view reads the host's bytes where they are: no copy was made.
    source[10] = 0xEE;
    ASSERT_EQ(view.Seek(10, SEEK_FROM_START), 0);
    ASSERT_EQ(view.Read(buffer.data(), 1, &n), 0);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(view.GetSize(), 1000);
    ASSERT_EQ(view.Seek(-1, SEEK_FROM_END), 0);
    ASSERT_EQ(view.Read(buffer.data(), 100, &n), 0);
    EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace audiodec

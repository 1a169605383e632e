// The input stack's sources and wrappers: what a host's callbacks, a prefix of bytes the host
// already read, and a failing or lying host make of a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ErrorCode.h"
#include "io/ByteSource.h"
#include "io/HistorySource.h"

namespace audiodec {
namespace {

std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 253);
    }
    return bytes;
}

// A host stream whose tell can be made to fail or to lie, whose seeks can fail (with or without
// moving the stream), and whose reads can fail from an offset on.
struct OddHost {
    enum class Tell { Honest, Fails, Lies };
    enum class Seek { Works, Refused, MovesThenFails };
    std::vector<uint8_t> bytes;
    Tell tell = Tell::Honest;
    int64_t failFrom = -1;
    Seek seek = Seek::Works;
    int64_t position = 0;
    int64_t tellCalls = 0;

    static int64_t Read(void* user, void* buffer, int64_t count) {
        auto* host = static_cast<OddHost*>(user);
        const auto size = static_cast<int64_t>(host->bytes.size());
        int64_t n = std::min(count, size - host->position);
        if (host->failFrom >= 0) {
            if (host->position >= host->failFrom) {
                return -1;
            }
            n = std::min(n, host->failFrom - host->position);
        }
        std::copy_n(host->bytes.begin() + host->position, n, static_cast<uint8_t*>(buffer));
        host->position += n;
        return n;
    }
    static int SeekOf(void* user, int64_t offset, int origin) {
        auto* host = static_cast<OddHost*>(user);
        if (host->seek == Seek::Refused) {
            return -1;
        }
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? host->position
                                           : static_cast<int64_t>(host->bytes.size());
        host->position = base + offset;
        return host->seek == Seek::Works ? 0 : -1;
    }
    static int64_t TellOf(void* user) {
        auto* host = static_cast<OddHost*>(user);
        ++host->tellCalls;
        switch (host->tell) {
            case Tell::Fails:
                return -1;
            case Tell::Lies:
                return host->position / 2 + 3;
            default:
                return host->position;
        }
    }
    StreamCallbacks Callbacks() const {
        StreamCallbacks callbacks;
        callbacks.read = &Read;
        callbacks.seek = &SeekOf;
        callbacks.tell = &TellOf;
        return callbacks;
    }
};

std::vector<uint8_t> ReadAll(ByteSource& source, int64_t* result) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> piece(777);
    int64_t got;
    while ((got = source.Read(piece.data(), static_cast<int64_t>(piece.size()))) > 0) {
        all.insert(all.end(), piece.begin(), piece.begin() + got);
    }
    *result = got;
    return all;
}

// A tell that cannot say where the stream stands makes it a stream read front to back, whatever
// seek callback comes with it; one that contradicts the reads fails them, however a reader
// loops over them.
TEST(HostSource, ATellThatFailsOrLiesIsNeverTrusted) {
    const std::vector<uint8_t> bytes = Ramp(100000);
    struct Case {
        const char* name;
        OddHost::Tell tell;
        bool seekable;
        bool readsFail;
    };
    const Case cases[] = {
        {"honest", OddHost::Tell::Honest, true, false},
        {"tell fails", OddHost::Tell::Fails, false, false},
        {"tell lies", OddHost::Tell::Lies, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OddHost host{bytes, c.tell};
        std::unique_ptr<ByteSource> source = OpenHostSource(host.Callbacks(), &host);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->Seekable(), c.seekable);
        int64_t last = 0;
        const std::vector<uint8_t> read = ReadAll(*source, &last);
        if (c.readsFail) {
            EXPECT_EQ(last, -1);
            EXPECT_EQ(source->ReadError(), ERR_READ_FAILED);
            // Refused for good: no read or seek goes on over positions the host invents.
            uint8_t byte = 0;
            EXPECT_EQ(source->Read(&byte, 1), -1);
            EXPECT_EQ(source->Seek(0, 0), -1);
        } else {
            EXPECT_EQ(last, 0);
            EXPECT_EQ(read, bytes);
            EXPECT_FALSE(source->Failed());
        }
        EXPECT_LE(host.tellCalls, 3) << "a front-to-back read asks the host's tell once or twice";
    }
}

// A seek to the end that the host refuses leaves the stream where the host's tell says: a host
// that can tell but not seek is still read whole; one that moved before failing is never read
// from the wrong place.
TEST(HostSource, AFailedSeekToTheEndLeavesTheStreamWhereTellSays) {
    const std::vector<uint8_t> bytes = Ramp(30000);
    for (const OddHost::Seek seek : {OddHost::Seek::Refused, OddHost::Seek::MovesThenFails}) {
        const bool unmoved = seek == OddHost::Seek::Refused;
        SCOPED_TRACE(unmoved ? "refused" : "moved, then failed");
        OddHost host{bytes};
        host.seek = seek;
        std::unique_ptr<ByteSource> source = OpenHostSource(host.Callbacks(), &host);
        ASSERT_NE(source, nullptr);
        std::vector<uint8_t> read(1000);
        ASSERT_EQ(source->Read(read.data(), 1000), 1000);
        EXPECT_EQ(source->Seek(0, 2), -1);
        EXPECT_EQ(source->Tell(), 1000);
        int64_t last = 0;
        const std::vector<uint8_t> rest = ReadAll(*source, &last);
        if (unmoved) {
            read.insert(read.end(), rest.begin(), rest.end());
            EXPECT_EQ(read, bytes);
            EXPECT_EQ(last, 0);
        } else {
            EXPECT_TRUE(rest.empty());
            EXPECT_EQ(last, -1);
            EXPECT_EQ(source->ReadError(), ERR_READ_FAILED);
        }
    }
}

// A host read that fails after some bytes is an error of the read, never a short read that a
// decoder would take for the end, behind every wrapper too.
TEST(HostSource, AFailingHostReadIsAnErrorNotAnEnd) {
    for (const bool seekable : {true, false}) {
        for (const bool history : {false, true}) {
            SCOPED_TRACE(testing::Message() << (seekable ? "seekable" : "pipe")
                                            << (history ? " behind a history" : ""));
            OddHost host{Ramp(50000)};
            host.failFrom = 30000;
            StreamCallbacks callbacks = host.Callbacks();
            if (!seekable) {
                callbacks.seek = nullptr;
                callbacks.tell = nullptr;
            }
            std::unique_ptr<ByteSource> source = OpenHostSource(callbacks, &host);
            if (history) {
                source = HistorySource::Over(std::move(source));
            }
            int64_t last = 0;
            const std::vector<uint8_t> read = ReadAll(*source, &last);
            EXPECT_EQ(last, -1);
            EXPECT_LE(read.size(), 30000u);
            EXPECT_TRUE(source->Failed());
            EXPECT_EQ(source->ReadError(), ERR_READ_FAILED);
        }
    }
}

// The bytes a host read to probe its stream come first, then the stream from where the host
// left it; with a seekable rest, offsets reach both alike.
TEST(PrefixSource, TheProbedBytesComeFirstThenTheRest) {
    const std::vector<uint8_t> bytes = Ramp(20000);
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "pipe");
        OddHost host{bytes};
        StreamCallbacks callbacks = host.Callbacks();
        if (!seekable) {
            callbacks.seek = nullptr;
            callbacks.tell = nullptr;
        }
        std::vector<uint8_t> probe(4096);
        ASSERT_EQ(OddHost::Read(&host, probe.data(), 4096), 4096);
        std::unique_ptr<ByteSource> source =
            OpenPrefixSource(probe.data(), probe.size(), OpenHostSource(callbacks, &host));
        ASSERT_NE(source, nullptr);
        probe.assign(probe.size(), 0);  // the host's buffer is its own again
        EXPECT_EQ(source->Seekable(), seekable);
        int64_t last = 0;
        EXPECT_EQ(ReadAll(*source, &last), bytes);
        EXPECT_EQ(last, 0);
        if (seekable) {
            EXPECT_EQ(source->Seek(0, 2), 20000);
            uint8_t piece[8];
            for (const int64_t at : {int64_t{4090}, int64_t{10}, int64_t{15000}}) {
                ASSERT_EQ(source->Seek(at, 0), at);
                ASSERT_EQ(source->Read(piece, 8), 8);
                EXPECT_TRUE(std::equal(piece, piece + 8, bytes.begin() + at)) << at;
            }
            std::unique_ptr<ByteSource> clone = source->Clone();
            ASSERT_NE(clone, nullptr);
            EXPECT_EQ(ReadAll(*clone, &last), bytes);
        } else {
            EXPECT_EQ(source->Seek(0, 0), -1);
        }
    }
}

}  // namespace
}  // namespace audiodec

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audiodec.h"
#include "support/ApeFixtureSet.h"
#include "support/TempDir.h"

// Many handles decoding at once, each on its own thread, all started together: different files
// and the same file, MP3, Ogg Vorbis and APE, every output equal to a decode of that file on one
// thread. The library keeps no shared mutable state, so a ThreadSanitizer build of this test must
// stay silent (scripts/test-all.sh runs it so).

namespace {

using audiodec::test::TempDir;

enum class Family { Mp3, Ogg, Ape };

struct Job {
    Family family;
    std::string path;
};

struct Output {
    std::vector<uint8_t> pcm;
    int lastResult = 0;
};

Output DecodeMp3(const std::string& path) {
    Output out;
    MP3Decoder* decoder = MP3DecoderNew();
    if (decoder == nullptr) {
        out.lastResult = -100;
        return out;
    }
    if (!MP3DecoderSetup(decoder, path.c_str())) {
        out.lastResult = -101;
    } else {
        const uint8_t* buffer = MP3DecoderGetBuffer(decoder);
        while ((out.lastResult = MP3DecoderDecodeBlock(decoder)) > 0) {
            out.pcm.insert(out.pcm.end(), buffer, buffer + out.lastResult);
        }
    }
    MP3DecoderDelete(decoder);
    return out;
}

Output DecodeOgg(const std::string& path) {
    Output out;
    OggDecoder* decoder = OggDecoderNew();
    if (decoder == nullptr) {
        out.lastResult = -100;
        return out;
    }
    if (!OggDecoderSetup(decoder, path.c_str())) {
        out.lastResult = -101;
    } else {
        const uint8_t* buffer = OggDecoderGetBuffer(decoder);
        while ((out.lastResult = OggDecoderDecodeBlock(decoder)) > 0) {
            out.pcm.insert(out.pcm.end(), buffer, buffer + out.lastResult);
        }
    }
    OggDecoderDelete(decoder);
    return out;
}

Output DecodeApe(const std::string& path) {
    Output out;
    ApeDecoder* decoder = ApeDecoderNew();
    if (decoder == nullptr) {
        out.lastResult = -100;
        return out;
    }
    const std::u16string wide = audiodec::test::ToU16(path);
    if (!ApeDecoderSetup(decoder, wide.c_str())) {
        out.lastResult = -101;
    } else {
        const uint8_t* buffer = ApeDecoderGetBuffer(decoder);
        // These files are intact, so a damaged block (-1) ends the decode as a failure.
        while ((out.lastResult = ApeDecoderDecodeBlock(decoder)) > 0) {
            out.pcm.insert(out.pcm.end(), buffer, buffer + out.lastResult);
        }
    }
    ApeDecoderDelete(decoder);
    return out;
}

Output Decode(const Job& job) {
    switch (job.family) {
        case Family::Mp3:
            return DecodeMp3(job.path);
        case Family::Ogg:
            return DecodeOgg(job.path);
        case Family::Ape:
            return DecodeApe(job.path);
    }
    return {};
}

bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Raw 16-bit noise from a seeded generator, so each file differs.
std::string WriteRaw(const TempDir& dir, const std::string& name, size_t bytes, uint32_t seed) {
    std::vector<uint8_t> data(bytes);
    uint32_t state = seed;
    for (uint8_t& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    const std::string path = dir.File(name);
    audiodec::test::WriteFileBytes(path, data);
    return path;
}

TEST(ThreadTest, HandlesOnManyThreadsDecodeLikeOne) {
    TempDir dir;
    std::vector<Job> files;
    if (RunQuietly("command -v lame")) {
        const struct {
            const char* name;
            const char* options;
        } mp3s[] = {
            {"a.mp3", "-s 44.1 -b 128"}, {"b.mp3", "-s 22.05 -b 64 -m m"}, {"c.mp3", "-s 48 -V 5"}};
        uint32_t seed = 11;
        for (const auto& m : mp3s) {
            const std::string raw = WriteRaw(dir, std::string(m.name) + ".raw", 176400, seed++);
            const std::string path = dir.File(m.name);
            ASSERT_TRUE(
                RunQuietly(std::string("lame --quiet -r --bitwidth 16 --signed --little-endian ") +
                           m.options + " '" + raw + "' '" + path + "'"));
            files.push_back({Family::Mp3, path});
        }
    }
    if (RunQuietly("command -v oggenc")) {
        const struct {
            const char* name;
            const char* options;
        } oggs[] = {{"a.ogg", "-C 2 -R 44100 -q 3"}, {"b.ogg", "-C 1 -R 22050 -q 0"}};
        uint32_t seed = 21;
        for (const auto& o : oggs) {
            const std::string raw = WriteRaw(dir, std::string(o.name) + ".raw", 176400, seed++);
            const std::string path = dir.File(o.name);
            ASSERT_TRUE(RunQuietly(std::string("oggenc -Q -r -B 16 ") + o.options + " -o '" + path +
                                   "' '" + raw + "'"));
            files.push_back({Family::Ogg, path});
        }
    }
    // APE files of both predictor generations, 16 and 24 bits, read in place, and the bundled
    // sample.
    for (const char* name : {"v3990_l5000_s16.ape", "v3945_l3000_s16.ape",
                             "v3990_l2000_s24_loud.ape", "v3990_l2000_s16_44k.ape"}) {
        files.push_back({Family::Ape, audiodec::test::ApeFixture(name).string()});
    }
    files.push_back({Family::Ape, std::string(AUDIODEC_SAMPLES_DIR) + "/chord.ape"});

    std::vector<Output> reference;
    for (const Job& job : files) {
        reference.push_back(Decode(job));
        ASSERT_EQ(reference.back().lastResult, 0) << job.path;
        ASSERT_FALSE(reference.back().pcm.empty()) << job.path;
    }

    // Every file on several threads at once, interleaved so neighbours decode different files.
    const size_t threadCount = std::max<size_t>(4 * files.size(), 12);
    std::vector<size_t> fileOfThread(threadCount);
    std::vector<Output> outputs(threadCount);
    std::barrier start(static_cast<std::ptrdiff_t>(threadCount));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; ++t) {
        fileOfThread[t] = t % files.size();
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            outputs[t] = Decode(files[fileOfThread[t]]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < threadCount; ++t) {
        const size_t f = fileOfThread[t];
        EXPECT_EQ(outputs[t].lastResult, 0) << "thread " << t << " " << files[f].path;
        EXPECT_TRUE(outputs[t].pcm == reference[f].pcm) << "thread " << t << " " << files[f].path;
    }
}

// One file decoded on several threads as a host does it: one handle per range, each seeked to its
// start and read to its end (the library itself starts no thread). The ranges, cut anywhere
// inside frames, put together give the whole file.
TEST(ThreadTest, OneHandlePerRangeGivesTheWholeFile) {
    std::vector<std::string> paths = {std::string(AUDIODEC_SAMPLES_DIR) + "/chord.ape"};
    for (const char* name : {"v3990_l2000_s16_44k.ape", "v3950_l5000_m16_frames.ape"}) {
        paths.push_back(audiodec::test::ApeFixture(name).string());
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ApeDecoder* whole = ApeDecoderNew();
        ASSERT_TRUE(ApeDecoderSetupUtf8(whole, path.c_str()));
        const int64_t total = ApeDecoderGetTotalFrames(whole);
        const int align = ApeDecoderGetInfo(whole, AUDIODEC_INFO_BLOCK_ALIGN);
        std::vector<uint8_t> reference(static_cast<size_t>(total * align));
        int64_t done = 0;
        for (int n; (n = ApeDecoderRead(whole, reference.data() + done * align, 65536)) > 0;) {
            done += n;
        }
        ApeDecoderDelete(whole);
        ASSERT_EQ(done, total);

        constexpr int kRanges = 7;
        std::vector<uint8_t> joined(reference.size());
        std::vector<int> results(kRanges, -100);
        std::barrier start(kRanges);
        std::vector<std::thread> threads;
        for (int r = 0; r < kRanges; ++r) {
            threads.emplace_back([&, r] {
                const int64_t first = total * r / kRanges;
                const int64_t end = total * (r + 1) / kRanges;
                ApeDecoder* h = ApeDecoderNew();
                start.arrive_and_wait();
                int result = ApeDecoderSetupUtf8(h, path.c_str()) ? 0 : -101;
                if (result == 0) {
                    result = ApeDecoderSeekFrame(h, first);
                }
                // Never more than the range: the handle decodes no frame past it.
                for (int64_t at = first; result == 0 && at < end;) {
                    const int n =
                        ApeDecoderRead(h, joined.data() + at * align,
                                       static_cast<int>(std::min<int64_t>(end - at, 40000)));
                    if (n <= 0) {
                        result = n < 0 ? n : -102;
                    }
                    at += n;
                }
                ApeDecoderDelete(h);
                results[static_cast<size_t>(r)] = result;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(results, std::vector<int>(kRanges, 0));
        EXPECT_TRUE(joined == reference);
    }
}

}  // namespace

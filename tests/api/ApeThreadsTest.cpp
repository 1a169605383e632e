// One APE handle decoding on worker threads of its own (ApeDecoderSetThreads) against the same
// calls on a handle without them: every result, byte and report the same, over the encoder's
// fixtures (and the conformance set where present), files with forged seek tables and files cut
// short. The threads start only when asked and end with the handle. scripts/test-all.sh runs this
// suite under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFixtureSet.h"
#include "support/ConformanceManifest.h"
#include "support/DecoderHandle.h"
#include "support/HostStream.h"
#include "support/ProcessThreads.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"

namespace {

using audiodec::test::ApeFixture;
using audiodec::test::ApeHandle;
using audiodec::test::HostStream;
using audiodec::test::ProcessThreads;
using audiodec::test::ProcessThreadsComeTo;
using Bytes = std::vector<uint8_t>;

enum class Input { Path, Memory, SeekableIo, Pipe };

const char* Name(Input input) {
    switch (input) {
        case Input::Path:
            return "path";
        case Input::Memory:
            return "memory";
        case Input::SeekableIo:
            return "seekable callbacks";
        case Input::Pipe:
            return "pipe";
    }
    return "";
}

// A handle on a file through one kind of input, `threads` asked for before Setup; the memory and
// the stream live as long as the handle.
struct Opened {
    Bytes bytes;
    std::unique_ptr<HostStream> stream;
    ApeHandle h;
    bool ok = false;

    Opened(Input input, const std::string& path, int threads) {
        EXPECT_EQ(ApeDecoderSetThreads(h.get(), threads), 0);
        switch (input) {
            case Input::Path:
                ok = ApeDecoderSetupUtf8(h.get(), path.c_str());
                break;
            case Input::Memory:
                bytes = audiodec::test::ReadFileBytes(path);
                ok = ApeDecoderSetupMemory(h.get(), bytes.data(), bytes.size());
                break;
            case Input::SeekableIo:
            case Input::Pipe:
                stream = std::make_unique<HostStream>(audiodec::test::ReadFileBytes(path),
                                                      input == Input::SeekableIo);
                ok = ApeDecoderSetupIo(h.get(), stream->Io(), stream->User());
                break;
        }
    }
};

// The calls of a run. To the end: the call repeated until it delivers nothing.
enum class Call { Read, Blocks, SeekFrame, Seek, ReadToEnd, BlocksToEnd };
struct Op {
    Call call;
    int64_t n;
};
using Ops = std::vector<Op>;

// One call's result and what the handle says after it.
struct Step {
    int64_t result = 0;
    int64_t tell = 0;
    int damaged = 0;
    int lastDamaged = 0;
    int error = 0;
    int positionKbps = 0;
    bool operator==(const Step&) const = default;
};

struct Trace {
    bool setup = false;
    int setupError = 0;
    std::vector<Step> steps;
    Bytes pcm;
};

class Runner {
  public:
    explicit Runner(ApeDecoder* d)
        : d_(d),
          align_(ApeDecoderGetInfo(d, AUDIODEC_INFO_BLOCK_ALIGN)),
          total_(ApeDecoderGetTotalFrames(d)) {}

    void Run(const Op& op, Trace* trace) {
        switch (op.call) {
            case Call::Read:
                Record(Read(op.n, trace), trace);
                break;
            case Call::Blocks:
                for (int64_t i = 0; i < op.n; ++i) {
                    if (Record(Block(trace), trace, true) == 0) {
                        break;
                    }
                }
                break;
            case Call::SeekFrame:
                Record(ApeDecoderSeekFrame(d_, op.n), trace);
                break;
            case Call::Seek:
                Record(ApeDecoderSeek(d_, static_cast<int>(op.n)), trace);
                break;
            case Call::ReadToEnd:
                while (Record(Read(op.n, trace), trace) > 0) {
                }
                break;
            case Call::BlocksToEnd:
                while (Record(Block(trace), trace, true) != 0) {
                }
                break;
        }
    }

  private:
    int64_t Read(int64_t frames, Trace* trace) {
        // Room for what the file can deliver; the request is passed on as it is.
        const auto room = static_cast<size_t>(std::min(frames, total_ + 1) * align_);
        if (buffer_.size() < room) {
            buffer_.resize(room);
        }
        const int n = ApeDecoderRead(d_, buffer_.data(), static_cast<int>(frames));
        if (n > 0) {
            trace->pcm.insert(trace->pcm.end(), buffer_.begin(),
                              buffer_.begin() + int64_t{n} * align_);
        }
        return n;
    }
    // A -1 delivered a block too when the handle is still decoding.
    int64_t Block(Trace* trace) {
        const int n = ApeDecoderDecodeBlock(d_);
        const uint8_t* block = ApeDecoderGetBuffer(d_);
        if (n != 0 && block != nullptr) {
            trace->pcm.insert(trace->pcm.end(), block, block + (n > 0 ? n : align_));
        }
        return n;
    }
    // The frame's bit rate, which may read the file's end, is asked after the bulk calls only.
    int64_t Record(int64_t result, Trace* trace, bool block = false) {
        trace->steps.push_back({result, ApeDecoderTellFrame(d_), ApeDecoderGetDamagedFrameCount(d_),
                                ApeDecoderGetLastDamagedFrame(d_), ApeDecoderGetError(d_),
                                block ? 0 : ApeDecoderGetInfo(d_, AUDIODEC_INFO_POSITION_KBPS)});
        return result;
    }

    ApeDecoder* d_;
    int align_ = 0;
    int64_t total_ = 0;
    Bytes buffer_;
};

Trace Decode(Input input, const std::string& path, int threads, const Ops& ops) {
    Trace trace;
    Opened in(input, path, threads);
    trace.setup = in.ok;
    trace.setupError = ApeDecoderGetError(in.h.get());
    if (in.ok) {
        Runner runner(in.h.get());
        for (const Op& op : ops) {
            runner.Run(op, &trace);
        }
    }
    // The handle goes here, wherever the calls left it.
    return trace;
}

std::string Describe(const Step& s) {
    return "result " + std::to_string(s.result) + ", tell " + std::to_string(s.tell) +
           ", damaged " + std::to_string(s.damaged) + ", last " + std::to_string(s.lastDamaged) +
           ", error " + std::to_string(s.error) + ", kbps " + std::to_string(s.positionKbps);
}

// Names the first difference, so that a failure says where the runs part.
void ExpectSame(const Trace& want, const Trace& got) {
    ASSERT_EQ(want.setup, got.setup);
    EXPECT_EQ(want.setupError, got.setupError);
    for (size_t i = 0; i < std::min(want.steps.size(), got.steps.size()); ++i) {
        if (!(want.steps[i] == got.steps[i])) {
            ADD_FAILURE() << "call " << i << ": one thread " << Describe(want.steps[i])
                          << "; threads " << Describe(got.steps[i]);
            return;
        }
    }
    EXPECT_EQ(want.steps.size(), got.steps.size());
    if (want.pcm != got.pcm) {
        size_t at = 0;
        while (at < std::min(want.pcm.size(), got.pcm.size()) && want.pcm[at] == got.pcm[at]) {
            ++at;
        }
        ADD_FAILURE() << "the bytes differ from byte " << at << " (of " << want.pcm.size()
                      << " and " << got.pcm.size() << ")";
    }
}

// Every fixture, then every conformance file where that set is present.
std::vector<std::string> EveryFile() {
    std::vector<std::string> paths;
    for (const auto& row : audiodec::test::ApeFixtureRows()) {
        paths.push_back(ApeFixture(row.at("name")).string());
    }
    const std::filesystem::path conformance =
        std::filesystem::path(audiodec::test::ConformanceDir(AUDIODEC_CONFORMANCE_DIR)) / "ape";
    for (const auto& row : audiodec::test::ReadManifest((conformance / "manifest.tsv").string())) {
        paths.push_back((conformance / row.at("name")).string());
    }
    return paths;
}

int64_t TotalFrames(const std::string& path) {
    ApeHandle h;
    return ApeDecoderSetupUtf8(h.get(), path.c_str()) ? ApeDecoderGetTotalFrames(h.get()) : 0;
}

// Request sizes of every kind: one block at a time, odd and round sizes, more than a frame, and
// bulk reads mixed with the block loop.
std::vector<Ops> RequestPatterns(uint32_t seed) {
    std::vector<Ops> patterns = {{{Call::BlocksToEnd, 0}},
                                 {{Call::ReadToEnd, 1}},
                                 {{Call::ReadToEnd, 777}},
                                 {{Call::ReadToEnd, 4096}},
                                 {{Call::ReadToEnd, 1 << 20}}};
    std::mt19937 random(seed);
    const auto upTo = [&](uint32_t most) {
        return int64_t{1} + static_cast<int64_t>(random() % most);
    };
    Ops mixed;
    for (int i = 0; i < 60; ++i) {
        const bool read = random() % 2 == 0;
        mixed.push_back({read ? Call::Read : Call::Blocks, read ? upTo(70000) : upTo(3000)});
    }
    mixed.push_back({Call::ReadToEnd, 65536});
    patterns.push_back(mixed);
    return patterns;
}

// Seeks of both kinds at random targets (outside the file too) between reads and block loops;
// the handle is deleted where the calls leave it, work under way.
Ops SeekPattern(uint32_t seed, int64_t total) {
    std::mt19937 random(seed);
    const auto target = [&] {
        return static_cast<int64_t>(random() % static_cast<uint32_t>(total + 3)) - 1;
    };
    const auto upTo = [&](uint32_t most) {
        return int64_t{1} + static_cast<int64_t>(random() % most);
    };
    Ops ops;
    for (int i = 0; i < 24; ++i) {
        switch (random() % 4) {
            case 0:
                ops.push_back({Call::SeekFrame, target()});
                break;
            case 1:
                ops.push_back({Call::Seek, target()});
                break;
            case 2:
                ops.push_back({Call::Read, upTo(50000)});
                break;
            default:
                ops.push_back({Call::Blocks, upTo(2000)});
                break;
        }
    }
    return ops;
}

const int kThreadCounts[] = {2, 3, 8};

// Every request pattern gives, on 2, 3 and 8 threads, the results of one thread: the same bytes
// (damaged frames' fill included), the same damaged frames named at the same calls, the same
// errors and positions. Paths and memory alternate; the host's callbacks, which only the host's
// thread reads, too.
TEST(ApeThreads, EveryRequestPatternGivesTheOneThreadResults) {
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    size_t f = 0;
    for (const std::string& path : EveryFile()) {
        SCOPED_TRACE(path);
        const std::vector<Ops> patterns = RequestPatterns(seed + static_cast<uint32_t>(f));
        for (size_t p = 0; p < patterns.size(); ++p) {
            SCOPED_TRACE("pattern " + std::to_string(p));
            const Trace reference = Decode(Input::Path, path, 0, patterns[p]);
            ASSERT_TRUE(reference.setup);
            for (const int threads : kThreadCounts) {
                const Input input =
                    (static_cast<size_t>(threads) + f + p) % 2 == 0 ? Input::Path : Input::Memory;
                SCOPED_TRACE(std::to_string(threads) + " threads, " + Name(input));
                ExpectSame(reference, Decode(input, path, threads, patterns[p]));
            }
        }
        SCOPED_TRACE("seekable callbacks");
        ExpectSame(Decode(Input::Path, path, 0, patterns[3]),
                   Decode(Input::SeekableIo, path, 8, patterns[3]));
        ++f;
    }
}

// Seeks mid-stream at random positions, mixed with reads and block loops, give the results of one
// thread; each handle is then deleted mid-file.
TEST(ApeThreads, SeeksMidStreamGiveTheOneThreadResults) {
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    uint32_t round = 0;
    for (const std::string& path : EveryFile()) {
        SCOPED_TRACE(path);
        const Ops ops = SeekPattern(seed + round, TotalFrames(path));
        const Trace reference = Decode(Input::Path, path, 0, ops);
        for (const int threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Input input =
                (round + static_cast<uint32_t>(threads)) % 2 == 0 ? Input::Path : Input::Memory;
            ExpectSame(reference, Decode(input, path, threads, ops));
        }
        ++round;
    }
}

uint32_t LoadLE32(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

void StoreLE32(Bytes* bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A file and its frames' offsets, with where its seek table holds them: the first entries in a
// row (the files chosen have nothing before the stream, so the entries are the offsets).
struct Framed {
    Bytes bytes;
    std::vector<uint32_t> offsets;
    size_t table = 0;
    int64_t blocksPerFrame = 0;

    explicit Framed(const std::string& path) : bytes(audiodec::test::ReadFileBytes(path)) {
        ApeHandle h;
        EXPECT_TRUE(ApeDecoderSetupMemory(h.get(), bytes.data(), bytes.size()));
        blocksPerFrame = ApeDecoderGetInfo(h.get(), AUDIODEC_INFO_BLOCKS_PER_FRAME);
        const int frames = ApeDecoderGetInfo(h.get(), AUDIODEC_INFO_FRAMES);
        for (int f = 0; f < frames; ++f) {
            offsets.push_back(static_cast<uint32_t>(
                ApeDecoderGetFrameInfo(h.get(), AUDIODEC_FRAME_INFO_OFFSET, f)));
        }
        for (size_t at = 0; at + 4 * offsets.size() <= bytes.size(); ++at) {
            size_t same = 0;
            while (same < offsets.size() && LoadLE32(bytes, at + 4 * same) == offsets[same]) {
                ++same;
            }
            if (same == offsets.size()) {
                table = at;
                return;
            }
        }
        ADD_FAILURE() << "no seek table in " << path;
    }
};

// Seek tables that disagree with the stream (one reader decoding every frame in turn never looks
// at them between intact frames; workers start every frame there) and files cut short (frames
// that run into the end or begin past it): the one-thread results, read through and with seeks.
// A seek the table cannot place leaves that reader where it stood, inside the frame the block
// loop had begun to deliver: the next frame is decoded from there.
TEST(ApeThreads, ForgedSeekTablesAndCutFilesGiveTheOneThreadResults) {
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    audiodec::test::TempDir dir;
    const struct {
        const char* what;
        void (*change)(Framed* file, size_t frame);
    } changes[] = {
        {"an entry four bytes late",
         [](Framed* f, size_t k) { StoreLE32(&f->bytes, f->table + 4 * k, f->offsets[k] + 4); }},
        {"an entry before the first frame",
         [](Framed* f, size_t k) { StoreLE32(&f->bytes, f->table + 4 * k, 0); }},
        {"an entry past the end",
         [](Framed* f, size_t k) {
             StoreLE32(&f->bytes, f->table + 4 * k, static_cast<uint32_t>(f->bytes.size() + 64));
         }},
        {"the entry after it before the first frame",
         [](Framed* f, size_t k) { StoreLE32(&f->bytes, f->table + 4 * (k + 1), 0); }},
        {"an entry naming the frame before",
         [](Framed* f, size_t k) { StoreLE32(&f->bytes, f->table + 4 * k, f->offsets[k - 1]); }},
        {"an entry four bytes late behind a damaged frame",
         [](Framed* f, size_t k) {
             StoreLE32(&f->bytes, f->table + 4 * k, f->offsets[k] + 4);
             f->bytes[(f->offsets[k - 1] + f->offsets[k]) / 2] ^= 0x5A;
         }},
        {"cut in the middle of a frame",
         [](Framed* f, size_t k) { f->bytes.resize((f->offsets[k] + f->offsets[k + 1]) / 2); }},
        {"cut where a frame begins", [](Framed* f, size_t k) { f->bytes.resize(f->offsets[k]); }},
        {"cut three bytes short", [](Framed* f, size_t) { f->bytes.resize(f->bytes.size() - 3); }},
    };
    for (const char* name : {"v3990_l4000_s16_bpf1000.ape", "v3990_l3000_s16_damaged.ape",
                             "v3930_l2000_s16_frames.ape", "v3950_l1000_m8_damaged.ape"}) {
        SCOPED_TRACE(name);
        const Framed original(ApeFixture(name).string());
        ASSERT_GE(original.offsets.size(), 3u);
        const size_t k = original.offsets.size() / 2;
        for (const auto& change : changes) {
            SCOPED_TRACE(change.what);
            Framed changed = original;
            change.change(&changed, k);
            const std::string path = dir.File(name);
            audiodec::test::WriteFileBytes(path, changed.bytes);
            const int64_t total = TotalFrames(ApeFixture(name).string());
            std::vector<Ops> runs = {
                {{Call::ReadToEnd, 4096}}, {{Call::BlocksToEnd, 0}}, SeekPattern(seed, total)};
            for (const size_t frame : {k, k + 1}) {
                const int64_t target = static_cast<int64_t>(frame) * original.blocksPerFrame + 7;
                runs.push_back({{Call::Blocks, 1},
                                {Call::SeekFrame, target},
                                {Call::Blocks, 2 * original.blocksPerFrame},
                                {Call::ReadToEnd, 4096}});
            }
            for (const Ops& ops : runs) {
                const Trace reference = Decode(Input::Path, path, 0, ops);
                for (const int threads : {2, 8}) {
                    SCOPED_TRACE(std::to_string(threads) + " threads");
                    ExpectSame(reference, Decode(threads == 2 ? Input::Path : Input::Memory, path,
                                                 threads, ops));
                }
            }
        }
    }
}

// No thread before the first read or seek, nor for a handle not asked for them or reading through
// the host's callbacks; as many as asked (up to the frames) once decoding begins, and none left
// once the handle is deleted, whether mid-file, right after a seek or at the end.
TEST(ApeThreads, ThreadsRunOnlyWhenAskedAndEndWithTheHandle) {
    const std::string path = ApeFixture("v3990_l4000_s16_bpf1000.ape").string();  // 10 frames
    const struct {
        int asked;
        Input input;
        int running;
    } cases[] = {
        {0, Input::Path, 0},       {1, Input::Memory, 0}, {2, Input::Path, 2},
        {8, Input::Memory, 8},     {64, Input::Path, 10}, {1000, Input::Memory, 10},
        {8, Input::SeekableIo, 0}, {8, Input::Pipe, 0},
    };
    const struct {
        const char* name;
        Ops ops;
    } ends[] = {
        {"mid-file", {{Call::Read, 2500}}},
        {"right after a seek", {{Call::SeekFrame, 7777}}},
        {"at the end", {{Call::Read, 1}, {Call::BlocksToEnd, 0}}},
    };
    const int before = ProcessThreads();
    for (const auto& c : cases) {
        for (const auto& end : ends) {
            SCOPED_TRACE(std::to_string(c.asked) + " asked, " + Name(c.input) + ", deleted " +
                         end.name);
            auto in = std::make_unique<Opened>(c.input, path, c.asked);
            ASSERT_TRUE(in->ok);
            EXPECT_NE(ApeDecoderGetInfo(in->h.get(), AUDIODEC_INFO_FRAMES), -1);
            if (c.input != Input::Pipe) {
                EXPECT_NE(ApeDecoderGetTag(in->h.get()), nullptr);
            }
            EXPECT_EQ(ProcessThreads(), before) << "before the first read or seek";
            Trace trace;
            Runner runner(in->h.get());
            for (const Op& op : end.ops) {
                if (op.call == Call::SeekFrame && c.input == Input::Pipe) {
                    continue;
                }
                runner.Run(op, &trace);
                EXPECT_EQ(ProcessThreads(), before + c.running);
            }
            in.reset();
            EXPECT_TRUE(ProcessThreadsComeTo(before))
                << ProcessThreads() - before << " left running";
        }
    }
}

// The one decoder asked for threads through its options: the classic handle's threads, the same
// bytes and damage as without them, none for the host's callbacks, none left after Close.
TEST(ApeThreads, TheOneDecoderDecodesOnTheThreadsItsOptionsAsk) {
    const Bytes file = audiodec::test::ReadFileBytes(
        ApeFixture("v3990_l4000_s16_bpf1000.ape").string());  // 10 frames
    Bytes damaged = file;
    damaged[damaged.size() / 2] ^= 0x5A;
    const auto decode = [](const Bytes& bytes, int threads, bool viaIo, int* running) {
        AudiodecOptions options{};
        options.size = sizeof options;
        options.threads = threads;
        HostStream stream(bytes, true);
        int error = 0;
        Audiodec* a = viaIo
                          ? AudiodecOpenIo(stream.Io(), stream.User(), nullptr, 0, &options, &error)
                          : AudiodecOpenMemory(bytes.data(), bytes.size(), &options, &error);
        EXPECT_NE(a, nullptr) << error;
        const int before = ProcessThreads();
        Bytes pcm;
        std::vector<uint8_t> chunk(4 * 3000);
        int64_t n = 0;
        *running = -1;
        while ((n = AudiodecRead(a, chunk.data(), 3000)) > 0) {
            pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + n * 4);
            *running = std::max(*running, ProcessThreads() - before);
        }
        EXPECT_EQ(n, 0);
        pcm.push_back(static_cast<uint8_t>(AudiodecGetDamagedFrames(a) & 0xFF));
        AudiodecClose(a);
        EXPECT_TRUE(ProcessThreadsComeTo(before)) << "threads left running after Close";
        return pcm;
    };
    for (const Bytes* bytes : {&file, static_cast<const Bytes*>(&damaged)}) {
        int running = 0;
        const Bytes one = decode(*bytes, 0, false, &running);
        EXPECT_EQ(running, 0);
        EXPECT_EQ(one.back() != 0, bytes == &damaged) << "damaged frames counted";
        const Bytes many = decode(*bytes, 4, false, &running);
        EXPECT_TRUE(many == one);
        EXPECT_EQ(running, 4);
        const Bytes io = decode(*bytes, 4, true, &running);
        EXPECT_TRUE(io == one);
        EXPECT_EQ(running, 0) << "the host's callbacks are read on its thread alone";
    }
    AudiodecOptions negative{};
    negative.size = sizeof negative;
    negative.threads = -2;
    int error = 0;
    EXPECT_EQ(AudiodecOpenMemory(file.data(), file.size(), &negative, &error), nullptr);
    EXPECT_EQ(error, AUDIODEC_E_ARGUMENT);
}

TEST(ApeThreads, SetThreadsComesBeforeSetup) {
    EXPECT_EQ(ApeDecoderSetThreads(nullptr, 2), AUDIODEC_E_ARGUMENT);
    ApeHandle h;
    EXPECT_EQ(ApeDecoderSetThreads(h.get(), -1), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderGetError(h.get()), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderSetThreads(h.get(), 0), 0);
    EXPECT_EQ(ApeDecoderSetThreads(h.get(), 3), 0);
    ASSERT_TRUE(ApeDecoderSetupUtf8(h.get(), ApeFixture("v3990_l2000_s16_44k.ape").c_str()));
    EXPECT_EQ(ApeDecoderSetThreads(h.get(), 2), AUDIODEC_E_FAILED);
    EXPECT_EQ(ApeDecoderGetError(h.get()), AUDIODEC_E_FAILED);
}

}  // namespace

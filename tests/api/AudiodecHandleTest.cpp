// The one decoder over APE files: its PCM, totals, seeks, damage, tags and pictures against the
// APE family and against mutagen, over every kind of input, and its options and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/HandleInputs.h"
#include "audiodec.h"
#include "support/ApeFixtureSet.h"
#include "support/DecoderHandle.h"
#include "support/HostStream.h"
#include "support/Mutagen.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec::test;

// Compares the handle with the APE family's own decode for each row of the fixture list. The facts
// come from the list, the PCM from the family, and damaged fixtures take part like the others.
TEST(AudiodecHandle, PcmTotalsAndDamageEqualTheApeFamilyOverEveryInput) {
    // Two meanings of frame meet here. An APE frame is a compressed group of many blocks, while
    // the handle's frame is one block, a sample for each channel, so the handle's total is
    // compared with the list's blockCount.
    for (const auto& row : audiodec::test::ApeFixtureRows()) {
        const std::string path = ApeFixture(row.at("name")).string();
        const Bytes expected = FamilyPcm(path);
        // Not each row has this column. Without it the list of damaged frames is empty.
        const auto listed = row.find("damagedFrames");
        // The list names damaged APE frames, but the handle counts the frames it delivers, so the
        // names are turned into a number of blocks.
        const int64_t damaged = DamagedBlocks(path, listed != row.end() ? listed->second : "");
        for (const Input input : kInputs) {
            SCOPED_TRACE(row.at("name") + " by " + NameOf(input));
            const auto opened = OpenAs(input, path);
            ASSERT_NE(opened->handle, nullptr) << opened->error;
            EXPECT_EQ(opened->error, AUDIODEC_OK);
            Audiodec* a = opened->handle.get();
            const AudiodecInfo info = InfoOf(a);
            EXPECT_EQ(info.format, AUDIODEC_FORMAT_APE);
            EXPECT_EQ(info.sample_rate, std::stoi(row.at("sampleRate")));
            EXPECT_EQ(info.channels, std::stoi(row.at("channels")));
            // Without options the samples keep the depth of the source, so both depths equal the
            // listed one.
            EXPECT_EQ(info.bits_per_sample, std::stoi(row.at("bits")));
            EXPECT_EQ(info.source_bits_per_sample, std::stoi(row.at("bits")));
            EXPECT_EQ(info.ape_file_version, std::stoi(row.at("version")));
            EXPECT_EQ(info.ape_compression_level, std::stoi(row.at("level")));
            // Expected of pipes as well: an APE header states the length up front, so nothing has
            // to be looked up at the end of the file.
            EXPECT_EQ(info.total_frames, std::stoll(row.at("blockCount")));
            const bool pipe = input == Input::PipeIo || input == Input::PipeIoWithInitial;
            EXPECT_EQ(info.seekable, pipe ? 0 : 1);
            int64_t frames = 0;
            EXPECT_EQ(ReadRest(a, &frames), expected);
            // Holds for damaged fixtures too: a damaged stretch is delivered as fill, not dropped,
            // so the count still reaches the total.
            EXPECT_EQ(frames, info.total_frames);
            EXPECT_EQ(AudiodecTell(a), frames);
            EXPECT_EQ(AudiodecGetDamagedFrames(a), damaged);
        }
    }
}

// Decodes each file once from its start, then compares up to 3000 frames after each of 40 random
// seeks with the same stretch of that decode. One of the files is damaged, so fill is compared as
// well.
TEST(AudiodecHandle, RandomSeeksEqualADecodeFromTheStart) {
    for (const char* name : {"v3990_l2000_s16_44k.ape", "v3930_l2000_s16_frames.ape",
                             "v3950_l5000_m16_frames.ape", "v3990_l3000_s16_damaged.ape"}) {
        SCOPED_TRACE(name);
        const std::string path = ApeFixture(name).string();
        const Bytes whole = FamilyPcm(path);
        for (const Input input : {Input::Path, Input::SeekableIoWithInitial}) {
            const auto opened = OpenAs(input, path);
            ASSERT_NE(opened->handle, nullptr);
            Audiodec* a = opened->handle.get();
            const AudiodecInfo info = InfoOf(a);
            // The size of one frame across all channels: two channels of 16 bits give 2 * 16 / 8 =
            // 4 bytes.
            const auto frameBytes = static_cast<size_t>(info.channels * info.bits_per_sample / 8);
            // Seeded anew for each input, so both inputs of a file are sent to the same 40
            // targets.
            std::mt19937 random(7);
            Bytes piece(frameBytes * 3000);
            for (int i = 0; i < 40; ++i) {
                // The remainder by total + 1 makes the end itself a possible target. The total
                // must fit in 32 bits, since one draw has no more.
                const int64_t frame =
                    static_cast<int64_t>(random() % static_cast<uint32_t>(info.total_frames + 1));
                ASSERT_EQ(AudiodecSeek(a, frame), AUDIODEC_OK);
                EXPECT_EQ(AudiodecTell(a), frame);
                // A Read stops after a damaged frame's fill: the rest comes with the next.
                int64_t got = 0;
                int64_t more;
                // Each Read writes behind what has already arrived and asks for just the rest, so
                // the piece is never overrun. Zero or an error code ends the loop.
                while (got < 3000 &&
                       (more = AudiodecRead(a, piece.data() + got * int64_t(frameBytes),
                                            3000 - got)) > 0) {
                    got += more;
                }
                // Near the end fewer frames remain, and at the end none. An error during the loop
                // also shows here, as a count that is too small.
                ASSERT_EQ(got, std::min<int64_t>(3000, info.total_frames - frame)) << frame;
                EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + got * int64_t(frameBytes),
                                       whole.begin() + frame * int64_t(frameBytes)))
                    << "at frame " << frame;
            }
            EXPECT_EQ(AudiodecSeek(a, info.total_frames + 1), AUDIODEC_E_ARGUMENT);
            EXPECT_EQ(AudiodecGetError(a), AUDIODEC_E_ARGUMENT);
            EXPECT_EQ(AudiodecSeek(a, -1), AUDIODEC_E_ARGUMENT);
        }
    }
}

// Options by size: fields past it default, unknown bytes must be zero.
TEST(AudiodecHandle, OptionsAreReadByTheirSize) {
    const std::string path = ApeFixture("v3990_l3000_s24.ape").string();
    struct Case {
        const char* name;
        uint32_t size;
        int sampleFormat;
        bool junkPastTheStruct;
        int error;
        // The depth expected after a successful open: 32 for a requested format, 24 for the
        // fixture's own. It is 0 in the rows that are refused, where it isn't looked at.
        int bits;
    };
    // A size of 4 covers the size field and nothing else, so the F32 set behind it is not read and
    // the fixture's 24 bits come out. A size of 3 does not even cover the size field and is
    // refused.
    const Case cases[] = {
        {"whole, F32", sizeof(AudiodecOptions), AUDIODEC_SAMPLE_F32, false, AUDIODEC_OK, 32},
        {"whole, S32", sizeof(AudiodecOptions), AUDIODEC_SAMPLE_S32, false, AUDIODEC_OK, 32},
        {"format cut off by the size", sizeof(uint32_t), AUDIODEC_SAMPLE_F32, false, AUDIODEC_OK,
         24},
        {"longer, zeros past it", sizeof(AudiodecOptions) + 8, AUDIODEC_SAMPLE_F32, false,
         AUDIODEC_OK, 32},
        {"longer, a request past it", sizeof(AudiodecOptions) + 8, AUDIODEC_SAMPLE_DEFAULT, true,
         AUDIODEC_E_UNSUPPORTED, 0},
        {"too small for its own size", 3, AUDIODEC_SAMPLE_DEFAULT, false, AUDIODEC_E_ARGUMENT, 0},
        {"unknown sample format", sizeof(AudiodecOptions), 7, false, AUDIODEC_E_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The struct and 8 zero bytes after it, so that the rows claiming a longer struct point at
        // memory that is really there.
        Bytes storage(sizeof(AudiodecOptions) + 8, 0);
        AudiodecOptions options{};
        options.size = c.size;
        options.sample_format = c.sampleFormat;
        std::memcpy(storage.data(), &options, sizeof options);
        if (c.junkPastTheStruct) {
            // One non-zero byte among the 8 past the known struct stands for an option this
            // library doesn't know. It must be refused, not ignored, or the host would believe it
            // was granted.
            storage[sizeof options + 3] = 1;
        }
        const auto* given = reinterpret_cast<const AudiodecOptions*>(storage.data());
        // Starts at a value no row expects, so an open that left it unwritten would be noticed, on
        // success as well.
        int error = 1;
        const Handle a(AudiodecOpen(path.c_str(), given, &error));
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(a != nullptr, c.error == AUDIODEC_OK);
        if (a != nullptr) {
            EXPECT_EQ(InfoOf(a.get()).bits_per_sample, c.bits);
            // In the row whose size cuts the format off, the F32 in the struct was not read, so
            // the handle must name the default format and not the one stored there.
            const int format = c.bits == 32 ? c.sampleFormat : AUDIODEC_SAMPLE_DEFAULT;
            EXPECT_EQ(InfoOf(a.get()).sample_format, format);
            EXPECT_EQ(ReadRest(a.get()), FamilyPcm(path, format));
        }
    }
}

// Goes through the ways an open can fail, by path, from memory and over host callbacks, and then
// calls the functions on a null handle.
TEST(AudiodecHandle, RefusalsSayWhy) {
    TempDir dir;
    // The name ends in .ape but the content is text: the content decides, so this must be refused
    // as a format.
    WriteFileBytes(dir.File("text.ape"), Bytes(5000, 't'));
    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    // A folder exists, so it is refused for its format and not as missing. Just the absent path
    // gives the not-found error.
    const Case cases[] = {
        {"missing", dir.File("absent.ape"), AUDIODEC_E_NOT_FOUND},
        {"folder", dir.Path(), AUDIODEC_E_FORMAT},
        {"text", dir.File("text.ape"), AUDIODEC_E_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 1;
        EXPECT_EQ(AudiodecOpen(c.path.c_str(), nullptr, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    const Bytes text(5000, 't');
    int error = 1;
    EXPECT_EQ(AudiodecOpenMemory(text.data(), text.size(), nullptr, &error), nullptr);
    EXPECT_EQ(error, AUDIODEC_E_FORMAT);
    HostStream pipe(text, false);
    EXPECT_EQ(AudiodecOpenIo(pipe.Io(), pipe.User(), nullptr, 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, AUDIODEC_E_FORMAT);
    EXPECT_EQ(AudiodecOpen(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(AudiodecOpenMemory(nullptr, 5, nullptr, nullptr), nullptr) << "error may be null";
    EXPECT_EQ(AudiodecOpenIo(nullptr, nullptr, nullptr, 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, AUDIODEC_E_ARGUMENT);
    // A null handle is refused by every call, never touched.
    EXPECT_EQ(AudiodecRead(nullptr, nullptr, 0), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(AudiodecSeek(nullptr, 0), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(AudiodecTell(nullptr), -1);
    EXPECT_EQ(AudiodecGetError(nullptr), AUDIODEC_E_ARGUMENT);
    // The message of a null handle is an empty string, not a null pointer, so a host can print it
    // without a check.
    EXPECT_STREQ(AudiodecGetErrorMessage(nullptr), "");
    EXPECT_EQ(AudiodecTagFind(nullptr, "TITLE", 0), nullptr);
    AudiodecClose(nullptr);
}

// A damaged frame is named by the Read that delivers its fill; the next clean Read clears it.
// Unseekable input refuses to seek; GetInfo fills no more than the host's size.
TEST(AudiodecHandle, ErrorsDescribeTheLatestCall) {
    const std::string path = ApeFixture("v3990_l3000_s16_damaged.ape").string();
    const auto opened = OpenAs(Input::Path, path);
    Audiodec* a = opened->handle.get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(AudiodecGetError(a), AUDIODEC_OK);
    std::vector<std::string> messages;
    Bytes piece(4 * 1000);
    int64_t got;
    while ((got = AudiodecRead(a, piece.data(), 1000)) > 0) {
        // Damage does not make Read fail: it returns the frames it filled as a positive count, and
        // the error has to be asked for after each Read.
        if (AudiodecGetError(a) != AUDIODEC_OK) {
            EXPECT_EQ(AudiodecGetError(a), AUDIODEC_E_DAMAGED);
            // Copied at once, since the message describes the latest call and the next Read may
            // replace it.
            messages.emplace_back(AudiodecGetErrorMessage(a));
        } else {
            EXPECT_STREQ(AudiodecGetErrorMessage(a), "");
        }
    }
    ASSERT_EQ(messages.size(), 3u);
    audiodec::test::ApeHandle family;
    ASSERT_TRUE(ApeDecoderSetupUtf8(family.get(), path.c_str()));
    // The family supplies the number of APE frames in the file, which the messages give after
    // "of". That number is not the handle's total, which counts blocks.
    const std::string of =
        " of " + std::to_string(ApeDecoderGetInfo(family.get(), AUDIODEC_INFO_FRAMES));
    EXPECT_EQ(messages[0], "APE frame 2" + of + " failed its CRC");
    EXPECT_EQ(messages[2], "APE frame 7" + of + " failed its CRC");
    // A null buffer with frames asked for is refused and sets the error. The successful Seek that
    // follows must clear it again.
    EXPECT_EQ(AudiodecRead(a, nullptr, 5), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(AudiodecGetError(a), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(AudiodecSeek(a, 0), AUDIODEC_OK);
    EXPECT_EQ(AudiodecGetError(a), AUDIODEC_OK) << "not sticky";

    AudiodecInfo small{};
    // The size ends just before channels, as with a host built against a shorter struct. The
    // fields ahead of it are filled, and the -5 behind it must survive.
    small.size = offsetof(AudiodecInfo, channels);
    small.channels = -5;
    EXPECT_EQ(AudiodecGetInfo(a, &small), AUDIODEC_OK);
    EXPECT_EQ(small.sample_rate, 44100);
    EXPECT_EQ(small.channels, -5) << "past the host's size nothing is written";
    // Smaller than the size field itself, so the call can't trust anything in the struct and
    // refuses it.
    small.size = 3;
    EXPECT_EQ(AudiodecGetInfo(a, &small), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(AudiodecGetInfo(a, nullptr), AUDIODEC_E_ARGUMENT);

    const auto pipe = OpenAs(Input::PipeIo, path);
    ASSERT_NE(pipe->handle, nullptr);
    EXPECT_EQ(AudiodecSeek(pipe->handle.get(), 10), AUDIODEC_E_UNSEEKABLE);
    EXPECT_EQ(AudiodecGetError(pipe->handle.get()), AUDIODEC_E_UNSEEKABLE);
}

// A file cut short delivers its whole timeline, the missing frames as fill, and says so.
TEST(AudiodecHandle, AFileCutShortCountsItsMissingFrames) {
    TempDir dir;
    const Bytes whole = ReadFileBytes(ApeFixture("v3990_l4000_s16_bpf1000.ape").string());
    const std::string cut = dir.File("cut.ape");
    // Keeps the first three fifths of the bytes. The header is among them, so the handle still
    // states the length of the whole file. The same expression is used below to find the frames
    // past the cut, and the two must agree.
    WriteFileBytes(cut, Bytes(whole.begin(),
                              whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 5)));
    const Handle a(AudiodecOpen(cut.c_str(), nullptr, nullptr));
    ASSERT_NE(a, nullptr);
    const int64_t total = InfoOf(a.get()).total_frames;
    Bytes piece(2 * 100000);
    int64_t frames = 0;
    int64_t got;
    // Kept in a variable of its own because a later Read replaces the handle's message. If several
    // Reads mention the truncation, the last one stays.
    std::string truncated;
    // Runs the check after the final Read as well, so a message set by the Read that returns 0 is
    // not missed.
    do {
        got = AudiodecRead(a.get(), piece.data(), 100000);
        frames += std::max<int64_t>(got, 0);
        const std::string message = AudiodecGetErrorMessage(a.get());
        if (message.find("truncated") != std::string::npos) {
            truncated = message;
        }
    } while (got > 0);
    EXPECT_EQ(frames, total);
    // The frames that begin past the cut, by the whole file's frame table.
    audiodec::test::ApeHandle family;
    // Opens the whole file, not the cut one, for an intact table of where each frame begins and
    // how many blocks it holds.
    ASSERT_TRUE(
        ApeDecoderSetupUtf8(family.get(), ApeFixture("v3990_l4000_s16_bpf1000.ape").c_str()));
    int64_t missing = 0;
    for (int frame = 0; frame < ApeDecoderGetInfo(family.get(), AUDIODEC_INFO_FRAMES); ++frame) {
        if (ApeDecoderGetFrameInfo(family.get(), AUDIODEC_FRAME_INFO_OFFSET, frame) >=
            static_cast<int>(whole.size() * 3 / 5)) {
            missing += ApeDecoderGetFrameInfo(family.get(), AUDIODEC_FRAME_INFO_BLOCKS, frame);
        }
    }
    ASSERT_GT(missing, 0);
    // A lower bound, not an exact count: a frame that begins before the cut and runs past it is
    // incomplete too, but isn't in the sum. With a cut at byte 600, a frame from 590 to 640 would
    // be such a one.
    EXPECT_GE(AudiodecGetDamagedFrames(a.get()), missing);
    // Frames that lie wholly before the cut must still decode, so the damage has to stay below the
    // total.
    EXPECT_LT(AudiodecGetDamagedFrames(a.get()), total);
    EXPECT_NE(truncated.find("APE file truncated: frames "), std::string::npos) << truncated;
    EXPECT_NE(truncated.find(" bytes)"), std::string::npos) << truncated;
}

}  // namespace

// The handle's tags and pictures against mutagen, detection that asks for more, and the Ogg and
// MP3 handles against their families.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/HandleInputs.h"
#include "audiodec.h"
#include "support/Mutagen.h"

namespace {

using namespace audiodec::test;

// A probe of a stream's first bytes that ends inside an ID3v2 tag cannot decide: it asks for
// more, says how many, and those decide.
TEST(AudiodecHandle, DetectionAsksForMoreBehindALargeId3v2Tag) {
    // The start of an ID3v2.3 header: the three letters, major version 3, revision 0 and no flags.
    // The four size bytes follow.
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    const uint32_t body = 400000;
    // ID3v2 stores its size in four bytes of 7 bits, highest first, with the top bit clear. 400000
    // is 24 * 16384 + 53 * 128, so the bytes are 0, 24, 53, 0.
    for (const int shift : {21, 14, 7, 0}) {
        tag.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
    }
    // The stored size leaves out the 10 bytes of the header, so the tag takes 400010 bytes and the
    // audio begins right behind it.
    tag.resize(10 + body, 0x11);
    for (const char* sample : {"chord.mp3", "chord.ape"}) {
        SCOPED_TRACE(sample);
        Bytes file = tag;
        const Bytes audio = ReadFileBytes(std::string(AUDIODEC_SAMPLES_DIR "/") + sample);
        file.insert(file.end(), audio.begin(), audio.end());
        const int format =
            std::string(sample).ends_with(".mp3") ? AUDIODEC_FORMAT_MP3 : AUDIODEC_FORMAT_APE;
        // Each probe ends inside the tag, the last one 5 bytes before its end, so none of them has
        // seen a byte of audio.
        for (const size_t probe : {size_t{4096}, size_t{65536}, size_t{400005}}) {
            EXPECT_EQ(AudiodecDetectMemory(file.data(), probe), AUDIODEC_E_NEED_MORE) << probe;
            const int64_t needed = AudiodecDetectBytesNeeded(file.data(), probe);
            // The number must exceed the probe, or a caller that fetches that many bytes and asks
            // again would make no progress.
            ASSERT_GT(needed, static_cast<int64_t>(probe));
            // The number asked for may lie past the end of a short file, so it is capped to keep
            // the next call inside the buffer.
            const auto enough = std::min<size_t>(static_cast<size_t>(needed), file.size());
            EXPECT_EQ(AudiodecDetectMemory(file.data(), enough), format) << enough;
            // Once the bytes decide, the answer is no larger than what was given. Comparing it
            // with the size at hand is how a caller knows to stop.
            EXPECT_LE(AudiodecDetectBytesNeeded(file.data(), enough), static_cast<int64_t>(enough));
        }
        EXPECT_EQ(AudiodecDetectMemory(file.data(), file.size()), format);
    }
    // Bytes that decide already need nothing more.
    const Bytes text(3000, 't');
    // The answer is the size passed in, not 0. Finding no known format is a decision as well, so
    // plain text asks for nothing more.
    EXPECT_EQ(AudiodecDetectBytesNeeded(text.data(), text.size()), 3000);
    EXPECT_EQ(AudiodecDetectMemory(text.data(), text.size()), AUDIODEC_FORMAT_NONE);
    EXPECT_EQ(AudiodecDetectBytesNeeded(nullptr, 5), AUDIODEC_E_ARGUMENT);
}

// The handle's tags and pictures of an APE file whose tag an independent tagger wrote, by path,
// from memory and from a pipe (whose tag is read when its end is reached).
TEST(AudiodecHandle, TagsAndPicturesEqualWhatMutagenReads) {
    const audiodec::test::Mutagen mutagen;
    if (!mutagen.Available()) {
        GTEST_SKIP() << "no Python with mutagen (scripts/setup-debian.sh installs it)";
    }
    TempDir dir;
    const std::string path = dir.File("tagged.ape");
    // The tagger writes into the file it is given, so it gets a copy and the fixture stays as it
    // is.
    WriteFileBytes(path, ReadFileBytes(ApeFixture("v3990_l2000_s16.ape").string()));
    const auto text = [](const std::string& value) {
        return audiodec::test::MutagenItem{0, Bytes(value.begin(), value.end())};
    };
    // A cover item is a file name, a zero byte and then the image. The name and the zero take 10
    // bytes, which leaves 2990 of the 3000 for the image.
    Bytes cover = {'c', 'o', 'v', 'e', 'r', '.', 'j', 'p', 'g', 0, 0xFF, 0xD8, 0xFF, 0xE0};
    cover.resize(3000, 0x42);
    // The artist item holds two values parted by a zero byte. The explicit length of 7 is needed
    // because a plain literal would end at that zero and lose "Two".
    mutagen.Write(path, {{"Title", text("Song")},
                         {"Artist", text(std::string("One\0Two", 7))},
                         {"Year", text("1999")},
                         {"Track", text("3/12")},
                         {"Album Artist", text("Band")},
                         {"Catalog Number", text("X-1")},
                         {"Cover Art (Front)", {1, cover}}});
    const audiodec::test::MutagenItems read = mutagen.Read(path);
    const auto value = [&](const char* key) {
        const Bytes& bytes = read.at(key).value;
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string artists = value("Artist");
    const size_t zero = artists.find('\0');
    ASSERT_NE(zero, std::string::npos);
    const std::string track = value("Track");
    // Six text items become eight tags: the artist splits at its zero byte, and "3/12" at the
    // slash into "3" and "12". Year is expected as DATE and Album Artist without its space, while
    // Catalog Number is just upper-cased.
    std::vector<std::pair<std::string, std::string>> want = {
        {"TITLE", value("Title")},
        {"ARTIST", artists.substr(0, zero)},
        {"ARTIST", artists.substr(zero + 1)},
        {"DATE", value("Year")},
        {"TRACKNUMBER", track.substr(0, track.find('/'))},
        {"TRACKTOTAL", track.substr(track.find('/') + 1)},
        {"ALBUMARTIST", value("Album Artist")},
        {"CATALOG NUMBER", value("Catalog Number")},
    };
    // Both lists are sorted, so the order of the tags is not part of the comparison. The order of
    // the two artists is checked on its own further down.
    std::sort(want.begin(), want.end());
    for (const Input input : {Input::Path, Input::Memory, Input::PipeIo}) {
        SCOPED_TRACE(NameOf(input));
        const auto opened = OpenAs(input, path);
        ASSERT_NE(opened->handle, nullptr);
        Audiodec* a = opened->handle.get();
        if (input == Input::PipeIo) {
            EXPECT_EQ(AudiodecTagCount(a), 0) << "a pipe's tag comes at its end";
            // An APE tag stands at the end of the file, so a pipe has to be read to its end before
            // the tags and the picture can be compared.
            ReadRest(a);
        }
        std::vector<std::pair<std::string, std::string>> got;
        for (int i = 0; i < AudiodecTagCount(a); ++i) {
            const char* name = nullptr;
            const char* field = nullptr;
            // Fatal on failure, because the strings built next from name and field must not be
            // given null pointers.
            ASSERT_EQ(AudiodecTagGet(a, i, &name, &field), AUDIODEC_OK);
            got.emplace_back(name, field);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(AudiodecTagGet(a, AudiodecTagCount(a), nullptr, nullptr), AUDIODEC_E_ARGUMENT);
        ASSERT_NE(AudiodecTagFind(a, "artist", 1), nullptr);
        EXPECT_EQ(std::string(AudiodecTagFind(a, "artist", 1)), artists.substr(zero + 1));
        EXPECT_EQ(AudiodecTagFind(a, "ARTIST", 2), nullptr);

        ASSERT_EQ(AudiodecPictureCount(a), 1);
        AudiodecPicture picture{};
        ASSERT_EQ(AudiodecPictureGet(a, 0, &picture), AUDIODEC_OK);
        const Bytes& stored = read.at("Cover Art (Front)").value;
        EXPECT_EQ(picture.type, 3);
        EXPECT_STREQ(picture.description, "cover.jpg");
        EXPECT_STREQ(picture.mime, "image/jpeg");
        const auto* image = static_cast<const uint8_t*>(picture.data);
        // The picture's data is the image alone: the comparison skips the 10 bytes of name and
        // zero that the stored item starts with.
        EXPECT_EQ(Bytes(image, image + picture.bytes), Bytes(stored.begin() + 10, stored.end()));
        EXPECT_EQ(AudiodecPictureGet(a, 1, &picture), AUDIODEC_E_ARGUMENT);
    }
}

// The MP3 and Ogg handles against their families.
TEST(AudiodecHandle, OggAndMp3PcmEqualTheirFamiliesOverEveryInput) {
    for (const char* sample : {"chord.mp3", "chord.ogg"}) {
        SCOPED_TRACE(sample);
        const bool ogg = std::string(sample).ends_with(".ogg");
        const std::string path = std::string(AUDIODEC_SAMPLES_DIR "/") + sample;
        Bytes expected;
        // Room for 4096 frames of 16-bit samples in up to eight channels. The family calls return
        // frames, so the loops multiply by 2 bytes and the channel count to get the bytes to keep.
        Bytes piece(2 * 8 * 4096);
        int got;
        if (ogg) {
            audiodec::test::OggHandle d;
            ASSERT_TRUE(OggDecoderSetup(d.get(), path.c_str()));
            while ((got = OggDecoderRead(d.get(), piece.data(), 4096)) > 0) {
                expected.insert(expected.end(), piece.begin(),
                                piece.begin() + got * 2 * OggDecoderGetChannels(d.get()));
            }
        } else {
            audiodec::test::Mp3Handle d;
            // Asked for before Setup. This call reports success as 0, while Setup reports it as
            // true, hence the two kinds of assertion.
            ASSERT_EQ(MP3DecoderKeepSourceFormat(d.get(), true), 0);
            ASSERT_TRUE(MP3DecoderSetup(d.get(), path.c_str()));
            while ((got = MP3DecoderRead(d.get(), piece.data(), 4096)) > 0) {
                expected.insert(expected.end(), piece.begin(),
                                piece.begin() + got * 2 * MP3DecoderGetChannels(d.get()));
            }
        }
        for (const Input input : kInputs) {
            SCOPED_TRACE(NameOf(input));
            const auto opened = OpenAs(input, path);
            ASSERT_NE(opened->handle, nullptr) << opened->error;
            EXPECT_EQ(InfoOf(opened->handle.get()).format,
                      ogg ? AUDIODEC_FORMAT_OGG : AUDIODEC_FORMAT_MP3);
            // Opened without options, the handle delivers its default format, which has to be 16
            // bits here to match the bytes gathered above.
            EXPECT_EQ(ReadRest(opened->handle.get()), expected);
            EXPECT_EQ(AudiodecGetDamagedFrames(opened->handle.get()), 0);
        }
    }
}

}  // namespace

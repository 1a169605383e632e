/*
 * Runs the tag store's edits over 400 rounds of damaged input. Each round appends a random APE
 * tag, at times with an ID3v1 tag after it, to 256 fixed audio bytes, overwrites one to four tag
 * bytes, and reads the result through a CAPETagStore. Even rounds then remove the tag and odd
 * rounds save it. An edit may be refused, but the audio must survive, and a save that reports
 * success must read back field by field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "io/MemoryIO.h"
#include "support/ApeTagFixture.h"
#include "support/TestSeed.h"
#include "unit/TagFileFixture.h"

namespace {

using audiodec::MemoryIO;
using namespace audiodec::test;
using audiodec::test::UnsyncedFileSystem;

// Damaged tags: whatever the bytes, the audio before the boundary survives removal and saving,
// and a successful save reads back as the store that wrote it.
TEST(TagDamage, RandomlyDamagedTagsNeverReachTheAudio) {
    // The trace shows the seed with a failure, because what a round does depends on every number
    // drawn before it.
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<uint8_t> audio(256);
    for (size_t i = 0; i < audio.size(); ++i) {
        audio[i] = static_cast<uint8_t>(i ^ 0xA5);
    }
    const UnsyncedFileSystem unsynced;

    for (int round = 0; round < 400; ++round) {
        std::vector<TagFieldDef> fields;
        const int count = static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            // One to 20 bytes, so no value starts out empty. The numbered names also start out
            // distinct, and only the damage below can change that.
            std::vector<uint8_t> value(random() % 20 + 1);
            for (uint8_t& b : value) {
                b = static_cast<uint8_t>(random());
            }
            fields.push_back(
                {"Field" + std::to_string(i), value, static_cast<uint32_t>(random() % 8)});
        }
        ApeTagOptions options;
        options.version = random() % 2 == 0 ? 1000 : 2000;
        options.withHeader = random() % 2 == 0;
        std::vector<uint8_t> tags = ApeTag(fields, options);
        if (random() % 3 == 0) {
            tags = Concat({tags, Id3v1Tag({"t", "a", "b", "1999", "c", 1, 2})});
        }
        const int flips = static_cast<int>(random() % 4) + 1;
        for (int i = 0; i < flips; ++i) {
            tags[random() % tags.size()] = static_cast<uint8_t>(random());
        }
        const std::vector<uint8_t> file = Concat({audio, tags});

        // Half the rounds know where the audio ends, half only where its last frame starts.
        const bool exact = round % 4 < 2;
        // Of every four rounds the first two are exact, while even and odd choose removal or
        // saving, so each edit meets both kinds of boundary. Without the exact end, only the first
        // 241 of the 256 audio bytes are checked.
        const int64_t kept = exact ? static_cast<int64_t>(audio.size()) : 241;
        TagFile tagFile(file, false);
        CAPETagStore& store = tagFile.Store();
        store.SetFileSystemForTesting(&unsynced);
        store.SetAudioBoundary({exact ? kept : 241, exact});
        store.ReadTag();
        for (int i = 0; i < store.FieldCount(); ++i) {
            const std::u16string name = store.FieldAt(i)->Name();
            char text[64];
            int32_t size = sizeof text;
            store.GetFieldText(name.c_str(), text, &size);
            char16_t wide[8];
            // Eight counts char16_t units, not bytes. Longer values meet a buffer that is too
            // small for them.
            size = 8;
            store.GetFieldWide(name.c_str(), wide, &size);
        }
        if (round % 2 == 0) {
            store.RemoveTagFromFile(false);
        } else {
            struct Snapshot {
                std::u16string name;
                uint32_t flags;
                std::vector<uint8_t> value;
                bool converted;
            };
            // Copies of the fields as they stood before the save. Text still in a code page is
            // marked, because saving turns it into UTF-8 and its bytes may then rightly differ.
            std::vector<Snapshot> before;
            for (int i = 0; i < store.FieldCount(); ++i) {
                const audiodec::CAPETagItem* f = store.FieldAt(i);
                before.push_back(
                    {f->Name(), f->Flags(),
                     std::vector<uint8_t>(f->Value(), f->Value() + f->ValueLength()),
                     f->IsText() && f->Encoding() == audiodec::ValueEncoding::CodePage});
            }
            if (store.SaveToFile() == 0) {
                MemoryIO copy(tagFile.Bytes());
                CAPETagStore reread(&copy, true);
                ASSERT_EQ(reread.FieldCount(), static_cast<int>(before.size()))
                    << "round " << round;
                for (int i = 0; i < reread.FieldCount(); ++i) {
                    const audiodec::CAPETagItem* f = reread.FieldAt(i);
                    const auto& was = before[static_cast<size_t>(i)];
                    EXPECT_EQ(f->Name(), was.name) << "round " << round;
                    EXPECT_EQ(f->Flags(), was.flags) << "round " << round;
                    if (!was.converted) {
                        EXPECT_EQ(std::vector<uint8_t>(f->Value(), f->Value() + f->ValueLength()),
                                  was.value)
                            << "round " << round;
                    }
                }
            }
        }
        const std::vector<uint8_t> after = tagFile.Bytes();
        // This has to end the test on failure, since std::equal below reads kept bytes from after
        // and would run past a shorter file.
        ASSERT_GE(after.size(), static_cast<size_t>(kept)) << "round " << round;
        ASSERT_TRUE(std::equal(audio.begin(), audio.begin() + kept, after.begin()))
            << "round " << round;
        ASSERT_TRUE(tagFile.Others().empty()) << "round " << round;
    }
}

}  // namespace

// The journal beside a file being edited: what the next open does with each kind of journal it
// may find there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ape/info/CAPEInfo.h"
#include "ape/tag/CAPETagStore.h"
#include "ape/tag/TagEditJournal.h"
#include "audiodec.h"
#include "support/ApeFixtures.h"
#include "support/ApeTagFixture.h"
#include "unit/FaultyFileSystem.h"
#include "unit/TagFileFixture.h"

namespace {

using audiodec::CAPEInfo;
using audiodec::TagFileState;
using namespace audiodec::test;

const std::vector<TagFieldDef> kOld = {TextField("Artist", "Old"), TextField("Year", "1999")};

std::vector<uint8_t> Audio() {
    return BuildCurrent(CurrentLayout{});
}

// Opens the file as the library does; the Artist field it then reads.
std::string OpenAndRead(const std::string& path) {
    int error = -1;
    const std::u16string name = ToU16(path);
    CAPEInfo info(&error, name.c_str());
    if (error != 0 || info.Tag() == nullptr) {
        return "<not opened>";
    }
    char value[32] = {};
    return ApeDecoderGetTagField(nullptr, info.Tag(), u"Artist", value, sizeof value) == 1
               ? value
               : "<none>";
}

// A save whose write of the new tag fails, and every write after it (the old end cannot be put
// back either): the journal stays, and the store says so.
void LeavePending(TagFile& file, FaultyFileSystem& system) {
    system.FailAt(Call::PWrite, 4, EIO, true);
    file.Store().SetFileSystemForTesting(&system);
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", std::string(5000, 'N').c_str()), 0);
    ASSERT_EQ(ApeDecoderTagSave(&file.Store()), -1);
    ASSERT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_PENDING);
    ASSERT_EQ(file.Others().size(), 1u);
}

TEST(TagJournal, AnInterruptedEditIsUndoneByTheNextOpen) {
    const auto original = Concat({Audio(), ApeTag(kOld)});
    TagFile file(original);
    FaultyFileSystem system;
    LeavePending(file, system);
    EXPECT_EQ(OpenAndRead(file.Path()), "Old");
    EXPECT_EQ(file.Bytes(), original);
    EXPECT_TRUE(file.Others().empty());
}

TEST(TagJournal, TheStoreThatLeftItSavesAgain) {
    TagFile file(Concat({Audio(), ApeTag(kOld)}));
    FaultyFileSystem system;
    LeavePending(file, system);
    system.Clear();
    // Its save first puts the old end back (the file changes under it: its own doing), then
    // writes the new tag.
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);
    EXPECT_TRUE(file.Others().empty());
    file.Reopen();
    const int artist = file.Store().FindField(u"Artist");
    ASSERT_GE(artist, 0);
    EXPECT_EQ(file.Store().FieldAt(artist)->ValueLength(), 5000);
}

TEST(TagJournal, AFinishedEditKeepsItsNewTag) {
    TagFile file(Concat({Audio(), ApeTag(kOld)}));
    FaultyFileSystem system;
    system.FailAt(Call::Unlink, 1, EIO);  // the journal cannot be removed at the end
    file.Store().SetFileSystemForTesting(&system);
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "New"), 0);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), -1);
    EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_IO);
    EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_NEW);
    ASSERT_EQ(file.Others().size(), 1u);
    EXPECT_EQ(OpenAndRead(file.Path()), "New");
    EXPECT_TRUE(file.Others().empty());
}

// Journals the next open finds in other states: each is recognised for what it is.
TEST(TagJournal, TornStaleAndForeignJournals) {
    const auto original = Concat({Audio(), ApeTag(kOld)});
    struct Case {
        const char* what;
        // Turns a journal left by an interrupted edit into the one to test.
        void (*make)(const std::string& journal, const std::string& file);
        std::vector<uint8_t> fileAfter;  // empty: as the test made it
        bool journalStays;
    };
    const Case cases[] = {
        {"empty (killed as it was created)",
         [](const std::string& j, const std::string&) { WriteFileBytes(j, {}); }, original, false},
        {"cut short",
         [](const std::string& j, const std::string&) {
             auto bytes = ReadFileBytes(j);
             bytes.resize(bytes.size() / 2);
             WriteFileBytes(j, bytes);
         },
         original, false},
        {"a damaged byte",
         [](const std::string& j, const std::string&) {
             auto bytes = ReadFileBytes(j);
             bytes[100] ^= 1;
             WriteFileBytes(j, bytes);
         },
         original, false},
        {"the audio rewritten since (another file now)",
         [](const std::string&, const std::string& f) {
             auto bytes = ReadFileBytes(f);
             bytes[3000] ^= 1;
             WriteFileBytes(f, bytes);
         },
         {},
         false},
        {"not a journal of ours",
         [](const std::string& j, const std::string&) { WriteFileBytes(j, AsBytes("my notes")); },
         original, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagFile file(original);
        FaultyFileSystem system;
        LeavePending(file, system);
        const std::string journal = file.Dir().File(file.Others().front());
        // The file back as it was, so that only the journal decides.
        WriteFileBytes(file.Path(), original);
        c.make(journal, file.Path());
        const auto before = file.Bytes();
        OpenAndRead(file.Path());
        EXPECT_EQ(file.Bytes(), c.fileAfter.empty() ? before : c.fileAfter);
        EXPECT_EQ(std::filesystem::exists(journal), c.journalStays);
        if (c.journalStays) {
            // And the file is not edited while it is there.
            file.Reopen();
            ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "x"), 0);
            EXPECT_EQ(ApeDecoderTagSave(&file.Store()), -1);
            EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_CHANGED);
            EXPECT_EQ(file.Bytes(), before);
        }
    }
}

}  // namespace

#include "fault/TagFaultFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "ape/info/CAPEInfo.h"
#include "support/ApeFixtures.h"
#include "support/TempDir.h"

namespace audiodec::test {

TagImage ImageOf(const CAPETagStore& store) {
    TagImage image;
    for (int i = 0; i < store.FieldCount(); ++i) {
        const CAPETagItem* item = store.FieldAt(i);
        image.emplace_back(
            item->Name(), item->Flags(),
            std::vector<uint8_t>(item->Value(), item->Value() + item->ValueLength()));
    }
    return image;
}

TagImage ImageOf(const std::vector<TagFieldDef>& fields) {
    TagImage image;
    for (const TagFieldDef& f : fields) {
        image.emplace_back(std::u16string(f.name.begin(), f.name.end()), f.flags, f.value);
    }
    return image;
}

std::vector<uint8_t> UntaggedApe() {
    return BuildCurrent(CurrentLayout{});
}

SaveCase LargeTags(size_t pictureBytes, bool shrinking) {
    SaveCase c;
    c.oldFields = {TextField("Artist", "The old artist"),
                   {"Cover Art (Front)", Picture(pictureBytes, 1), 0x2},
                   TextField("Year", "1999")};
    // Larger than the old tag, so that the file grows; other pictures, so a mixture shows.
    c.newFields = {TextField("Artist", "The new artist"),
                   {"Cover Art (Front)", Picture(pictureBytes + 4096, 2), 0x2},
                   TextField("Title", std::string(3000, 'n'))};
    if (shrinking) {
        std::swap(c.oldFields, c.newFields);
    }
    return c;
}

void SetFields(CAPETagStore& store, const std::vector<TagFieldDef>& fields) {
    store.TagLength();
    store.DropAllFields();
    for (const TagFieldDef& f : fields) {
        const std::u16string name(f.name.begin(), f.name.end());
        ASSERT_EQ(store.StoreFieldBytes(name.c_str(), f.value.data(),
                                        static_cast<int32_t>(f.value.size()), f.flags),
                  0);
    }
}

Reopened ReopenWithTheLibrary(const std::string& path) {
    Reopened r;
    int error = -1;
    const std::u16string name = ToU16(path);
    {
        CAPEInfo info(&error, name.c_str());
        r.opened = error == 0 && info.Tag() != nullptr;
        if (r.opened) {
            r.tag = ImageOf(*info.Tag());
        }
    }
    r.bytes = ReadFileBytes(path);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        if (entry.path().string() != path) {
            r.beside.push_back(entry.path().filename().string());
        }
    }
    return r;
}

std::string CheckOldOrNew(const std::string& path, const std::vector<uint8_t>& audio,
                          const SaveCase& c) {
    const Reopened r = ReopenWithTheLibrary(path);
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.beside.empty()) << r.beside.front();
    const bool audioKept =
        r.bytes.size() >= audio.size() && std::equal(audio.begin(), audio.end(), r.bytes.begin());
    EXPECT_TRUE(audioKept);
    // The file holds the audio and one tag: nothing else is left in it.
    const std::vector<uint8_t> oldFile = Concat({audio, ApeTag(c.oldFields)});
    const std::vector<uint8_t> newFile = Concat({audio, ApeTag(c.newFields)});
    if (r.tag == ImageOf(c.oldFields) && r.bytes == oldFile) {
        return "old";
    }
    if (r.tag == ImageOf(c.newFields) && r.bytes == newFile) {
        return "new";
    }
    ADD_FAILURE() << "neither the old tag nor the new one: " << r.tag.size() << " fields, "
                  << r.bytes.size() << " bytes";
    return "broken";
}

}  // namespace audiodec::test

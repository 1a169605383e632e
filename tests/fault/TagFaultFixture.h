#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "support/ApeTagFixture.h"

namespace audiodec::test {

// One field as a reader sees it: name, flags, value.
using FieldImage = std::tuple<std::u16string, uint32_t, std::vector<uint8_t>>;
using TagImage = std::vector<FieldImage>;

TagImage ImageOf(const CAPETagStore& store);
TagImage ImageOf(const std::vector<TagFieldDef>& fields);

// An APE file whose frames are filler (3000 bytes); the header says where they end.
std::vector<uint8_t> UntaggedApe();

// The tag before and after a save: the old one in the file, the new one set on the store.
struct SaveCase {
    std::vector<TagFieldDef> oldFields;
    std::vector<TagFieldDef> newFields;
};
// The new tag larger than the old one (the file grows), or (shrinking) smaller.
SaveCase LargeTags(size_t pictureBytes, bool shrinking = false);
// Makes the store hold exactly fields (the old ones removed).
void SetFields(CAPETagStore& store, const std::vector<TagFieldDef>& fields);

// What a later open of the file finds, the journal finished first as the library does.
struct Reopened {
    bool opened = false;
    TagImage tag;
    std::vector<uint8_t> bytes;
    std::vector<std::string> beside;  // other names in the folder
};
Reopened ReopenWithTheLibrary(const std::string& path);

// The ways a file is opened by path, each of which finishes an interrupted edit before it reads:
// the library's two Setups, the tool (`audiodec tag FILE`) and the Python package
// (`audiodec.tags(FILE)`).
enum class Opener { Utf16Setup, Utf8Setup, Tool, Python };
inline constexpr Opener kEveryOpener[] = {Opener::Utf16Setup, Opener::Utf8Setup, Opener::Tool,
                                          Opener::Python};
const char* OpenerName(Opener opener);
// Whether this build can run it: the tool built, a Python with numpy that can load the library
// (a sanitized one it cannot).
bool CanOpenWith(Opener opener);
// The fields the opener shows after opening the file, one line each: NAME=hex of the value, or
// the tool's own listing; "<failed>" when it could not open the file.
std::string TagSeenBy(Opener opener, const std::string& path);
// The same lines for fields given.
std::string TagShownBy(Opener opener, const std::vector<TagFieldDef>& fields);
// CheckOldOrNew with the file opened by the opener first: its view and the bytes left must be
// the old tag's or the new one's.
std::string CheckOldOrNewOpenedBy(Opener opener, const std::string& path,
                                  const std::vector<uint8_t>& audio, const SaveCase& c);

// Checks the rules after any fault: the audio as it was, the old or the new tag, nothing else
// in or beside the file. Returns "old" or "new" (or "broken", with a test failure).
std::string CheckOldOrNew(const std::string& path, const std::vector<uint8_t>& audio,
                          const SaveCase& c);

}  // namespace audiodec::test

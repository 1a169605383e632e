/*
 * Prepares tags for save tests and decides afterwards whether a file holds exactly the old tag or
 * exactly the new one. A tag is reduced to an ordered list of names, flags and values, or to text
 * lines when it is read through an outside opener, so that both sides compare with plain equality.
 * The checks open the file first and read its raw bytes only then, because opening may itself
 * finish an interrupted save. They also list the folder, so the file under test needs a folder of
 * its own.
 */
#include "fault/TagFaultFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "ape/info/CAPEInfo.h"
#include "audiodec.h"
#include "support/ApeFixtures.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace audiodec::test {

// Keeps the store's field order, so two tags with the same fields in another order are not equal.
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
        // Each name byte is widened to one UTF-16 unit without decoding, which is right only for
        // ASCII names.
        image.emplace_back(std::u16string(f.name.begin(), f.name.end()), f.flags, f.value);
    }
    return image;
}

std::vector<uint8_t> UntaggedApe() {
    return BuildCurrent(CurrentLayout{});
}

SaveCase LargeTags(size_t pictureBytes, bool shrinking) {
    SaveCase c;
    // Artist and the picture are in both tags with different values, while Year is only in the old
    // one and Title only in the new one. A lost, leftover or half-replaced field therefore matches
    // neither. With pictureBytes 10000 the new picture has 14096 bytes.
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

// A failed ASSERT_EQ leaves only this function, with the store partly filled. The caller carries
// on unless it checks for a fatal failure itself.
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
    // Starts as a failure, so the file counts as opened only if the constructor reports 0.
    int error = -1;
    const std::u16string name = ToU16(path);
    {
        CAPEInfo info(&error, name.c_str());
        r.opened = error == 0 && info.Tag() != nullptr;
        if (r.opened) {
            r.tag = ImageOf(*info.Tag());
        }
    }
    // Read after the block has destroyed info, so these are the bytes left once the library has
    // let go of the file.
    r.bytes = ReadFileBytes(path);
    // Entries are compared with path as text, so path must be spelled as its folder, one separator
    // and the name. With "dir//a.ape" the entry "dir/a.ape" would be listed as a stray file. A
    // bare file name has an empty parent path, which the iterator rejects by throwing.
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
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(r.beside.empty()) << r.beside.front();
    const bool audioKept =
        r.bytes.size() >= audio.size() && std::equal(audio.begin(), audio.end(), r.bytes.begin());
    EXPECT_TRUE(audioKept);
    // The file holds the audio and one tag: nothing else is left in it.
    const std::vector<uint8_t> oldFile = Concat({audio, ApeTag(c.oldFields)});
    const std::vector<uint8_t> newFile = Concat({audio, ApeTag(c.newFields)});
    // Both must match: the parsed fields show what a reader gets, and the bytes show that nothing
    // is left over before, inside or after the tag.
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

namespace audiodec::test {

namespace {

// Writes two lower-case digits per byte, high half first, so 0x3c becomes "3c". Python's hex()
// gives the same form, which lets one expected text serve both.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Standard output of a shell command; "<failed>" unless it exits 0.
std::string OutputOf(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "<failed>";
    }
    std::string out;
    char buffer[4096];
    size_t got = 0;
    // Reads to the end of the output before pclose waits for the command; a command still writing
    // into a closed pipe could be ended by a signal and count as failed.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    return pclose(pipe) == 0 ? out : "<failed>";
}

// Through the exports, as a host opens a file.
std::string SeenThroughSetup(bool utf16, const std::string& path) {
    // The deleter frees the decoder on every return, and the tag pointer taken from it is used
    // only while it lives.
    const std::unique_ptr<ApeDecoder, void (*)(ApeDecoder*)> decoder(ApeDecoderNew(),
                                                                     ApeDecoderDelete);
    const std::u16string wide = ToU16(path);
    const bool ready = utf16 ? ApeDecoderSetup(decoder.get(), wide.c_str())
                             : ApeDecoderSetupUtf8(decoder.get(), path.c_str());
    CAPETagStore* tag = ready ? ApeDecoderGetTag(decoder.get()) : nullptr;
    if (tag == nullptr) {
        return "<failed>";
    }
    std::string lines;
    for (int i = 0; i < ApeDecoderTagGetFieldCount(tag); ++i) {
        char16_t name[256];
        if (ApeDecoderTagGetFieldName(tag, i, name, 256) < 0) {
            return "<failed>";
        }
        // The size is asked for first so that the buffer fits the value exactly.
        std::vector<uint8_t> value(static_cast<size_t>(ApeDecoderTagGetFieldSize(tag, name)));
        ApeDecoderTagGetFieldBytes(tag, name, value.data(), static_cast<int>(value.size()));
        lines += std::string(name, name + std::char_traits<char16_t>::length(name)) + "=" +
                 Hex(value) + "\n";
    }
    return lines;
}

// Searches the raw library file for the names of the sanitizers' start-up functions. The string is
// built with its length, so zero bytes do not end the search early.
bool HasSanitizerRuntime(const std::string& library) {
    const std::vector<uint8_t> bytes = ReadFileBytes(library);
    const std::string text(bytes.begin(), bytes.end());
    return text.find("__asan_init") != std::string::npos ||
           text.find("__tsan_init") != std::string::npos;
}

}  // namespace

const char* OpenerName(Opener opener) {
    switch (opener) {
        case Opener::Utf16Setup:
            return "ApeDecoderSetup";
        case Opener::Utf8Setup:
            return "ApeDecoderSetupUtf8";
        case Opener::Tool:
            return "audiodec tag";
        case Opener::Python:
            return "audiodec.tags";
    }
    return "?";
}

bool CanOpenWith(Opener opener) {
    switch (opener) {
        case Opener::Utf16Setup:
        case Opener::Utf8Setup:
            return true;
        case Opener::Tool:
            return std::string(AUDIODEC_CLI).empty() == false;
        case Opener::Python: {
            // Worked out once per process, since it reads the whole library and starts Python. The
            // library check comes first, so Python is not started for a sanitized build.
            static const bool can =
                !HasSanitizerRuntime(AUDIODEC_SHARED_LIBRARY) &&
                std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0;
            return can;
        }
    }
    return false;
}

std::string TagSeenBy(Opener opener, const std::string& path) {
    switch (opener) {
        case Opener::Utf16Setup:
        case Opener::Utf8Setup:
            return SeenThroughSetup(opener == Opener::Utf16Setup, path);
        case Opener::Tool:
            return OutputOf(ShellQuote(AUDIODEC_CLI) + " tag " + ShellQuote(path));
        case Opener::Python:
            // The script stands between single quotes in the shell command, so it must not contain
            // one itself. The path goes in as an argument, not as script text. String values are
            // encoded to bytes before hex(), so text and binary fields print alike.
            return OutputOf(
                "PYTHONPATH=" + ShellQuote(AUDIODEC_PYTHON_PACKAGE) +
                " AUDIODEC_LIBRARY=" + ShellQuote(AUDIODEC_SHARED_LIBRARY) +
                " /usr/bin/python3 -c '"
                "import sys, audiodec\n"
                "with audiodec.tags(sys.argv[1]) as t:\n"
                "    for k in t:\n"
                "        v = t[k]\n"
                "        print(k + \"=\" + (v if isinstance(v, bytes) else v.encode()).hex())\n"
                "' " +
                ShellQuote(path));
    }
    return "<failed>";
}

std::string TagShownBy(Opener opener, const std::vector<TagFieldDef>& fields) {
    std::string lines;
    for (const TagFieldDef& f : fields) {
        // A Year field of "1999" is expected as "Year=31393939" from the Setups and Python, but as
        // "Year=1999" from the tool.
        if (opener != Opener::Tool) {
            lines += f.name + "=" + Hex(f.value) + "\n";
        } else if ((f.flags & ITEM_KIND_MASK) != 0) {
            // The tool lists binary values by size alone, so this line cannot tell two pictures of
            // equal length apart; the byte comparison in CheckOldOrNewOpenedBy does.
            lines += f.name + "=<binary " + std::to_string(f.value.size()) + " bytes>\n";
        } else {
            lines += f.name + "=" + std::string(f.value.begin(), f.value.end()) + "\n";
        }
    }
    return lines;
}

std::string CheckOldOrNewOpenedBy(Opener opener, const std::string& path,
                                  const std::vector<uint8_t>& audio, const SaveCase& c) {
    // The opener must run before the bytes are read and the folder is listed: both are to show
    // what it left behind, not what the interrupted save did.
    const std::string seen = TagSeenBy(opener, path);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<std::string> beside;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        if (entry.path().string() != path) {
            beside.push_back(entry.path().filename().string());
        }
    }
    EXPECT_TRUE(beside.empty()) << OpenerName(opener) << " left " << beside.front();
    // The audio needs no check of its own here, because the whole file is compared with the audio
    // followed by the tag.
    if (seen == TagShownBy(opener, c.oldFields) && bytes == Concat({audio, ApeTag(c.oldFields)})) {
        return "old";
    }
    if (seen == TagShownBy(opener, c.newFields) && bytes == Concat({audio, ApeTag(c.newFields)})) {
        return "new";
    }
    // The view is cut to 200 characters, because a picture of 100000 bytes alone would print
    // 200000 hex digits.
    ADD_FAILURE() << OpenerName(opener) << " saw neither the old tag nor the new one ("
                  << bytes.size() << " bytes): " << seen.substr(0, 200);
    return "broken";
}

}  // namespace audiodec::test

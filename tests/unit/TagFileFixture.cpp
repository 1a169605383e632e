/*
 * Builds test input as plain byte vectors, from patterned audio to whole or forged APE tags, and
 * reads back what a test left in the folder or in a field.
 */
#include "TagFileFixture.h"

#include <algorithm>
#include <filesystem>

#include "support/ApeTagFixture.h"

namespace audiodec::test {

std::vector<std::string> TagFile::Others() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        // Paths are compared as text, so path_ must be spelled just as the iterator spells its
        // entries.
        if (entry.path().string() != path_) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

std::vector<uint8_t> PatternedAudio(size_t n) {
    std::vector<uint8_t> audio(n);
    for (size_t i = 0; i < n; ++i) {
        audio[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return audio;
}

std::vector<uint8_t> PrefixOf(const std::vector<uint8_t>& bytes, size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

std::vector<uint8_t> HundredByteTag(bool withHeader) {
    ApeTagOptions options;
    options.withHeader = withHeader;
    // An item takes 8 bytes of size and flags, 5 of name, 1 zero and 54 of value: 68, and 100 with
    // the 32-byte footer.
    return ApeTag({TextField("Title", std::string(54, 't'))}, options);
}

std::vector<uint8_t> ForgedFooter(int32_t tagSize, bool withHeader) {
    ApeTagOptions options;
    options.withHeader = false;
    options.tagSize = tagSize;
    if (withHeader) {
        // Only the flag claims a header; no header bytes are written.
        options.extraFooterFlags = TAG_HAS_HEADER;
    }
    return ApeTag({}, options);
}

std::vector<uint8_t> ValueOf(const CAPETagItem* item) {
    return item == nullptr
               ? std::vector<uint8_t>{}
               : std::vector<uint8_t>(item->Value(), item->Value() + item->ValueLength());
}

}  // namespace audiodec::test

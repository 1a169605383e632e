#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::test {

// mutagen, a tagger independent of the library, on an MP3 file's ID3 tags through
// tests/unit/id3_tool.py: one "NAME<TAB>VALUE" line per value in the library's vocabulary, one
// "PICTURE<TAB>type<TAB>mime<TAB>description<TAB>hex" line per picture, ordered by SortByName.
std::vector<std::string> Id3ToolRead(const std::string& path);
// Adds the tool's ID3v2.4 tag: every field the library maps, and two pictures.
void Id3ToolWrite(const std::string& path);

// Lines ordered by their name (up to the first tab); the values of one name keep their order,
// since the two sides may list different names in different orders.
void SortByName(std::vector<std::string>& lines);
std::string HexOf(const std::vector<uint8_t>& bytes);

}  // namespace audiodec::test

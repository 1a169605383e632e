#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/ApeTagFields.h"

namespace audiodec::cli {

// The end of a pipe an APE file came through is kept up to this: a tag of the most an APE tag
// holds (16 MiB of fields), its header, footer and an ID3v1 tag after it.
inline constexpr size_t kPipeTagBytes = (size_t{16} << 20) + 4096;

// The fields of the tag at the end of those bytes (`whole`: they are all the pipe held), read by
// the library's own tag reader as at the end of a file. False with *reason where they hold a
// footer whose tag they do not hold whole (a tag larger than was kept) or one that is damaged;
// true with no fields where there is no tag.
bool ReadPipeTag(const std::vector<uint8_t>& tail, bool whole, std::vector<TagField>* fields,
                 std::string* reason);

}  // namespace audiodec::cli

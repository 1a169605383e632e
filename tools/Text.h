#pragma once

#include <cstddef>
#include <string>

namespace audiodec::cli {

// UTF-16 form of a UTF-8 string (the APE interface takes UTF-16 names), and back, through the
// library's converter (invalid input becomes U+FFFD).
std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& text);

// At most bytes of text, cut where a UTF-8 character starts (never inside one).
std::string CutUtf8(const std::string& text, size_t bytes);

}  // namespace audiodec::cli

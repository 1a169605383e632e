#pragma once

#include <cstddef>
#include <string>

namespace audiodec::cli {

// The tool's own text conversions: the exports take UTF-16 tag names, and cue sheets come in
// UTF-8 or in the 8-bit code page most of them were written in.

// UTF-16 form of UTF-8 text: characters above U+FFFF become surrogate pairs, and each maximal
// piece that is not UTF-8 (an overlong form, an encoded surrogate, a value past U+10FFFF, a
// sequence cut short) becomes one U+FFFD.
std::u16string ToUtf16(const std::string& utf8);
// UTF-8 form of UTF-16 text: surrogate pairs joined, a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::u16string& text);

// WINDOWS-1252 text (up to its first zero byte) as UTF-8; a byte the code page leaves undefined
// becomes U+FFFD.
std::string EightBitToUtf8(const std::string& text);

// At most bytes of text, cut where a UTF-8 character starts (never inside one).
std::string CutUtf8(const std::string& text, size_t bytes);

}  // namespace audiodec::cli

#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace audiodec {

// Every result is a new zero-terminated string owned by the caller.
using WideString = std::unique_ptr<char16_t[]>;
using ByteString = std::unique_ptr<char[]>;

// UTF-16 to the 8-bit code page (AUDIODEC_CODEPAGE, default WINDOWS-1252); null gives "".
ByteString WideToAnsi(const char16_t* text);
// The 8-bit code page to UTF-16; null gives "".
WideString AnsiToWide(const char* text);
// Lax UTF-8 (one to three byte sequences, nothing validated) to UTF-16, one unit per sequence.
WideString Utf8ToWide(const char* text);
// UTF-16 to UTF-8, each unit encoded on its own.
ByteString WideToUtf8(const char16_t* text);
// The 8-bit code page to UTF-8; null gives "".
ByteString AnsiToUtf8(const char* text);

// The pieces the conversions share with the file name code.
inline bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
// The code point at text[*i], a surrogate pair joined (and *i moved onto its second unit); a
// lone surrogate comes back as it is, for the caller to refuse or replace.
char32_t NextCodePoint(const char16_t* text, size_t* i);
// Appends the one to four UTF-8 bytes of a code point below 0x110000.
void AppendUtf8(std::string* out, char32_t c);
// ASCII letters to lower case, everything else as it is: names are compared this way.
inline char16_t FoldAsciiCase(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace audiodec

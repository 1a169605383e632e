#pragma once

#include <memory>

namespace audiodec {

// Every result is a new zero-terminated string owned by the caller.
using WideString = std::unique_ptr<char16_t[]>;
using ByteString = std::unique_ptr<char[]>;

// The 8-bit code page of tag text: fixed when the library is built (CMake's AUDIODEC_CODEPAGE,
// WINDOWS-1252 unless set otherwise), since Linux has no active code page and the library reads
// no configuration at run time. The conversions take another name for tests and tools; a name
// iconv does not know falls back to this one.
#ifndef AUDIODEC_CODEPAGE
#define AUDIODEC_CODEPAGE "WINDOWS-1252"
#endif
inline constexpr const char* DEFAULT_CODE_PAGE = AUDIODEC_CODEPAGE;

// UTF-16 to the 8-bit code page; null gives "".
ByteString WideToAnsi(const char16_t* text, const char* codePage = DEFAULT_CODE_PAGE);
// The 8-bit code page to UTF-16; null gives "".
WideString AnsiToWide(const char* text, const char* codePage = DEFAULT_CODE_PAGE);
// Lax UTF-8 (one to three byte sequences, nothing validated) to UTF-16, one unit per sequence.
WideString Utf8ToWide(const char* text);
// UTF-16 to UTF-8, each unit encoded on its own.
ByteString WideToUtf8(const char16_t* text);
// The 8-bit code page to UTF-8; null gives "".
ByteString AnsiToUtf8(const char* text, const char* codePage = DEFAULT_CODE_PAGE);

}  // namespace audiodec

#pragma once

#include <memory>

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

}  // namespace audiodec

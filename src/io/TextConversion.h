#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace audiodec {

// The one text converter of the project: UTF-16, UTF-8 and an 8-bit code page.

// Every result of the classic conversions is a new zero-terminated string owned by the caller.
using WideString = std::unique_ptr<char16_t[]>;
using ByteString = std::unique_ptr<char[]>;

// The code page of version-1 APE tags and ID3v1 tags when nobody names one.
inline constexpr const char* DEFAULT_CODE_PAGE = "WINDOWS-1252";

// An iconv code page name held without allocation, so that a handle can carry one in its
// noexcept paths. Empty means the default.
class CodePageName {
  public:
    static constexpr size_t kCapacity = 64;
    // False (and unchanged) for a name too long to be one; null or "" is the default.
    bool Set(const char* name) noexcept;
    // The name to give iconv.
    const char* Get() const noexcept { return name_[0] != '\0' ? name_.data() : DEFAULT_CODE_PAGE; }

  private:
    std::array<char, kCapacity> name_{};
};

// True when iconv can convert between the code page and Unicode.
bool IsKnownCodePage(const char* name);

// UTF-16 to the code page; characters it lacks become '?'; null gives "". A name iconv does not
// know gives the default code page.
ByteString WideToAnsi(const char16_t* text, const char* codePage = DEFAULT_CODE_PAGE);
// The code page to UTF-16; bytes it does not define become U+FFFD; null gives "".
WideString AnsiToWide(const char* text, const char* codePage = DEFAULT_CODE_PAGE);
// The code page to UTF-8; null gives "".
ByteString AnsiToUtf8(const char* text, const char* codePage = DEFAULT_CODE_PAGE);

// The classic tag conversions, kept exactly: lax UTF-8 (one to three byte sequences, nothing
// validated) to UTF-16, one unit per sequence; and UTF-16 to UTF-8, each unit encoded on its
// own (a surrogate pair becomes two three-byte sequences). Null gives "".
WideString Utf8ToWide(const char* text);
ByteString WideToUtf8(const char16_t* text);

// What the strict conversions do with input that is not valid text.
enum class InvalidText {
    Refuse,   // the conversion fails
    Replace,  // each maximal invalid piece becomes U+FFFD
};

// UTF-16 to UTF-8 with surrogate pairs joined into one four-byte sequence; a lone surrogate is
// invalid. False only when refused (out is then unspecified).
bool Utf16ToUtf8(std::u16string_view text, std::string* out, InvalidText invalid);
// Validating UTF-8 to UTF-16: no overlong forms, no encoded surrogates, nothing above U+10FFFF,
// every continuation byte checked; characters above U+FFFF become surrogate pairs. False only
// when refused.
bool Utf8ToUtf16(std::string_view text, std::u16string* out, InvalidText invalid);

// ASCII letters to lower case, everything else as it is: names are compared this way.
inline char16_t FoldAsciiCase(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace audiodec

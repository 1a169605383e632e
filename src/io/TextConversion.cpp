/*
 * Converts text between UTF-16, UTF-8 and code pages. Code page text passes through UTF-32, one
 * code point per char32_t, using an iconv descriptor opened for the call; if none opens, Latin-1
 * is used instead. The functions taking a pointer read up to the terminator and return a new
 * zero-ended array, giving an empty string for null. Utf16ToUtf8 and Utf8ToUtf16 take views, check
 * the text fully and let the caller choose between refusing and replacing what is invalid, while
 * Utf8ToWide and WideToUtf8 work on single UTF-16 units without such checks.
 */
#include "io/TextConversion.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace audiodec {

namespace {

// Naming the byte order lets iconv read and write char32_t values directly in memory, with no byte
// order mark in the output.
constexpr const char* kUtf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
constexpr char32_t kReplacement = 0xFFFD;

WideString ToWideString(const std::u16string& text) {
    // The extra element is the terminator, since copy() does not write one.
    auto out = std::make_unique<char16_t[]>(text.size() + 1);  // zero-filled
    text.copy(out.get(), text.size());
    return out;
}

ByteString ToByteString(const std::string& text) {
    auto out = std::make_unique<char[]>(text.size() + 1);  // zero-filled
    text.copy(out.get(), text.size());
    return out;
}

constexpr char16_t kReplacementUnit = 0xFFFD;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code point at text[*i], a surrogate pair joined (and *i moved onto its second unit); a
// lone surrogate comes back as it is, for the caller to refuse or replace.
char32_t NextCodePoint(std::u16string_view text, size_t* i) {
    const char32_t c = text[*i];
    if (c >= 0xD800 && c <= 0xDBFF && *i + 1 < text.size()) {
        const char32_t next = text[*i + 1];
        if (next >= 0xDC00 && next <= 0xDFFF) {
            ++*i;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            return 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        }
    }
    return c;
}

// The one to four UTF-8 bytes of a code point below 0x110000.
void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC. A lone surrogate value would be encoded
        // here as well, so callers that must not emit one check first.
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendUtf16(std::u16string* out, char32_t c) {
    // Reverses NextCodePoint: U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower
    // ten bits DE00.
    if (c >= 0x10000) {
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(c));
    }
}

enum class Direction { ToCodePage, FromCodePage };

// One conversion descriptor per call: the functions stay free of shared state. A code page
// iconv does not know gives the default one; ok() is false only when even that cannot be opened.
class Converter {
  public:
    Converter(const char* codePage, Direction direction)
        : cd_(Open(codePage != nullptr && *codePage != '\0' ? codePage : DEFAULT_CODE_PAGE,
                   direction)) {
        if (!ok()) {
            cd_ = Open(DEFAULT_CODE_PAGE, direction);
        }
    }
    ~Converter() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != Failed(); }
    iconv_t get() const { return cd_; }

  private:
    // What iconv_open returns when it fails.
    static iconv_t Failed() { return reinterpret_cast<iconv_t>(-1); }

    static iconv_t Open(const char* codePage, Direction direction) {
        // iconv_open takes the target encoding first and the source second.
        return direction == Direction::ToCodePage ? iconv_open(codePage, kUtf32)
                                                  : iconv_open(kUtf32, codePage);
    }

    iconv_t cd_;
};

}  // namespace

bool CodePageName::Set(const char* name) noexcept {
    if (name == nullptr) {
        name = "";
    }
    const size_t length = std::strlen(name);
    // One place has to remain for the terminator. A refused name leaves the earlier one in place.
    if (length >= kCapacity) {
        return false;
    }
    // Clearing first removes the tail of a longer earlier name and supplies the terminator, which
    // memcpy does not copy.
    name_.fill('\0');
    std::memcpy(name_.data(), name, length);
    return true;
}

bool IsKnownCodePage(const char* name) {
    if (name == nullptr || *name == '\0') {
        return false;
    }
    // Both directions must open, because iconv may support a code page in one direction only.
    for (const Direction direction : {Direction::ToCodePage, Direction::FromCodePage}) {
        const iconv_t cd = direction == Direction::ToCodePage ? iconv_open(name, kUtf32)
                                                              : iconv_open(kUtf32, name);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return false;
        }
        iconv_close(cd);
    }
    return true;
}

ByteString WideToAnsi(const char16_t* text, const char* codePage) {
    if (text == nullptr) {
        return ToByteString({});
    }
    const std::u16string_view view(text);
    const Converter converter(codePage, Direction::ToCodePage);
    const Converter* cd = converter.ok() ? &converter : nullptr;

    std::string out;
    out.reserve(std::char_traits<char16_t>::length(text) + 1);
    char buffer[16];
    for (size_t i = 0; i < view.size(); ++i) {
        // Converting one code point at a time limits the damage of a character the code page
        // lacks: it costs a single '?', even when it was a surrogate pair, and the text after it
        // still converts.
        char32_t c = NextCodePoint(view, &i);
        const bool lone = IsSurrogate(c);
        if (cd == nullptr) {
            // No iconv at all: Latin-1 is the part of every Western code page that is certain.
            out.push_back(!lone && c < 0x100 ? static_cast<char>(c) : '?');
            continue;
        }
        char* inPtr = reinterpret_cast<char*>(&c);
        size_t inLeft = sizeof c;
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // A lone surrogate is tested first so that it is not passed to iconv, as it is not a valid
        // UTF-32 character.
        if (lone ||
            iconv(cd->get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            out.push_back('?');
        } else {
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
        }
    }
    if (cd != nullptr) {
        // A stateful code page returns to its initial shift state at the end.
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // A call without input makes iconv write whatever sequence resets the shift state; for a
        // stateless code page this adds nothing.
        if (iconv(cd->get(), nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
        }
    }
    return ToByteString(out);
}

WideString AnsiToWide(const char* text, const char* codePage) {
    if (text == nullptr) {
        return ToWideString({});
    }
    const size_t n = std::strlen(text);
    const Converter converter(codePage, Direction::FromCodePage);
    const Converter* cd = converter.ok() ? &converter : nullptr;

    std::u16string out;
    out.reserve(n);
    auto append = [&out](char32_t c) { AppendUtf16(&out, c <= 0x10FFFF ? c : kReplacement); };
    if (cd == nullptr) {
        for (size_t i = 0; i < n; ++i) {
            // Without the unsigned cast, byte 0xE9 would be negative where char is signed, turn
            // into a huge char32_t and come out as U+FFFD instead of U+00E9.
            append(static_cast<unsigned char>(text[i]));
        }
        return ToWideString(out);
    }

    // iconv's signature wants a non-const pointer, but it does not modify the input.
    char* inPtr = const_cast<char*>(text);
    size_t inLeft = n;
    char32_t buffer[64];
    // Each round yields at most 64 code points, and iconv moves inPtr and inLeft past what it
    // consumed. A 200-byte text in a single-byte code page takes four rounds, of 64, 64, 64 and 8.
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd->get(), &inPtr, &inLeft, &outPtr, &outLeft);
        const size_t produced = (sizeof buffer - outLeft) / sizeof(char32_t);
        // Output is collected before the result is examined, because iconv may have converted
        // valid characters ahead of the one it stopped at.
        for (size_t k = 0; k < produced; ++k) {
            append(buffer[k]);
        }
        if (rc != static_cast<size_t>(-1)) {
            break;
        }
        // The output buffer was full, which is no error in the text: the next round goes on from
        // inPtr.
        if (errno == E2BIG) {
            continue;
        }
        // A byte the code page does not define, or a sequence cut short by the end.
        append(kReplacement);
        // EINVAL means the input ends inside a sequence, so the one replacement stands for all
        // remaining bytes.
        if (errno == EINVAL) {
            break;
        }
        // For an invalid sequence just one byte is dropped and conversion resumes at the next,
        // which also guarantees that the loop advances.
        ++inPtr;
        --inLeft;
    }
    return ToWideString(out);
}

WideString Utf8ToWide(const char* text) {
    std::u16string out;
    if (text == nullptr) {
        return ToWideString(out);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (p[i] != 0) {
        const unsigned b0 = p[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<char16_t>(b0));
            i += 1;
        } else if (b0 >= 0xE0) {
            // The second byte is tested before the third is read, so a terminator right after the
            // lead byte ends the check there.
            if (p[i + 1] == 0 || p[i + 2] == 0) {
                break;  // cut short by the terminator: no unit, nothing read past it
            }
            // The lead byte alone decides the length, and following bytes are masked rather than
            // checked: E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
            out.push_back(static_cast<char16_t>(((b0 & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) |
                                                (p[i + 2] & 0x3Fu)));
            i += 3;
        } else {
            if (p[i + 1] == 0) {
                break;
            }
            // Lead bytes 0x80 to 0xDF come here: C3 A9 gives (3 << 6) | 0x29 = U+00E9.
            out.push_back(static_cast<char16_t>(((b0 & 0x3F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
        }
    }
    return ToWideString(out);
}

ByteString WideToUtf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) {
        return ToByteString(out);
    }
    for (size_t i = 0; text[i] != 0; ++i) {
        // Each unit is encoded by itself, so a surrogate half takes three bytes of its own: D83D
        // becomes ED A0 BD. Utf8ToWide turns those bytes back into the same unit.
        AppendUtf8(&out, text[i]);
    }
    return ToByteString(out);
}

ByteString AnsiToUtf8(const char* text, const char* codePage) {
    // Going through UTF-16 means a character above U+FFFF reaches WideToUtf8 as two units and is
    // written as two three-byte groups.
    WideString wide = AnsiToWide(text, codePage);
    return WideToUtf8(wide.get());
}

bool Utf16ToUtf8(std::u16string_view text, std::string* out, InvalidText invalid) {
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = NextCodePoint(text, &i);
        if (IsSurrogate(c)) {
            if (invalid == InvalidText::Refuse) {
                // On refusal `out` still holds what was converted before the bad unit, so its
                // content counts only when the result is true.
                return false;
            }
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string* out, InvalidText invalid) {
    out->clear();
    out->reserve(text.size());
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t i = 0;
    while (i < text.size()) {
        const unsigned b0 = byte(i);
        if (b0 < 0x80) {
            out->push_back(static_cast<char16_t>(b0));
            ++i;
            continue;
        }
        // The length a lead byte announces and the range its second byte must fall in: what
        // rules out overlong forms, surrogates and values past U+10FFFF.
        size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms: C1 BF would be
        // U+007F. They keep length 0, as do stray continuation bytes and F5 to FF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            // E0 9F BF would be U+07FF, which fits in two bytes, and ED A0 80 would be the
            // surrogate D800.
            low = b0 == 0xE0 ? 0xA0 : 0x80;
            high = b0 == 0xED ? 0x9F : 0xBF;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
            // 0x110000, past the last code point.
            low = b0 == 0xF0 ? 0x90 : 0x80;
            high = b0 == 0xF4 ? 0x8F : 0xBF;
        }
        char32_t c = length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        size_t taken = 1;
        while (length != 0 && taken < length && i + taken < text.size()) {
            const unsigned b = byte(i + taken);
            // Only the second byte has the narrowed range; later ones may be anything from 80 to
            // BF.
            if (b < (taken == 1 ? low : 0x80) || b > (taken == 1 ? high : 0xBF)) {
                break;
            }
            c = (c << 6) | (b & 0x3F);
            ++taken;
        }
        if (length == 0 || taken < length) {
            // The maximal piece that could have begun a character is replaced as one.
            if (invalid == InvalidText::Refuse) {
                return false;
            }
            out->push_back(kReplacementUnit);
        } else {
            AppendUtf16(out, c);
        }
        // `taken` is at least 1, so the loop moves on even after an invalid lead byte. For E2 82
        // 41 it is 2: one U+FFFD is written and 41 is then read as 'A'. The byte that broke the
        // sequence is not swallowed.
        i += taken;
    }
    return true;
}

}  // namespace audiodec

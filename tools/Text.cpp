/*
 * Converts text between UTF-8, UTF-16 and an 8-bit code page, and shortens UTF-8 without splitting
 * a character. The Unicode conversions go one character at a time through a code point: one helper
 * decodes, another appends. None of them reports an error: whatever cannot be decoded becomes
 * U+FFFD, so the output is well formed even when the input is not.
 */
#include "Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace audiodec::cli {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point that is no surrogate and does not check; the callers replace those
// beforehand. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string* out, char32_t c) {
    const auto put = [out](char32_t byte) { out->push_back(static_cast<char>(byte)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string* out, char32_t c) {
    if (c >= 0x10000) {
        // What is left after the subtraction fits in 20 bits, ten for each half: U+1F600 leaves
        // 0xF600, which gives D83D DE00.
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(c));
    }
}

// The character at text[*i], *i moved past it: one U+FFFD for the longest piece that could
// begin a character but does not complete one. The range a lead byte allows its second byte
// is what rules out overlong forms, surrogates and values past U+10FFFF.
char32_t NextUtf8(const std::string& text, size_t* i) {
    const auto byte = [&text](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned lead = byte(*i);
    ++*i;
    if (lead < 0x80) {
        return lead;
    }
    size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Stray continuation bytes and the leads C0, C1 and F5 to FF end up here, each replaced on
        // its own.
        return kReplacement;
    }
    // Keeps the payload bits of the lead: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    char32_t c = lead & (0x7Fu >> length);
    // The narrowed range holds for the second byte only; the loop step widens it again for the
    // rest.
    for (size_t taken = 1; taken < length; ++taken, low = 0x80, high = 0xBF) {
        // The byte that does not fit is not consumed, as it may begin a character: E2 82 41 gives
        // one U+FFFD and then 'A'.
        if (*i >= text.size() || byte(*i) < low || byte(*i) > high) {
            return kReplacement;
        }
        c = (c << 6) | (byte(*i) & 0x3Fu);
        ++*i;
    }
    return c;
}

}  // namespace

std::u16string ToUtf16(const std::string& utf8) {
    std::u16string text;
    // Enough without growing: no sequence yields more UTF-16 units than it has bytes.
    text.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        AppendUtf16(&text, NextUtf8(utf8, &i));
    }
    return text;
}

std::string ToUtf8(const std::u16string& text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The increment inside takes the low half too: D83D DE00 becomes 0x10000 + 0xF400 +
            // 0x200, which is U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(&utf8, c);
    }
    return utf8;
}

std::string EightBitToUtf8(const std::string& text) {
    // The text ends at its first zero byte, even if the string goes on.
    const std::string bytes = text.substr(0, std::strlen(text.c_str()));
    const iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    std::string utf8;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without iconv: Latin-1, the part of the code page that is certain.
        for (const char c : bytes) {
            // In Latin-1 the byte value is the code point, so 0xE9 becomes C3 A9.
            AppendUtf8(&utf8, static_cast<unsigned char>(c));
        }
        return utf8;
    }
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
        // Saved at once, since the append below may allocate and change errno.
        const int error = errno;
        // Done before looking at the error, because the characters ahead of a bad byte have
        // already been converted.
        utf8.append(buffer, static_cast<size_t>(out - buffer));
        // A full buffer is no failure: iconv has moved in and inLeft forward, and the next round
        // takes the rest.
        if (converted != static_cast<size_t>(-1) || error == E2BIG) {
            continue;
        }
        // A byte the code page does not define.
        AppendUtf8(&utf8, kReplacement);
        // On such an error, in points at the offending byte; without this step the loop would meet
        // it again forever.
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return utf8;
}

std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // text[end] is the first byte to be dropped. If it continues a character, that character would
    // be split, so the cut moves back to its lead byte: 61 C3 A9 cut to 2 bytes leaves just 61.
    size_t end = bytes;
    // A character's continuation bytes are 10xxxxxx; it has three of them at the most.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) >> 6) == 2;
         ++back) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace audiodec::cli

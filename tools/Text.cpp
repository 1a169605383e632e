#include "Text.h"

#include "io/TextConversion.h"

namespace audiodec::cli {

std::u16string ToUtf16(const std::string& utf8) {
    std::u16string text;
    Utf8ToUtf16(utf8, &text, InvalidText::Replace);
    return text;
}

std::string ToUtf8(const std::u16string& text) {
    std::string utf8;
    Utf16ToUtf8(text, &utf8, InvalidText::Replace);
    return utf8;
}

std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    size_t end = bytes;
    // A character's continuation bytes are 10xxxxxx; it has three of them at the most.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) >> 6) == 2;
         ++back) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace audiodec::cli

/*
 * Converts between the text fields of a tag and the NAME=VALUE lines of listings and imports. On
 * the way out SplitValues cuts a field into its values and EscapeValue keeps each on one line. On
 * the way back ParseTagLines undoes the escapes with UnescapeValue and joins repeated names with
 * zero bytes. EscapeValue leaves zero bytes as they are, so a multi-value has to be split before
 * it is escaped.
 */
#include "tags/TagLines.h"

#include <cctype>

namespace audiodec::cli {
namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string EscapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            // Without doubling the backslash, a value holding a backslash and an n would come back
            // as a newline.
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string UnescapeValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // At the last character next is zero, which matches no escape, so a lone backslash at the
        // end is kept.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '\\' && (next == 'n' || next == 'r' || next == '\\')) {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
            // Skips the second character of the pair, so two backslashes and an n give one
            // backslash and an n, not a newline.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "A", two zeros and "B" give A and B; an empty value gives an empty list.
std::vector<std::string> SplitValues(const std::string& value) {
    std::vector<std::string> values;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find('\0', start);
        std::string one = value.substr(start, end == std::string::npos ? end : end - start);
        if (!one.empty()) {
            values.push_back(std::move(one));
        }
        if (end == std::string::npos) {
            return values;
        }
        // After a closing zero, start equals the size; substr still allows that and gives an empty
        // part, which is dropped.
        start = end + 1;
    }
}

// *fields is not cleared: lines also join fields already in it, and after a failure it keeps those
// read before the bad line.
bool ParseTagLines(const std::string& text, std::vector<ImportedField>* fields,
                   std::string* error) {
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        // For a last line without a newline this lies past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        // The first '=' divides the line, so "Comment=a=b" has the value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            *error = "line " + std::to_string(number) + ": not NAME=VALUE";
            return false;
        }
        const std::string name = line.substr(0, equals);
        const std::string value = UnescapeValue(line.substr(equals + 1));
        if (value.empty()) {
            *error = "line " + std::to_string(number) + ": " + name +
                     " has no value (an APE field cannot be empty; --delete removes one)";
            return false;
        }
        ImportedField* field = nullptr;
        for (ImportedField& earlier : *fields) {
            if (SameIgnoringCase(earlier.name, name)) {
                field = &earlier;
            }
        }
        // The first spelling of a name stays: "Artist=A" and then "ARTIST=B" give one field Artist
        // with A, a zero byte and B.
        if (field == nullptr) {
            fields->push_back({name, value});
        } else {
            // Appended as a character, because the string literal "\0" would add nothing.
            field->value += '\0';
            field->value += value;
        }
    }
    return true;
}

}  // namespace audiodec::cli

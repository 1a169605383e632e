#pragma once

#include <string>
#include <vector>

namespace audiodec::cli {

// The NAME=VALUE lines tag listings and exports are made of, and the import that reads them
// back. A value is escaped so that it stays on its line: a newline as \n, a carriage return as
// \r, a backslash as \\; a multi-value field takes one line per value.

std::string EscapeValue(const std::string& value);
// The escapes above undone; any other backslash is kept as it is.
std::string UnescapeValue(const std::string& text);

// The values of a text field (its zero-separated parts, empty ones dropped).
std::vector<std::string> SplitValues(const std::string& value);

struct ImportedField {
    std::string name;
    std::string value;  // zero-separated values, in the order of their lines
};

// The fields of an export (empty lines skipped): repeated names joined into one multi-value
// field where the name first came. False, with "line N: reason" in *error, for a line without
// '=', with an empty name or an empty value.
bool ParseTagLines(const std::string& text, std::vector<ImportedField>* fields, std::string* error);

}  // namespace audiodec::cli

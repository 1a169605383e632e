/*
 * Runs the Python tagging script on a file to read or write its tags, and provides the sorting and
 * hex text needed to compare its lines. A command that fails is reported as a test failure without
 * ending the test.
 */
#include "support/Id3Tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace audiodec::test {

namespace {

const std::string kTool = AUDIODEC_ID3_TOOL;

}  // namespace

std::vector<std::string> Id3ToolRead(const std::string& path) {
    std::vector<std::string> lines;
    const std::string command = "/usr/bin/python3 '" + kTool + "' read '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return lines;
    }
    std::string line;
    // The int keeps EOF apart from a 0xFF byte. Only a newline completes a line.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // The exit status is known only once the output has been read to its end.
    EXPECT_EQ(pclose(pipe), 0) << command;
    SortByName(lines);
    return lines;
}

void Id3ToolWrite(const std::string& path) {
    const std::string command =
        "/usr/bin/python3 '" + kTool + "' write '" + path + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

void SortByName(std::vector<std::string>& lines) {
    // A stable sort keeps the values of one name in order; a line without a tab is compared whole.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find('\t')) < b.substr(0, b.find('\t'));
    });
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const uint8_t byte : bytes) {
        // High half first: 0x3F gives "3f".
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

}  // namespace audiodec::test

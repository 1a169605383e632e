/*
 * Reads and writes APEv2 tags by running a Python script through the shell, trading items as text
 * lines of key, kind and hex value separated by tabs. The constructor looks for the interpreter
 * once and Read and Write build their commands from it, so Available() has to be true before
 * either is called. A command that fails is recorded as a test failure.
 */
#include "support/Mutagen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace audiodec::test {

namespace {

const std::string kTool = AUDIODEC_APEV2_TOOL;

// Hex keeps tabs and newlines inside a value from breaking the line format: a newline byte travels
// as 0a.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::vector<uint8_t> Unhex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::string FindMutagenPython() {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        const std::string probe = std::string(python) + " -c 'import mutagen' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return python;
        }
    }
    return "";
}

bool RunCaptured(const std::string& command, std::string* text) {
    text->clear();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return false;
    }
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) {
        text->append(buffer, n);
    }
    // pclose waits for the command and returns its wait status, which is 0 only for a normal exit
    // with code 0.
    const int status = pclose(out);
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

Mutagen::Mutagen() : python_(FindMutagenPython()) {}

MutagenItems Mutagen::Read(const std::string& path) const {
    MutagenItems items;
    std::string text;
    RunCaptured(python_ + " " + kTool + " read '" + path + "'", &text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        // For the line Title, tab, 0, tab, 4142 the tabs are at 5 and 7, which gives kind 0 and
        // the bytes 41 and 42.
        items[line.substr(0, a)] = {std::stoi(line.substr(a + 1, b - a - 1)),
                                    Unhex(line.substr(b + 1))};
    }
    return items;
}

void Mutagen::Write(const std::string& path, const MutagenItems& items) const {
    const std::string list = path + ".items";
    {
        // The inner block closes the stream, so the whole list is flushed before the tool opens
        // it.
        std::ofstream out(list);
        for (const auto& [key, item] : items) {
            out << key << '\t' << item.kind << '\t' << Hex(item.value) << '\n';
        }
    }
    EXPECT_EQ(std::system((python_ + " " + kTool + " write '" + path + "' '" + list + "'").c_str()),
              0);
    std::remove(list.c_str());
}

}  // namespace audiodec::test

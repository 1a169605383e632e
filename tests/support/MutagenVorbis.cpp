/*
 * Reads and writes Ogg Vorbis comments and pictures by running a Python script, with one
 * tab-separated record per line: C for a comment, P for a picture. Text and picture data travel as
 * hex, so their bytes cannot be taken for separators. Write passes its records in a temporary file
 * beside the target, while Read parses what the script prints.
 */
#include "support/MutagenVorbis.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/Mutagen.h"

namespace audiodec::test {

namespace {

const std::string kTool = AUDIODEC_VORBIS_COMMENT_TOOL;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Going through unsigned char matters where char is signed: the byte C3 would otherwise
        // shift to a negative index.
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Tab-separated fields, empty ones (an empty value) included.
std::vector<std::string> Fields(const std::string& line) {
    // Starting with one empty field makes the count one more than the number of tabs. C, tab, 54,
    // tab gives three fields, the last one empty, so a comment with no value still passes the size
    // check in Read.
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

MutagenVorbis::MutagenVorbis() : python_(FindMutagenPython()) {}

VorbisTags MutagenVorbis::Read(const std::string& path) const {
    VorbisTags tags;
    std::string text;
    RunCaptured(python_ + " " + kTool + " read '" + path + "'", &text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() == 3 && f[0] == "C") {
            tags.comments.push_back({Unhex(f[1]), Unhex(f[2])});
        } else if (f.size() == 5 && f[0] == "P") {
            const std::string data = Unhex(f[4]);
            tags.pictures.push_back(
                {std::stoi(f[1]), Unhex(f[2]), Unhex(f[3]), {data.begin(), data.end()}});
        } else {
            // An unknown line fails the test but does not stop the loop, so later records still
            // reach tags.
            ADD_FAILURE() << "unexpected line from " << kTool << ": " << line;
        }
    }
    return tags;
}

void MutagenVorbis::Write(const std::string& path, const VorbisTags& tags) const {
    const std::string list = path + ".comments";
    {
        // The stream has to be closed before the command runs, or records still in its buffer
        // would be missing from the list.
        std::ofstream out(list);
        for (const VorbisComment& c : tags.comments) {
            out << "C\t" << Hex(c.name) << '\t' << Hex(c.value) << '\n';
        }
        for (const VorbisPicture& p : tags.pictures) {
            out << "P\t" << p.type << '\t' << Hex(p.mime) << '\t' << Hex(p.description) << '\t'
                << Hex(std::string(p.data.begin(), p.data.end())) << '\n';
        }
    }
    EXPECT_EQ(std::system((python_ + " " + kTool + " write '" + path + "' '" + list + "'").c_str()),
              0);
    std::remove(list.c_str());
}

}  // namespace audiodec::test

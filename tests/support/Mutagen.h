#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace audiodec::test {

// A Python that has mutagen ("" when none), and what a command it runs prints (false, with a
// test failure, when it cannot run or fails): shared by the mutagen helpers.
std::string FindMutagenPython();
bool RunCaptured(const std::string& command, std::string* text);

// One item of an APEv2 tag as mutagen sees it.
struct MutagenItem {
    int kind;  // 0 text, 1 binary
    std::vector<uint8_t> value;
    bool operator==(const MutagenItem&) const = default;
};
using MutagenItems = std::map<std::string, MutagenItem>;

// mutagen, a tagger independent of the library, reading and writing a file's APEv2 tag through
// tests/api/apev2_tool.py.
class Mutagen {
  public:
    // Looks for a Python that has mutagen.
    Mutagen();

    // False when there is none: the test then skips (scripts/setup-debian.sh installs
    // python3-mutagen).
    bool Available() const { return !python_.empty(); }
    MutagenItems Read(const std::string& path) const;
    // Replaces the file's tag with one of these items.
    void Write(const std::string& path, const MutagenItems& items) const;

  private:
    std::string python_;
};

}  // namespace audiodec::test

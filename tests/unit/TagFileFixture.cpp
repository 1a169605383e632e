#include "TagFileFixture.h"

#include <filesystem>

namespace audiodec::test {

std::vector<std::string> TagFile::Others() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        if (entry.path().string() != path_) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

}  // namespace audiodec::test

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::test {

// A fresh folder for one test, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The full path of a file inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Whole-file helpers; they fail the current test (ADD_FAILURE) on an I/O error.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// UTF-16 form of an ASCII/UTF-8 path, for the APE interface.
std::u16string ToU16(const std::string& utf8);

}  // namespace audiodec::test

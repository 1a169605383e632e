#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "ape/tag/TagFileSystem.h"
#include "io/CWinFileIO.h"
#include "support/TempDir.h"

namespace audiodec::test {

// The system calls with fsync made free, for the tests whose subject is not durability (which
// would otherwise wait for the disk at every save).
class UnsyncedFileSystem : public TagFileSystem {
  public:
    int FSync(int /*fd*/) const override { return 0; }
};

// A tag store over a real file in a fresh folder, as the library opens one.
class TagFile {
  public:
    explicit TagFile(const std::vector<uint8_t>& bytes, bool readNow = true,
                     const std::string& name = "song.ape")
        : path_(dir_.File(name)) {
        WriteFileBytes(path_, bytes);
        Reopen(readNow);
    }

    // Opens the file again, with a new store over it.
    void Reopen(bool readNow = true) {
        store_.reset();
        io_ = std::make_unique<CWinFileIO>();
        const std::u16string name = ToU16(path_);
        if (io_->Open(name.c_str()) != 0) {
            ADD_FAILURE() << "cannot open " << path_;
        }
        store_ = std::make_unique<CAPETagStore>(io_.get(), readNow);
    }

    CAPETagStore& Store() { return *store_; }
    CWinFileIO& IO() { return *io_; }
    const std::string& Path() const { return path_; }
    const TempDir& Dir() const { return dir_; }
    std::vector<uint8_t> Bytes() const { return ReadFileBytes(path_); }
    // The names in the folder besides the file: nothing may be left there.
    std::vector<std::string> Others() const;

  private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<CWinFileIO> io_;
    std::unique_ptr<CAPETagStore> store_;
};

// Stands for the frames: every byte differs from its neighbours, so any change shows.
std::vector<uint8_t> PatternedAudio(size_t n = 400);
// The first n bytes (all of them when there are fewer).
std::vector<uint8_t> PrefixOf(const std::vector<uint8_t>& bytes, size_t n);
// A tag whose fields occupy exactly 68 bytes, so that tagSize is 100.
std::vector<uint8_t> HundredByteTag(bool withHeader);
// A footer alone that claims a tag of tagSize bytes (and a header, when asked).
std::vector<uint8_t> ForgedFooter(int32_t tagSize, bool withHeader = false);
// The value bytes of a field; nothing for none.
std::vector<uint8_t> ValueOf(const CAPETagItem* item);

}  // namespace audiodec::test

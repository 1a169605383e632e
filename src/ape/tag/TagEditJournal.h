#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audiodec {

// The undo record of a tag edit in progress, kept in a small file beside the audio file while
// its end is rewritten: the old end of the file (everything from the cut on) and what the new
// end will be, each with a checksum. Written and made durable before the file is touched, it
// lets whoever opens the file next tell a finished edit from an interrupted one, and put the old
// end back in the second case.
struct TagJournalRecord {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t cut = 0;      // the edit changes nothing before this offset
    int64_t oldSize = 0;  // the file's size before the edit
    int64_t newSize = 0;  // and after it
    uint32_t newTailCrc = 0;
    // A checksum of the bytes just before the cut: a journal whose file has since become another
    // file (the inode reused, the audio rewritten) is not applied to it.
    uint32_t fingerprintBytes = 0;
    uint32_t fingerprintCrc = 0;
};

class TagEditJournal {
  public:
    static constexpr size_t kHeaderBytes = 64;
    static constexpr size_t kMagicBytes = 8;
    static constexpr size_t kTrailerBytes = 4;
    // The most bytes of fingerprint taken before the cut.
    static constexpr uint32_t kFingerprintBytes = 4096;

    // The journal's name beside a file: fixed by the file's identity, so an interrupted edit is
    // found from the file alone.
    static std::string PathBeside(const std::string& filePath, uint64_t device, uint64_t inode);
    // The folder holding a path ("." for a bare name).
    static std::string FolderOf(const std::string& path);

    // The header, and the checksum that follows header and old tail.
    static void EncodeHeader(const TagJournalRecord& record, uint8_t (&header)[kHeaderBytes]);
    static uint32_t Checksum(const uint8_t* header, const uint8_t* oldTail, size_t oldTailBytes);

    enum class Parsed {
        Valid,    // record and old tail are what was written
        Torn,     // ours, but cut short or damaged: the file was never touched
        Foreign,  // not a journal of ours: left alone
    };
    // Reads a journal file's whole contents; *oldTail points into image.
    static Parsed Parse(const std::vector<uint8_t>& image, TagJournalRecord* record,
                        const uint8_t** oldTail);
};

// The standard CRC-32 of a run of bytes.
uint32_t Crc32Of(const uint8_t* bytes, size_t count);

}  // namespace audiodec

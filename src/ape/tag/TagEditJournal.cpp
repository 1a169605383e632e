/*
 * Lays out and checks the bytes of a tag edit's undo journal: a 64-byte header, the old tail, then
 * a 4-byte checksum over both. EncodeHeader and Checksum produce the pieces a writer joins in that
 * order, and Parse takes the joined image apart, accepting it only when its sizes agree and the
 * checksum matches. Nothing here opens a file; the naming functions just build paths.
 */
#include "ape/tag/TagEditJournal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ape/format/ByteOrder.h"
#include "ape/format/Crc32.h"

namespace audiodec {

namespace {

// The extra char holds the literal's terminator; only kMagicBytes of it are copied or compared.
constexpr char kMagic[TagEditJournal::kMagicBytes + 1] = "ADTAGJ01";

void Store64(uint8_t* p, uint64_t v) {
    StoreLE32(p, static_cast<uint32_t>(v));
    StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t Load64(const uint8_t* p) {
    return uint64_t{LoadLE32(p)} | (uint64_t{LoadLE32(p + 4)} << 32);
}

}  // namespace

uint32_t Crc32Of(const uint8_t* bytes, size_t count) {
    return ~UpdateCrc32(CRC32_START, bytes, count);
}

std::string TagEditJournal::PathBeside(const std::string& filePath, uint64_t device,
                                       uint64_t inode) {
    // Two 16-digit values give the longest name, 55 characters and the terminator, so 64 is
    // enough.
    char name[64];
    std::snprintf(name, sizeof name, ".audiodec-tag-%" PRIx64 "-%" PRIx64 ".journal", device,
                  inode);
    return FolderOf(filePath) + "/" + name;
}

std::string TagEditJournal::FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/a.ape" the slash is at 0, and cutting there would leave an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

void TagEditJournal::EncodeHeader(const TagJournalRecord& record, uint8_t (&header)[kHeaderBytes]) {
    // Bytes 60 to 63 belong to no field but are checksummed, so they need a fixed value.
    std::memset(header, 0, sizeof header);
    std::memcpy(header, kMagic, kMagicBytes);
    Store64(header + 8, record.device);
    Store64(header + 16, record.inode);
    Store64(header + 24, static_cast<uint64_t>(record.cut));
    Store64(header + 32, static_cast<uint64_t>(record.oldSize));
    Store64(header + 40, static_cast<uint64_t>(record.newSize));
    StoreLE32(header + 48, record.newTailCrc);
    StoreLE32(header + 52, record.fingerprintBytes);
    StoreLE32(header + 56, record.fingerprintCrc);
}

uint32_t TagEditJournal::Checksum(const uint8_t* header, const uint8_t* oldTail,
                                  size_t oldTailBytes) {
    uint32_t crc = UpdateCrc32(CRC32_START, header, kHeaderBytes);
    crc = UpdateCrc32(crc, oldTail, oldTailBytes);
    return ~crc;
}

TagEditJournal::Parsed TagEditJournal::Parse(const std::vector<uint8_t>& image,
                                             TagJournalRecord* record, const uint8_t** oldTail) {
    // Anything too short to hold the magic is a journal that died as it was being created.
    if (image.size() < kMagicBytes) {
        return Parsed::Torn;
    }
    if (std::memcmp(image.data(), kMagic, kMagicBytes) != 0) {
        return Parsed::Foreign;
    }
    // Also keeps the subtraction for tailBytes below from wrapping.
    if (image.size() < kHeaderBytes + kTrailerBytes) {
        return Parsed::Torn;
    }
    const uint8_t* h = image.data();
    // Filled before anything is verified: after Torn the record's contents mean nothing.
    record->device = Load64(h + 8);
    record->inode = Load64(h + 16);
    record->cut = static_cast<int64_t>(Load64(h + 24));
    record->oldSize = static_cast<int64_t>(Load64(h + 32));
    record->newSize = static_cast<int64_t>(Load64(h + 40));
    record->newTailCrc = LoadLE32(h + 48);
    record->fingerprintBytes = LoadLE32(h + 52);
    record->fingerprintCrc = LoadLE32(h + 56);
    const size_t tailBytes = image.size() - kHeaderBytes - kTrailerBytes;
    // Testing the signs and order first keeps oldSize - cut from overflowing. A cut of 1000 and an
    // old size of 1160 need a tail of 160 bytes, so an image of exactly 228.
    const bool consistent =
        record->cut >= 0 && record->oldSize >= record->cut && record->newSize >= record->cut &&
        static_cast<uint64_t>(record->oldSize - record->cut) == tailBytes &&
        record->fingerprintBytes <= kFingerprintBytes && record->fingerprintBytes <= record->cut;
    if (!consistent ||
        Checksum(h, h + kHeaderBytes, tailBytes) != LoadLE32(h + kHeaderBytes + tailBytes)) {
        return Parsed::Torn;
    }
    *oldTail = h + kHeaderBytes;
    return Parsed::Valid;
}

}  // namespace audiodec

/*
 * Checks the encoding options and lays out the parts of an APE file around the frame data: the
 * head in front and the tag at the end. The constructor throws EncodeError for whatever it
 * refuses, so the other methods can rely on a positive sample rate and a known version. There are
 * two head layouts, one with a descriptor from version 3980 and a shorter one below it. HeadBytes
 * tells the head's size from the frame count alone, while Head needs the final frame starts, block
 * count and data sizes.
 */
#include "ape/encode/ApeFileLayout.h"

#include <string>

#include "ape/encode/EncodeError.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"
#include "ape/tag/CAPETagItem.h"
#include "ape/tag/TagWriter.h"

namespace audiodec {

namespace {

// 16,777,216 blocks, which for 24-bit stereo is 100,663,296 bytes of PCM in one frame.
constexpr int kMaxBlocksPerFrame = 1 << 24;
constexpr uint32_t kBinaryItem = 2;  // item kind bits: binary

int DefaultBlocksPerFrame(int version) {
    // Only levels up to 4000 exist below 3950, so the level never changes the count.
    return LegacyBlocksPerFrame(version, 2000);
}

// Keeps only the low 16 bits; the values passed here are small ones such as the version, level,
// flags and channel count.
void Append16(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t bytes[2];
    StoreLE16(bytes, static_cast<uint16_t>(value));
    out->insert(out->end(), bytes, bytes + 2);
}

void Append32(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t bytes[4];
    StoreLE32(bytes, value);
    out->insert(out->end(), bytes, bytes + 4);
}

// Folds only the letters A to Z, independent of the locale: "Title" equals "TITLE", while bytes
// beyond ASCII must match exactly.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

ApeFileLayout::ApeFileLayout(const PcmFormat& format, const ApeEncodeOptions& options)
    : format_(format),
      version_(options.fileVersion),
      level_(options.compressionLevel),
      blocksPerFrame_(0),
      generateWavHeader_(options.generateWavHeader),
      legacyExtraWord_(options.legacyExtraWord),
      legacySeekEntryCount_(options.legacySeekEntryCount) {
    const int version = options.fileVersion;
    if (version < APE_OLDEST_DECODED_VERSION || version > APE_NEWEST_WRITTEN_VERSION) {
        throw EncodeError("file version " + std::to_string(version) +
                          " is not supported (3930 to 3999)");
    }
    const int level = options.compressionLevel;
    if (level != 1000 && level != 2000 && level != 3000 && level != 4000 && level != 5000) {
        throw EncodeError("compression level " + std::to_string(level) +
                          " is not one of 1000, 2000, 3000, 4000, 5000");
    }
    if (level == 5000 && version < APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        throw EncodeError("compression level 5000 needs file version 3950 or later");
    }
    if (format.channels != 1 && format.channels != 2) {
        throw EncodeError(std::to_string(format.channels) + " channels are not supported (1 or 2)");
    }
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 24) {
        throw EncodeError(std::to_string(format.bitsPerSample) +
                          "-bit samples are not supported (8, 16 or 24)");
    }
    if (format.sampleRate <= 0) {
        throw EncodeError("the sample rate must be positive");
    }
    // Zero passes because it asks for the version's own count, which is filled in after the
    // checks.
    if (options.blocksPerFrame < 0 || options.blocksPerFrame > kMaxBlocksPerFrame) {
        throw EncodeError("blocks per frame must lie between 1 and 16,777,216");
    }
    // The older header has no field for the frame size, so a reader can only derive it from the
    // version. Naming the default is accepted: for version 3970, 294,912 passes and 73,728 is
    // refused.
    if (version < APE_FIRST_DESCRIPTOR_VERSION && options.blocksPerFrame != 0 &&
        options.blocksPerFrame != DefaultBlocksPerFrame(version)) {
        throw EncodeError("files below version 3980 have " +
                          std::to_string(DefaultBlocksPerFrame(version)) + " blocks per frame");
    }
    if (version >= APE_FIRST_DESCRIPTOR_VERSION &&
        (options.legacySeekEntryCount || options.legacyExtraWord)) {
        throw EncodeError("the seek entry count and extra word exist only below version 3980");
    }
    // The flag tells the decoder to make a header itself, so a stored one beside it would
    // contradict it.
    if (options.generateWavHeader && !options.wavHeader.empty()) {
        throw EncodeError("a stored WAV header was given together with a generated one");
    }
    blocksPerFrame_ = options.blocksPerFrame != 0
                          ? static_cast<size_t>(options.blocksPerFrame)
                          : static_cast<size_t>(DefaultBlocksPerFrame(version));
}

// Padding relies on the header size field of the descriptor layout. The older layout has no such
// field and Head writes no padding there, yet still adds contents.padding to the frame offsets, so
// it must be zero for those versions.
bool ApeFileLayout::CanPad() const {
    return version_ >= APE_FIRST_DESCRIPTOR_VERSION;
}

// Must agree byte for byte with what Head writes, less the padding. In the descriptor layout the
// fixed part is 52 + 24 bytes, so 10 frames and a 44-byte WAV header give 76 + 40 + 44 = 160.
uint64_t ApeFileLayout::HeadBytes(uint64_t frames, uint64_t headerBytes) const {
    const uint64_t fixed = version_ >= APE_FIRST_DESCRIPTOR_VERSION
                               ? APE_DESCRIPTOR_BYTES + APE_HEADER_BYTES
                               : APE_LEGACY_HEADER_BYTES + (legacyExtraWord_ ? 4 : 0) +
                                     (legacySeekEntryCount_ ? 4 : 0);
    return fixed + 4 * frames + headerBytes;
}

void ApeFileLayout::CheckFrames(uint64_t frames) const {
    if (frames <= kMaxFrames) {
        return;
    }
    const uint64_t blocks = kMaxFrames * blocksPerFrame_;
    // Both divisions round down, so the message names whole hours. The constructor has made sure
    // that the rate is not zero.
    const uint64_t hours = blocks / static_cast<uint64_t>(format_.sampleRate) / 3600;
    throw EncodeError("longer than an APE file can hold: at most " + std::to_string(kMaxFrames) +
                      " frames of " + std::to_string(blocksPerFrame_) + " samples (" +
                      std::to_string(blocks) + " samples, " + std::to_string(hours) + " hours at " +
                      std::to_string(format_.sampleRate) + " Hz)");
}

std::vector<uint8_t> ApeFileLayout::Head(const Contents& contents) const {
    const std::vector<uint64_t>& starts = *contents.frameStarts;
    const std::vector<uint8_t>& wavHeader = *contents.wavHeader;
    const uint64_t frameCount = starts.size();
    // The blocks left after all the full frames: 600,000 blocks at 294,912 per frame make 3
    // frames, the last with 600,000 - 589,824 = 10,176. An exact multiple gives a full last frame,
    // not zero. The empty case is split off because frameCount - 1 would wrap.
    const uint64_t lastFrameBlocks =
        frameCount == 0 ? 0 : contents.blocks - (frameCount - 1) * blocksPerFrame_;
    const uint64_t seekTableBytes = 4 * frameCount;
    // The file offset where frame data begins. Frame starts count from there, so with a 160-byte
    // head and no padding a first frame at 0 gets the seek entry 160.
    const uint64_t firstFrame = HeadBytes(frameCount, wavHeader.size()) + contents.padding;
    const uint32_t flags = generateWavHeader_ ? FORMAT_GENERATE_WAV_HEADER : 0;

    std::vector<uint8_t> head;
    head.reserve(static_cast<size_t>(firstFrame));
    const char* magic = "MAC ";
    head.insert(head.end(), magic, magic + 4);
    std::vector<uint8_t> seekTable;
    seekTable.reserve(static_cast<size_t>(seekTableBytes));
    for (const uint64_t start : starts) {
        // Entries past 4 GiB keep their low 32 bits; readers continue the increasing sequence.
        Append32(&seekTable, static_cast<uint32_t>(firstFrame + start));
    }
    if (version_ >= APE_FIRST_DESCRIPTOR_VERSION) {
        Append16(&head, static_cast<uint32_t>(version_));
        // Fills the descriptor up to offset 8, so the 32-bit fields after it are aligned.
        Append16(&head, 0);
        Append32(&head, APE_DESCRIPTOR_BYTES);
        // Padding is counted as part of the header, so a reader that follows the stated size lands
        // on the seek table.
        Append32(&head, APE_HEADER_BYTES + contents.padding);
        Append32(&head, static_cast<uint32_t>(seekTableBytes));
        Append32(&head, static_cast<uint32_t>(wavHeader.size()));
        // The 64-bit size goes out as two words, low half first: 5 GiB is stored as 1,073,741,824
        // and then 1.
        Append32(&head, static_cast<uint32_t>(contents.frameDataBytes));
        Append32(&head, static_cast<uint32_t>(contents.frameDataBytes >> 32));
        Append32(&head, static_cast<uint32_t>(contents.trailerBytes));
        head.insert(head.end(), 16, 0);  // no digest
        Append16(&head, static_cast<uint32_t>(level_));
        Append16(&head, flags);
        Append32(&head, static_cast<uint32_t>(blocksPerFrame_));
        Append32(&head, static_cast<uint32_t>(lastFrameBlocks));
        Append32(&head, static_cast<uint32_t>(frameCount));
        Append16(&head, static_cast<uint32_t>(format_.bitsPerSample));
        Append16(&head, static_cast<uint32_t>(format_.channels));
        Append32(&head, static_cast<uint32_t>(format_.sampleRate));
        head.insert(head.end(), contents.padding, 0);
        head.insert(head.end(), seekTable.begin(), seekTable.end());
        head.insert(head.end(), wavHeader.begin(), wavHeader.end());
        return head;
    }
    uint32_t legacyFlags = flags;
    // This layout has no field for the sample size, so the flags carry it; 16-bit is the case with
    // neither flag set.
    legacyFlags |= format_.bitsPerSample == 8    ? FORMAT_8_BIT
                   : format_.bitsPerSample == 24 ? FORMAT_24_BIT
                                                 : 0;
    legacyFlags |= legacyExtraWord_ ? FORMAT_HAS_EXTRA_WORD : 0;
    legacyFlags |= legacySeekEntryCount_ ? FORMAT_HAS_SEEK_ENTRY_COUNT : 0;
    Append16(&head, static_cast<uint32_t>(version_));
    Append16(&head, static_cast<uint32_t>(level_));
    Append16(&head, legacyFlags);
    Append16(&head, static_cast<uint32_t>(format_.channels));
    Append32(&head, static_cast<uint32_t>(format_.sampleRate));
    Append32(&head, static_cast<uint32_t>(wavHeader.size()));
    Append32(&head, static_cast<uint32_t>(contents.trailerBytes));
    Append32(&head, static_cast<uint32_t>(frameCount));
    Append32(&head, static_cast<uint32_t>(lastFrameBlocks));
    // The optional words come in this order, directly after the fixed fields, and HeadBytes counts
    // 4 bytes for each. Adding one here without counting it there would shift every seek entry.
    if (legacyExtraWord_) {
        Append32(&head, 0);
    }
    if (legacySeekEntryCount_) {
        Append32(&head, static_cast<uint32_t>(frameCount));
    }
    head.insert(head.end(), wavHeader.begin(), wavHeader.end());  // before the seek table here
    head.insert(head.end(), seekTable.begin(), seekTable.end());
    return head;
}

std::vector<uint8_t> ApeFileLayout::BuildTag(const ApeEncodeOptions& options) {
    const auto& text = options.tagFields;
    const auto& binary = options.binaryTagFields;
    // No fields means no tag at all, not a tag with zero entries.
    if (text.empty() && binary.empty()) {
        return {};
    }
    if (text.size() + binary.size() > static_cast<size_t>(MAX_TAG_FIELDS)) {
        throw EncodeError("an APE tag holds at most 256 fields");
    }
    // Points at the names inside the options, which outlive this call. The loops below must
    // therefore keep binding their elements by reference; a copied element would leave dangling
    // pointers here.
    std::vector<const std::string*> names;
    TagWriter writer;
    auto add = [&](const std::string& name, const uint8_t* value, size_t size, uint32_t flags) {
        if (name.empty()) {
            throw EncodeError("an APE tag field needs a name");
        }
        if (size == 0) {
            throw EncodeError("APE tag field \"" + name + "\" has an empty value");
        }
        // Text and binary fields share this list, so a text field "Cover" and a binary field
        // "COVER" clash. Comparing with every earlier name stays cheap at 256 fields or fewer.
        for (const std::string* earlier : names) {
            if (SameNameIgnoringCase(*earlier, name)) {
                throw EncodeError("APE tag field \"" + name + "\" is given twice");
            }
        }
        names.push_back(&name);
        std::u16string wideName;
        for (char c : name) {
            // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; where char is
            // signed, a direct conversion would give 0xFFE9.
            wideName.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
        const bool fits = size <= static_cast<size_t>(APE_TAG_MAX_FIELD_AREA_BYTES);
        // The size is tested before it is narrowed to int32_t, and an oversized value is never
        // made into an item.
        if (!fits || writer.Add(CAPETagItem(wideName, value, static_cast<int32_t>(size), flags,
                                            ValueEncoding::Utf8)) != 0) {
            throw EncodeError("APE tag field \"" + name +
                              "\" cannot be stored (name outside printable ASCII, or too large)");
        }
    };
    for (const auto& [name, value] : text) {
        // The length is passed along with the pointer, so zero bytes that separate several values
        // do not cut the field short.
        add(name, reinterpret_cast<const uint8_t*>(value.data()), value.size(), 0);
    }
    for (const auto& [name, value] : binary) {
        add(name, value.data(), value.size(), kBinaryItem);
    }
    return writer.Finish();
}

}  // namespace audiodec

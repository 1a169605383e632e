#pragma once

#include <cstdint>
#include <vector>

namespace audiodec {

// Reads bytes at absolute offsets of a file; false on any shortfall.
class TagByteSource {
  public:
    virtual bool ReadAt(int64_t offset, void* buffer, uint32_t count) = 0;

  protected:
    ~TagByteSource() = default;
};

// Where the audio data (the frames and the WAV trailer after them) ends: no tag begins before
// it, and nothing before it is ever cut or written.
// The default, for a store without a stream, is the start of the file.
struct AudioBoundary {
    int64_t end = 0;
    // True when end is the true end, from the header's frame data length or from decoding the
    // last frame. False when it is only a lower bound (the byte after the last frame's start,
    // where the header stores no length): an APE tag must then also be whole to count (its
    // header matches, or its fields fill it).
    bool exact = true;
};

// An APE tag's header or footer block.
struct ApeTagBlock {
    int32_t version = 0;
    int32_t tagSize = 0;  // fields and footer
    int32_t itemCount = 0;
    uint32_t flags = 0;
    // Bytes of the whole tag, the header included when flagged.
    int64_t Extent() const;
};
// The numbers every reader checks (identifier, version, item count, size); the block-is-header
// flag is left to the caller.
bool ParseApeTagBlock(const uint8_t* bytes, ApeTagBlock* block);

enum class TagKind : uint8_t { Id3v1, Ape };

struct FoundTag {
    TagKind kind = TagKind::Ape;
    int64_t start = 0;  // offset of the tag's first byte
    int64_t bytes = 0;
    ApeTagBlock block;  // APE tags only
};

// The tags stacked at the end of a file (an APE tag followed by an ID3v1 tag, say), the last one
// first.
struct TagChain {
    std::vector<FoundTag> tags;
    // Where the file would end with every one of them removed.
    int64_t cut = 0;
    // The scan stopped at an APE footer whose tag cannot be read whole: numbers no reader
    // accepts, a tag that would begin before the file or the end of the audio, a header that
    // disagrees with it. Such a file is not edited.
    bool damaged = false;
    // Where that footer says its tag begins (before the file or inside the audio, maybe), and
    // where the footer ends.
    int64_t damagedStart = 0;
    int64_t damagedEnd = 0;

    // The tag of that kind nearest the end of the file, or null.
    const FoundTag* Outermost(TagKind kind) const;
};

// No more tags than this are taken from one end.
inline constexpr int MAX_STACKED_TAGS = 64;

// Walks back from the end over ID3v1 and APE tags. Only blocks lying wholly past the boundary
// are looked at. An APE footer ending at the end is taken before an ID3v1 tag there: the "TAG"
// inside the header of a 131-byte APE tag lies exactly 128 bytes before its end.
TagChain ScanTagChain(TagByteSource& source, int64_t fileSize, const AudioBoundary& boundary);

}  // namespace audiodec

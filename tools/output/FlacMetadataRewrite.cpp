/*
 * Replaces the metadata blocks of a finished FLAC file in place, keeping its STREAMINFO and audio
 * frames. RewriteFlacMetadata finds where the frames begin, has libFLAC serialise the new blocks
 * into memory, and compares their size with the room before the frames. If they fit, padding fills
 * the remainder and the frames stay put; if not, the frames are moved later before the blocks are
 * written.
 */
#include "output/FlacMetadataRewrite.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace audiodec::cli {
namespace {

// "fLaC" and the STREAMINFO block, which stays as the encoder finished it.
constexpr uint64_t kStreamInfoEnd = 4 + 4 + 34;
// Used only when the frames have to move: a later rewrite can then grow by up to this many bytes
// without moving them again.
constexpr uint32_t kPaddingAfterMove = 8192;
constexpr size_t kCopyChunk = size_t{1} << 20;

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

// libFLAC is C code that an exception must not pass through, so running out of memory becomes a
// fatal status, which makes the encoder's start fail.
FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder*, const FLAC__byte bytes[],
                                       size_t size, uint32_t, uint32_t, void* into) {
    auto* out = static_cast<std::vector<uint8_t>*>(into);
    try {
        out->insert(out->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The blocks as libFLAC writes them at the start of a stream, after its STREAMINFO: what an
// encoder given them and no audio puts out when it starts.
bool LayOut(const PcmFormat& format, FlacMetadata* metadata, uint32_t padding,
            std::vector<uint8_t>* bytes) {
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
    if (!encoder) {
        throw std::bad_alloc();
    }
    // Set before the blocks are serialised, as the padding length becomes part of the bytes
    // produced.
    metadata->SetPadding(padding);
    std::vector<FLAC__StreamMetadata*> blocks = metadata->Blocks();
    std::vector<uint8_t> stream;
    const bool set =
        FLAC__stream_encoder_set_channels(encoder.get(), static_cast<uint32_t>(format.channels)) &&
        FLAC__stream_encoder_set_bits_per_sample(encoder.get(),
                                                 static_cast<uint32_t>(format.bitsPerSample)) &&
        FLAC__stream_encoder_set_sample_rate(encoder.get(),
                                             static_cast<uint32_t>(format.sampleRate)) &&
        FLAC__stream_encoder_set_metadata(encoder.get(), blocks.data(),
                                          static_cast<uint32_t>(blocks.size())) &&
        FLAC__stream_encoder_init_stream(encoder.get(), Collect, nullptr, nullptr, nullptr,
                                         &stream) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // The encoder is declared before stream and so is destroyed after it. Finishing here ends its
    // use of the vector while the vector still exists.
    FLAC__stream_encoder_finish(encoder.get());
    if (!set || stream.size() < kStreamInfoEnd) {
        return false;
    }
    bytes->assign(stream.begin() + static_cast<std::ptrdiff_t>(kStreamInfoEnd), stream.end());
    return true;
}

// Where the frames begin: past the last metadata block, each length bounded by the file.
bool FramesStart(SafeOutput* out, uint64_t fileBytes, uint64_t* start) {
    // Skips the 4 bytes of "fLaC". Each round then advances by at least a block header, so a file
    // without a last block ends the loop at fileBytes.
    uint64_t at = 4;
    for (;;) {
        uint8_t header[4];
        if (at + 4 > fileBytes || !out->ReadAt(at, header, 4)) {
            return false;
        }
        // The length is 24 bits, high byte first, and does not count the header: 00 00 22 is 34,
        // which takes at from 4 to 42. The top bit of header[0] marks the last block.
        at += 4 + (uint64_t{header[1]} << 16 | uint64_t{header[2]} << 8 | header[3]);
        if ((header[0] & 0x80) != 0) {
            *start = at;
            return at <= fileBytes;
        }
    }
}

// Moves `length` bytes at `from` later by `by`, back to front, so nothing is overwritten first.
bool MoveLater(SafeOutput* out, uint64_t from, uint64_t length, uint64_t by) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, kCopyChunk)));
    for (uint64_t left = length; left > 0;) {
        const auto piece = static_cast<size_t>(std::min<uint64_t>(left, kCopyChunk));
        // Reduced before use, left is the offset of the current piece: 2.5 MiB moves as 1 MiB at
        // 1.5, 1 MiB at 0.5, then 0.5 MiB at 0. A write covers only bytes already read, even when
        // by is smaller than a piece.
        left -= piece;
        if (!out->ReadAt(from + left, buffer.data(), piece) ||
            !out->WriteAt(from + by + left, buffer.data(), piece)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool RewriteFlacMetadata(SafeOutput* out, uint64_t fileBytes, const PcmFormat& format,
                         FlacMetadata* metadata, std::string* reason) {
    uint64_t frames = 0;
    if (!FramesStart(out, fileBytes, &frames) || frames < kStreamInfoEnd) {
        *reason = out->Error() != 0 ? out->Reason() : "the FLAC file written cannot be read back";
        return false;
    }
    // All bytes between STREAMINFO and the frames, old block headers and padding included.
    const uint64_t room = frames - kStreamInfoEnd;
    std::vector<uint8_t> blocks;
    if (!LayOut(format, metadata, 0, &blocks)) {
        *reason = "the FLAC metadata cannot be laid out";
        return false;
    }
    // The padding block itself, of length 0, is the last 4 of those bytes.
    if (blocks.size() <= room) {
        // Laid out again with the padding that makes up the difference: room 5000 and blocks of
        // 1200 give a padding of 3800, so the total is 5000 and the frames stay where they are.
        if (!LayOut(format, metadata, static_cast<uint32_t>(room - blocks.size()), &blocks)) {
            *reason = "the FLAC metadata cannot be laid out";
            return false;
        }
    } else if (!LayOut(format, metadata, kPaddingAfterMove, &blocks) ||
               !MoveLater(out, frames, fileBytes - frames, blocks.size() - room)) {
        *reason = out->Error() != 0 ? out->Reason() : "the FLAC metadata cannot be laid out";
        return false;
    }
    // The blocks now end exactly where the frames begin. With room 1000 and blocks of 1200, the
    // added padding makes 9392 bytes and the frames have moved by 8392. This write must follow the
    // move, as it covers the place where the frames used to start.
    if (!out->WriteAt(kStreamInfoEnd, blocks.data(), blocks.size())) {
        *reason = out->Reason();
        return false;
    }
    return true;
}

}  // namespace audiodec::cli

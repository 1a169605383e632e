#pragma once

#include <FLAC/stream_decoder.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ape/encode/ApeTagVocabulary.h"
#include "ape/encode/ByteStream.h"
#include "ape/encode/PcmInput.h"

namespace audiodec::cli {

struct FlacPicture {
    uint32_t type = 0;  // the picture types of ID3v2's APIC: 3 front cover, 4 back cover, ...
    std::string mime;
    std::string description;
    std::vector<uint8_t> data;
};

// A CUESHEET block: positions in samples, each index counted from its track's offset.
struct FlacCueTrack {
    int number = 0;  // 170 (CD) or 255: the lead-out
    uint64_t offset = 0;
    std::string isrc;
    bool audio = true;
    bool preEmphasis = false;
    std::vector<std::pair<int, uint64_t>> indexes;  // (number, offset)
};

struct FlacCueSheet {
    std::string catalog;
    bool isCd = false;
    std::vector<FlacCueTrack> tracks;
};

// A FLAC stream decoded by libFLAC front to back (a pipe will do), as the encoder's PCM input,
// with its Vorbis comments and pictures. Damage libFLAC reports (lost sync, a frame failing its
// CRC, the decoded audio not matching the stream's MD5) is noted, not fatal.
class FlacInput final : public PcmInput {
  public:
    // Reads up to the first audio frame. Null, with the reason, for a stream libFLAC cannot read
    // or samples APE files do not take (8, 16 or 24 bits).
    static std::unique_ptr<FlacInput> Open(ByteStream* source, std::string* reason);
    ~FlacInput() override;
    FlacInput(const FlacInput&) = delete;
    FlacInput& operator=(const FlacInput&) = delete;

    audiodec::PcmFormat Format() const override { return format_; }
    const std::vector<uint8_t>& WavHeader() const override { return noHeader_; }
    int64_t StatedBlocks() const override { return statedBlocks_; }
    int64_t ReadBlocks(uint8_t* destination, size_t blocks) override;
    int64_t ReadTrailer(uint8_t* destination, size_t capacity) override;

    const std::vector<VorbisComment>& Comments() const { return comments_; }
    const std::vector<FlacPicture>& Pictures() const { return pictures_; }
    // Its CUESHEET block, when it has one.
    const FlacCueSheet* CueSheet() const { return cueSheet_.tracks.empty() ? nullptr : &cueSheet_; }
    // Metadata an APE tag has no place for (APPLICATION blocks), named.
    const std::vector<std::string>& LeftOut() const { return leftOut_; }
    const std::vector<std::string>& Damage() const { return damage_; }

  private:
    struct DecoderDeleter {
        void operator()(FLAC__StreamDecoder* decoder) const {
            FLAC__stream_decoder_delete(decoder);
        }
    };

    explicit FlacInput(ByteStream* source) : source_(source) {}

    static FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                size_t* bytes, void* self);
    static FLAC__bool OnEof(const FLAC__StreamDecoder*, void* self);
    static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self);
    static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                           void* self);
    static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                        void* self);
    void Take(const FLAC__StreamMetadata* metadata);
    void Append(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    void End();

    ByteStream* source_;
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder_;
    audiodec::PcmFormat format_;
    int64_t statedBlocks_ = -1;
    bool sawStreamInfo_ = false;
    std::vector<uint8_t> noHeader_;
    std::vector<VorbisComment> comments_;
    std::vector<FlacPicture> pictures_;
    FlacCueSheet cueSheet_;
    std::vector<std::string> leftOut_;
    std::vector<std::string> damage_;
    std::vector<uint8_t> pending_;  // decoded, not yet delivered
    size_t pendingAt_ = 0;
    uint64_t decodedBlocks_ = 0;
    bool atEnd_ = false;
    bool ended_ = false;
    bool readFailed_ = false;
    bool outOfMemory_ = false;
};

}  // namespace audiodec::cli

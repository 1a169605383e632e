#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ape/encode/ByteStream.h"
#include "ape/encode/PcmInput.h"
#include "engine/ErrorCode.h"

namespace audiodec {

// A PCM WAV file read front to back: RIFF, RF64 (and BW64), or Wave64. Everything before the
// audio data is kept as the WAV header to store; the audio comes out in whole blocks, and what
// follows it (a partial last block first) as the trailer, so that the three joined give the file.
// A data chunk claiming more than the input holds ends with the input; one whose size says
// "unknown" (a placeholder of a stream the input ends short of, see IsStreamPlaceholder) runs to
// the end of the input, and the header to store then gets the true sizes once the audio ends.
class WavStreamInput final : public PcmInput {
  public:
    enum class Container { Riff, Rf64, Wave64 };

    // maxHeaderBytes bounds what is held of the chunks before the audio.
    explicit WavStreamInput(ByteStream* source, uint64_t maxHeaderBytes = UINT64_MAX)
        : source_(source), maxHeaderBytes_(maxHeaderBytes) {}

    // Reads up to the audio data: 0; ERR_BAD_ARGUMENT, with the reason in *message, for input
    // that is not PCM WAV with a format chunk before its data chunk; ERR_READ_FAILED.
    int Open(std::string* message);

    PcmFormat Format() const override { return format_; }
    // As read, until the audio of a stream with placeholder sizes has ended: then with the true
    // sizes.
    const std::vector<uint8_t>& WavHeader() const override {
        return stored_.empty() ? header_ : stored_;
    }
    int64_t StatedBlocks() const override;
    int64_t ExpectedBlocks() const override;
    int64_t ReadBlocks(uint8_t* destination, size_t blocks) override;
    int64_t ReadTrailer(uint8_t* destination, size_t capacity) override;

    Container Kind() const { return kind_; }
    uint64_t BlocksRead() const { return blocksRead_; }

  private:
    struct Sized {
        char id[4];
        uint64_t size;
    };

    static int Refuse(std::string* message, const char* reason);
    // Appends up to size more bytes of the input to the header: the number taken (fewer at the
    // end), -1 on a failure or past the bound (overBound_).
    int64_t Take(uint64_t size);
    int OpenRiffChunks(std::string* message);
    int OpenWave64Chunks(std::string* message);
    // The format chunk's body, `got` of its `size` bytes held at header offset `at`.
    int ParseFormat(size_t at, uint64_t size, uint64_t got, std::string* message);
    int TakeFailure(std::string* message) const;
    void StartData(uint64_t statedBytes, bool known);
    void StartRiffData(uint32_t size);
    void FixStoredSizes();

    ByteStream* source_;
    uint64_t maxHeaderBytes_;
    bool overBound_ = false;
    Container kind_ = Container::Riff;
    PcmFormat format_;
    std::vector<uint8_t> header_;
    std::vector<Sized> rf64Sizes_;  // the ds64 chunk's sizes of chunks too large for 32 bits
    uint64_t rf64DataBytes_ = 0;
    bool known_ = false;  // the data chunk's size is stated
    uint64_t statedBytes_ = 0;
    uint64_t dataLeft_ = 0;
    bool dataDone_ = false;
    uint64_t blocksRead_ = 0;
    std::vector<uint8_t> partial_;  // a partial last block, the trailer's first bytes
    bool fixSizes_ = false;         // the sizes are a stream's placeholders
    std::vector<uint8_t> stored_;   // the header with the true sizes, once they are known
    size_t partialSent_ = 0;
};

}  // namespace audiodec

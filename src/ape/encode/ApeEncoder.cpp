/*
 * Encodes PCM held in memory, or a whole WAV file, into a complete APE file. The entry points wrap
 * their source as a PcmInput and meet in EncodeInMemory, which checks the sizes and options, then
 * lets the stream encoder pull blocks from that input and write into a vector. Failures come back
 * as error codes with an optional reason, and the result vector is emptied first so that an early
 * return leaves nothing in it. The file-to-file form reads everything before it encodes and writes
 * only after success.
 */
#include "ape/encode/ApeEncoder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>

#include "ape/encode/ApeFileLayout.h"
#include "ape/encode/ApeStreamEncoder.h"
#include "ape/encode/ByteStream.h"
#include "ape/encode/EncodeError.h"
#include "ape/encode/WavStreamInput.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/PcmFormat.h"
#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

// 2,147,483,647 bytes, one short of 2 GiB. It bounds the PCM going in and, separately, the
// finished file.
constexpr size_t kMaxInMemoryBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// PCM held by the caller, with the WAV header and trailer to store.
class MemoryPcmInput final : public PcmInput {
  public:
    // The header and trailer are kept by reference and the PCM by pointer, so the caller's options
    // and samples must outlive this object.
    MemoryPcmInput(const uint8_t* pcm, size_t bytes, const PcmFormat& format,
                   const std::vector<uint8_t>& header, const std::vector<uint8_t>& trailer)
        : pcm_(pcm), bytes_(bytes), format_(format), header_(header), trailer_(trailer) {}

    PcmFormat Format() const override { return format_; }
    const std::vector<uint8_t>& WavHeader() const override { return header_; }
    int64_t StatedBlocks() const override {
        return static_cast<int64_t>(bytes_ / static_cast<size_t>(format_.blockAlign));
    }
    // Hands out whole blocks only: with 10 bytes left and 4 bytes per block, count is at most 2. A
    // result of 0 means the end. The block size must not be zero here, which EncodeInMemory checks
    // before encoding starts.
    int64_t ReadBlocks(uint8_t* destination, size_t blocks) override {
        const auto align = static_cast<size_t>(format_.blockAlign);
        const size_t count = std::min(blocks, (bytes_ - position_) / align);
        // An empty input may come with a null pcm pointer, which must not reach memcpy even for
        // zero bytes.
        if (count > 0) {
            std::memcpy(destination, pcm_ + position_, count * align);
        }
        position_ += count * align;
        return static_cast<int64_t>(count);
    }
    // May be called repeatedly: trailerSent_ remembers how far earlier calls came, and 0 says that
    // nothing is left.
    int64_t ReadTrailer(uint8_t* destination, size_t capacity) override {
        const size_t count = std::min(capacity, trailer_.size() - trailerSent_);
        if (count > 0) {
            std::memcpy(destination, trailer_.data() + trailerSent_, count);
        }
        trailerSent_ += count;
        return static_cast<int64_t>(count);
    }

  private:
    const uint8_t* pcm_;
    size_t bytes_;
    size_t position_ = 0;
    PcmFormat format_;
    const std::vector<uint8_t>& header_;
    const std::vector<uint8_t>& trailer_;
    size_t trailerSent_ = 0;
};

class VectorOutput final : public ApeOutput {
  public:
    explicit VectorOutput(std::vector<uint8_t>* bytes) : bytes_(bytes) {}

    bool Append(const uint8_t* bytes, size_t size) override {
        bytes_->insert(bytes_->end(), bytes, bytes + size);
        return true;
    }
    // Overwrites bytes already written; a range that reaches past the end first grows the vector,
    // with zeros in any gap.
    bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t size) override {
        if (offset + size > bytes_->size()) {
            bytes_->resize(static_cast<size_t>(offset + size));
        }
        std::copy(bytes, bytes + size, bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    bool ReadAt(uint64_t offset, uint8_t* bytes, size_t size) override {
        // The offset is compared first, so the subtraction after it cannot wrap below zero.
        if (offset > bytes_->size() || size > bytes_->size() - offset) {
            return false;
        }
        std::memcpy(bytes, bytes_->data() + offset, size);
        return true;
    }
    bool Truncate(uint64_t size) override {
        bytes_->resize(static_cast<size_t>(size));
        return true;
    }

  private:
    std::vector<uint8_t>* bytes_;
};

// Returns the code it was given, so a caller can set the reason and leave in one statement. A null
// message is allowed and drops the reason.
int Fail(std::string* message, const std::string& reason, int code) {
    if (message != nullptr) {
        *message = reason;
    }
    return code;
}

// The checks of the in-memory interface (a 2 GiB file at most), then the stream encoder into
// *out, which is left empty on any failure.
int EncodeInMemory(PcmInput& input, size_t pcmBytes, const ApeEncodeOptions& options,
                   std::vector<uint8_t>* out, std::string* message) {
    const PcmFormat format = input.Format();
    try {
        // Must come before the remainder below, which divides by this value.
        if (format.blockAlign == 0) {
            throw EncodeError("no sample format given");
        }
        // Built for its constructor's checks: it throws EncodeError for options or a format it
        // refuses, before any output exists.
        const ApeFileLayout layout(format, options);
        if (pcmBytes % static_cast<size_t>(format.blockAlign) != 0) {
            throw EncodeError("the PCM does not end on a whole block");
        }
        if (options.fileVersion < APE_FIRST_DESCRIPTOR_VERSION && pcmBytes == 0) {
            throw EncodeError("files below version 3980 cannot be empty");
        }
        if (pcmBytes > kMaxInMemoryBytes) {
            throw EncodeError("more than 2 GiB of PCM");
        }
        // A starting guess, not a limit: 1,000,000 bytes of PCM with a 44-byte header reserve
        // 500,000 + 44 + 4096 = 504,140 bytes. It stands inside the try so that a failed
        // allocation becomes an error code.
        out->reserve(pcmBytes / 2 + input.WavHeader().size() + 4096);
    } catch (const EncodeError& error) {
        return Fail(message, error.what(), ERR_BAD_ARGUMENT);
    } catch (const std::bad_alloc&) {
        return Fail(message, "out of memory", ERR_OUT_OF_MEMORY);
    }
    VectorOutput output(out);
    ApeStreamEncoder encoder(options);
    const int result = encoder.Encode(input, output, message);
    if (result != ERR_SUCCESS) {
        out->clear();
        return result;
    }
    // Checked again on the result, because the header, trailer and tag add to the compressed audio
    // and the PCM check did not count them.
    if (out->size() > kMaxInMemoryBytes) {
        out->clear();
        return Fail(message, "the APE file would exceed 2 GiB", ERR_BAD_ARGUMENT);
    }
    return ERR_SUCCESS;
}

}  // namespace

int EncodeApe(const uint8_t* pcm, size_t bytes, int sampleRate, int bitsPerSample, int channels,
              const ApeEncodeOptions& options, std::vector<uint8_t>* out, std::string* message) {
    // Emptied before anything is read, so pcm must not point into *out.
    out->clear();
    if (pcm == nullptr && bytes != 0) {
        return Fail(message, "no PCM given", ERR_BAD_ARGUMENT);
    }
    PcmFormat format = PcmFormat::Of(sampleRate, channels, bitsPerSample);
    // Unchecked values must not overflow before the checks refuse them.
    const int64_t align = int64_t{channels} * (bitsPerSample / 8);
    // A product of zero or less becomes 0, which EncodeInMemory refuses as a missing format; one
    // too large for 32 bits is capped and left to the layout's checks.
    format.blockAlign = align > 0 ? static_cast<int32_t>(std::min<int64_t>(align, INT32_MAX)) : 0;
    if (options.wavHeader.size() > kMaxInMemoryBytes ||
        options.wavTrailer.size() > kMaxInMemoryBytes) {
        return Fail(message, "the APE file would exceed 2 GiB", ERR_BAD_ARGUMENT);
    }
    MemoryPcmInput input(pcm, bytes, format, options.wavHeader, options.wavTrailer);
    return EncodeInMemory(input, bytes, options, out, message);
}

int EncodeWav(const std::vector<uint8_t>& wav, const ApeEncodeOptions& options,
              std::vector<uint8_t>* out, std::string* message) {
    out->clear();
    try {
        MemoryByteStream source(wav.data(), wav.size());
        WavStreamInput input(&source);
        if (const int result = input.Open(message); result != ERR_SUCCESS) {
            return result;
        }
        // The WAV file's own header and trailer replace any given ones.
        ApeEncodeOptions withWav = options;
        // With the header cleared, generateWavHeader can be combined with a WAV source; the layout
        // refuses that flag next to a header given in the options.
        withWav.wavHeader.clear();
        withWav.wavTrailer.clear();
        const int64_t blocks = std::max<int64_t>(input.ExpectedBlocks(), 0);
        const auto align = static_cast<size_t>(std::max(input.Format().blockAlign, 0));
        // The byte count is a product of whole blocks, so the whole-block check can only fail for
        // PCM passed to EncodeApe.
        return EncodeInMemory(input, static_cast<size_t>(blocks) * align, withWav, out, message);
    } catch (const std::bad_alloc&) {
        out->clear();
        return Fail(message, "out of memory", ERR_OUT_OF_MEMORY);
    }
}

int EncodeWavFile(const std::string& inputPath, const std::string& outputPath,
                  const ApeEncodeOptions& options, std::string* message) {
    std::ifstream input(inputPath, std::ios::binary);
    if (!input) {
        return Fail(message, "cannot open " + inputPath, ERR_READ_FAILED);
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> wav((std::istreambuf_iterator<char>(input)),
                                   std::istreambuf_iterator<char>());
    if (input.bad()) {
        return Fail(message, "cannot read " + inputPath, ERR_READ_FAILED);
    }
    std::vector<uint8_t> ape;
    if (const int result = EncodeWav(wav, options, &ape, message); result != ERR_SUCCESS) {
        return result;
    }
    // Opened, and so truncated, only after encoding succeeded: a refused input leaves an existing
    // file at this path as it was.
    std::ofstream output(outputPath, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(ape.data()),
                 static_cast<std::streamsize>(ape.size()));
    // Closing flushes the buffered bytes, so the state is tested afterwards. The one test covers a
    // failed open, write or flush.
    output.close();
    if (!output) {
        return Fail(message, "cannot write " + outputPath, ERR_WRITE_FAILED);
    }
    return ERR_SUCCESS;
}

}  // namespace audiodec

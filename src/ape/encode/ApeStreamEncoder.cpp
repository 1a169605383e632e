#include "ape/encode/ApeStreamEncoder.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "ape/encode/ApeFileLayout.h"
#include "ape/encode/ApeFrameCoder.h"
#include "ape/encode/EncodeError.h"
#include "ape/format/ApeConstants.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

// Room kept for the seek table of a stream of unknown length: 16 KB, seven hours of CD audio at
// the usual frame size. A longer stream has its frames moved once at the end.
constexpr uint64_t kGuessedFrames = 4096;
// Room left over up to this becomes padding; more (a stream far shorter than it said) is moved.
constexpr uint64_t kMaxPadding = uint64_t{1} << 20;
constexpr size_t kCopyChunk = size_t{1} << 20;

void Check(bool ok, ErrorCode code) {
    if (!ok) {
        throw CodecError(code);
    }
}

void AppendZeros(ApeOutput& output, uint64_t count) {
    static constexpr uint8_t kZeros[4096] = {};
    while (count > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, sizeof kZeros));
        Check(output.Append(kZeros, piece), ERR_WRITE_FAILED);
        count -= piece;
    }
}

// Moves `length` bytes at `from` to `to` and ends the output after them.
void Move(ApeOutput& output, uint64_t from, uint64_t to, uint64_t length) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, kCopyChunk)));
    if (to > from) {
        // Back to front, so that nothing is overwritten before it is read.
        for (uint64_t left = length; left > 0;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kCopyChunk));
            left -= piece;
            Check(output.ReadAt(from + left, buffer.data(), piece), ERR_WRITE_FAILED);
            Check(output.WriteAt(to + left, buffer.data(), piece), ERR_WRITE_FAILED);
        }
        return;
    }
    for (uint64_t done = 0; done < length;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, kCopyChunk));
        Check(output.ReadAt(from + done, buffer.data(), piece), ERR_WRITE_FAILED);
        Check(output.WriteAt(to + done, buffer.data(), piece), ERR_WRITE_FAILED);
        done += piece;
    }
    Check(output.Truncate(to + length), ERR_WRITE_FAILED);
}

// The WAV header the file stores: the input's own, or room for a canonical one made at the end;
// none when the decoder is to generate it.
std::vector<uint8_t> StoredWavHeader(PcmInput& input, const ApeEncodeOptions& options) {
    std::vector<uint8_t> wavHeader;
    if (!options.generateWavHeader) {
        wavHeader = input.WavHeader();
        if (wavHeader.empty()) {
            wavHeader.resize(CANONICAL_WAV_HEADER_BYTES);
        }
    }
    if (wavHeader.size() > ApeFileLayout::kMaxWavPartBytes) {
        throw EncodeError("the WAV header is larger than an APE file can store");
    }
    return wavHeader;
}

// Appends what follows the audio data in the input; its length.
uint64_t CopyTrailer(PcmInput& input, ApeOutput& output) {
    uint64_t trailerBytes = 0;
    std::vector<uint8_t> piece(64 << 10);
    for (;;) {
        const int64_t got = input.ReadTrailer(piece.data(), piece.size());
        Check(got >= 0, ERR_READ_FAILED);
        if (got == 0) {
            break;
        }
        trailerBytes += static_cast<uint64_t>(got);
        if (trailerBytes > ApeFileLayout::kMaxWavPartBytes) {
            throw EncodeError(
                "more than 2 GiB follow the audio data: more than an APE file "
                "can store");
        }
        Check(output.Append(piece.data(), static_cast<size_t>(got)), ERR_WRITE_FAILED);
    }
    return trailerBytes;
}

}  // namespace

void ApeStreamEncoder::Run(PcmInput& input, ApeOutput& output) {
    const PcmFormat format = input.Format();
    const ApeFileLayout layout(format, options_);
    const std::vector<uint8_t> tag = ApeFileLayout::BuildTag(options_);
    const size_t blocksPerFrame = layout.BlocksPerFrame();
    const auto align = static_cast<uint64_t>(format.blockAlign);

    const int64_t expected = input.ExpectedBlocks();
    uint64_t reservedFrames =
        options_.fileVersion >= APE_FIRST_DESCRIPTOR_VERSION ? kGuessedFrames : 0;
    if (expected >= 0) {
        reservedFrames = (static_cast<uint64_t>(expected) + blocksPerFrame - 1) / blocksPerFrame;
        layout.CheckFrames(reservedFrames);  // say so before any work
    }
    std::vector<uint8_t> wavHeader = StoredWavHeader(input, options_);
    const uint64_t reservedHead = layout.HeadBytes(reservedFrames, wavHeader.size());
    AppendZeros(output, reservedHead);

    ApeFrameCoder coder(format, options_.fileVersion, options_.compressionLevel,
                        options_.useSpecialCodes);
    ApeFileLayout::Contents contents;
    contents.blocks = CodeFrames(input, output, layout, coder, &contents.frameDataBytes);
    if (coder.FrameCount() == 0 && options_.fileVersion < APE_FIRST_DESCRIPTOR_VERSION) {
        throw EncodeError("files below version 3980 cannot be empty");
    }
    contents.trailerBytes = CopyTrailer(input, output);
    Check(output.Append(tag.data(), tag.size()), ERR_WRITE_FAILED);

    if (!options_.generateWavHeader && input.WavHeader().size() == wavHeader.size()) {
        // The sizes a stream could not state are known now (WavStreamInput); the length stays.
        wavHeader = input.WavHeader();
    }
    if (!options_.generateWavHeader && input.WavHeader().empty()) {
        const auto header =
            CanonicalWavHeader(format, static_cast<uint32_t>(contents.blocks * align),
                               static_cast<uint32_t>(contents.trailerBytes));
        wavHeader.assign(header.begin(), header.end());
    }
    contents.frameStarts = &coder.FrameStarts();
    contents.wavHeader = &wavHeader;
    WriteHead(output, layout, contents, reservedHead,
              contents.frameDataBytes + contents.trailerBytes + tag.size());
}

// Frame by frame, each written as soon as it is final; the blocks coded.
uint64_t ApeStreamEncoder::CodeFrames(PcmInput& input, ApeOutput& output,
                                      const ApeFileLayout& layout, ApeFrameCoder& coder,
                                      uint64_t* frameDataBytes) {
    const size_t blocksPerFrame = layout.BlocksPerFrame();
    const auto align = static_cast<size_t>(input.Format().blockAlign);
    std::vector<uint8_t> pcm(blocksPerFrame * align);
    std::vector<uint8_t> coded;
    uint64_t blocks = 0;
    auto flush = [&] {
        coder.TakeFinished(&coded);
        Check(output.Append(coded.data(), coded.size()), ERR_WRITE_FAILED);
        *frameDataBytes += coded.size();
        coded.clear();
    };
    for (bool more = true; more;) {
        size_t filled = 0;
        while (filled < blocksPerFrame) {
            const int64_t got =
                input.ReadBlocks(pcm.data() + filled * align, blocksPerFrame - filled);
            Check(got >= 0, ERR_READ_FAILED);
            if (got == 0) {
                more = false;
                break;
            }
            filled += static_cast<size_t>(got);
        }
        if (filled == 0) {
            break;
        }
        layout.CheckFrames(coder.FrameCount() + 1);
        coder.AddFrame(pcm.data(), filled);
        blocks += filled;
        flush();
        if (onProgress_) {
            onProgress_(blocks);
        }
    }
    coder.Finish();
    flush();
    return blocks;
}

// The header block over the room kept for it. Room left over becomes padding where the version
// has it and there is not too much of it; otherwise the `tail` bytes after the room (frames,
// trailer, tag) move to where they belong.
void ApeStreamEncoder::WriteHead(ApeOutput& output, const ApeFileLayout& layout,
                                 ApeFileLayout::Contents contents, uint64_t reservedHead,
                                 uint64_t tail) {
    const uint64_t frames = contents.frameStarts->size();
    const uint64_t head = layout.HeadBytes(frames, contents.wavHeader->size());
    if (head != reservedHead) {
        if (layout.CanPad() && head < reservedHead && reservedHead - head <= kMaxPadding) {
            contents.padding = static_cast<uint32_t>(reservedHead - head);
        } else {
            Move(output, reservedHead, head, tail);
            report_.moved = true;
        }
    }
    const std::vector<uint8_t> bytes = layout.Head(contents);
    Check(output.WriteAt(0, bytes.data(), bytes.size()), ERR_WRITE_FAILED);
    report_.blocks = contents.blocks;
    report_.frames = frames;
    report_.fileBytes = bytes.size() + tail;
}

int ApeStreamEncoder::Encode(PcmInput& input, ApeOutput& output, std::string* message) {
    report_ = Report{};
    auto fail = [message](const std::string& reason, int code) {
        if (message != nullptr) {
            *message = reason;
        }
        return code;
    };
    try {
        Run(input, output);
        return ERR_SUCCESS;
    } catch (const EncodeError& error) {
        return fail(error.what(), ERR_BAD_ARGUMENT);
    } catch (const CodecError& error) {
        if (error.Code() == ERR_READ_FAILED) {
            return fail("cannot read the input", ERR_READ_FAILED);
        }
        if (error.Code() == ERR_WRITE_FAILED) {
            return fail("cannot write the output", ERR_WRITE_FAILED);
        }
        return fail("internal encoder failure", ERR_UNDEFINED);
    } catch (const std::bad_alloc&) {
        return fail("out of memory", ERR_OUT_OF_MEMORY);
    } catch (const std::exception&) {
        // Options and input are checked before any coding, so this is a fault of the encoder.
        return fail("internal encoder failure", ERR_UNDEFINED);
    }
}

}  // namespace audiodec

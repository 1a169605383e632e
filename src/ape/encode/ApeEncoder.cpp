#include "ape/encode/ApeEncoder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>

#include "ape/decode/ReconstructBlock.h"
#include "ape/encode/CBitWriter.h"
#include "ape/encode/CPredictorCompress3950toCurrent.h"
#include "ape/encode/CPredictorCompressNormal3930to3950.h"
#include "ape/encode/CRangeEncoder.h"
#include "ape/encode/EncodeError.h"
#include "ape/encode/WavInput.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"
#include "ape/format/Crc32.h"
#include "ape/format/PcmFormat.h"
#include "ape/tag/CAPETagItem.h"
#include "ape/tag/CAPETagWriter.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

constexpr int kMaxBlocksPerFrame = 1 << 24;

struct FrameHead {
    uint32_t crcWord = 0;
    uint32_t specialCodes = 0;
};

int32_t ReadSample(const uint8_t* p, int bits) {
    switch (bits) {
        case 8:
            return static_cast<int32_t>(p[0]) - 128;
        case 16:
            return static_cast<int16_t>(LoadLE16(p));
        default: {
            const uint32_t raw = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
            return static_cast<int32_t>(raw ^ 0x800000u) - 0x800000;
        }
    }
}

int DefaultBlocksPerFrame(int version) {
    // Only levels up to 4000 exist below 3950, so the level never changes the count.
    return LegacyBlocksPerFrame(version, 2000);
}

// The CRC word and special codes of one frame, from its PCM alone.
FrameHead AnalyseFrame(const uint8_t* pcm, size_t blocks, const PcmFormat& format,
                       bool useSpecialCodes) {
    const size_t bytes = blocks * format.blockAlign;
    FrameHead head;
    head.crcWord = FrameCheckWord(UpdateCrc32(CRC32_START, pcm, bytes));
    if (!useSpecialCodes) {
        return head;
    }
    const size_t sampleBytes = static_cast<size_t>(format.bitsPerSample / 8);
    bool silent = true;
    bool channelsEqual = format.channels == 2;
    for (size_t i = 0; i < blocks && (silent || channelsEqual); ++i) {
        const uint8_t* block = pcm + i * format.blockAlign;
        const int32_t first = ReadSample(block, format.bitsPerSample);
        if (first != 0) {
            silent = false;
        }
        if (format.channels == 2) {
            const int32_t second = ReadSample(block + sampleBytes, format.bitsPerSample);
            if (second != 0) {
                silent = false;
            }
            if (second != first) {
                channelsEqual = false;
            }
        }
    }
    if (silent) {
        head.specialCodes = format.channels == 2 ? FRAME_X_SILENT | FRAME_Y_SILENT : FRAME_X_SILENT;
    } else if (channelsEqual) {
        head.specialCodes = FRAME_X_ONLY;
    }
    if (head.specialCodes != 0) {
        head.crcWord |= FRAME_SPECIAL_CODES_FOLLOW;
    }
    return head;
}

// The frames as one bitstream, mirroring the decoder block by block; records where each starts.
template <class Predictor>
void EncodeFrames(const uint8_t* pcm, size_t totalBlocks, const PcmFormat& format, int version,
                  int level, size_t blocksPerFrame, bool useSpecialCodes, CBitWriter* writer,
                  std::vector<uint32_t>* starts) {
    Predictor predictorX(level, version);
    Predictor predictorY(level, version);
    CRangeEncoder coder(version, writer);
    const size_t frameCount = (totalBlocks + blocksPerFrame - 1) / blocksPerFrame;
    const size_t sampleBytes = static_cast<size_t>(format.bitsPerSample / 8);
    const bool yBeforeX = version >= APE_FIRST_PAIRED_PREDICTOR_VERSION;

    auto frameBlocks = [&](size_t frame) {
        return frame + 1 < frameCount ? blocksPerFrame : totalBlocks - frame * blocksPerFrame;
    };
    auto framePcm = [&](size_t frame) { return pcm + frame * blocksPerFrame * format.blockAlign; };

    FrameHead head;
    if (frameCount > 0) {
        head = AnalyseFrame(framePcm(0), frameBlocks(0), format, useSpecialCodes);
    }
    for (size_t frame = 0; frame < frameCount; ++frame) {
        const bool last = frame + 1 == frameCount;
        const FrameHead next = last ? FrameHead{}
                                    : AnalyseFrame(framePcm(frame + 1), frameBlocks(frame + 1),
                                                   format, useSpecialCodes);

        starts->push_back(static_cast<uint32_t>(writer->Size()));
        writer->PutWord(head.crcWord);
        if ((head.crcWord & FRAME_SPECIAL_CODES_FOLLOW) != 0) {
            writer->PutWord(head.specialCodes);
        }
        predictorX.ResetState();
        predictorY.ResetState();
        coder.BeginFrame();

        const bool silent = format.channels == 2
                                ? (head.specialCodes & (FRAME_X_SILENT | FRAME_Y_SILENT)) ==
                                      (FRAME_X_SILENT | FRAME_Y_SILENT)
                                : (head.specialCodes & FRAME_X_SILENT) != 0;
        const bool xOnly = format.channels == 2 && !silent && (head.specialCodes & FRAME_X_ONLY);
        if (!silent) {
            const uint8_t* block = framePcm(frame);
            const size_t blocks = frameBlocks(frame);
            int32_t lastX = 0;
            for (size_t i = 0; i < blocks; ++i, block += format.blockAlign) {
                const int32_t first = ReadSample(block, format.bitsPerSample);
                if (format.channels == 1 || xOnly) {
                    coder.EncodeResidual(CRangeEncoder::kX, predictorX.CompressValue(first, 0));
                    continue;
                }
                const int32_t second = ReadSample(block + sampleBytes, format.bitsPerSample);
                // Inverse of the reconstruction: Y the difference, X the first channel plus half
                // of it (rounded toward zero).
                const int32_t y = second - first;
                const int32_t x = first + y / 2;
                if (yBeforeX) {
                    const int32_t ry = predictorY.CompressValue(y, lastX);
                    const int32_t rx = predictorX.CompressValue(x, y);
                    coder.EncodeResidual(CRangeEncoder::kY, ry);
                    coder.EncodeResidual(CRangeEncoder::kX, rx);
                    lastX = x;
                } else {
                    const int32_t rx = predictorX.CompressValue(x, 0);
                    const int32_t ry = predictorY.CompressValue(y, 0);
                    coder.EncodeResidual(CRangeEncoder::kX, rx);
                    coder.EncodeResidual(CRangeEncoder::kY, ry);
                }
            }
        }
        const uint8_t following[2] = {static_cast<uint8_t>(next.crcWord >> 24),
                                      static_cast<uint8_t>(next.crcWord >> 16)};
        coder.EndFrame(last ? nullptr : following);
        head = next;
    }
}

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

void AppendBytes(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
}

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

std::vector<uint8_t> BuildTag(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (fields.size() > static_cast<size_t>(MAX_TAG_FIELDS)) {
        throw EncodeError("an APE tag holds at most 256 fields");
    }
    CAPETagWriter writer;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = fields[i].first;
        const std::string& value = fields[i].second;
        if (name.empty()) {
            throw EncodeError("an APE tag field needs a name");
        }
        if (value.empty()) {
            throw EncodeError("APE tag field \"" + name + "\" has an empty value");
        }
        for (size_t j = 0; j < i; ++j) {
            if (SameNameIgnoringCase(fields[j].first, name)) {
                throw EncodeError("APE tag field \"" + name + "\" is given twice");
            }
        }
        std::u16string wideName;
        for (char c : name) {
            wideName.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
        const CAPETagItem item(wideName, reinterpret_cast<const uint8_t*>(value.data()),
                               static_cast<int32_t>(value.size()), 0, ValueEncoding::Utf8);
        if (writer.Add(item) != 0) {
            throw EncodeError("APE tag field \"" + name +
                              "\" cannot be stored (name outside printable ASCII, or too large)");
        }
    }
    return writer.Finish();
}

void Validate(size_t bytes, const PcmFormat& format, const ApeEncodeOptions& options) {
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
    if (bytes % format.blockAlign != 0) {
        throw EncodeError("the PCM does not end on a whole block");
    }
    if (options.blocksPerFrame < 0 || options.blocksPerFrame > kMaxBlocksPerFrame) {
        throw EncodeError("blocks per frame must lie between 1 and 16,777,216");
    }
    if (version < APE_FIRST_DESCRIPTOR_VERSION && options.blocksPerFrame != 0 &&
        options.blocksPerFrame != DefaultBlocksPerFrame(version)) {
        throw EncodeError("files below version 3980 have " +
                          std::to_string(DefaultBlocksPerFrame(version)) + " blocks per frame");
    }
    if (version >= APE_FIRST_DESCRIPTOR_VERSION &&
        (options.legacySeekEntryCount || options.legacyExtraWord)) {
        throw EncodeError("the seek entry count and extra word exist only below version 3980");
    }
    if (version < APE_FIRST_DESCRIPTOR_VERSION && bytes == 0) {
        throw EncodeError("files below version 3980 cannot be empty");
    }
    if (options.generateWavHeader && !options.wavHeader.empty()) {
        throw EncodeError("a stored WAV header was given together with a generated one");
    }
    if (bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw EncodeError("more than 2 GiB of PCM");
    }
}

void EncodeInto(const uint8_t* pcm, size_t bytes, const PcmFormat& format,
                const ApeEncodeOptions& options, std::vector<uint8_t>* out) {
    Validate(bytes, format, options);
    const int version = options.fileVersion;
    const size_t blocksPerFrame = options.blocksPerFrame != 0
                                      ? static_cast<size_t>(options.blocksPerFrame)
                                      : static_cast<size_t>(DefaultBlocksPerFrame(version));
    const size_t totalBlocks = bytes / format.blockAlign;
    const size_t frameCount = (totalBlocks + blocksPerFrame - 1) / blocksPerFrame;
    const size_t lastFrameBlocks =
        frameCount == 0 ? 0 : totalBlocks - (frameCount - 1) * blocksPerFrame;

    CBitWriter writer;
    writer.Reserve(bytes / 2 + 64);
    std::vector<uint32_t> starts;
    if (version >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        EncodeFrames<CPredictorCompress3950toCurrent>(pcm, totalBlocks, format, version,
                                                      options.compressionLevel, blocksPerFrame,
                                                      options.useSpecialCodes, &writer, &starts);
    } else {
        EncodeFrames<CPredictorCompressNormal3930to3950>(pcm, totalBlocks, format, version,
                                                         options.compressionLevel, blocksPerFrame,
                                                         options.useSpecialCodes, &writer, &starts);
    }
    const std::vector<uint8_t> frameData = writer.FileBytes();

    std::vector<uint8_t> wavHeader = options.wavHeader;
    if (!options.generateWavHeader && wavHeader.empty()) {
        const auto header = CanonicalWavHeader(format, static_cast<uint32_t>(bytes),
                                               static_cast<uint32_t>(options.wavTrailer.size()));
        wavHeader.assign(header.begin(), header.end());
    }
    const std::vector<uint8_t> tag =
        options.tagFields.empty() ? std::vector<uint8_t>{} : BuildTag(options.tagFields);

    const uint64_t seekTableBytes = uint64_t{4} * frameCount;
    const uint64_t headBytes = version >= APE_FIRST_DESCRIPTOR_VERSION
                                   ? APE_DESCRIPTOR_BYTES + APE_HEADER_BYTES
                                   : APE_LEGACY_HEADER_BYTES + (options.legacyExtraWord ? 4 : 0) +
                                         (options.legacySeekEntryCount ? 4 : 0);
    const uint64_t firstFrame = headBytes + seekTableBytes + wavHeader.size();
    const uint64_t total = firstFrame + frameData.size() + options.wavTrailer.size() + tag.size();
    if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        options.wavHeader.size() > std::numeric_limits<int32_t>::max() ||
        options.wavTrailer.size() > std::numeric_limits<int32_t>::max()) {
        throw EncodeError("the APE file would exceed 2 GiB");
    }

    const uint32_t flags = options.generateWavHeader ? FORMAT_GENERATE_WAV_HEADER : 0;
    std::vector<uint8_t> file;
    file.reserve(static_cast<size_t>(total));
    const char* magic = "MAC ";
    file.insert(file.end(), magic, magic + 4);
    std::vector<uint8_t> seekTable;
    for (uint32_t start : starts) {
        Append32(&seekTable, static_cast<uint32_t>(firstFrame) + start);
    }
    if (version >= APE_FIRST_DESCRIPTOR_VERSION) {
        Append16(&file, static_cast<uint32_t>(version));
        Append16(&file, 0);
        Append32(&file, APE_DESCRIPTOR_BYTES);
        Append32(&file, APE_HEADER_BYTES);
        Append32(&file, static_cast<uint32_t>(seekTableBytes));
        Append32(&file, static_cast<uint32_t>(wavHeader.size()));
        Append32(&file, static_cast<uint32_t>(frameData.size()));
        Append32(&file, 0);  // high half of the frame data length
        Append32(&file, static_cast<uint32_t>(options.wavTrailer.size()));
        file.insert(file.end(), 16, 0);  // no digest
        Append16(&file, static_cast<uint32_t>(options.compressionLevel));
        Append16(&file, flags);
        Append32(&file, static_cast<uint32_t>(blocksPerFrame));
        Append32(&file, static_cast<uint32_t>(lastFrameBlocks));
        Append32(&file, static_cast<uint32_t>(frameCount));
        Append16(&file, static_cast<uint32_t>(format.bitsPerSample));
        Append16(&file, static_cast<uint32_t>(format.channels));
        Append32(&file, static_cast<uint32_t>(format.sampleRate));
        AppendBytes(&file, seekTable);
        AppendBytes(&file, wavHeader);
    } else {
        uint32_t legacyFlags = flags;
        legacyFlags |= format.bitsPerSample == 8    ? FORMAT_8_BIT
                       : format.bitsPerSample == 24 ? FORMAT_24_BIT
                                                    : 0;
        legacyFlags |= options.legacyExtraWord ? FORMAT_HAS_EXTRA_WORD : 0;
        legacyFlags |= options.legacySeekEntryCount ? FORMAT_HAS_SEEK_ENTRY_COUNT : 0;
        Append16(&file, static_cast<uint32_t>(version));
        Append16(&file, static_cast<uint32_t>(options.compressionLevel));
        Append16(&file, legacyFlags);
        Append16(&file, static_cast<uint32_t>(format.channels));
        Append32(&file, static_cast<uint32_t>(format.sampleRate));
        Append32(&file, static_cast<uint32_t>(wavHeader.size()));
        Append32(&file, static_cast<uint32_t>(options.wavTrailer.size()));
        Append32(&file, static_cast<uint32_t>(frameCount));
        Append32(&file, static_cast<uint32_t>(lastFrameBlocks));
        if (options.legacyExtraWord) {
            Append32(&file, 0);
        }
        if (options.legacySeekEntryCount) {
            Append32(&file, static_cast<uint32_t>(frameCount));
        }
        AppendBytes(&file, wavHeader);  // before the seek table in this layout
        AppendBytes(&file, seekTable);
    }
    AppendBytes(&file, frameData);
    AppendBytes(&file, options.wavTrailer);
    AppendBytes(&file, tag);
    *out = std::move(file);
}

int Fail(std::string* message, const std::string& reason, int code) {
    if (message != nullptr) {
        *message = reason;
    }
    return code;
}

}  // namespace

int EncodeApe(const uint8_t* pcm, size_t bytes, int sampleRate, int bitsPerSample, int channels,
              const ApeEncodeOptions& options, std::vector<uint8_t>* out, std::string* message) {
    out->clear();
    if (pcm == nullptr && bytes != 0) {
        return Fail(message, "no PCM given", ERR_BAD_ARGUMENT);
    }
    PcmFormat format = PcmFormat::Of(sampleRate, channels, bitsPerSample);
    // Unchecked values must not overflow before Validate refuses them.
    const int64_t align = int64_t{channels} * (bitsPerSample / 8);
    format.blockAlign = align > 0 ? static_cast<int32_t>(std::min<int64_t>(align, INT32_MAX)) : 0;
    try {
        if (format.blockAlign == 0) {
            throw EncodeError("no sample format given");
        }
        EncodeInto(pcm, bytes, format, options, out);
        return ERR_SUCCESS;
    } catch (const EncodeError& error) {
        out->clear();
        return Fail(message, error.what(), ERR_BAD_ARGUMENT);
    } catch (const std::bad_alloc&) {
        out->clear();
        return Fail(message, "out of memory", ERR_OUT_OF_MEMORY);
    } catch (...) {
        // Options are checked before any predictor is built, so this is a fault of the encoder.
        out->clear();
        return Fail(message, "internal encoder failure", ERR_UNDEFINED);
    }
}

int EncodeWav(const std::vector<uint8_t>& wav, const ApeEncodeOptions& options,
              std::vector<uint8_t>* out, std::string* message) {
    out->clear();
    WavInput parsed;
    try {
        if (const int result = ParseWav(wav, &parsed, message); result != ERR_SUCCESS) {
            return result;
        }
    } catch (const std::bad_alloc&) {
        return Fail(message, "out of memory", ERR_OUT_OF_MEMORY);
    }
    ApeEncodeOptions withWav = options;
    withWav.wavHeader = options.generateWavHeader ? std::vector<uint8_t>{} : parsed.header;
    withWav.wavTrailer = parsed.trailer;
    return EncodeApe(parsed.pcm.data(), parsed.pcm.size(), parsed.sampleRate, parsed.bitsPerSample,
                     parsed.channels, withWav, out, message);
}

int EncodeWavFile(const std::string& inputPath, const std::string& outputPath,
                  const ApeEncodeOptions& options, std::string* message) {
    std::ifstream input(inputPath, std::ios::binary);
    if (!input) {
        return Fail(message, "cannot open " + inputPath, ERR_READ_FAILED);
    }
    const std::vector<uint8_t> wav((std::istreambuf_iterator<char>(input)),
                                   std::istreambuf_iterator<char>());
    if (input.bad()) {
        return Fail(message, "cannot read " + inputPath, ERR_READ_FAILED);
    }
    std::vector<uint8_t> ape;
    if (const int result = EncodeWav(wav, options, &ape, message); result != ERR_SUCCESS) {
        return result;
    }
    std::ofstream output(outputPath, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(ape.data()),
                 static_cast<std::streamsize>(ape.size()));
    output.close();
    if (!output) {
        return Fail(message, "cannot write " + outputPath, ERR_WRITE_FAILED);
    }
    return ERR_SUCCESS;
}

}  // namespace audiodec

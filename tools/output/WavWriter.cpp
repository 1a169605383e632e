/*
 * Builds the header that precedes the samples of a WAV file and passes PCM on to the output while
 * its format stays the one the writer holds. The header is made from sizes given in advance, so a
 * caller that knows its length needs no later correction.
 */
#include "output/WavWriter.h"

namespace audiodec::cli {
namespace {

// Low byte first, as RIFF wants it: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// tag needs at least four characters; its terminating zero is not copied.
void PutTag(std::vector<uint8_t>* out, const char* tag) {
    out->insert(out->end(), tag, tag + 4);
}

}  // namespace

std::vector<uint8_t> WavHeader(const PcmFormat& format, uint64_t dataBytes, size_t trailerBytes) {
    const bool extensible =
        format.channels > 2 || format.bitsPerSample > 16 || format.channelMask != 0;
    const uint32_t fmtBytes = extensible ? 40 : 16;
    // The RIFF size leaves out its own tag and size field, 8 bytes. A plain header with 1000 data
    // bytes and no trailer gives 4 + 24 + 8 + 1000 = 1036, for a file of 1044. kUnknownLength is a
    // mark, not a size, so nothing is added to it.
    const uint64_t riff = dataBytes == kUnknownLength
                              ? kUnknownLength
                              : 4 + (8 + fmtBytes) + 8 + dataBytes + trailerBytes;
    std::vector<uint8_t> header;
    PutTag(&header, "RIFF");
    Put32(&header, riff > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(riff));
    PutTag(&header, "WAVE");
    PutTag(&header, "fmt ");
    Put32(&header, fmtBytes);
    const auto align = static_cast<uint32_t>(format.BlockAlign());
    Put16(&header, extensible ? 0xFFFE : 1);
    Put16(&header, static_cast<uint32_t>(format.channels));
    Put32(&header, static_cast<uint32_t>(format.sampleRate));
    Put32(&header, static_cast<uint32_t>(format.sampleRate) * align);
    Put16(&header, align);
    Put16(&header, static_cast<uint32_t>(format.bitsPerSample));
    if (extensible) {
        // The bytes that follow in this chunk: 2 + 4 + 16, which with this field bring 16 up to
        // 40.
        Put16(&header, 22);
        Put16(&header, static_cast<uint32_t>(format.bitsPerSample));  // valid bits
        Put32(&header, format.channelMask);
        // KSDATAFORMAT_SUBTYPE_PCM
        static constexpr uint8_t kPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        header.insert(header.end(), kPcm, kPcm + sizeof kPcm);
    }
    PutTag(&header, "data");
    Put32(&header, dataBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(dataBytes));
    return header;
}

bool WavWriter::Put(const uint8_t* data, size_t bytes, const PcmFormat& format) {
    if (!(format == format_)) {
        formatChange_ = "the streams of this chained file differ in format (" +
                        DescribeFormat(format_) + ", then " + DescribeFormat(format) +
                        "); a WAV file holds one";
        return false;
    }
    if (!out_->Write(data, bytes)) {
        return false;
    }
    // Counts only what the output has accepted.
    bytes_ += bytes;
    return true;
}

std::string DescribeFormat(const PcmFormat& format) {
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels");
}

}  // namespace audiodec::cli

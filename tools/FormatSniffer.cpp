/*
 * Decides which of three audio formats a file holds from its bytes, not its name. SniffFile reads
 * a window from the start and, if an ID3v2 tag opens a full window, a second one from behind the
 * tag. SniffBytes tests for Ogg first, then for the APE mark, and last searches for MPEG frames,
 * the loosest of the tests. RecogniseFile turns the outcome into an exit status and an error line.
 */
#include "FormatSniffer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Cli.h"

namespace audiodec::cli {
namespace {

constexpr size_t kSniffWindow = 64 * 1024;

// Bytes of an ID3v2 tag at the start (header, body and footer), 0 when there is none.
size_t Id3v2Length(const uint8_t* bytes, size_t size) {
    if (size < 10 || std::memcmp(bytes, "ID3", 3) != 0) {
        return 0;
    }
    size_t body = 0;
    for (int i = 6; i < 10; ++i) {
        // Each size byte carries 7 bits, so a set top bit means this is no valid tag header.
        if ((bytes[i] & 0x80) != 0) {
            return 0;
        }
        // The size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257.
        body = (body << 7) | bytes[i];
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    // The stored size leaves out the 10-byte header and the optional 10-byte footer: a body of 257
    // makes 267 bytes, or 277 with a footer.
    return 10 + body + (footer ? 10 : 0);
}

// Length in bytes of the MPEG audio frame whose header starts at bytes, 0 when it is not one.
size_t MpegFrameLength(const uint8_t* bytes) {
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    // A frame starts with eleven set bits: the whole first byte and the top three bits of the
    // second.
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return 0;
    }
    const int version = (bytes[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = 4 - ((bytes[1] >> 1) & 3);
    const int bitrateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    // Besides reserved values this refuses bitrate index 0, where the header states no bitrate and
    // no length can be computed. It also keeps the table indexes below within bounds.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const long bitrate = kBitrates[table][bitrateIndex] * 1000L;
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    const long rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const long padding = (bytes[2] >> 1) & 1;
    if (layer == 1) {
        return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    }
    const long factor = (layer == 3 && !mpeg1) ? 72 : 144;
    // MPEG-1 Layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 is 417 after truncation,
    // or 418 with padding.
    return static_cast<size_t>(factor * bitrate / rate + padding);
}

bool LooksLikeMpeg(const uint8_t* bytes, size_t size, bool wholeFile) {
    for (size_t at = 0; at + 4 <= size; ++at) {
        const size_t length = MpegFrameLength(bytes + at);
        if (length == 0) {
            continue;
        }
        const size_t next = at + length;
        // A single header can turn up by chance in other data, so a second one must start exactly
        // where the first frame ends.
        if (next + 4 <= size && MpegFrameLength(bytes + next) != 0) {
            return true;
        }
        // Without wholeFile the end of the bytes is only the edge of the window and proves nothing
        // about the frame.
        if (wholeFile && next == size) {
            return true;
        }
    }
    return false;
}

bool LooksLikeOggVorbis(const uint8_t* bytes, size_t size) {
    // The first page carries the Vorbis identification packet right after its segment table.
    if (size < 27 || std::memcmp(bytes, "OggS", 4) != 0) {
        return false;
    }
    // The page header is 27 bytes and its last byte counts the entries of the segment table, one
    // byte each. With one segment the packet starts at 28.
    const size_t packet = 27 + size_t{bytes[26]};
    return packet + 7 <= size && std::memcmp(bytes + packet, "\x01vorbis", 7) == 0;
}

}  // namespace

const char* FormatKey(Format format) {
    switch (format) {
        case Format::Ape:
            return "ape";
        case Format::Ogg:
            return "ogg";
        case Format::Mp3:
            return "mp3";
        case Format::Unknown:
            break;
    }
    return "unknown";
}

const char* FormatTitle(Format format) {
    switch (format) {
        case Format::Ape:
            return "APE";
        case Format::Ogg:
            return "Ogg Vorbis";
        case Format::Mp3:
            return "MP3";
        case Format::Unknown:
            break;
    }
    return "unknown";
}

Format SniffBytes(const uint8_t* bytes, size_t size, bool wholeFile) {
    if (LooksLikeOggVorbis(bytes, size)) {
        return Format::Ogg;
    }
    const size_t skip = Id3v2Length(bytes, size);
    // Covers empty input and a tag that fills the window, and keeps the subtraction below from
    // wrapping.
    if (skip >= size) {
        return Format::Unknown;
    }
    const uint8_t* audio = bytes + skip;
    const size_t rest = size - skip;
    if (rest >= 4 && std::memcmp(audio, "MAC ", 4) == 0) {
        return Format::Ape;
    }
    return LooksLikeMpeg(audio, rest, wholeFile) ? Format::Mp3 : Format::Unknown;
}

bool SniffFile(const std::string& path, Format* format, std::string* reason) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
    if (!file) {
        *reason = SystemReason(errno);
        return false;
    }
    std::vector<uint8_t> bytes(kSniffWindow);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) {
        *reason = SystemReason(errno);
        return false;
    }
    // The audio behind an ID3v2 tag (cover art, say) is sniffed from a window of its own.
    const size_t skip = Id3v2Length(bytes.data(), got);
    // A short first read already holds all the audio there is, so only a full window needs the
    // second read.
    if (skip > 0 && got == bytes.size()) {
        if (std::fseek(file.get(), static_cast<long>(skip), SEEK_SET) != 0) {
            *format = Format::Unknown;
            return true;
        }
        // A short count is passed on as wholeFile, so that a last frame ending exactly there is
        // accepted.
        got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    }
    *format = SniffBytes(bytes.data(), got, got < bytes.size());
    return true;
}

int RecogniseFile(const std::string& path, Format* format) {
    std::string reason;
    if (!SniffFile(path, format, &reason)) {
        return Fail(kExitNoSuchFile, path, reason);
    }
    if (*format == Format::Unknown) {
        return Fail(kExitUnknownFormat, path, kNotAudioReason);
    }
    return kExitOk;
}

}  // namespace audiodec::cli

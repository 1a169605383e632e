/*
 * Walks the pages of an Ogg file or the frames of an MP3 file without decoding them, and reports
 * how many it found and what is wrong, with a byte offset and a time. CheckOggPages reads piece by
 * piece through libogg and takes its times from granule positions; CheckMp3Frames loads the file,
 * steps from header to header by the length ParseFrame works out, and adds up frame durations. In
 * both, neighbouring bytes that fit no unit are gathered into one stretch, which is reported when
 * the next good unit or the end is reached. PcmSource recognises a cut file by messages that begin
 * with "truncated", so that wording must be kept.
 */
#include "input/StreamChecks.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Messages.h"

namespace audiodec::cli {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// On failure the result is null and the report already holds the reason, with time -1 for unknown,
// so callers return it as it is.
File OpenFile(const std::string& path, FramingReport* report) {
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        report->readable = false;
        report->damages.push_back({0, -1, SystemReason(errno)});
    }
    return file;
}

// Put together byte by byte, so neither the alignment of the data nor the byte order of the
// machine matters.
uint32_t LE32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

}  // namespace

std::string FormatTime(double seconds) {
    if (seconds < 0) {
        return "?";
    }
    // Rounded to whole milliseconds before it is split, so a carry reaches the minutes: 59.9996
    // becomes 60000 ms and prints as 1:00.000, not as 60 seconds.
    const auto millis = static_cast<int64_t>(std::floor(seconds * 1000.0 + 0.5));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(millis / 60000),
                  static_cast<long long>(millis / 1000 % 60),
                  static_cast<long long>(millis % 1000));
    return text;
}

FramingReport CheckOggPages(const std::string& path) {
    FramingReport report;
    const File file = OpenFile(path, &report);
    if (!file) {
        return report;
    }
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t offset = 0;  // of the next byte libogg looks at
    long rate = 0;
    double lastTime = 0;
    bool lastWasEos = false;
    bool any = false;
    int64_t skipStart = -1;
    for (;;) {
        ogg_page page;
        // A positive step is the length of a whole valid page, a negative one the number of bytes
        // skipped, and 0 a request for more data.
        const long step = ogg_sync_pageseek(&sync, &page);
        // Closes the stretch before this page updates lastTime, so the damage carries the time of
        // the last good page ahead of it. With skipStart 5000 and offset 5300 it reports 300
        // bytes.
        if (step > 0 && skipStart >= 0) {
            report.damages.push_back({skipStart, any ? lastTime : 0.0,
                                      std::to_string(offset - skipStart) +
                                          " bytes that are no valid page (a checksum fails)"});
            skipStart = -1;
        }
        if (step > 0) {
            ++report.units;
            ++report.checked;
            any = true;
            lastWasEos = ogg_page_eos(&page) != 0;
            // The identification header of a Vorbis stream holds the sample rate in body bytes 12
            // to 15, hence at least 16 bytes. A later stream in the file replaces the rate.
            if (ogg_page_bos(&page) != 0 && page.body_len >= 16 &&
                std::memcmp(page.body, "\x01vorbis", 7) == 0) {
                rate = static_cast<long>(LE32(page.body + 12));
            }
            const int64_t granule = ogg_page_granulepos(&page);
            // A granule position of -1 means that no packet ends on the page, so the last time
            // stands. Without a Vorbis rate there is nothing to divide by, and times stay 0.
            if (granule >= 0 && rate > 0 && ogg_page_bos(&page) == 0) {
                lastTime = static_cast<double>(granule) / static_cast<double>(rate);
            }
            offset += step;
            continue;
        }
        if (step < 0) {
            // Bytes that are not a page, or a page whose checksum fails; libogg steps over them
            // in pieces, which make one damaged stretch.
            if (skipStart < 0) {
                skipStart = offset;
            }
            // step is negative, so this moves forward: -120 takes offset from 4000 to 4120.
            offset -= step;
            continue;
        }
        char* buffer = ogg_sync_buffer(&sync, 1 << 16);
        const size_t got = buffer != nullptr ? std::fread(buffer, 1, 1 << 16, file.get()) : 0;
        if (got == 0) {
            break;
        }
        ogg_sync_wrote(&sync, static_cast<long>(got));
    }
    // What libogg still holds when the file runs out: the beginning of a page whose remainder
    // never came.
    const int64_t left = sync.fill - sync.returned;
    if (skipStart >= 0 && left == 0) {
        report.damages.push_back(
            {skipStart, lastTime,
             std::to_string(offset - skipStart) + " bytes at the end that are no valid page"});
    }
    if (left > 0) {
        report.damages.push_back(
            {offset, lastTime,
             "truncated: the file ends inside a page (" + std::to_string(left) + " bytes of it)"});
    } else if (any && !lastWasEos) {
        report.damages.push_back(
            {offset, lastTime, "truncated: the file ends before the stream's last page"});
    }
    ogg_sync_clear(&sync);
    return report;
}

namespace {

// What ParseFrame derives from a four-byte header. bytes covers the whole frame, header included,
// so it is also the distance to the next header.
struct MpegFrame {
    size_t bytes = 0;
    int samples = 0;
    int rate = 0;
    int sideInfoBytes = 0;  // Layer III; 0 for the other layers
    int channels = 0;
    bool protectedByCrc = false;
};

// The frame whose header starts at bytes; false when it is none.
bool ParseFrame(const unsigned char* h, MpegFrame* frame) {
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    // The two layer bits count downwards: 3 is Layer I, 1 is Layer III, and 0 gives 4, which is
    // reserved and refused below.
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    // Keeps both table lookups in range. Bitrate index 0 stands for a free bitrate, from which no
    // frame length can be worked out.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return false;
    }
    const bool mpeg1 = version == 3;
    const long bitrate = kBitrates[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex] * 1000L;
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
    const long rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const long padding = (h[2] >> 1) & 1;
    const bool mono = (h[3] >> 6) == 3;
    frame->rate = static_cast<int>(rate);
    frame->channels = mono ? 1 : 2;
    frame->protectedByCrc = (h[1] & 1) == 0;
    if (layer == 1) {
        frame->bytes = static_cast<size_t>((12 * bitrate / rate + padding) * 4);
        frame->samples = 384;
        frame->sideInfoBytes = 0;
        return true;
    }
    const long factor = (layer == 3 && !mpeg1) ? 72 : 144;
    // 128 kbit/s MPEG-1 Layer III at 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with
    // padding. The factor 72 goes with the 576 samples of the lower versions.
    frame->bytes = static_cast<size_t>(factor * bitrate / rate + padding);
    frame->samples = layer == 3 && !mpeg1 ? 576 : 1152;
    frame->sideInfoBytes = layer != 3 ? 0 : mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return true;
}

// Takes the highest bit first and continues from the crc passed in, so separate ranges can be
// chained as if they were adjacent.
uint16_t Crc16(uint16_t crc, const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x8005)
                                      : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// left is tested before each comparison, so none reads beyond the end of the file.
bool TagAt(const unsigned char* bytes, size_t left) {
    return (left >= 3 && std::memcmp(bytes, "TAG", 3) == 0) ||
           (left >= 8 && std::memcmp(bytes, "APETAGEX", 8) == 0) ||
           (left >= 6 && std::memcmp(bytes, "LYRICS", 6) == 0);
}

}  // namespace

FramingReport CheckMp3Frames(const std::string& path) {
    FramingReport report;
    const File file = OpenFile(path, &report);
    if (!file) {
        return report;
    }
    // The whole file: MP3 files are small beside the memory a decode of them takes.
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    size_t at = 0;
    if (bytes.size() >= 10 && std::memcmp(bytes.data(), "ID3", 3) == 0) {
        size_t body = 0;
        for (size_t i = 6; i < 10; ++i) {
            // The size holds 7 bits to a byte: 0, 0, 2, 1 is 2 * 128 + 1 = 257. With the 10-byte
            // header the audio starts at 267, or at 277 when the flag for a footer is set.
            body = body << 7 | (bytes[i] & 0x7F);
        }
        at = std::min(bytes.size(), 10 + body + ((bytes[5] & 0x10) != 0 ? 10 : 0));
    }
    double seconds = 0;
    int64_t junkStart = -1;
    while (at + 4 <= bytes.size()) {
        MpegFrame frame;
        // A tag behind the audio ends the walk; otherwise its bytes would be counted as damage.
        if (TagAt(bytes.data() + at, bytes.size() - at)) {
            break;
        }
        if (!ParseFrame(bytes.data() + at, &frame)) {
            if (junkStart < 0) {
                junkStart = static_cast<int64_t>(at);
            }
            // With no valid header there is no length to step by, so the search moves on one byte
            // at a time.
            ++at;
            continue;
        }
        if (junkStart >= 0) {
            report.damages.push_back({junkStart, seconds,
                                      std::to_string(static_cast<int64_t>(at) - junkStart) +
                                          " bytes that are no MPEG frame"});
            junkStart = -1;
        }
        if (at + frame.bytes > bytes.size()) {
            report.damages.push_back({static_cast<int64_t>(at), seconds,
                                      "truncated: the last frame is cut short (" +
                                          std::to_string(bytes.size() - at) + " of " +
                                          std::to_string(frame.bytes) + " bytes)"});
            at = bytes.size();
            break;
        }
        // The first frame sets the rate and channels of the report. From here on units is the
        // number of this frame counted from 1, as the CRC message states it.
        if (report.units++ == 0) {
            report.rate = frame.rate;
            report.channels = frame.channels;
        }
        report.audioBytes += static_cast<int64_t>(frame.bytes);
        // Only Layer III frames have side information here, so the CRC of other layers is neither
        // checked nor counted. The 6 is the header plus the two CRC bytes; the frame must hold the
        // side information behind them.
        if (frame.protectedByCrc && frame.sideInfoBytes > 0 &&
            6 + static_cast<size_t>(frame.sideInfoBytes) <= frame.bytes) {
            ++report.checked;
            const unsigned char* h = bytes.data() + at;
            // The sum covers the last two header bytes and the side information, and leaves out
            // the stored CRC in bytes 4 and 5 between them.
            uint16_t crc = Crc16(0xFFFF, h + 2, 2);
            crc = Crc16(crc, h + 6, static_cast<size_t>(frame.sideInfoBytes));
            if (crc != static_cast<uint16_t>(h[4] << 8 | h[5])) {
                report.damages.push_back(
                    {static_cast<int64_t>(at), seconds,
                     "frame " + std::to_string(report.units) + ": its CRC does not match"});
            }
        }
        // Added after the checks, so damage in a frame carries the time at which that frame
        // starts. A frame of 1152 samples at 44100 Hz adds about 26 ms.
        seconds += static_cast<double>(frame.samples) / frame.rate;
        // The tables allow no frame shorter than 24 bytes (72 * 8000 / 24000), so the walk moves
        // forward.
        at += frame.bytes;
    }
    if (junkStart >= 0) {
        report.damages.push_back({junkStart, seconds,
                                  std::to_string(bytes.size() - static_cast<size_t>(junkStart)) +
                                      " bytes at the end that are no MPEG frame"});
    }
    report.seconds = seconds;
    return report;
}

}  // namespace audiodec::cli

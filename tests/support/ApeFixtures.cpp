/*
 * Assembles byte images of APE files in memory, field by field in little-endian order, along with
 * the ID3v2 and APE tags that can stand around them. BuildCurrent and BuildLegacy each turn a
 * layout struct into one image: prefix, headers, seek table and WAV header, filler frames, tail.
 * Length fields follow from the bytes written unless the layout overrides them. An override
 * changes only the number in the header, so a test can make the header disagree with its contents.
 */
#include "support/ApeFixtures.h"

#include <string>

#include "support/ApeTagFixture.h"

namespace audiodec::test {

namespace {
// With this flag no WAV header is stored, and its length field defaults to 0.
constexpr uint16_t kGenerateWavHeader = 0x0020;
// This flag and the next each add one 32-bit word to the legacy header; BuildCurrent writes them
// only as part of formatFlags.
constexpr uint16_t kHasExtraWord = 0x0004;
constexpr uint16_t kHasSeekEntryCount = 0x0010;

void AppendMagic(Bytes* out) {
    Append(out, {'M', 'A', 'C', ' '});
}

// The bytes cycle through 0x40 to 0x5E, so the space (0x20) that ends the magic cannot occur.
void Filler(Bytes* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        out->push_back(static_cast<uint8_t>(0x40 + i % 31));  // never "MAC " by accident
    }
}
}  // namespace

void AppendLE16(Bytes* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

// The low half goes first: 0x11223344 becomes 44 33 22 11.
void AppendLE32(Bytes* out, uint32_t v) {
    AppendLE16(out, v & 0xFFFF);
    AppendLE16(out, v >> 16);
}

void Append(Bytes* out, const Bytes& more) {
    out->insert(out->end(), more.begin(), more.end());
}

Bytes SampleWavHeader() {
    Bytes h = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: 36 more header bytes plus 1000 of data.
    AppendLE32(&h, 1036);
    Append(&h, {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    AppendLE32(&h, 16);
    AppendLE16(&h, 1);
    AppendLE16(&h, 2);
    AppendLE32(&h, 44100);
    // Bytes per second: 44100 blocks of 4 bytes, for two 16-bit channels.
    AppendLE32(&h, 176400);
    AppendLE16(&h, 4);
    AppendLE16(&h, 16);
    Append(&h, {'d', 'a', 't', 'a'});
    AppendLE32(&h, 1000);
    return h;
}

// The size field counts the body alone, without header or footer. Seven bits go into each byte,
// high part first: 200 is stored as 0, 0, 1, 72. Sizes from 2^28 up do not fit.
Bytes Id3v2Tag(uint32_t bodySize, bool footer) {
    Bytes t = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
    t.push_back(static_cast<uint8_t>((bodySize >> 21) & 0x7F));
    t.push_back(static_cast<uint8_t>((bodySize >> 14) & 0x7F));
    t.push_back(static_cast<uint8_t>((bodySize >> 7) & 0x7F));
    t.push_back(static_cast<uint8_t>(bodySize & 0x7F));
    t.insert(t.end(), bodySize, 0xAA);
    if (footer) {
        Append(&t, {'3', 'D', 'I', 4, 0, 0x10});
        t.insert(t.end(), 4, 0x01);
    }
    return t;
}

// The result is 32 bytes whatever tagSize claims, as the field list is empty.
Bytes ApeTagFooter(uint32_t tagSize, uint32_t itemCount) {
    ApeTagOptions options;
    options.withHeader = false;
    options.tagSize = static_cast<int32_t>(tagSize);
    options.itemCount = static_cast<int32_t>(itemCount);
    return ApeTag({}, options);
}

Bytes ApeTagFooterOnly(uint32_t totalBytes) {
    // Takes off the footer (32), the field's size and flags (8) and "Title" with its zero (6): 100
    // leaves 54. A total below 46 would wrap to a huge count.
    const uint32_t valueBytes = totalBytes - 32 - 8 - 6;
    ApeTagOptions options;
    options.withHeader = false;
    return ApeTag({TextField("Title", std::string(valueBytes, 'x'))}, options);
}

Bytes BuildCurrent(const CurrentLayout& l) {
    Bytes out = l.prefix;
    const bool generated = (l.formatFlags & kGenerateWavHeader) != 0;
    // Three entries give 12; an override leaves the table itself as it is.
    const uint32_t seekTableLength =
        l.seekTableLength.value_or(static_cast<uint32_t>(l.seekTable.size() * 4));
    const uint32_t wavHeaderLength =
        l.wavHeaderLength.value_or(static_cast<uint32_t>(generated ? 0 : l.wavHeader.size()));

    Bytes descriptor;
    AppendMagic(&descriptor);
    AppendLE16(&descriptor, l.fileVersion);
    AppendLE16(&descriptor, 0);
    AppendLE32(&descriptor, l.descriptorLength);
    AppendLE32(&descriptor, l.headerLength);
    AppendLE32(&descriptor, seekTableLength);
    AppendLE32(&descriptor, wavHeaderLength);
    AppendLE32(&descriptor, l.frameDataBytes);
    AppendLE32(&descriptor, 0);
    AppendLE32(&descriptor, l.wavTrailerLength);
    descriptor.insert(descriptor.end(), 16, 0x11);  // digest, never examined
    // The fields above fill 52 bytes. A smaller length, or one from 4096 up, is still claimed in
    // the header but adds no padding.
    if (l.descriptorLength > descriptor.size() && l.descriptorLength < 4096) {
        descriptor.resize(l.descriptorLength, 0);
    }
    Append(&out, descriptor);

    Bytes header;
    AppendLE16(&header, l.compressionLevel);
    AppendLE16(&header, l.formatFlags);
    AppendLE32(&header, l.blocksPerFrame);
    AppendLE32(&header, l.lastFrameBlocks);
    AppendLE32(&header, l.frameCount);
    AppendLE16(&header, l.bitsPerSample);
    AppendLE16(&header, l.channelCount);
    AppendLE32(&header, l.sampleRate);
    if (l.headerLength > header.size() && l.headerLength < 4096) {
        header.resize(l.headerLength, 0);
    }
    Append(&out, header);

    for (uint32_t entry : l.seekTable) {
        AppendLE32(&out, entry);
    }
    // Here the WAV header follows the seek table; BuildLegacy writes them the other way round.
    if (!generated) {
        Append(&out, l.wavHeader);
    }
    Filler(&out, l.frameDataBytes);
    Append(&out, l.tail);
    return out;
}

Bytes BuildLegacy(const LegacyLayout& l) {
    Bytes out = l.prefix;
    const bool generated = (l.formatFlags & kGenerateWavHeader) != 0;
    AppendMagic(&out);
    AppendLE16(&out, l.fileVersion);
    AppendLE16(&out, l.compressionLevel);
    AppendLE16(&out, l.formatFlags);
    AppendLE16(&out, l.channelCount);
    AppendLE32(&out, l.sampleRate);
    AppendLE32(&out, l.wavHeaderLength.value_or(
                         static_cast<uint32_t>(generated ? 0 : l.wavHeader.size())));
    AppendLE32(&out, l.wavTrailerLength);
    AppendLE32(&out, l.frameCount);
    AppendLE32(&out, l.lastFrameBlocks);
    // The optional words follow the 32 fixed bytes in this order, extra word first.
    if ((l.formatFlags & kHasExtraWord) != 0) {
        AppendLE32(&out, l.extraWord);
    }
    if ((l.formatFlags & kHasSeekEntryCount) != 0) {
        // This count is independent of seekTable's real size.
        AppendLE32(&out, l.seekEntryCount);
    }
    if (!generated) {
        Append(&out, l.wavHeader);
    }
    for (uint32_t entry : l.seekTable) {
        AppendLE32(&out, entry);
    }
    if (l.fileVersion <= 3800) {
        Append(&out, l.seekBits);
    }
    Filler(&out, l.frameDataBytes);
    Append(&out, l.tail);
    return out;
}

}  // namespace audiodec::test

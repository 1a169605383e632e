/*
 * Builds the expected output for Ogg Vorbis tests from libvorbisfile itself, and finds and
 * re-checksums pages for tests that alter a file. DecodeDirectly keeps the samples with a channel
 * count per frame, because chained links may differ. AsDelivered walks both in step, reordering
 * channels and widening samples, and DeliveredTimeline adds the byte offset of each frame. The
 * channel mask and the reordering come from the same two speaker tables, so they must stay
 * consistent.
 */
#include "support/VorbisReference.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "audiodec.h"

namespace audiodec::test {

namespace {

// The speakers of Vorbis's channel orders, and WAVE_FORMAT_EXTENSIBLE's by rising mask bit.
const std::map<int, std::vector<std::string>> kVorbisSpeakers = {
    {1, {"FC"}},
    {2, {"FL", "FR"}},
    {3, {"FL", "FC", "FR"}},
    {4, {"FL", "FR", "BL", "BR"}},
    {5, {"FL", "FC", "FR", "BL", "BR"}},
    {6, {"FL", "FC", "FR", "BL", "BR", "LFE"}},
    {7, {"FL", "FC", "FR", "SL", "SR", "BC", "LFE"}},
    {8, {"FL", "FC", "FR", "SL", "SR", "BL", "BR", "LFE"}},
};
// The index of a name is its bit number in the mask (FL 0, LFE 3, SR 10), so an entry can't be
// moved or left out.
const std::vector<std::string> kMaskBits = {"FL",  "FR",  "FC", "LFE", "BL", "BR",
                                            "FLC", "FRC", "BC", "SL",  "SR"};

// For each delivered channel (the mask's speakers in bit order), the Vorbis channel it comes
// from; Vorbis order as it is without a layout.
std::vector<size_t> WavSources(int channels) {
    // For 6 channels the mask is 0x3F, and looking up FL, FR, FC, LFE, BL, BR in the Vorbis layout
    // gives {0, 2, 1, 5, 3, 4}.
    std::vector<size_t> sources;
    const uint32_t mask = VorbisChannelMask(channels);
    for (size_t bit = 0; bit < kMaskBits.size() && mask != 0; ++bit) {
        if ((mask >> bit & 1) != 0) {
            const std::vector<std::string>& layout = kVorbisSpeakers.at(channels);
            sources.push_back(static_cast<size_t>(
                std::find(layout.begin(), layout.end(), kMaskBits[bit]) - layout.begin()));
        }
    }
    // With a layout, sources is already full here; without one the mask is 0 and this fills in the
    // identity order.
    for (size_t c = sources.size(); c < static_cast<size_t>(channels); ++c) {
        sources.push_back(c);
    }
    return sources;
}

}  // namespace

DirectDecode DecodeDirectly(const std::string& path, bool floats) {
    DirectDecode out;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) {
        ADD_FAILURE() << "libvorbisfile cannot open " << path;
        return out;
    }
    std::vector<char> buffer(65536);
    for (int section = 0;;) {
        long frames = 0;
        int channels = 0;
        if (floats) {
            float** pcm = nullptr;
            frames = ov_read_float(&file, &pcm, 4096, &section);
            // The count is looked up after each read, since the read sets section to the link its
            // samples came from.
            channels = frames > 0 ? ov_info(&file, section)->channels : 0;
            for (long f = 0; f < frames; ++f) {
                for (int c = 0; c < channels; ++c) {
                    const auto* bytes = reinterpret_cast<const uint8_t*>(&pcm[c][f]);
                    out.pcm.insert(out.pcm.end(), bytes, bytes + 4);
                }
            }
        } else {
            // The last arguments ask for little-endian, 2-byte, signed samples, the layout
            // AsDelivered relies on.
            const long bytes =
                ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &section);
            channels = bytes > 0 ? ov_info(&file, section)->channels : 0;
            frames = bytes > 0 ? bytes / (2 * channels) : bytes;
            if (bytes > 0) {
                out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + bytes);
            }
        }
        // Only 0 means the end. A negative result, such as a hole in the data, adds no frames and
        // the loop reads on.
        if (frames == 0) {
            break;
        }
        out.frameChannels.insert(out.frameChannels.end(), static_cast<size_t>(std::max(0L, frames)),
                                 channels);
    }
    ov_clear(&file);
    return out;
}

uint32_t VorbisChannelMask(int channels) {
    const auto layout = kVorbisSpeakers.find(channels);
    if (layout == kVorbisSpeakers.end()) {
        return 0;
    }
    uint32_t mask = 0;
    for (const std::string& speaker : layout->second) {
        const auto bit = std::find(kMaskBits.begin(), kMaskBits.end(), speaker) - kMaskBits.begin();
        mask |= uint32_t{1} << bit;
    }
    return mask;
}

// The decode must match the format: float samples for F32, 16-bit ones for the others. Otherwise
// the input stride is wrong and the walk through pcm loses its place.
std::vector<uint8_t> AsDelivered(const DirectDecode& direct, bool wavOrder, int sampleFormat) {
    const size_t in = sampleFormat == AUDIODEC_SAMPLE_F32 ? 4 : 2;
    const size_t out = sampleFormat == AUDIODEC_SAMPLE_S32 ? 4 : in;
    std::vector<uint8_t> expected;
    size_t at = 0;
    for (const int channels : direct.frameChannels) {
        const std::vector<size_t> sources = WavSources(channels);
        for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
            const size_t from = wavOrder ? sources[c] : c;
            const uint8_t* sample = direct.pcm.data() + at + from * in;
            if (sampleFormat == AUDIODEC_SAMPLE_S32) {
                // Little-endian widening: 0x1234 is stored as 34 12 and becomes 00 00 34 12, which
                // is 0x12340000.
                expected.insert(expected.end(), {0, 0, sample[0], sample[1]});
            } else {
                expected.insert(expected.end(), sample, sample + out);
            }
        }
        at += static_cast<size_t>(channels) * in;
    }
    return expected;
}

Timeline DeliveredTimeline(const std::string& path, int sampleFormat) {
    const DirectDecode direct = DecodeDirectly(path, sampleFormat == AUDIODEC_SAMPLE_F32);
    // Offsets start with 0 so that back() has a value for the first frame; two 16-bit stereo
    // frames give {0, 4, 8}.
    Timeline timeline{AsDelivered(direct, true, sampleFormat), {0}};
    const size_t sample = sampleFormat == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4;
    for (const int channels : direct.frameChannels) {
        timeline.offsets.push_back(timeline.offsets.back() +
                                   static_cast<size_t>(channels) * sample);
    }
    return timeline;
}

// The size must be exactly that of the page, because all that follows the header and its segment
// table is summed as body. libogg clears the old checksum field before computing and writes the
// new one in place.
void SetPageChecksum(uint8_t* page, size_t size) {
    ogg_page raw{};
    raw.header = page;
    raw.header_len = 27 + page[26];
    raw.body = page + raw.header_len;
    raw.body_len = static_cast<long>(size) - raw.header_len;
    ogg_page_checksum_set(&raw);
}

std::vector<OggPage> PagesOf(const std::vector<uint8_t>& file) {
    std::vector<OggPage> pages;
    // The walk ends at the first position without a full 27-byte fixed header or the "OggS" mark;
    // it doesn't search for a later page.
    for (size_t at = 0; at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0;) {
        OggPage page;
        page.offset = at;
        const size_t segments = file[at + 26];
        page.size = 27 + segments;
        // Each table entry is the length of one segment: entries 255 and 10 make a page of 27 + 2
        // + 265 = 294 bytes. The bound matters when the file ends inside the table, and the size
        // check below then drops that page.
        for (size_t s = 0; s < segments && at + 27 + s < file.size(); ++s) {
            page.size += file[at + 27 + s];
        }
        if (at + page.size > file.size()) {
            break;
        }
        std::memcpy(&page.granule, &file[at + 6], 8);
        std::memcpy(&page.sequence, &file[at + 18], 4);
        pages.push_back(page);
        at += page.size;
    }
    return pages;
}

}  // namespace audiodec::test

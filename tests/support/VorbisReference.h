#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// libvorbisfile driven directly and an Ogg file's pages: what the Ogg engine and the handle are
// held to, and where damage is done to a file.

namespace audiodec::test {

// libvorbisfile's decode from the start: 16-bit (ov_read) or float (ov_read_float) samples,
// interleaved in Vorbis order, with the channel count of every frame.
struct DirectDecode {
    std::vector<uint8_t> pcm;
    std::vector<int> frameChannels;
};
DirectDecode DecodeDirectly(const std::string& path, bool floats = false);

// The WAVE_FORMAT_EXTENSIBLE mask of the speakers Vorbis's order names for a channel count (0
// for counts without one).
uint32_t VorbisChannelMask(int channels);

// The decode as a host asks for it (sampleFormat: AUDIODEC_SAMPLE_...; F32 from a float decode):
// 3 to 8 channels in WAV order, the mask's speakers by rising bit, where wavOrder is set; S32 the
// 16-bit sample moved to the top of 32 bits.
std::vector<uint8_t> AsDelivered(const DirectDecode& direct, bool wavOrder, int sampleFormat);

// AsDelivered in WAV order, and where each frame begins in it (chained links differ in size).
struct Timeline {
    std::vector<uint8_t> pcm;
    std::vector<size_t> offsets;  // one per frame, and the end
};
Timeline DeliveredTimeline(const std::string& path, int sampleFormat);

// The whole pages of an Ogg file, in order.
struct OggPage {
    size_t offset = 0;
    size_t size = 0;
    int64_t granule = 0;
    uint32_t sequence = 0;
};
std::vector<OggPage> PagesOf(const std::vector<uint8_t>& file);
// Sets the checksum of the page of `size` bytes at `page` again after it was changed.
void SetPageChecksum(uint8_t* page, size_t size);

}  // namespace audiodec::test

/*
 * Writes decoded PCM to the caller's buffer, either unchanged or as 4-byte float or integer
 * samples. Put picks the converter by the source width and moves out_ past what it wrote, so
 * successive calls append; the buffer must have room for all of them. OutputBlockBytes gives the
 * matching size of one block.
 */
#include "engine/SampleFormatSink.h"

#include <bit>
#include <cstring>

#include "ape/format/ByteOrder.h"

namespace audiodec {

namespace {

// The sample at `in` as a signed value of its own width.
template <int Bits>
int32_t SampleAt(const uint8_t* in) {
    // 8-bit PCM is unsigned with silence at 128, so byte 128 gives 0 and 255 gives 127.
    if constexpr (Bits == 8) {
        return static_cast<int32_t>(in[0]) - 128;
    } else if constexpr (Bits == 16) {
        return static_cast<int16_t>(LoadLE16(in));
    } else {
        // Shifting up by 8 puts the 24-bit sign at bit 31, and the shift back down copies it: FF
        // FF FF gives -1.
        const uint32_t v = in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16);
        return static_cast<int32_t>(v << 8) >> 8;
    }
}

template <int Bits>
void Convert(const uint8_t* in, int32_t bytes, uint8_t* out, SampleFormat format) {
    constexpr int32_t width = Bits / 8;
    // A power of two: every b-bit integer times it is an exact float (b <= 24).
    constexpr float scale = 1.0f / static_cast<float>(1 << (Bits - 1));
    if (format == SampleFormat::Float32) {
        for (int32_t i = 0; i < bytes; i += width, out += 4) {
            StoreLE32(out,
                      std::bit_cast<uint32_t>(static_cast<float>(SampleAt<Bits>(in + i)) * scale));
        }
    } else {
        for (int32_t i = 0; i < bytes; i += width, out += 4) {
            // The sample moves to the top of the 32 bits: a 16-bit 1 becomes 65536.
            StoreLE32(out, static_cast<uint32_t>(SampleAt<Bits>(in + i)) << (32 - Bits));
        }
    }
}

}  // namespace

int32_t OutputBlockBytes(const PcmFormat& stream, SampleFormat format) {
    return format == SampleFormat::Default ? stream.blockAlign : stream.channels * 4;
}

void SampleFormatSink::Put(const uint8_t* pcm, int32_t bytes) {
    if (format_ == SampleFormat::Default) {
        std::memcpy(out_, pcm, static_cast<size_t>(bytes));
        out_ += bytes;
        return;
    }
    switch (bits_) {
        case 8:
            Convert<8>(pcm, bytes, out_, format_);
            out_ += static_cast<size_t>(bytes) * 4;
            break;
        case 16:
            Convert<16>(pcm, bytes, out_, format_);
            out_ += static_cast<size_t>(bytes) * 2;
            break;
        default:
            Convert<24>(pcm, bytes, out_, format_);
            // Exact for whole samples: 6 bytes of input become 8.
            out_ += static_cast<size_t>(bytes) / 3 * 4;
            break;
    }
}

}  // namespace audiodec

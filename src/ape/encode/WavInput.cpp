#include "ape/encode/WavInput.h"

#include <cstring>

#include "ape/format/ByteOrder.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

int Refuse(std::string* message, const char* reason) {
    if (message != nullptr) {
        *message = reason;
    }
    return ERR_BAD_ARGUMENT;
}

}  // namespace

int ParseWav(const std::vector<uint8_t>& file, WavInput* out, std::string* message) {
    const uint8_t* bytes = file.data();
    const size_t size = file.size();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return Refuse(message, "not a RIFF/WAVE file");
    }
    bool haveFormat = false;
    size_t position = 12;
    while (position + 8 <= size) {
        const uint8_t* chunk = bytes + position;
        const uint32_t chunkSize = LoadLE32(chunk + 4);
        const size_t body = position + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16 || body + 16 > size) {
                return Refuse(message, "WAV format chunk too short");
            }
            const uint16_t tag = LoadLE16(bytes + body);
            out->channels = LoadLE16(bytes + body + 2);
            out->sampleRate = static_cast<int>(LoadLE32(bytes + body + 4) & 0x7FFFFFFF);
            const uint16_t blockAlign = LoadLE16(bytes + body + 12);
            out->bitsPerSample = LoadLE16(bytes + body + 14);
            if (tag == kFormatExtensible) {
                // The sub-format GUID begins with the plain format tag.
                if (chunkSize < 40 || body + 40 > size ||
                    LoadLE16(bytes + body + 24) != kFormatPcm) {
                    return Refuse(message, "WAV file is not integer PCM");
                }
            } else if (tag != kFormatPcm) {
                return Refuse(message, "WAV file is not integer PCM");
            }
            if (blockAlign != out->channels * (out->bitsPerSample / 8) ||
                out->bitsPerSample % 8 != 0) {
                return Refuse(message, "WAV block alignment does not match its sample format");
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return Refuse(message, "WAV data chunk comes before its format chunk");
            }
            const size_t available = size - body;
            const size_t dataBytes = chunkSize < available ? chunkSize : available;
            const size_t blockAlign =
                static_cast<size_t>(out->channels) * static_cast<size_t>(out->bitsPerSample / 8);
            const size_t wholeBytes = blockAlign == 0 ? 0 : dataBytes / blockAlign * blockAlign;
            out->header.assign(bytes, bytes + body);
            out->pcm.assign(bytes + body, bytes + body + wholeBytes);
            out->trailer.assign(bytes + body + wholeBytes, bytes + size);
            return ERR_SUCCESS;
        }
        // Chunks are padded to an even length.
        const uint64_t next = uint64_t{body} + chunkSize + (chunkSize & 1);
        if (next > size) {
            break;
        }
        position = static_cast<size_t>(next);
    }
    return Refuse(message, "WAV file has no data chunk");
}

}  // namespace audiodec

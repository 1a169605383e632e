/*
 * Reads a WAV stream's header chunk by chunk, keeping the bytes as they came, then hands out the
 * audio and what follows it. Open comes first: it picks the container, checks the format chunk and
 * stops right behind the data chunk's header, so the source stands on the first audio byte.
 * ReadBlocks counts down the stated data size, or reads to the end of the input if there is none.
 * The read that finds the end sets a partial block aside, corrects placeholder sizes in a copy of
 * the header and unlocks ReadTrailer.
 */
#include "ape/encode/WavStreamInput.h"

#include <algorithm>
#include <cstring>

#include "ape/encode/WavStreamSizes.h"
#include "ape/format/ByteOrder.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The header buffer grows by at most this much per read, so a chunk that claims gigabytes in a
// short file does not get them allocated.
constexpr size_t kTakePiece = size_t{64} << 10;
constexpr uint32_t kUnknown32 = 0xFFFFFFFF;
// Also serves as dataLeft_ for data of unknown size, where it limits no read.
constexpr uint64_t kUnknown64 = ~uint64_t{0};

// The Wave64 chunk identifiers (GUIDs as stored).
constexpr uint8_t kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                  0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kW64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                  0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kW64Format[16] = {'f',  'm',  't',  ' ',  0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kW64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                  0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kW64HeaderBytes = 40;
constexpr uint64_t kW64ChunkHeaderBytes = 24;

uint64_t LoadLE64(const uint8_t* p) {
    return uint64_t{LoadLE32(p)} | (uint64_t{LoadLE32(p + 4)} << 32);
}

}  // namespace

int WavStreamInput::Refuse(std::string* message, const char* reason) {
    if (message != nullptr) {
        *message = reason;
    }
    return ERR_BAD_ARGUMENT;
}

// Appends up to size bytes of the source to header_ and returns how many came; fewer means the
// input ended. Growing header_ can move it, so callers keep offsets across calls and fetch
// pointers afresh.
int64_t WavStreamInput::Take(uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        // Tested only while bytes are still wanted, so a header that fills the bound exactly is
        // accepted.
        if (header_.size() >= maxHeaderBytes_) {
            overBound_ = true;
            return -1;
        }
        const auto piece = static_cast<size_t>(
            std::min<uint64_t>({size - done, kTakePiece, maxHeaderBytes_ - header_.size()}));
        const size_t at = header_.size();
        header_.resize(at + piece);
        const int64_t got = source_->ReadFully(header_.data() + at, piece);
        // Cut back to what arrived, after a failure too, so that header_ holds only bytes the
        // source gave.
        header_.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got < 0) {
            return -1;
        }
        done += static_cast<uint64_t>(got);
        if (static_cast<size_t>(got) < piece) {
            break;
        }
    }
    return static_cast<int64_t>(done);
}

// Tells the two causes of a -1 from Take apart; a failed read leaves *message as it was.
int WavStreamInput::TakeFailure(std::string* message) const {
    if (overBound_) {
        return Refuse(message, "the WAV file's chunks before its audio data are too large");
    }
    return ERR_READ_FAILED;
}

int WavStreamInput::Open(std::string* message) {
    const int64_t got = Take(12);
    if (got < 0) {
        return TakeFailure(message);
    }
    const uint8_t* h = header_.data();
    // The lower-case letters set Wave64 apart from RIFF. Its full 16-byte identifiers can be
    // compared only once all 40 header bytes are in.
    if (got >= 4 && std::memcmp(h, kW64Riff, 4) == 0) {
        const int64_t more = Take(kW64HeaderBytes - 12);
        if (more < 0) {
            return TakeFailure(message);
        }
        h = header_.data();
        if (header_.size() < kW64HeaderBytes || std::memcmp(h, kW64Riff, 16) != 0 ||
            std::memcmp(h + 24, kW64Wave, 16) != 0) {
            return Refuse(message, "not a RIFF/WAVE file");
        }
        kind_ = Container::Wave64;
        return OpenWave64Chunks(message);
    }
    if (got < 12 || std::memcmp(h + 8, "WAVE", 4) != 0) {
        return Refuse(message, "not a RIFF/WAVE file");
    }
    if (std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0) {
        kind_ = Container::Rf64;
    } else if (std::memcmp(h, "RIFF", 4) != 0) {
        return Refuse(message, "not a RIFF/WAVE file");
    }
    return OpenRiffChunks(message);
}

// Chunks passed on the way to the data stay in header_, whether their identifier is known here or
// not. The loop ends at the data chunk, at a refusal or at a failed read.
int WavStreamInput::OpenRiffChunks(std::string* message) {
    bool haveFormat = false;
    bool haveSizes = false;  // RF64: the ds64 chunk was read
    for (;;) {
        const size_t at = header_.size();
        const int64_t got = Take(8);
        if (got < 0) {
            return TakeFailure(message);
        }
        if (got < 8) {
            return Refuse(message, "WAV file has no data chunk");
        }
        char id[4];
        std::memcpy(id, header_.data() + at, 4);
        const uint32_t size32 = LoadLE32(header_.data() + at + 4);
        uint64_t size = size32;
        // The data chunk is left out because ds64 has a field of its own for it. Without a
        // matching entry the size stays as the chunk gave it; of several matches the last one
        // counts.
        if (kind_ == Container::Rf64 && size32 == kUnknown32 && std::memcmp(id, "data", 4) != 0) {
            for (const Sized& entry : rf64Sizes_) {
                if (std::memcmp(entry.id, id, 4) == 0) {
                    size = entry.size;
                }
            }
        }
        if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) {
                return Refuse(message, "WAV data chunk comes before its format chunk");
            }
            if (kind_ == Container::Rf64) {
                if (!haveSizes) {
                    return Refuse(message, "RF64 file without its ds64 chunk of sizes");
                }
                // A size that fits stays in the chunk; the ds64 chunk holds the others.
                const uint64_t bytes = size32 == kUnknown32 ? rf64DataBytes_ : size32;
                // All ones in the ds64 field too means the size is unknown, and the data then runs
                // to the end of the input.
                StartData(bytes, bytes != kUnknown64);
            } else {
                StartRiffData(size32);
            }
            return ERR_SUCCESS;
        }
        const uint64_t padded = size + (size & 1);  // chunks are padded to an even length
        const size_t body = header_.size();
        const int64_t taken = Take(padded);
        if (taken < 0) {
            return TakeFailure(message);
        }
        const auto held = static_cast<uint64_t>(taken);
        if (std::memcmp(id, "ds64", 4) == 0 && kind_ == Container::Rf64) {
            // size is what the chunk claims, held what arrived with any pad byte; both must cover
            // a field before it is read.
            if (size < 24 || held < 24) {
                return Refuse(message, "RF64 ds64 chunk too short");
            }
            const uint8_t* d = header_.data() + body;
            rf64DataBytes_ = LoadLE64(d + 8);
            const uint64_t entries = size >= 28 && held >= 28 ? LoadLE32(d + 24) : 0;
            // Entries of 12 bytes (identifier, then 64-bit size) start at offset 28. The bytes
            // that arrived limit the claimed count: with 52 held, at most two are read.
            for (uint64_t i = 0; i < entries && 28 + 12 * (i + 1) <= held; ++i) {
                Sized entry{};
                std::memcpy(entry.id, d + 28 + 12 * i, 4);
                entry.size = LoadLE64(d + 32 + 12 * i);
                rf64Sizes_.push_back(entry);
            }
            haveSizes = true;
        } else if (std::memcmp(id, "fmt ", 4) == 0) {
            if (const int refused = ParseFormat(body, size, held, message); refused != 0) {
                return refused;
            }
            haveFormat = true;
        }
        // Checked after the chunk was parsed, so a bad format in a cut-off chunk is reported as
        // such.
        if (held < padded) {
            return Refuse(message, "WAV file has no data chunk");
        }
    }
}

// The same walk as OpenRiffChunks, with 24-byte chunk headers: a 16-byte identifier and a 64-bit
// size.
int WavStreamInput::OpenWave64Chunks(std::string* message) {
    bool haveFormat = false;
    for (;;) {
        const size_t at = header_.size();
        const int64_t got = Take(kW64ChunkHeaderBytes);
        if (got < 0) {
            return TakeFailure(message);
        }
        if (static_cast<uint64_t>(got) < kW64ChunkHeaderBytes) {
            return Refuse(message, "WAV file has no data chunk");
        }
        uint8_t guid[16];
        std::memcpy(guid, header_.data() + at, 16);
        const uint64_t total = LoadLE64(header_.data() + at + 16);  // the header included
        if (std::memcmp(guid, kW64Data, 16) == 0) {
            if (!haveFormat) {
                return Refuse(message, "WAV data chunk comes before its format chunk");
            }
            // A total too small for its own header, 0 for instance, counts as unknown here, while
            // for other chunks it is an error.
            const bool known = total != kUnknown64 && total >= kW64ChunkHeaderBytes;
            StartData(known ? total - kW64ChunkHeaderBytes : 0, known);
            return ERR_SUCCESS;
        }
        // Must precede the subtraction below, which would wrap for a total under 24.
        if (total < kW64ChunkHeaderBytes) {
            return Refuse(message, "Wave64 chunk shorter than its own header");
        }
        const uint64_t size = total - kW64ChunkHeaderBytes;
        // A total of 42 means 18 bytes of content and 6 of padding: 24 are taken, and the next
        // chunk starts 48 bytes after this one.
        const uint64_t padded = size + ((8 - total % 8) % 8);  // chunks are 8-byte aligned
        const size_t body = header_.size();
        const int64_t taken = Take(padded);
        if (taken < 0) {
            return TakeFailure(message);
        }
        if (std::memcmp(guid, kW64Format, 16) == 0) {
            if (const int refused = ParseFormat(body, size, static_cast<uint64_t>(taken), message);
                refused != 0) {
                return refused;
            }
            haveFormat = true;
        }
        if (static_cast<uint64_t>(taken) < padded) {
            return Refuse(message, "WAV file has no data chunk");
        }
    }
}

// at is the offset of the chunk's content in header_, size its stated length and got the bytes
// that arrived. format_ changes only once all checks have passed.
int WavStreamInput::ParseFormat(size_t at, uint64_t size, uint64_t got, std::string* message) {
    if (size < 16 || got < 16) {
        return Refuse(message, "WAV format chunk too short");
    }
    const uint8_t* body = header_.data() + at;
    const uint16_t tag = LoadLE16(body);
    const int channels = LoadLE16(body + 2);
    // Dropping the top bit keeps the rate from turning negative as an int.
    const auto rate = static_cast<int>(LoadLE32(body + 4) & 0x7FFFFFFF);
    const uint16_t blockAlign = LoadLE16(body + 12);
    const int bits = LoadLE16(body + 14);
    if (tag == kFormatExtensible) {
        // The sub-format GUID begins with the plain format tag.
        if (size < 40 || got < 40 || LoadLE16(body + 24) != kFormatPcm) {
            return Refuse(message, "WAV file is not integer PCM");
        }
    } else if (tag != kFormatPcm) {
        return Refuse(message, "WAV file is not integer PCM");
    }
    // 16-bit stereo must state 2 * 2 = 4, and 12-bit samples are refused. Zero channels with
    // alignment 0 pass; the block methods handle that case themselves.
    if (blockAlign != channels * (bits / 8) || bits % 8 != 0) {
        return Refuse(message, "WAV block alignment does not match its sample format");
    }
    format_.sampleRate = rate;
    format_.channels = channels;
    format_.bitsPerSample = bits;
    format_.blockAlign = channels * (bits / 8);
    return ERR_SUCCESS;
}

// A placeholder the input ends short of (a pipe: of which it cannot be known, and a stream
// usually is) runs to the end of the input; 0 does where the RIFF size is a placeholder too, as
// a header written before any audio has both. The stored header then gets the true sizes.
void WavStreamInput::StartRiffData(uint32_t size) {
    const bool streamed = IsStreamPlaceholder(size) &&
                          (size != 0 || IsStreamPlaceholder(LoadLE32(header_.data() + 4)));
    const int64_t remaining = source_->Remaining();
    // The sign is tested first, as the cast would turn an unknown -1 into a huge count.
    const bool endsShort = remaining < 0 || static_cast<uint64_t>(remaining) < size;
    // All ones is never taken as a size; another nonzero placeholder is believed if the input
    // holds that many bytes.
    fixSizes_ = size == kUnknown32 || (streamed && (size == 0 || endsShort));
    StartData(size, !fixSizes_);
}

// Runs when the data has ended and its length is final. A filled stored_ shows that the work is
// done, and header_ itself stays as read.
void WavStreamInput::FixStoredSizes() {
    if (!fixSizes_ || !stored_.empty()) {
        return;
    }
    const uint64_t dataBytes =
        blocksRead_ * static_cast<uint64_t>(format_.blockAlign) + partial_.size();
    stored_ = header_;
    if (!StoreTrueSizes(&stored_, dataBytes, 0)) {
        stored_ = header_;  // past 4 GiB: what it said stays
    }
}

void WavStreamInput::StartData(uint64_t statedBytes, bool known) {
    known_ = known;
    statedBytes_ = known ? statedBytes : 0;
    dataLeft_ = known ? statedBytes : kUnknown64;
}

int64_t WavStreamInput::StatedBlocks() const {
    if (!known_ || format_.blockAlign <= 0) {
        return -1;
    }
    return static_cast<int64_t>(statedBytes_ / static_cast<uint64_t>(format_.blockAlign));
}

// Counts from the current position, unlike StatedBlocks, and caps a stated size at what the source
// still holds. Only when neither is known is the answer -1.
int64_t WavStreamInput::ExpectedBlocks() const {
    if (format_.blockAlign <= 0) {
        return -1;
    }
    const int64_t remaining = source_->Remaining();
    uint64_t bytes = dataLeft_;
    if (remaining >= 0) {
        bytes = std::min(bytes, static_cast<uint64_t>(remaining));
    } else if (!known_) {
        return -1;
    }
    return static_cast<int64_t>(bytes / static_cast<uint64_t>(format_.blockAlign));
}

int64_t WavStreamInput::ReadBlocks(uint8_t* destination, size_t blocks) {
    if (format_.blockAlign <= 0) {
        dataDone_ = true;  // no whole block: everything left is the trailer
    }
    if (dataDone_) {
        return 0;
    }
    const auto align = static_cast<uint64_t>(format_.blockAlign);
    // Only the end of the data can make this a length that is not whole blocks.
    const uint64_t want = std::min<uint64_t>(uint64_t{blocks} * align, dataLeft_);
    const int64_t got = source_->ReadFully(destination, static_cast<size_t>(want));
    if (got < 0) {
        return -1;
    }
    const auto read = static_cast<uint64_t>(got);
    if (known_) {
        dataLeft_ -= read;
    }
    // 43 bytes at 4 per block give whole = 40: 10 blocks are reported and 3 bytes are left over.
    const uint64_t whole = read / align * align;
    blocksRead_ += whole / align;
    // Data of unknown size ends only with a short read, so a request met exactly at the last byte
    // needs another call, which returns 0.
    if (read < want || dataLeft_ == 0) {
        dataDone_ = true;
        // These bytes also lie in destination behind the reported blocks; the caller gets them
        // again from ReadTrailer. They must be set aside before FixStoredSizes, which counts them.
        partial_.assign(destination + whole, destination + read);
        FixStoredSizes();
    }
    return static_cast<int64_t>(whole / align);
}

int64_t WavStreamInput::ReadTrailer(uint8_t* destination, size_t capacity) {
    // Until the data has ended the source still stands in the audio, and reading on would pass
    // samples off as trailer.
    if (!dataDone_) {
        return -1;
    }
    // The partial block is returned by itself even if capacity has room for more, so a short count
    // does not mean the end; only 0 does.
    if (partialSent_ < partial_.size()) {
        const size_t count = std::min(capacity, partial_.size() - partialSent_);
        std::memcpy(destination, partial_.data() + partialSent_, count);
        partialSent_ += count;
        return static_cast<int64_t>(count);
    }
    return source_->Read(destination, capacity);
}

}  // namespace audiodec

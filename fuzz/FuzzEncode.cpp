// The encoder against the decoder: the first bytes choose the file's settings, the rest is PCM.
// Every file the encoder makes of valid PCM must decode back to exactly that PCM.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/encode/ApeEncoder.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "io/MemoryIO.h"

using namespace audiodec;

// Turns four setting bytes into encoder options and a PCM layout, encodes the remaining bytes in
// memory, then decodes the result until a read returns nothing. Any error, or any difference in
// length or content, aborts so the fuzzer records the input. Inputs too short for the settings, or
// with no whole block for an older version, are skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kSettings = 4;
    constexpr size_t kMaxPcm = 1 << 16;
    if (size < kSettings) {
        return 0;
    }
    static const int kVersions[] = {3930, 3945, 3950, 3951, 3970, 3980, 3989, 3990, 3999};
    ApeEncodeOptions options;
    options.fileVersion = kVersions[data[0] % 9];
    // Level 5000 is chosen only from version 3950 up. A low value of 6 gives 6 % 5 = 1, so 2000;
    // before 3950, 6 % 4 = 2 gives 3000.
    options.compressionLevel = 1000 * (1 + (data[1] & 7) % (options.fileVersion >= 3950 ? 5 : 4));
    options.useSpecialCodes = (data[1] & 0x80) == 0;
    options.generateWavHeader = (data[1] & 0x40) != 0;
    const int channels = 1 + (data[2] & 1);
    // Bit 0 chose the channels; the bits above choose 8, 16 or 24. A byte of 5 means stereo at 24
    // bits.
    const int bits = 8 * (1 + (data[2] >> 1) % 3);
    if (options.fileVersion >= 3980) {
        // Frames of 1 to 3316 blocks, so even small inputs can cross frame boundaries.
        options.blocksPerFrame = 1 + data[3] * 13;
    } else {
        options.legacySeekEntryCount = (data[3] & 1) != 0;
        options.legacyExtraWord = (data[3] & 2) != 0;
    }
    const size_t blockAlign = static_cast<size_t>(channels * bits / 8);
    size_t pcmBytes = size - kSettings;
    // Capped, then cut to whole blocks: 100 bytes of 24-bit stereo, 6 per block, become 96.
    pcmBytes = (pcmBytes < kMaxPcm ? pcmBytes : kMaxPcm) / blockAlign * blockAlign;
    if (pcmBytes == 0 && options.fileVersion < 3980) {
        return 0;  // refused: the older layout cannot be empty
    }
    const uint8_t* pcm = data + kSettings;

    std::vector<uint8_t> ape;
    if (EncodeApe(pcm, pcmBytes, 44100, bits, channels, options, &ape) != 0) {
        abort();
    }
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<MemoryIO>(ape));
    if (error != 0) {
        abort();
    }
    CAPEDecompress decoder(&error, std::move(info));
    if (error != 0) {
        abort();
    }
    // The spare block exposes a decoder that delivers too much, and keeps the room above zero
    // after the expected PCM, so a read of nothing there means the end and not a full buffer.
    std::vector<uint8_t> decoded(pcmBytes + blockAlign);
    size_t total = 0;
    for (;;) {
        int got = 0;
        const int room = static_cast<int>((decoded.size() - total) / blockAlign);
        if (decoder.ReadBlocks(decoded.data() + total, room, &got) != 0) {
            abort();
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got) * blockAlign;
    }
    if (total != pcmBytes || std::memcmp(decoded.data(), pcm, pcmBytes) != 0) {
        abort();
    }
    return 0;
}

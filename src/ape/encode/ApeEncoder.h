#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The encoder answers with the library's error codes: they are part of its interface.
#include "engine/ErrorCode.h"

namespace audiodec {

// How an APE file is made. Every generation the decoder reads can be written: versions 3930 to
// 3999, levels 1000 to 4000, and 5000 from version 3950.
struct ApeEncodeOptions {
    int fileVersion = 3990;
    int compressionLevel = 2000;
    // 0: the version's own (294,912 from 3950, 73,728 below). Only the descriptor layout (3980
    // and later) stores a chosen value; below 3980 only the version's own is accepted.
    int blocksPerFrame = 0;
    // Below 3980: store the seek entry count (FORMAT_HAS_SEEK_ENTRY_COUNT) and a spare word after
    // the header (FORMAT_HAS_EXTRA_WORD).
    bool legacySeekEntryCount = false;
    bool legacyExtraWord = false;
    // Store no WAV header: the decoder makes a 44-byte one (FORMAT_GENERATE_WAV_HEADER).
    bool generateWavHeader = false;
    // The WAV header to store; empty: a canonical 44-byte header for the PCM is stored.
    std::vector<uint8_t> wavHeader;
    // Bytes that followed the audio data in the WAV file.
    std::vector<uint8_t> wavTrailer;
    // When not empty, a version-2000 APE tag with these fields (name, UTF-8 value) ends the file.
    // Zero bytes in a value separate the values of a multi-value field.
    std::vector<std::pair<std::string, std::string>> tagFields;
    // Binary fields (cover art) of that tag, after the text fields: (name, bytes).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> binaryTagFields;
    // Mark silent frames and stereo frames with two equal channels by their special codes.
    bool useSpecialCodes = true;
};

// Compresses interleaved little-endian PCM (8-bit unsigned, 16- or 24-bit signed; 1 or 2
// channels) into a complete APE file in *out. Returns 0, or ERR_BAD_ARGUMENT (with a reason in
// *message when given) for input or options it refuses, ERR_OUT_OF_MEMORY, or -1 for a fault of
// its own; *out is then left empty.
int EncodeApe(const uint8_t* pcm, size_t bytes, int sampleRate, int bitsPerSample, int channels,
              const ApeEncodeOptions& options, std::vector<uint8_t>* out,
              std::string* message = nullptr);

// Compresses the bytes of a WAV file into a complete APE file in *out: the WAV file's header and
// any bytes after its audio data become the stored WAV header and trailer (options.wavHeader and
// options.wavTrailer are replaced), so that decoding gives the WAV file back byte for byte.
// 0, or the codes of EncodeApe; *out is then left empty.
int EncodeWav(const std::vector<uint8_t>& wav, const ApeEncodeOptions& options,
              std::vector<uint8_t>* out, std::string* message = nullptr);

// EncodeWav from one file to another. 0, ERR_READ_FAILED, ERR_WRITE_FAILED or the codes of
// EncodeWav.
int EncodeWavFile(const std::string& inputPath, const std::string& outputPath,
                  const ApeEncodeOptions& options, std::string* message = nullptr);

}  // namespace audiodec

#pragma once

#include <cstddef>
#include <cstdint>

#include "io/ByteSource.h"

namespace audiodec {

// Recognises an APE stream by its header the way the decoder would open it: how format
// detection tells an APE file, its header perhaps damaged.
class ApeProbe {
  public:
    // Bytes of the longest header the recognisers look at behind the magic.
    static constexpr size_t kHeaderBytes = 96;
    // Bytes searched for the magic after other bytes (the header reader's window).
    static constexpr size_t kSearchWindow = size_t{1} << 20;

    // An APE header at the start of the bytes whose fields a decoder could take.
    static bool IsHeader(const uint8_t* bytes, size_t size);
    // The APE magic and a version number at the start of the bytes, whatever follows: an APE
    // file, its header perhaps damaged (the decoder's Setup then says so).
    static bool StartsAsApe(const uint8_t* bytes, size_t size);
    // An APE header after other bytes within the search window, as the header reader finds it
    // (behind an ID3v2 tag too). The source seeks.
    static bool HeaderAfterOtherBytes(ByteSource* source);
    // For the first `size` bytes of a stream: up to the end of the header behind the first APE
    // magic in the search window that they cut; `size` when they cut none.
    static size_t BytesToHeader(const uint8_t* bytes, size_t size);
};

}  // namespace audiodec

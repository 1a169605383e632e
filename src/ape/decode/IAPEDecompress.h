#pragma once

#include <cstdint>

namespace audiodec {

// The frame decoder's interface: PCM of a range of blocks on demand.
class IAPEDecompress {
  public:
    virtual ~IAPEDecompress() = default;
    // Decodes up to `blocks` blocks into buffer; 0, ERR_BAD_CHECKSUM when a frame completed in
    // this call was damaged (its blocks are delivered as fill), or an initialisation error.
    virtual int ReadBlocks(uint8_t* buffer, int blocks, int* retrieved) = 0;
    // Positions decoding at block `block` of the range, clamped into it.
    virtual int SeekToBlock(int block) = 0;
    // The decoder's own ids 2000-2005 and the ranged WAV ids; everything else goes to CAPEInfo.
    virtual intptr_t QueryInfo(int id, intptr_t param1 = 0, intptr_t param2 = 0) = 0;
};

}  // namespace audiodec

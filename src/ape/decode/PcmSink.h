#pragma once

#include <cstdint>

namespace audiodec {

// Where the frame decoder delivers PCM: runs of whole blocks straight out of its ring (at most
// two runs per span of blocks, one up to the ring's wrap and one from its start). The sink copies
// or converts them; it is called with null-free spans only.
class PcmSink {
  public:
    virtual ~PcmSink() = default;
    virtual void Put(const uint8_t* pcm, int32_t bytes) = 0;
};

}  // namespace audiodec

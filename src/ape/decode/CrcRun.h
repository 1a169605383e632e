#pragma once

#include <cstddef>
#include <cstdint>

#include "ape/decode/CCircleBuffer.h"
#include "ape/format/Crc32.h"

namespace audiodec {

// Feeds the blocks written since `runStart` into the frame CRC; at a wrap of the ring the run
// so far ends at the old end and a new one starts at the beginning.
class CrcRun {
  public:
    CrcRun(CCircleBuffer& ring, uint32_t& crc)
        : ring_(ring), crc_(crc), start_(ring.WritePointer()) {}
    ~CrcRun() { Flush(ring_.WritePointer()); }
    CrcRun(const CrcRun&) = delete;
    CrcRun& operator=(const CrcRun&) = delete;

    // Call after every CommitWrite.
    void Committed() {
        if (ring_.Tail() == 0) {
            Flush(ring_.Data() + ring_.End());
            start_ = ring_.WritePointer();
        }
    }

  private:
    void Flush(const uint8_t* end) {
        crc_ = UpdateCrc32(crc_, start_, static_cast<size_t>(end - start_));
        start_ = end;
    }

    CCircleBuffer& ring_;
    uint32_t& crc_;
    const uint8_t* start_;
};

}  // namespace audiodec

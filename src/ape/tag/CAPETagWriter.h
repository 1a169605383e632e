#pragma once

#include <cstdint>
#include <vector>

#include "ape/tag/CAPETagItem.h"

namespace audiodec {

// Lays fields out as a version-2000 APE tag: header, the fields in the order added, footer.
class CAPETagWriter {
  public:
    // -1 when the field could not be read back from the tag: a name with a character outside
    // printable ASCII, or a tag growing past the size a reader accepts.
    int Add(const CAPETagItem& item);
    int ItemCount() const { return itemCount_; }
    // The complete tag, header first.
    std::vector<uint8_t> Finish() const;

  private:
    std::vector<uint8_t> fieldArea_;
    int itemCount_ = 0;
};

}  // namespace audiodec

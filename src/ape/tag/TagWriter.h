#pragma once

#include <cstdint>
#include <vector>

#include "ape/tag/CAPETagItem.h"

namespace audiodec {

// Lays fields out as a version-2000 APE tag: header, the fields in the order added, footer. The
// values are written as they are: code-page text must be converted before.
class TagWriter {
  public:
    // -1 when the field could not be read back from the tag: a name with a character outside
    // printable ASCII, or a tag growing past the size a reader accepts.
    int Add(const CAPETagItem& item);
    int ItemCount() const { return itemCount_; }
    // The complete tag, header first; padding zero bytes follow the last field, counted in the
    // tag size like the fields (readers stop after the counted items).
    std::vector<uint8_t> Finish(int padding = 0) const;

  private:
    std::vector<uint8_t> fieldArea_;
    int itemCount_ = 0;
};

}  // namespace audiodec

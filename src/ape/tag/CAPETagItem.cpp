/*
 * Builds one tag field with its own copy of the caller's bytes, in a zero-filled buffer two bytes
 * longer.
 */
#include "ape/tag/CAPETagItem.h"

#include <cstring>
#include <utility>

namespace audiodec {

CAPETagItem::CAPETagItem(std::u16string name, const uint8_t* value, int32_t length, uint32_t flags,
                         ValueEncoding encoding)
    : name_(std::move(name)),
      value_(static_cast<size_t>(length > 0 ? length : 0) + 2, 0),
      flags_(flags),
      encoding_(encoding) {
    // A null value with a length of 5 stays 5 zero bytes; a negative length counts as 0.
    if (length > 0 && value != nullptr) {
        std::memcpy(value_.data(), value, static_cast<size_t>(length));
    }
}

}  // namespace audiodec

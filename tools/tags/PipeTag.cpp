/*
 * Reads the APE tag in the last bytes of a pipe by laying them in a MemoryTag and copying its
 * fields out.
 */
#include "tags/PipeTag.h"

#include "tags/MemoryTag.h"

namespace audiodec::cli {

bool ReadPipeTag(const std::vector<uint8_t>& tail, bool whole, std::vector<TagField>* fields,
                 std::string* reason) {
    fields->clear();
    const MemoryTag tag(tail);
    // Asked before any field is read, so a damaged or cut-off tag leaves *fields empty.
    if (ApeDecoderTagIsDamaged(tag.Store()) == 1) {
        *reason = whole ? "its footer announces a tag that is not whole (damaged)"
                        : "it is larger than the " + std::to_string(kPipeTagBytes) +
                              " bytes of the pipe's end that are kept";
        return false;
    }
    *fields = ReadTagFields(tag.Store());
    return true;
}

}  // namespace audiodec::cli

#include "tags/PipeTag.h"

#include "ape/tag/CAPETagStore.h"
#include "io/CMemoryViewIO.h"

namespace audiodec::cli {

bool ReadPipeTag(const std::vector<uint8_t>& tail, bool whole, std::vector<TagField>* fields,
                 std::string* reason) {
    fields->clear();
    CMemoryViewIO bytes(tail.data(), tail.size());
    CAPETagStore store(&bytes, true);
    if (store.DamagedTagFound()) {
        *reason = whole ? "its footer announces a tag that is not whole (damaged)"
                        : "it is larger than the " + std::to_string(kPipeTagBytes) +
                              " bytes of the pipe's end that are kept";
        return false;
    }
    *fields = ReadTagFields(&store);
    return true;
}

}  // namespace audiodec::cli

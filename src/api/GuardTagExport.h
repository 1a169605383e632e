#pragma once

#include <new>

#include "ape/tag/CAPETagStore.h"

namespace audiodec {

// Runs a tag export's work on its store. A missing store and anything thrown both give the
// export's failure result, the latter with its cause kept on the store: no exception may reach
// the host.
template <typename Work>
int GuardTagExport(CAPETagStore* tag, int failure, Work&& work) noexcept {
    if (tag == nullptr) {
        return failure;
    }
    try {
        return work(*tag);
    } catch (const std::bad_alloc&) {
        tag->NoteFailure(ERR_OUT_OF_MEMORY);
    } catch (...) {
        tag->NoteFailure(ERR_UNDEFINED);
    }
    return failure;
}

}  // namespace audiodec

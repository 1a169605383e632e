#pragma once

#include "ape/tag/CAPETagStore.h"

namespace audiodec {

// Runs a tag export's work on its store. A missing store and anything thrown both give the
// export's failure result: no exception may reach the host.
template <typename Work>
int GuardTagExport(CAPETagStore* tag, int failure, Work&& work) noexcept {
    if (tag == nullptr) {
        return failure;
    }
    try {
        return work(*tag);
    } catch (...) {
        return failure;
    }
}

}  // namespace audiodec

#pragma once

#include <new>

#include "api/PublicErrors.h"
#include "engine/ErrorCode.h"

namespace audiodec {

// Every export runs its work through this, so that nothing thrown reaches the host: an
// allocation failure, a codec error or anything else becomes the export's failure value, and
// `note` keeps the cause where the export reports it (its handle, its tag store). `note` must
// not throw.
template <typename Result, typename Note, typename Work>
Result GuardExport(Result failure, Note&& note, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        note(ERR_OUT_OF_MEMORY);
    } catch (const CodecError& error) {
        note(error.Code());
    } catch (...) {
        note(ERR_UNDEFINED);
    }
    return failure;
}

// For exports with nowhere to keep a cause.
inline void NoteNothing(ErrorCode /*cause*/) noexcept {}

// For exports whose failure result is a public code: what `note` makes of the cause (keeping it
// on a handle, say). `note` must not throw.
template <typename Result, typename Note, typename Work>
Result GuardExportCode(Note&& note, Work&& work) noexcept {
    bool failed = false;
    ErrorCode cause = ERR_SUCCESS;
    const Result result = GuardExport(
        Result{0},
        [&failed, &cause](ErrorCode caught) noexcept {
            failed = true;
            cause = caught;
        },
        work);
    return failed ? static_cast<Result>(note(cause)) : result;
}

// The same where the failure result is the public code of the cause itself.
template <typename Result, typename Work>
Result GuardExportCode(Work&& work) noexcept {
    return GuardExportCode<Result>([](ErrorCode cause) noexcept { return ToPublicError(cause); },
                                   work);
}

}  // namespace audiodec

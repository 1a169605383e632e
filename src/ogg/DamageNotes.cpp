/*
 * Routes damage to the kept Report or the call's own, where the first code stays, until Say hands
 * the kept one over.
 */
#include "ogg/DamageNotes.h"

#include <utility>

namespace audiodec {

void DamageNotes::Note(Report& call, ErrorCode code, std::string message) {
    Report& into = kept_ ? note_ : call;
    if (into.code == ERR_SUCCESS) {
        into.code = code;
        into.message = std::move(message);
    }
}

void DamageNotes::Add(Report& call, ErrorCode code, const std::string& more, std::string alone) {
    if (kept_ && Kept()) {
        note_.message += ": " + more;
    } else {
        Note(call, code, std::move(alone));
    }
}

void DamageNotes::Say(Report& call) {
    if (Kept() && call.code == ERR_SUCCESS) {
        call = std::move(note_);
    }
    // Cleared even when the call already had a code: the kept note is then dropped, not said
    // later.
    note_.Clear();
}

}  // namespace audiodec

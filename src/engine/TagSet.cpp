/*
 * Keeps tag fields in the order they were added and finds them by a linear search that ignores
 * ASCII case.
 */
#include "engine/TagSet.h"

#include <utility>

namespace audiodec {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TagSet::Add(std::string name, std::string value) {
    entries_.push_back(Entry{std::move(name), std::move(value)});
}

const std::string* TagSet::Find(std::string_view name, size_t nth) const {
    for (const Entry& entry : entries_) {
        // nth counts down only on a matching name: with TITLE, ARTIST, TITLE, an nth of 1 gives
        // the third entry.
        if (SameName(entry.name, name) && nth-- == 0) {
            // Points into entries_, so a later Add may invalidate it.
            return &entry.value;
        }
    }
    return nullptr;
}

}  // namespace audiodec

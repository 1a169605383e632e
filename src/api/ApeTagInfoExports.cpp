// What a host needs to list a tag: its kind, its size and its field names. Values are read with
// ApeDecoderGetTagField.
#include <cstring>

#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"

extern "C" {

int ApeDecoderTagGetKind(CAPETagStore* tag) {
    if (tag == nullptr) {
        return 0;
    }
    try {
        tag->TagLength();  // reads the tag if it was not read yet
        if (tag->FoundApeTag()) {
            return 2;
        }
        return tag->FoundId3Tag() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int ApeDecoderTagGetSize(CAPETagStore* tag) {
    if (tag == nullptr) {
        return 0;
    }
    try {
        return tag->TagLength();
    } catch (...) {
        return 0;
    }
}

int ApeDecoderTagGetFieldCount(CAPETagStore* tag) {
    if (tag == nullptr) {
        return 0;
    }
    try {
        tag->TagLength();
        return tag->FieldCount();
    } catch (...) {
        return 0;
    }
}

int ApeDecoderTagGetFieldName(CAPETagStore* tag, int index, char16_t* name, int capacity) {
    if (tag == nullptr || name == nullptr || capacity <= 0) {
        return -1;
    }
    try {
        tag->TagLength();
        const audiodec::CAPETagItem* item = tag->FieldAt(index);
        if (item == nullptr) {
            return -1;
        }
        const std::u16string& text = item->Name();
        if (text.size() + 1 > static_cast<size_t>(capacity)) {
            return -1;
        }
        std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return static_cast<int>(text.size());
    } catch (...) {
        return -1;
    }
}

}  // extern "C"

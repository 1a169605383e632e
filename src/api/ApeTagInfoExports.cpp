// What a host needs to list a tag: its kind, its size and its field names. Values are read with
// ApeDecoderGetTagField.
#include <cstring>

#include "ape/tag/CAPETagStore.h"
#include "api/GuardTagExport.h"
#include "audiodec.h"

using audiodec::GuardTagExport;

extern "C" {

AUDIODEC_API int ApeDecoderTagGetKind(CAPETagStore* tag) {
    return GuardTagExport(tag, 0, [](CAPETagStore& store) {
        store.TagLength();  // reads the tag if it was not read yet
        if (store.FoundApeTag()) {
            return 2;
        }
        return store.FoundId3Tag() ? 1 : 0;
    });
}

AUDIODEC_API int ApeDecoderTagGetSize(CAPETagStore* tag) {
    return GuardTagExport(tag, 0, [](CAPETagStore& store) { return store.TagLength(); });
}

AUDIODEC_API int ApeDecoderTagGetFieldCount(CAPETagStore* tag) {
    return GuardTagExport(tag, 0, [](CAPETagStore& store) {
        store.TagLength();
        return store.FieldCount();
    });
}

AUDIODEC_API int ApeDecoderTagGetFieldName(CAPETagStore* tag, int index, char16_t* name,
                                           int capacity) {
    if (name == nullptr || capacity <= 0) {
        return -1;
    }
    return GuardTagExport(tag, -1, [&](CAPETagStore& store) {
        store.TagLength();
        const audiodec::CAPETagItem* item = store.FieldAt(index);
        if (item == nullptr) {
            return -1;
        }
        const std::u16string& text = item->Name();
        if (text.size() + 1 > static_cast<size_t>(capacity)) {
            return -1;
        }
        std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return static_cast<int>(text.size());
    });
}

}  // extern "C"

// The tag exports: each works on a store handed out by ApeDecoderGetTag and turns a missing
// store or anything thrown into a plain failure result.
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"

extern "C" {

AUDIODEC_API int ApeDecoderGetTagField(ApeDecoder* /*unused*/, CAPETagStore* tag,
                                       const char16_t* name, char* value, int size) {
    if (tag == nullptr) {
        return 0;
    }
    try {
        int32_t capacity = size;
        return tag->GetFieldText(name, value, &capacity) == 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

AUDIODEC_API int ApeDecoderTagSetField(CAPETagStore* tag, const char16_t* name, const char* value) {
    if (tag == nullptr) {
        return -1;
    }
    try {
        return tag->SetFieldText(name, value, true);
    } catch (...) {
        return -1;
    }
}

AUDIODEC_API int ApeDecoderTagRemove(CAPETagStore* tag) {
    if (tag == nullptr) {
        return -1;
    }
    try {
        return tag->RemoveTagFromFile(false);
    } catch (...) {
        return -1;
    }
}

AUDIODEC_API int ApeDecoderTagSave(CAPETagStore* tag) {
    if (tag == nullptr) {
        return -1;
    }
    try {
        return tag->SaveToFile();
    } catch (...) {
        return -1;
    }
}

}  // extern "C"

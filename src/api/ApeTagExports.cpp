// The tag exports: each works on a store handed out by ApeDecoderGetTag.
#include "ape/tag/CAPETagStore.h"
#include "api/GuardTagExport.h"
#include "audiodec.h"

using audiodec::GuardTagExport;

extern "C" {

AUDIODEC_API int ApeDecoderGetTagField(ApeDecoder* /*unused*/, CAPETagStore* tag,
                                       const char16_t* name, char* value, int size) {
    return GuardTagExport(tag, 0, [&](CAPETagStore& store) {
        int32_t capacity = size;
        return store.GetFieldText(name, value, &capacity) == 0 ? 1 : 0;
    });
}

AUDIODEC_API int ApeDecoderTagSetField(CAPETagStore* tag, const char16_t* name, const char* value) {
    return GuardTagExport(
        tag, -1, [&](CAPETagStore& store) { return store.SetFieldText(name, value, true); });
}

AUDIODEC_API int ApeDecoderTagRemove(CAPETagStore* tag) {
    return GuardTagExport(tag, -1,
                          [](CAPETagStore& store) { return store.RemoveTagFromFile(false); });
}

AUDIODEC_API int ApeDecoderTagSave(CAPETagStore* tag) {
    return GuardTagExport(tag, -1, [](CAPETagStore& store) { return store.SaveToFile(); });
}

}  // extern "C"

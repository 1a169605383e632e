// The tag exports: each works on a store handed out by ApeDecoderGetTag and keeps the cause of
// its failure there (ApeDecoderTagGetError).
#include "ape/tag/CAPETagStore.h"
#include "api/ApeDecoder.h"
#include "api/GuardTagExport.h"
#include "api/PublicErrors.h"
#include "audiodec.h"

using audiodec::ErrorCode;
using audiodec::GuardTagExport;

namespace {

// The export's result for an internal result: ok on success, else the public code, kept on the
// store as the latest failure.
int Report(CAPETagStore& store, ErrorCode result, int ok) {
    if (result == audiodec::ERR_SUCCESS) {
        return ok;
    }
    store.NoteFailure(result);
    return audiodec::ToPublicError(result);
}

}  // namespace

extern "C" {

AUDIODEC_API int ApeDecoderGetTagField(ApeDecoder* /*unused*/, CAPETagStore* tag,
                                       const char16_t* name, char* value, int size) {
    return GuardTagExport(tag, 0, [&](CAPETagStore& store) {
        int32_t capacity = size;
        if (store.GetFieldText(name, value, &capacity) == 0) {
            return 1;
        }
        const bool badArgument = name == nullptr || value == nullptr || size <= 0;
        store.NoteFailure(badArgument ? audiodec::ERR_BAD_ARGUMENT : audiodec::ERR_UNDEFINED);
        return 0;
    });
}

AUDIODEC_API int ApeDecoderTagSetField(CAPETagStore* tag, const char16_t* name, const char* value) {
    return GuardTagExport(tag, -1, [&](CAPETagStore& store) {
        return Report(store, store.SetHostText(name, value), 0) == 0 ? 0 : -1;
    });
}

AUDIODEC_API int ApeDecoderTagRemove(CAPETagStore* tag) {
    return GuardTagExport(tag, -1,
                          [](CAPETagStore& store) { return store.RemoveTagFromFile(false); });
}

AUDIODEC_API int ApeDecoderTagRemoveDamaged(CAPETagStore* tag) {
    return GuardTagExport(tag, -1, [](CAPETagStore& store) { return store.RemoveDamagedTag(); });
}

AUDIODEC_API int ApeDecoderTagSave(CAPETagStore* tag) {
    return GuardTagExport(tag, -1, [](CAPETagStore& store) { return store.SaveToFile(); });
}

AUDIODEC_API int ApeDecoderTagGetError(CAPETagStore* tag) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [](CAPETagStore& store) {
        return audiodec::ToPublicError(store.LastError());
    });
}

AUDIODEC_API int ApeDecoderTagGetFileState(CAPETagStore* tag) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [](CAPETagStore& store) {
        switch (store.FileState()) {
            case audiodec::TagFileState::New:
                return AUDIODEC_TAG_FILE_NEW;
            case audiodec::TagFileState::Pending:
                return AUDIODEC_TAG_FILE_PENDING;
            case audiodec::TagFileState::Old:
                break;
        }
        return AUDIODEC_TAG_FILE_OLD;
    });
}

AUDIODEC_API int ApeDecoderTagGetFolderSyncError(CAPETagStore* tag) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [](CAPETagStore& store) {
        return audiodec::ToPublicError(store.FolderSyncError());
    });
}

AUDIODEC_API int ApeDecoderTagIsDamaged(CAPETagStore* tag) {
    return GuardTagExport(tag, 0, [](CAPETagStore& store) {
        store.TagLength();  // reads the tag if it was not read yet
        return store.DamagedTagFound() ? 1 : 0;
    });
}

AUDIODEC_API int ApeDecoderTagGetFieldSize(CAPETagStore* tag, const char16_t* name) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [&](CAPETagStore& store) {
        int32_t size = 0;
        const ErrorCode result = store.HostValueSize(name, &size);
        return Report(store, result, size);
    });
}

AUDIODEC_API int ApeDecoderTagGetFieldBytes(CAPETagStore* tag, const char16_t* name,
                                            void* destination, int capacity) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [&](CAPETagStore& store) {
        int32_t copied = 0;
        const ErrorCode result = store.CopyHostValue(name, destination, capacity, &copied);
        return Report(store, result, copied);
    });
}

AUDIODEC_API int ApeDecoderTagSetFieldBytes(CAPETagStore* tag, const char16_t* name,
                                            const void* bytes, int size) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [&](CAPETagStore& store) {
        return Report(store, store.SetHostBinary(name, bytes, size), 0);
    });
}

AUDIODEC_API int ApeDecoderTagSetFieldText(CAPETagStore* tag, const char16_t* name,
                                           const char* text, int size) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [&](CAPETagStore& store) {
        return Report(store, store.SetHostTextValues(name, text, size), 0);
    });
}

AUDIODEC_API int ApeDecoderTagIsBinary(CAPETagStore* tag, const char16_t* name) {
    return GuardTagExport(tag, AUDIODEC_E_ARGUMENT, [&](CAPETagStore& store) {
        bool binary = false;
        const ErrorCode result = store.IsBinaryField(name, &binary);
        return Report(store, result, binary ? 1 : 0);
    });
}

AUDIODEC_API int ApeDecoderSetCodePage(ApeDecoder* decoder, const char* name) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (decoder->setupCalled) {
        return AUDIODEC_E_FAILED;
    }
    try {
        if (name != nullptr && !audiodec::IsKnownCodePage(name)) {
            return AUDIODEC_E_ARGUMENT;
        }
    } catch (...) {
        return AUDIODEC_E_FAILED;
    }
    return decoder->codePage.Set(name) ? AUDIODEC_OK : AUDIODEC_E_ARGUMENT;
}

}  // extern "C"

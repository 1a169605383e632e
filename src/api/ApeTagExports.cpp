// The APE tag exports: each works on a store handed out by ApeDecoderGetTag and keeps the cause
// of its failure there (ApeDecoderTagGetError).
#include <cstring>

#include "ape/tag/CAPETagStore.h"
#include "api/ApeDecoder.h"
#include "api/ExportGuard.h"
#include "api/PublicErrors.h"
#include "audiodec.h"

using audiodec::ErrorCode;
using audiodec::GuardExport;

namespace {

// A tag export's work on its store: a null store gives `failure`, and so does anything thrown,
// its cause kept on the store.
template <typename Result, typename Work>
Result OnStore(CAPETagStore* tag, Result failure, Work&& work) noexcept {
    // With no store there is nowhere to keep a cause, so `failure` is all the caller learns.
    if (tag == nullptr) {
        return failure;
    }
    // OnStore is noexcept, so an exception that got past this guard would end the process instead
    // of unwinding into the host.
    return GuardExport(
        failure, [tag](ErrorCode cause) noexcept { tag->NoteFailure(cause); },
        [&] { return work(*tag); });
}

// The export's result for an internal result: ok on success, else the public code, kept on the
// store as the latest failure.
int Report(CAPETagStore& store, ErrorCode result, int ok) {
    // `ok` carries the success value: 0 for the setters, a size, a count or a flag for the
    // queries. Nothing is noted on success, so an earlier failure stays in LastError unless the
    // store itself clears it.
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
    return OnStore(tag, 0, [&](CAPETagStore& store) {
        // GetFieldText takes the capacity by pointer and may change it; `size` keeps the host's
        // number for the argument test below.
        int32_t capacity = size;
        if (store.GetFieldText(name, value, &capacity) == 0) {
            return 1;
        }
        // The result of GetFieldText is not kept, so the cause is worked out again from the
        // arguments: a size of 0 is noted as a bad argument, and a failure with good arguments as
        // ERR_UNDEFINED.
        const bool badArgument = name == nullptr || value == nullptr || size <= 0;
        store.NoteFailure(badArgument ? audiodec::ERR_BAD_ARGUMENT : audiodec::ERR_UNDEFINED);
        return 0;
    });
}

AUDIODEC_API int ApeDecoderTagSetField(CAPETagStore* tag, const char16_t* name, const char* value) {
    return OnStore(tag, -1, [&](CAPETagStore& store) {
        // Report has already kept the cause on the store; the public code is then flattened to -1,
        // and the host asks ApeDecoderTagGetError for the reason.
        return Report(store, store.SetHostText(name, value), 0) == 0 ? 0 : -1;
    });
}

AUDIODEC_API int ApeDecoderTagRemove(CAPETagStore* tag) {
    // The store's own result goes back unconverted, here and in the next two exports; the -1 from
    // OnStore stands for a null store or an exception.
    return OnStore(tag, -1, [](CAPETagStore& store) { return store.RemoveTagFromFile(false); });
}

AUDIODEC_API int ApeDecoderTagRemoveDamaged(CAPETagStore* tag) {
    return OnStore(tag, -1, [](CAPETagStore& store) { return store.RemoveDamagedTag(); });
}

AUDIODEC_API int ApeDecoderTagSave(CAPETagStore* tag) {
    return OnStore(tag, -1, [](CAPETagStore& store) { return store.SaveToFile(); });
}

AUDIODEC_API int ApeDecoderTagGetKind(CAPETagStore* tag) {
    return OnStore(tag, 0, [](CAPETagStore& store) {
        store.TagLength();  // reads the tag if it was not read yet
        // The APE tag is asked for first, so a file that carries both kinds reports 2. A null
        // store or an exception gives 0, the same as no tag.
        if (store.FoundApeTag()) {
            return 2;
        }
        return store.FoundId3Tag() ? 1 : 0;
    });
}

AUDIODEC_API int ApeDecoderTagGetSize(CAPETagStore* tag) {
    return OnStore(tag, 0, [](CAPETagStore& store) { return store.TagLength(); });
}

AUDIODEC_API int ApeDecoderTagGetFieldCount(CAPETagStore* tag) {
    return OnStore(tag, 0, [](CAPETagStore& store) {
        // Called for its effect, not its result: it loads the tag, and without it the count could
        // be taken before anything was read.
        store.TagLength();
        return store.FieldCount();
    });
}

AUDIODEC_API int ApeDecoderTagGetFieldName(CAPETagStore* tag, int index, char16_t* name,
                                           int capacity) {
    // This also keeps a negative capacity from the cast to size_t below, where it would become a
    // huge number and pass the length test. The refusal comes before OnStore, so no cause is kept
    // on the store.
    if (name == nullptr || capacity <= 0) {
        return -1;
    }
    return OnStore(tag, -1, [&](CAPETagStore& store) {
        store.TagLength();
        const audiodec::CAPETagItem* item = store.FieldAt(index);
        if (item == nullptr) {
            return -1;
        }
        const std::u16string& text = item->Name();
        // Capacity counts char16_t units and must include the terminator: a name of 5 units needs
        // 6. With 5 the call gives -1 and writes nothing, so a name is never cut short.
        if (text.size() + 1 > static_cast<size_t>(capacity)) {
            return -1;
        }
        // A name of 5 units copies (5 + 1) * 2 = 12 bytes, terminator included, and the call
        // returns 5 without it.
        std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return static_cast<int>(text.size());
    });
}

AUDIODEC_API int ApeDecoderTagGetError(CAPETagStore* tag) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT},
                   [](CAPETagStore& store) { return audiodec::ToPublicError(store.LastError()); });
}

AUDIODEC_API int ApeDecoderTagGetFileState(CAPETagStore* tag) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT}, [](CAPETagStore& store) {
        // There is no default case, so a compiler can warn when a new state is added. Old leaves
        // the switch to share the final return, which also answers a value outside the
        // enumerators.
        switch (store.FileState()) {
            case audiodec::TagFileState::New:
                return int{AUDIODEC_TAG_FILE_NEW};
            case audiodec::TagFileState::Pending:
                return int{AUDIODEC_TAG_FILE_PENDING};
            case audiodec::TagFileState::Old:
                break;
        }
        return int{AUDIODEC_TAG_FILE_OLD};
    });
}

AUDIODEC_API int ApeDecoderTagGetFolderSyncError(CAPETagStore* tag) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT}, [](CAPETagStore& store) {
        // This is kept apart from LastError, so a host has to ask for both to know the whole
        // outcome.
        return audiodec::ToPublicError(store.FolderSyncError());
    });
}

AUDIODEC_API int ApeDecoderTagIsDamaged(CAPETagStore* tag) {
    return OnStore(tag, 0, [](CAPETagStore& store) {
        store.TagLength();  // reads the tag if it was not read yet
        return store.DamagedTagFound() ? 1 : 0;
    });
}

AUDIODEC_API int ApeDecoderTagGetFieldSize(CAPETagStore* tag, const char16_t* name) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT}, [&](CAPETagStore& store) {
        int32_t size = 0;
        // The result gets its own statement because the order in which call arguments are
        // evaluated is not fixed: inside the Report call, `size` could be read before it was
        // filled. The two similar exports below do the same.
        const ErrorCode result = store.HostValueSize(name, &size);
        return Report(store, result, size);
    });
}

AUDIODEC_API int ApeDecoderTagGetFieldBytes(CAPETagStore* tag, const char16_t* name,
                                            void* destination, int capacity) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT}, [&](CAPETagStore& store) {
        int32_t copied = 0;
        const ErrorCode result = store.CopyHostValue(name, destination, capacity, &copied);
        // On failure Report ignores `copied` and returns the public code, so a result of 0 means
        // success with no bytes copied.
        return Report(store, result, copied);
    });
}

AUDIODEC_API int ApeDecoderTagSetFieldBytes(CAPETagStore* tag, const char16_t* name,
                                            const void* bytes, int size) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT}, [&](CAPETagStore& store) {
        // Unlike ApeDecoderTagSetField, this returns the public code itself rather than -1.
        return Report(store, store.SetHostBinary(name, bytes, size), 0);
    });
}

AUDIODEC_API int ApeDecoderTagSetFieldText(CAPETagStore* tag, const char16_t* name,
                                           const char* text, int size) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT}, [&](CAPETagStore& store) {
        return Report(store, store.SetHostTextValues(name, text, size), 0);
    });
}

AUDIODEC_API int ApeDecoderTagIsBinary(CAPETagStore* tag, const char16_t* name) {
    return OnStore(tag, int{AUDIODEC_E_ARGUMENT}, [&](CAPETagStore& store) {
        bool binary = false;
        const ErrorCode result = store.IsBinaryField(name, &binary);
        return Report(store, result, binary ? 1 : 0);
    });
}

}  // extern "C"

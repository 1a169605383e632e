// The one decoder's exports: every format through one handle, opened by content.
#include <cstddef>
#include <memory>
#include <string>

#include "api/Audiodec.h"
#include "api/ExportGuard.h"
#include "api/HostIo.h"
#include "api/PublicErrors.h"
#include "audiodec.h"

using namespace audiodec;

namespace {

// The host may pass null when it does not want the code.
void SetError(int* error, int code) {
    if (error != nullptr) {
        *error = code;
    }
}

// Every Open ends here: the source `makeSource` gives (or the cause of its failure), opened by
// its content.
template <typename MakeSource>
Audiodec* Open(MakeSource&& makeSource, const AudiodecOptions* options, int* error) {
    // This start value is what the host gets if the handle is null and nothing has set a more
    // exact code.
    int code = AUDIODEC_E_FAILED;
    Audiodec* opened = GuardExport(
        static_cast<Audiodec*>(nullptr),
        [&code](ErrorCode cause) noexcept { code = ToPublicError(cause); },
        [&] {
            // The memory and host makers ignore this parameter, so a null source from them is
            // reported as out of memory. OpenFileSource gets the pointer and can store its own
            // cause.
            ErrorCode failure = ERR_OUT_OF_MEMORY;
            std::unique_ptr<ByteSource> source = makeSource(&failure);
            // `code` is filled either by Audiodec::Open or by the handler above. release() passes
            // the handle to the host, which returns it through AudiodecClose.
            return Audiodec::Open(std::move(source), failure, options, &code).release();
        });
    SetError(error, opened != nullptr ? AUDIODEC_OK : code);
    return opened;
}

// The handle's work on a call that reports its outcome (Read, Seek): what is thrown is noted
// there too.
template <typename Result, typename Work>
Result Run(Audiodec* decoder, Result failure, Work&& work) {
    // There is no null test here, so Read and Seek make theirs first. After a throw the host gets
    // `failure`, while AudiodecGetError gives the cause, such as a failed allocation.
    return GuardExport(
        failure, [decoder](ErrorCode cause) noexcept { decoder->Note(cause); }, work);
}

// A query of a const handle: it changes nothing, and a null handle gives `absent`.
template <typename Result, typename Work>
Result Query(const Audiodec* decoder, Result absent, Work&& work) {
    if (decoder == nullptr) {
        return absent;
    }
    // The handle is const, so a throw leaves no trace on it and the caller sees only `absent`.
    return GuardExport(absent, NoteNothing, [&] { return work(*decoder); });
}

}  // namespace

extern "C" {

AUDIODEC_API Audiodec* AudiodecOpen(const char* path, const AudiodecOptions* options, int* error) {
    if (path == nullptr) {
        SetError(error, AUDIODEC_E_ARGUMENT);
        return nullptr;
    }
    return Open([path](ErrorCode* failure) { return OpenFileSource(path, failure); }, options,
                error);
}

AUDIODEC_API Audiodec* AudiodecOpenMemory(const void* data, size_t bytes,
                                          const AudiodecOptions* options, int* error) {
    // Null is accepted with 0 bytes, so empty input goes on to Open and fails or succeeds by its
    // content, not as a bad argument.
    if (data == nullptr && bytes > 0) {
        SetError(error, AUDIODEC_E_ARGUMENT);
        return nullptr;
    }
    return Open([&](ErrorCode* /*failure*/) { return OpenMemorySource(data, bytes); }, options,
                error);
}

AUDIODEC_API Audiodec* AudiodecOpenIo(const AudiodecIo* io, void* user, const void* initial,
                                      size_t initial_bytes, const AudiodecOptions* options,
                                      int* error) {
    // `initial` follows the same rule as in AudiodecOpenMemory: null is fine as long as its length
    // is 0.
    if (io == nullptr || io->read == nullptr || (initial == nullptr && initial_bytes > 0)) {
        SetError(error, AUDIODEC_E_ARGUMENT);
        return nullptr;
    }
    const auto makeSource = [&](ErrorCode* /*failure*/) {
        std::unique_ptr<ByteSource> source = OpenHostSource(*io, user);
        // The prefix is added only around a source that was really made. A null one is returned as
        // it is, so that Open can report the failure.
        if (source && initial_bytes > 0) {
            source = OpenPrefixSource(initial, initial_bytes, std::move(source));
        }
        return source;
    };
    return Open(makeSource, options, error);
}

AUDIODEC_API void AudiodecClose(Audiodec* decoder) {
    GuardExport(0, NoteNothing, [decoder] {
        // Closing null does nothing. Pointers the host got from this handle's message are dead
        // afterwards.
        const std::unique_ptr<Audiodec> owned(decoder);
        return 0;
    });
}

AUDIODEC_API int AudiodecGetInfo(const Audiodec* decoder, AudiodecInfo* info) {
    // The size and the format at least.
    if (decoder == nullptr || info == nullptr || info->size < offsetof(AudiodecInfo, sample_rate)) {
        return AUDIODEC_E_ARGUMENT;
    }
    // The handle is const, so no cause is noted on it. FillInfo writes no more than info->size
    // bytes, so an older and shorter struct is not overrun.
    return GuardExportCode<int>([&] {
        decoder->FillInfo(info);
        return int{AUDIODEC_OK};
    });
}

AUDIODEC_API int64_t AudiodecRead(Audiodec* decoder, void* pcm, int64_t frames) {
    // Run's handler and the lambda both dereference the handle, so null has to stop here.
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return Run(decoder, int64_t{AUDIODEC_E_FAILED}, [&] { return decoder->Read(pcm, frames); });
}

AUDIODEC_API int AudiodecSeek(Audiodec* decoder, int64_t frame) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return Run(decoder, int{AUDIODEC_E_FAILED}, [&] { return decoder->Seek(frame); });
}

AUDIODEC_API int64_t AudiodecTell(const Audiodec* decoder) {
    return Query(decoder, int64_t{-1}, [](const Audiodec& d) { return d.engine->Tell(); });
}

AUDIODEC_API int AudiodecGetError(const Audiodec* decoder) {
    return Query(decoder, int{AUDIODEC_E_ARGUMENT}, [](const Audiodec& d) { return d.error; });
}

AUDIODEC_API const char* AudiodecGetErrorMessage(const Audiodec* decoder) {
    // A null handle gives an empty string, not null, so the result can be printed untested. The
    // pointer leads into the handle's own string: the next Read or Seek may change or move it, so
    // a host that wants to keep the text copies it.
    return Query(decoder, "", [](const Audiodec& d) { return d.message.c_str(); });
}

AUDIODEC_API int64_t AudiodecGetDamagedFrames(const Audiodec* decoder) {
    // A null handle gives a negative code here, not 0, which would read as an undamaged stream.
    return Query(decoder, int64_t{AUDIODEC_E_ARGUMENT},
                 [](const Audiodec& d) { return d.engine->DamagedFrames(); });
}

AUDIODEC_API int AudiodecTagCount(const Audiodec* decoder) {
    return Query(decoder, 0,
                 [](const Audiodec& d) { return static_cast<int>(d.engine->Tags().Count()); });
}

AUDIODEC_API int AudiodecTagGet(const Audiodec* decoder, int index, const char** name,
                                const char** value) {
    return Query(decoder, int{AUDIODEC_E_ARGUMENT}, [&](const Audiodec& d) {
        const TagSet& tags = d.engine->Tags();
        // A negative index is turned away before the cast to size_t. On this path neither output
        // is written.
        if (index < 0 || static_cast<size_t>(index) >= tags.Count()) {
            return int{AUDIODEC_E_ARGUMENT};
        }
        const TagSet::Entry& entry = tags.At(static_cast<size_t>(index));
        // Each output is optional, so a host can ask for the name or the value alone. Both point
        // at strings held by the tag entry and must not be freed by the host.
        if (name != nullptr) {
            *name = entry.name.c_str();
        }
        if (value != nullptr) {
            *value = entry.value.c_str();
        }
        return int{AUDIODEC_OK};
    });
}

AUDIODEC_API const char* AudiodecTagFind(const Audiodec* decoder, const char* name, int nth) {
    // A negative `nth` would become a huge number in the cast to size_t below, so it is refused
    // first.
    if (name == nullptr || nth < 0) {
        return nullptr;
    }
    return Query(decoder, static_cast<const char*>(nullptr), [&](const Audiodec& d) {
        const std::string* value = d.engine->Tags().Find(name, static_cast<size_t>(nth));
        // Null means there is no such value; a tag that is present but empty gives a pointer to an
        // empty string.
        return value != nullptr ? value->c_str() : nullptr;
    });
}

AUDIODEC_API int AudiodecPictureCount(const Audiodec* decoder) {
    return Query(decoder, 0,
                 [](const Audiodec& d) { return static_cast<int>(d.engine->Pictures().size()); });
}

AUDIODEC_API int AudiodecPictureGet(const Audiodec* decoder, int index, AudiodecPicture* picture) {
    if (picture == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return Query(decoder, int{AUDIODEC_E_ARGUMENT}, [&](const Audiodec& d) {
        const std::vector<Picture>& pictures = d.engine->Pictures();
        // An index equal to the count is already out of range: with 2 pictures only 0 and 1 pass.
        // On refusal `picture` is left untouched.
        if (index < 0 || static_cast<size_t>(index) >= pictures.size()) {
            return int{AUDIODEC_E_ARGUMENT};
        }
        const Picture& held = pictures[static_cast<size_t>(index)];
        // The struct is filled with pointers into the held picture, not with copies, so the host
        // must not free them. The image data has no terminator: `bytes` is its length, and when it
        // is 0 `data` must not be read.
        picture->type = held.type;
        picture->mime = held.mime.c_str();
        picture->description = held.description.c_str();
        picture->data = held.data.data();
        picture->bytes = held.data.size();
        return int{AUDIODEC_OK};
    });
}

}  // extern "C"

// The tag parser alone: any bytes as a file's end, read, queried through every getter, edited,
// removed and saved in memory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "io/MemoryIO.h"

using namespace audiodec;

namespace {

void QueryEveryField(CAPETagStore& store) {
    std::vector<uint8_t> bytes(1 << 16);
    std::vector<char16_t> wide(1 << 15);
    std::vector<char> text(1 << 16);
    const int count = store.FieldCount();
    if (count < 0 || count > MAX_TAG_FIELDS) {
        std::abort();
    }
    for (int i = 0; i < count; ++i) {
        const CAPETagItem* item = store.FieldAt(i);
        if (item == nullptr) {
            std::abort();
        }
        const std::u16string name = item->Name();
        // Too small and large enough destinations both.
        for (const int32_t capacity : {0, 1, 7, static_cast<int32_t>(text.size())}) {
            int32_t size = capacity;
            store.GetFieldBytes(name.c_str(), bytes.data(), &size);
            size = capacity / 2;
            store.GetFieldWide(name.c_str(), wide.data(), &size);
            size = capacity;
            store.GetFieldText(name.c_str(), text.data(), &size);
        }
        if (store.FindField(name.c_str()) < 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    // The last byte places the audio's end, exact or a lower bound, as the header analysis
    // would.
    const AudioBoundary boundary{size == 0 ? 0 : static_cast<int64_t>(size * data[size - 1] / 512),
                                 size > 1 && (data[size - 2] & 1) != 0};
    {
        MemoryIO io(bytes);
        CAPETagStore store(&io, false);
        store.SetAudioBoundary(boundary);
        // A valid footer counts even when it claims more than the file holds, so only the sign
        // is checked here; the header analysis bounds it against the file.
        if (store.TagLength() < 0) {
            std::abort();
        }
        QueryEveryField(store);
        store.SetFieldText(u"Title", "fuzz", true);
        store.SetFieldText(u"Artist", nullptr, true);
        QueryEveryField(store);
        // What saving would write (an input in memory is never edited) is the file's start, never
        // reaching before the audio's end, and a tag that reads back whole.
        int64_t cut = 0;
        std::vector<uint8_t> tag;
        if (store.PlanSave(&cut, &tag) == ERR_SUCCESS) {
            if (cut < boundary.end || cut > static_cast<int64_t>(size)) {
                std::abort();
            }
            std::vector<uint8_t> saved(bytes.begin(), bytes.begin() + cut);
            saved.insert(saved.end(), tag.begin(), tag.end());
            MemoryIO copy(saved);
            CAPETagStore reread(&copy, false);
            reread.SetAudioBoundary(boundary);
            if (!tag.empty() &&
                (reread.TagLength() < static_cast<int>(tag.size()) || !reread.FoundApeTag() ||
                 reread.FieldCount() != store.FieldCount())) {
                std::abort();
            }
            QueryEveryField(reread);
        }
        if (store.RemoveTagFromFile(true) == 0) {
            std::abort();
        }
        QueryEveryField(store);
    }
    {
        // Read lazily, removal first.
        MemoryIO io(bytes, true);
        CAPETagStore store(&io, false);
        store.SetAudioBoundary(boundary);
        store.RemoveTagFromFile(false);
        QueryEveryField(store);
    }
    return 0;
}

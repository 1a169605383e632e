#include "ape/tag/CAPETagStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ape/format/ByteOrder.h"
#include "ape/tag/CAPETagWriter.h"
#include "ape/tag/GenreNames.h"
#include "io/TextConversion.h"

using audiodec::CAPETagItem;
using audiodec::ValueEncoding;

namespace {

constexpr int32_t MAX_ITEM_COUNT = 65536;

struct TagBlock {
    int32_t version;
    int32_t tagSize;
    int32_t itemCount;
    uint32_t flags;
};

// The checks shared by reading and removal; reading also rejects a header block.
bool ParseTagBlock(const uint8_t* bytes, TagBlock* block) {
    if (std::memcmp(bytes, audiodec::APE_TAG_ID, 8) != 0) {
        return false;
    }
    block->version = static_cast<int32_t>(audiodec::LoadLE32(bytes + 8));
    block->tagSize = static_cast<int32_t>(audiodec::LoadLE32(bytes + 12));
    block->itemCount = static_cast<int32_t>(audiodec::LoadLE32(bytes + 16));
    block->flags = audiodec::LoadLE32(bytes + 20);
    const int64_t fieldArea = int64_t{block->tagSize} - audiodec::APE_TAG_BLOCK_BYTES;
    return block->version <= 2000 && block->itemCount <= MAX_ITEM_COUNT && fieldArea >= 0 &&
           fieldArea <= audiodec::APE_TAG_MAX_FIELD_AREA_BYTES;
}

// Reads exactly count bytes at an absolute offset; false on any shortfall.
bool ReadAt(audiodec::CIO* io, int64_t offset, void* buffer, uint32_t count) {
    if (offset < 0) {
        return false;
    }
    io->Seek(offset, audiodec::SEEK_FROM_START);
    uint32_t got = 0;
    return io->Read(buffer, count, &got) == 0 && got == count;
}

bool NamesEqualIgnoringAsciiCase(const std::u16string& a, const char16_t* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == 0 || audiodec::FoldAsciiCase(a[i]) != audiodec::FoldAsciiCase(b[i])) {
            return false;
        }
    }
    return b[i] == 0;
}

}  // namespace

CAPETagStore::CAPETagStore(audiodec::CIO* io, bool readNow) : io_(io) {
    if (readNow) {
        ReadTag();
    }
}

CAPETagStore::~CAPETagStore() = default;

void CAPETagStore::EnsureRead() {
    if (!tagRead_) {
        ReadTag();
    }
}

int CAPETagStore::ReadTag() {
    DropAllFields();
    tagLength_ = 0;
    tagRead_ = true;
    foundId3Tag_ = false;
    foundApeTag_ = false;
    apeTagVersion_ = -1;
    if (io_ == nullptr) {
        return 0;
    }
    const int64_t position = io_->GetPosition();
    const int64_t fileSize = io_->GetSize();

    uint8_t id3[audiodec::ID3V1_TAG_BYTES];
    if (fileSize >= audiodec::ID3V1_TAG_BYTES &&
        ReadAt(io_, fileSize - audiodec::ID3V1_TAG_BYTES, id3, sizeof id3) &&
        std::memcmp(id3, "TAG", 3) == 0) {
        tagLength_ += audiodec::ID3V1_TAG_BYTES;
        foundId3Tag_ = true;
        ReadId3Fields(id3);
    } else {
        uint8_t footer[audiodec::APE_TAG_BLOCK_BYTES];
        TagBlock block{};
        if (fileSize >= audiodec::APE_TAG_BLOCK_BYTES &&
            ReadAt(io_, fileSize - audiodec::APE_TAG_BLOCK_BYTES, footer, sizeof footer) &&
            ParseTagBlock(footer, &block) && (block.flags & audiodec::TAG_BLOCK_IS_HEADER) == 0) {
            apeTagVersion_ = block.version;
            foundApeTag_ = true;
            tagLength_ += block.tagSize;
            if ((block.flags & audiodec::TAG_HAS_HEADER) != 0) {
                tagLength_ += audiodec::APE_TAG_BLOCK_BYTES;
            }
            // A footer claiming more than the file holds would make us parse unrelated bytes.
            if (block.tagSize <= fileSize) {
                ReadApeFields(block.tagSize, block.itemCount);
            }
        }
    }
    io_->Seek(position, audiodec::SEEK_FROM_START);
    return 0;
}

void CAPETagStore::ReadId3Fields(const uint8_t* block) {
    struct TextField {
        const char16_t* name;
        int offset;
        int width;
    };
    static constexpr TextField kTextFields[] = {
        {u"Artist", 33, 30},  {u"Album", 63, 30}, {u"Title", 3, 30},
        {u"Comment", 97, 28}, {u"Year", 93, 4},
    };
    for (const TextField& field : kTextFields) {
        char text[31] = {};
        std::memcpy(text, block + field.offset, static_cast<size_t>(field.width));
        for (int i = field.width - 1; i >= 0 && (text[i] == ' ' || text[i] == '\0'); --i) {
            text[i] = '\0';
        }
        SetFieldText(field.name, text, false);
    }
    char track[8];
    std::snprintf(track, sizeof track, "%d", static_cast<int>(block[126]));
    SetFieldText(u"Track", track, false);
    SetFieldWide(u"Genre", audiodec::GenreName(block[127]));
}

void CAPETagStore::ReadApeFields(int32_t tagSize, int32_t itemCount) {
    const int64_t areaBytes = int64_t{tagSize} - audiodec::APE_TAG_BLOCK_BYTES;
    if (areaBytes == 0) {
        return;
    }
    std::vector<uint8_t> area(static_cast<size_t>(areaBytes));
    if (!ReadAt(io_, io_->GetSize() - int64_t{tagSize}, area.data(),
                static_cast<uint32_t>(areaBytes))) {
        return;
    }
    int64_t consumed = 0;
    for (int32_t i = 0; i < itemCount; ++i) {
        int64_t fieldBytes = 0;
        if (ParseField(area.data() + consumed, areaBytes - consumed, &fieldBytes) != 0) {
            break;
        }
        consumed += fieldBytes;
    }
}

int CAPETagStore::ParseField(const uint8_t* data, int64_t remaining, int64_t* fieldBytes) {
    *fieldBytes = 0;
    if (remaining < 8) {
        return -1;
    }
    const uint32_t valueLength = audiodec::LoadLE32(data);
    const uint32_t flags = audiodec::LoadLE32(data + 4);
    const int64_t nameRoom = remaining - 8 - int64_t{valueLength};
    if (nameRoom <= 0) {
        return -1;
    }
    const uint8_t* name = data + 8;
    const auto* end =
        static_cast<const uint8_t*>(std::memchr(name, 0, static_cast<size_t>(nameRoom)));
    if (end == nullptr) {
        return -1;
    }
    std::u16string wideName;
    for (const uint8_t* p = name; p != end; ++p) {
        if (*p < 0x20 || *p > 0x7E) {
            return -1;
        }
        // Printable ASCII only, so widening is the whole UTF-8 decoding.
        wideName.push_back(static_cast<char16_t>(*p));
    }
    *fieldBytes = 8 + (end - name) + 1 + int64_t{valueLength};
    const ValueEncoding encoding =
        apeTagVersion_ >= 2000 ? ValueEncoding::Utf8 : ValueEncoding::CodePage;
    return StoreFieldBytes(wideName.c_str(), end + 1, static_cast<int32_t>(valueLength), flags,
                           encoding);
}

int CAPETagStore::TagLength() {
    EnsureRead();
    return tagLength_;
}

void CAPETagStore::SetAudioEndBound(int64_t absoluteOffset) {
    audioEndBound_ = absoluteOffset;
}

int CAPETagStore::FindField(const char16_t* name) {
    EnsureRead();
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < fieldCount_; ++i) {
        if (NamesEqualIgnoringAsciiCase(fields_[static_cast<size_t>(i)]->Name(), name)) {
            return i;
        }
    }
    return -1;
}

int CAPETagStore::StoreFieldBytes(const char16_t* name, const void* value, int32_t length,
                                  uint32_t flags, ValueEncoding encoding) {
    EnsureRead();
    if (name == nullptr) {
        return -1;
    }
    const bool removing = value == nullptr || length <= 0;
    int index = FindField(name);
    if (index >= 0) {
        if (fields_[static_cast<size_t>(index)]->IsReadOnly()) {
            return -1;
        }
        if (removing) {
            return DeleteFieldAt(index);
        }
    } else {
        if (removing) {
            return 0;
        }
        if (fieldCount_ >= audiodec::MAX_TAG_FIELDS) {
            return -1;
        }
        index = fieldCount_;
    }
    auto item = std::make_unique<CAPETagItem>(
        std::u16string(name), static_cast<const uint8_t*>(value), length, flags, encoding);
    fields_[static_cast<size_t>(index)] = std::move(item);
    if (index == fieldCount_) {
        ++fieldCount_;
    }
    return 0;
}

int CAPETagStore::DeleteFieldAt(int index) {
    if (index < 0 || index >= fieldCount_) {
        return -1;
    }
    auto first = fields_.begin() + index;
    std::move(first + 1, fields_.begin() + fieldCount_, first);
    fields_[static_cast<size_t>(fieldCount_ - 1)].reset();
    --fieldCount_;
    return 0;
}

void CAPETagStore::DropAllFields() {
    for (auto& field : fields_) {
        field.reset();
    }
    fieldCount_ = 0;
}

int CAPETagStore::SetFieldText(const char16_t* name, const char* text, bool textIsUtf8) {
    if (text == nullptr || *text == '\0') {
        return DeleteFieldAt(FindField(name));
    }
    if (textIsUtf8) {
        const size_t length = std::strlen(text);
        if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            return -1;
        }
        return StoreFieldBytes(name, text, static_cast<int32_t>(length), 0);
    }
    const audiodec::ByteString utf8 = audiodec::AnsiToUtf8(text);
    return SetFieldText(name, utf8.get(), true);
}

int CAPETagStore::SetFieldWide(const char16_t* name, const char16_t* text) {
    if (text == nullptr || *text == 0) {
        return DeleteFieldAt(FindField(name));
    }
    const audiodec::ByteString utf8 = audiodec::WideToUtf8(text);
    return SetFieldText(name, utf8.get(), true);
}

const CAPETagItem* CAPETagStore::FieldAt(int index) const {
    return index >= 0 && index < fieldCount_ ? fields_[static_cast<size_t>(index)].get() : nullptr;
}

int CAPETagStore::GetFieldBytes(const char16_t* name, void* destination, int32_t* size) {
    EnsureRead();
    if (size == nullptr || *size <= 0 || destination == nullptr) {
        return -1;
    }
    const int index = FindField(name);
    if (index < 0) {
        std::memset(destination, 0, static_cast<size_t>(*size));
        *size = 0;
        return -1;
    }
    const CAPETagItem& item = *fields_[static_cast<size_t>(index)];
    if (item.ValueLength() > *size) {
        std::memset(destination, 0, static_cast<size_t>(*size));
        *size = item.ValueLength();
        return -1;
    }
    *size = item.ValueLength();
    std::memcpy(destination, item.Value(), static_cast<size_t>(item.ValueLength()));
    return 0;
}

int CAPETagStore::GetFieldWide(const char16_t* name, char16_t* destination, int32_t* size) {
    EnsureRead();
    if (size == nullptr || *size <= 0 || destination == nullptr) {
        return -1;
    }
    const int index = FindField(name);
    if (index < 0) {
        std::fill_n(destination, *size, u'\0');
        *size = 0;
        return -1;
    }
    const CAPETagItem& item = *fields_[static_cast<size_t>(index)];
    if (!item.IsText() && apeTagVersion_ >= 2000) {
        std::fill_n(destination, *size, u'\0');
        const int64_t byteCapacity = int64_t{*size} * 2 - 2;
        int32_t bytes = static_cast<int32_t>(
            std::min<int64_t>(byteCapacity, std::numeric_limits<int32_t>::max()));
        const int result = GetFieldBytes(name, destination, &bytes);
        *size = bytes / 2 + 1;
        return result;
    }
    const char* raw = reinterpret_cast<const char*>(item.Value());
    const audiodec::WideString text = item.Encoding() == ValueEncoding::CodePage
                                          ? audiodec::AnsiToWide(raw)
                                          : audiodec::Utf8ToWide(raw);
    const size_t needed = std::char_traits<char16_t>::length(text.get()) + 1;
    const int32_t capacity = *size;
    *size = static_cast<int32_t>(needed);
    if (needed > static_cast<size_t>(capacity)) {
        return -1;
    }
    std::copy_n(text.get(), needed, destination);
    return 0;
}

int CAPETagStore::GetFieldText(const char16_t* name, char* destination, int32_t* size) {
    if (size == nullptr || *size <= 0 || destination == nullptr) {
        return -1;
    }
    const int32_t capacity = *size;
    // The work buffer needs no more units than the value has bytes (plus room for the raw
    // path's terminator); a larger one would give the same results, so a host's inflated
    // capacity cannot make us allocate without bound.
    const int index = FindField(name);
    const int64_t valueBound =
        index < 0 ? 1 : int64_t{fields_[static_cast<size_t>(index)]->ValueLength()} + 2;
    int32_t units = static_cast<int32_t>(std::min<int64_t>(capacity, valueBound));
    std::vector<char16_t> work(static_cast<size_t>(units) + 1, u'\0');
    const int result = GetFieldWide(name, work.data(), &units);
    if (result != 0) {
        *size = units;
        return result;
    }
    const audiodec::ByteString utf8 = audiodec::WideToUtf8(work.data());
    const size_t length = std::strlen(utf8.get());
    if (length + 1 > static_cast<size_t>(capacity)) {
        std::memset(destination, 0, static_cast<size_t>(capacity));
        *size = 0;
        return -1;
    }
    std::memcpy(destination, utf8.get(), length + 1);
    *size = static_cast<int32_t>(length);
    return 0;
}

int CAPETagStore::FindCutPoint(int32_t fileSize, int32_t* cutPoint) {
    int64_t end = fileSize;
    bool removed = true;
    while (removed) {
        removed = false;
        uint8_t bytes[audiodec::APE_TAG_BLOCK_BYTES];
        if (end > audiodec::ID3V1_TAG_BYTES &&
            ReadAt(io_, end - audiodec::ID3V1_TAG_BYTES, bytes, 3) &&
            std::memcmp(bytes, "TAG", 3) == 0) {
            if (end - audiodec::ID3V1_TAG_BYTES <= audioEndBound_) {
                return -1;
            }
            end -= audiodec::ID3V1_TAG_BYTES;
            removed = true;
        }
        TagBlock block{};
        if (end > audiodec::APE_TAG_BLOCK_BYTES &&
            ReadAt(io_, end - audiodec::APE_TAG_BLOCK_BYTES, bytes, sizeof bytes) &&
            ParseTagBlock(bytes, &block)) {
            int64_t extent = block.tagSize;
            if ((block.flags & audiodec::TAG_HAS_HEADER) != 0) {
                extent += audiodec::APE_TAG_BLOCK_BYTES;
            }
            // A footer whose tag would start before the file or inside the audio is forged
            // or damaged: cutting there would destroy audio.
            if (end - extent < 0 || end - extent <= audioEndBound_) {
                return -1;
            }
            end -= extent;
            removed = true;
        }
    }
    *cutPoint = static_cast<int32_t>(end);
    return 0;
}

int CAPETagStore::RemoveTagFromFile(bool reread) {
    // The fields must be in memory before the file loses them.
    EnsureRead();
    if (io_ == nullptr) {
        return -1;
    }
    const int64_t position = io_->GetPosition();
    const int64_t size = io_->GetSize();
    // Editing works in 32-bit offsets: a larger file is refused rather than cut at a wrapped one.
    const auto fileSize = static_cast<int32_t>(size);
    bool failed = size < 0 || size > std::numeric_limits<int32_t>::max();
    int32_t cut = 0;
    if (!failed && FindCutPoint(fileSize, &cut) != 0) {
        failed = true;
    }
    if (!failed && cut < fileSize) {
        io_->Seek(cut, audiodec::SEEK_FROM_START);
        failed = io_->Truncate() != 0;
    }
    io_->Seek(position, audiodec::SEEK_FROM_START);
    if (reread && !failed) {
        ReadTag();
    }
    return failed ? -1 : 0;
}

bool CAPETagStore::EndLooksLikeId3(int32_t cut, const std::vector<uint8_t>& tag) {
    const int64_t probe =
        int64_t{cut} + static_cast<int64_t>(tag.size()) - audiodec::ID3V1_TAG_BYTES;
    if (probe < 0) {
        return false;
    }
    uint8_t bytes[3] = {};
    for (int64_t i = 0; i < 3; ++i) {
        const int64_t offset = probe + i;
        if (offset >= cut) {
            bytes[i] = tag[static_cast<size_t>(offset - cut)];
        } else if (!ReadAt(io_, offset, &bytes[i], 1)) {
            return true;  // unknown: assume the worst
        }
    }
    return std::memcmp(bytes, "TAG", 3) == 0;
}

int CAPETagStore::BuildSavedTag(int32_t cut, std::vector<uint8_t>* tag) {
    tag->clear();
    if (fieldCount_ == 0) {
        return 0;
    }
    audiodec::CAPETagWriter writer;
    for (int i = 0; i < fieldCount_; ++i) {
        if (writer.Add(*fields_[static_cast<size_t>(i)]) != 0) {
            return -1;
        }
    }
    // "TAG" 128 bytes before the new end (the "APETAGEX" of a 131-byte tag does it) would make
    // every reader take the file for one ending in an ID3v1 tag; padding the field area moves
    // that spot.
    for (int padding = 0; padding <= 8; ++padding) {
        *tag = writer.Finish(padding);
        if (!EndLooksLikeId3(cut, *tag)) {
            return int64_t{cut} + static_cast<int64_t>(tag->size()) <=
                           std::numeric_limits<int32_t>::max()
                       ? 0
                       : -1;
        }
    }
    return -1;
}

int CAPETagStore::ReplaceFileTail(int32_t fileSize, int32_t cut, const std::vector<uint8_t>& tag) {
    // The old tags are kept so that a failed write can put them back.
    std::vector<uint8_t> oldTags(static_cast<size_t>(fileSize - cut));
    uint32_t written = 0;
    if (!oldTags.empty()) {
        if (!ReadAt(io_, cut, oldTags.data(), static_cast<uint32_t>(oldTags.size()))) {
            return -1;
        }
        // Rewriting a byte with itself shows that the file takes writes before anything is lost.
        io_->Seek(cut, audiodec::SEEK_FROM_START);
        if (io_->Write(oldTags.data(), 1, &written) != 0 || written != 1) {
            return -1;
        }
    }
    io_->Seek(cut, audiodec::SEEK_FROM_START);
    if (io_->Truncate() != 0) {
        return -1;
    }
    if (tag.empty() || (io_->Write(tag.data(), static_cast<uint32_t>(tag.size()), &written) == 0 &&
                        written == tag.size())) {
        return 0;
    }
    io_->Seek(cut, audiodec::SEEK_FROM_START);
    io_->Truncate();
    io_->Write(oldTags.data(), static_cast<uint32_t>(oldTags.size()), &written);
    return -1;
}

int CAPETagStore::SaveToFile() {
    EnsureRead();
    if (io_ == nullptr) {
        return -1;
    }
    const int64_t position = io_->GetPosition();
    const int64_t size = io_->GetSize();
    // As for removal: only files whose offsets fit the editor's 32 bits.
    const auto fileSize = static_cast<int32_t>(size);
    int32_t cut = 0;
    std::vector<uint8_t> tag;
    const int result = size >= 0 && size <= std::numeric_limits<int32_t>::max() &&
                               FindCutPoint(fileSize, &cut) == 0 && BuildSavedTag(cut, &tag) == 0
                           ? ReplaceFileTail(fileSize, cut, tag)
                           : -1;
    io_->Seek(position, audiodec::SEEK_FROM_START);
    if (result == 0) {
        ReadTag();
    }
    return result;
}

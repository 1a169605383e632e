// Every call the plugin makes into libaudiodec. Today that is the APE family's exports; the
// functions here already have the shape of the one-decoder handle, whose arrival replaces the
// replay of the first bytes, the field mapping and the damage bookkeeping below.
#include "ApeInput.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tags/VorbisCommentMap.h"

namespace {

// Reads one APE stream through an ApeDecoder over the host's callbacks, first replaying the bytes
// the host has already consumed. ApeInputOpenIo sets the sample format, attaches the replay
// callbacks, then fills the info and copies tags and pictures out, so the getters return stored
// values without asking the decoder. ApeInputRead and ApeInputSeek move the decoder and keep
// `position` in step with it, which the damage count and the messages rely on. Strings and data
// handed out stay owned by the handle and end with ApeInputClose at the latest. Nothing here
// locks, so calls on one handle must not overlap.
struct DecoderDelete {
    void operator()(ApeDecoder* decoder) const { ApeDecoderDelete(decoder); }
};

struct Tag {
    std::string name;
    std::string value;
};

struct Picture {
    int type = 0;
    std::string mime;
    std::string description;
    std::vector<uint8_t> data;
};

// The host's stream as the decoder reads it: the bytes the host already read, then its own
// callbacks from where they end.
struct Replay {
    // A copy of the caller's callbacks, so that struct may go once the open returns; what `user`
    // points to must live as long as the handle.
    AudiodecIo host{};
    void* user = nullptr;
    std::vector<uint8_t> initial;
    int64_t position = 0;      // of the decoder's next read
    int64_t hostPosition = 0;  // where the host's stream stands
    bool seekable = false;
};

void SetError(int* error, int code) {
    if (error != nullptr) {
        *error = code;
    }
}

}  // namespace

struct ApeInput {
    Replay replay;
    // Declared after `replay` so that it is destroyed first: members go in reverse order, and the
    // decoder was given a pointer to `replay` for its callbacks.
    std::unique_ptr<ApeDecoder, DecoderDelete> decoder;
    ApeInputInfo info{};
    std::vector<Tag> tags;
    std::vector<Picture> pictures;
    // Sample frames in an APE frame; the last one has its own length in lastFrameBlocks.
    int blocksPerFrame = 0;
    int lastFrameBlocks = 0;
    int frames = 0;
    // The sample frame the next Read starts at; a failed Read or Seek leaves it alone.
    int64_t position = 0;
    // Counts sample frames, not APE frames, and is not reset by a seek.
    int64_t damaged = 0;
    std::string message;
};

namespace {

// Serves a read from the held bytes first and from the host for the rest. With 10 bytes held, a
// read of 16 at position 0 copies 10, which brings `position` to 10, where the host stands, and
// asks the host for the other 6. An error after some bytes were copied returns those bytes; the
// failure then shows on the next read.
int64_t ReplayRead(void* user, void* buffer, int64_t bytes) {
    auto* replay = static_cast<Replay*>(user);
    auto* out = static_cast<uint8_t*>(buffer);
    const auto held = static_cast<int64_t>(replay->initial.size());
    int64_t done = 0;
    if (bytes > 0 && replay->position < held) {
        done = std::min(bytes, held - replay->position);
        std::memcpy(out, replay->initial.data() + replay->position, static_cast<size_t>(done));
        replay->position += done;
    }
    if (done == bytes) {
        return done;
    }
    // The two positions part when the decoder seeks, since ReplaySeek moves the host only to find
    // the end. The host is brought into line here, just before its bytes are needed, so jumps
    // within the held bytes cost it nothing.
    if (replay->hostPosition != replay->position) {
        if (!replay->seekable || replay->host.seek(replay->user, replay->position, 0) != 0) {
            return done > 0 ? done : -1;
        }
        replay->hostPosition = replay->position;
    }
    // The host may give fewer bytes than asked; both positions advance by what came, so they stay
    // equal.
    const int64_t got = replay->host.read(replay->user, out + done, bytes - done);
    if (got < 0) {
        return done > 0 ? done : -1;
    }
    replay->position += got;
    replay->hostPosition += got;
    return done + got;
}

// Origins are those of fseek: 0 from the start, 1 from the current position, 2 from the end. A
// failing seek returns -1 and leaves `position` as it was. A target past the end is not refused
// here; it shows at the next read.
int ReplaySeek(void* user, int64_t offset, int origin) {
    auto* replay = static_cast<Replay*>(user);
    int64_t target = 0;
    if (origin == 0) {
        target = offset;
    } else if (origin == 1) {
        if (__builtin_add_overflow(replay->position, offset, &target)) {
            return -1;
        }
    } else if (origin == 2) {
        // Only the host knows where its stream ends.
        if (replay->host.seek(replay->user, offset, 2) != 0) {
            return -1;
        }
        // The host has really moved, so hostPosition must follow even though the target may still
        // be rejected below; the next host read then sees the difference and seeks back.
        target = replay->host.tell(replay->user);
        replay->hostPosition = target;
    } else {
        return -1;
    }
    if (target < 0) {
        return -1;
    }
    replay->position = target;
    return 0;
}

int64_t ReplayTell(void* user) {
    return static_cast<Replay*>(user)->position;
}

const char* SniffMime(const std::vector<uint8_t>& data) {
    // The length is checked before the comparison, so data shorter than the signature is no match.
    // strlen measures the signature, which therefore cannot contain a zero byte.
    const auto starts = [&data](const char* magic, size_t at = 0) {
        const size_t length = std::strlen(magic);
        return data.size() >= at + length && std::memcmp(data.data() + at, magic, length) == 0;
    };
    if (starts("\xFF\xD8\xFF")) {
        return "image/jpeg";
    }
    if (starts("\x89PNG")) {
        return "image/png";
    }
    if (starts("GIF8")) {
        return "image/gif";
    }
    // RIFF alone also begins WAV and AVI files; the form name at byte 8, after the four-byte size,
    // settles it.
    if (starts("RIFF") && starts("WEBP", 8)) {
        return "image/webp";
    }
    if (starts("BM")) {
        return "image/bmp";
    }
    return "application/octet-stream";
}

// Stores one APE item. A text item may yield several comments, or none, as the mapping decides; a
// binary item is kept only when its name is that of a cover.
void AddField(ApeInput* input, const std::string& name, std::string value, bool binary) {
    if (!binary) {
        for (auto& comment : audiodec::cli::ApeFieldToComments(name, value)) {
            input->tags.push_back({std::move(comment.name), std::move(comment.value)});
        }
        return;
    }
    const int type = audiodec::cli::CoverItemType(name);
    if (type < 0) {
        return;  // other binary items hold no picture
    }
    // A cover item is the picture's file name, a zero byte, then the picture.
    Picture picture;
    picture.type = type;
    const size_t zero = value.find('\0');
    // For "a.jpg", a zero byte and the picture, `zero` is 5 and the picture starts at 6. Without a
    // zero byte the whole value is taken as the picture and the description stays empty.
    const size_t start = zero == std::string::npos ? 0 : zero + 1;
    if (zero != std::string::npos) {
        picture.description = value.substr(0, zero);
    }
    picture.data.assign(value.begin() + static_cast<std::ptrdiff_t>(start), value.end());
    picture.mime = SniffMime(picture.data);
    input->pictures.push_back(std::move(picture));
}

// Copies the fields into the handle's own lists. A stream without a tag leaves them empty, and a
// field that cannot be read is skipped so that it does not fail the open.
void ReadTags(ApeInput* input) {
    CAPETagStore* tag = ApeDecoderGetTag(input->decoder.get());
    if (tag == nullptr) {
        return;
    }
    const int count = ApeDecoderTagGetFieldCount(tag);
    for (int i = 0; i < count; ++i) {
        char16_t name16[256];
        if (ApeDecoderTagGetFieldName(tag, i, name16, 256) < 0) {
            continue;
        }
        // APE keys are printable ASCII.
        std::string name;
        for (const char16_t* c = name16; *c != 0 && *c < 0x80; ++c) {
            name += static_cast<char>(*c);
        }
        const int size = ApeDecoderTagGetFieldSize(tag, name16);
        // The loop above stops at the first character outside ASCII, so a shorter `name` means the
        // key held one, and the field is dropped rather than stored under a cut name.
        if (size < 0 || name.size() != std::char_traits<char16_t>::length(name16)) {
            continue;
        }
        // The size is that of a field the library read, bounded by the file.
        std::string value(static_cast<size_t>(size), '\0');
        if (size > 0 && ApeDecoderTagGetFieldBytes(tag, name16, value.data(), size) != size) {
            continue;
        }
        AddField(input, name, std::move(value), ApeDecoderTagIsBinary(tag, name16) == 1);
    }
}

// Kilobits per second of the frames alone, as the tags and pictures after them are no audio.
int AudioKbps(ApeDecoder* decoder, int frames, int64_t totalFrames, int rate) {
    if (frames <= 0 || rate <= 0 || totalFrames <= 0) {
        return 0;
    }
    const int first = ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_OFFSET, 0);
    const int last = ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_OFFSET, frames - 1);
    const int lastBytes = ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_BYTES, frames - 1);
    const int64_t milliseconds = totalFrames * 1000 / rate;
    if (first < 0 || last < first || lastBytes < 0 || milliseconds <= 0 || last == INT_MAX) {
        return 0;  // unknown: input that cannot seek, or offsets past what the query holds
    }
    // From the first frame's offset to the end of the last frame. Offsets 1000 and 900000 with a
    // last frame of 100000 bytes give 999000 bytes; over 10000 ms that is 7992000 / 10000 = 799,
    // as bits per millisecond are kilobits per second.
    const int64_t bytes = int64_t{last} + lastBytes - first;
    return static_cast<int>(std::min<int64_t>(bytes * 8 / milliseconds, INT_MAX));
}

// Needs a decoder that is already set up. Besides the public info it stores the frame layout that
// NoteDamage uses to turn an APE frame number into sample positions.
void FillInfo(ApeInput* input, int sampleFormat) {
    ApeDecoder* decoder = input->decoder.get();
    ApeInputInfo& info = input->info;
    info.sample_rate = ApeDecoderGetSampleRate(decoder);
    info.channels = ApeDecoderGetChannels(decoder);
    info.source_bits_per_sample = ApeDecoderGetBitsPerSample(decoder);
    info.sample_format = sampleFormat;
    info.bits_per_sample =
        sampleFormat == AUDIODEC_SAMPLE_DEFAULT ? info.source_bits_per_sample : 32;
    // The frames come out in the order the WAV file had them: one channel is the front
    // centre, two the front pair.
    info.channel_mask = info.channels == 1 ? 0x4U : info.channels == 2 ? 0x3U : 0U;
    info.total_frames = ApeDecoderGetTotalFrames(decoder);
    info.seekable = input->replay.seekable ? 1 : 0;
    info.ape_file_version = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_FILE_VERSION);
    info.ape_compression_level = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_COMPRESSION_LEVEL);
    input->blocksPerFrame = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_BLOCKS_PER_FRAME);
    input->lastFrameBlocks = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_LAST_FRAME_BLOCKS);
    input->frames = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_FRAMES);
    // The bitrate is asked for only when the input can seek; otherwise it stays 0, meaning
    // unknown.
    info.bitrate_kbps =
        info.seekable ? AudioKbps(decoder, input->frames, info.total_frames, info.sample_rate) : 0;
}

// One Read delivers the fill of at most one damaged frame, ending with its last block.
void NoteDamage(ApeInput* input, int delivered) {
    ApeDecoder* decoder = input->decoder.get();
    const int frame = ApeDecoderGetLastDamagedFrame(decoder);
    const int64_t start = int64_t{frame} * input->blocksPerFrame;
    const int64_t blocks =
        frame == input->frames - 1 ? input->lastFrameBlocks : input->blocksPerFrame;
    // Counts only the part of the damaged frame that this Read delivered, so `position` must still
    // be the one before the Read. With 100 blocks per frame, frame 2 spans 200 to 300; a Read of
    // 40 from 190 covers 200 to 230 and adds 30.
    const int64_t from = std::max(start, input->position);
    const int64_t to = std::min(start + blocks, input->position + delivered);
    input->damaged += std::max<int64_t>(0, to - from);
    const bool unread = ApeDecoderGetError(decoder) == AUDIODEC_E_IO;
    input->message = "APE frame " + std::to_string(frame + 1) + " of " +
                     std::to_string(input->frames) +
                     (unread ? " could not be read" : " failed its CRC");
}

}  // namespace

extern "C" {

ApeInput* ApeInputOpenIo(const AudiodecIo* io, void* user, const void* initial,
                         size_t initial_bytes, const ApeInputOptions* options, int* error) {
    // The callers are C, so no exception may leave this function: each becomes an error code. On
    // every early return the unique_ptr frees what was built so far.
    try {
        if (io == nullptr || io->read == nullptr || (initial == nullptr && initial_bytes > 0)) {
            SetError(error, AUDIODEC_E_ARGUMENT);
            return nullptr;
        }
        auto input = std::make_unique<ApeInput>();
        Replay& replay = input->replay;
        replay.host = *io;
        replay.user = user;
        // Both callbacks are needed, as seeking from the end asks the host where it landed.
        replay.seekable = io->seek != nullptr && io->tell != nullptr;
        const auto* first = static_cast<const uint8_t*>(initial);
        replay.initial.assign(first, first + initial_bytes);
        // The host has already read the initial bytes, so its stream stands right after them.
        replay.hostPosition = static_cast<int64_t>(initial_bytes);
        input->decoder.reset(ApeDecoderNew());
        if (!input->decoder) {
            SetError(error, AUDIODEC_E_NO_MEMORY);
            return nullptr;
        }
        const int format = options != nullptr ? options->sample_format : AUDIODEC_SAMPLE_DEFAULT;
        // options->threads waits for the library's threads setting; until then every value
        // decodes on the calling thread, as the handle's options say.
        const int chosen = ApeDecoderSetSampleFormat(input->decoder.get(), format);
        if (chosen != 0) {
            SetError(error, chosen);
            return nullptr;
        }
        // Null seek and tell callbacks show the decoder that this input runs forward only.
        const AudiodecIo own = {ReplayRead, replay.seekable ? ReplaySeek : nullptr,
                                replay.seekable ? ReplayTell : nullptr};
        // The address of `replay` stays good because it lies inside the heap-allocated handle,
        // which is passed on by pointer and never moved.
        if (!ApeDecoderSetupIo(input->decoder.get(), &own, &replay)) {
            SetError(error, ApeDecoderGetError(input->decoder.get()));
            return nullptr;
        }
        FillInfo(input.get(), format);
        ReadTags(input.get());
        SetError(error, AUDIODEC_OK);
        return input.release();
    } catch (const std::bad_alloc&) {
        SetError(error, AUDIODEC_E_NO_MEMORY);
    } catch (...) {
        SetError(error, AUDIODEC_E_FAILED);
    }
    return nullptr;
}

// Takes back the ownership that the open released; null is accepted and does nothing.
void ApeInputClose(ApeInput* input) {
    std::unique_ptr<ApeInput> owned(input);
}

const char* ApeInputErrorText(int code) {
    return AudiodecErrorText(code);
}

int ApeInputGetInfo(const ApeInput* input, ApeInputInfo* info) {
    if (input == nullptr || info == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    *info = input->info;
    return AUDIODEC_OK;
}

// Returns the sample frames delivered, which may be fewer than asked, 0 included, or a negative
// code. A successful Read can still leave a message, namely when it met a damaged frame.
int64_t ApeInputRead(ApeInput* input, void* pcm, int64_t frames) {
    if (input == nullptr || pcm == nullptr || frames < 0) {
        return AUDIODEC_E_ARGUMENT;
    }
    try {
        input->message.clear();
        const int want = static_cast<int>(std::min<int64_t>(frames, INT_MAX));
        ApeDecoder* decoder = input->decoder.get();
        // The decoder only counts damaged frames, so comparing the count before and after tells
        // whether this Read met one.
        const int before = ApeDecoderGetDamagedFrameCount(decoder);
        const int got = ApeDecoderRead(decoder, pcm, want);
        if (got < 0) {
            input->message = std::string("the APE stream cannot be decoded past sample ") +
                             std::to_string(input->position) + ": " + AudiodecErrorText(got);
            return got;
        }
        if (ApeDecoderGetDamagedFrameCount(decoder) > before) {
            NoteDamage(input, got);
        }
        // Moved after NoteDamage, which needs the position where this Read began.
        input->position += got;
        return got;
    } catch (const std::bad_alloc&) {
        return AUDIODEC_E_NO_MEMORY;
    }
}

// On success the next Read starts at `frame`. On failure the message says why and `position` keeps
// its old value.
int ApeInputSeek(ApeInput* input, int64_t frame) {
    if (input == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    try {
        input->message.clear();
        const int result = ApeDecoderSeekFrame(input->decoder.get(), frame);
        if (result != 0) {
            input->message =
                "cannot seek to sample " + std::to_string(frame) + ": " + AudiodecErrorText(result);
            return result;
        }
        input->position = frame;
        return AUDIODEC_OK;
    } catch (const std::bad_alloc&) {
        return AUDIODEC_E_NO_MEMORY;
    }
}

int64_t ApeInputGetDamagedFrames(const ApeInput* input) {
    return input != nullptr ? input->damaged : int64_t{AUDIODEC_E_ARGUMENT};
}

// The pointer ends with the next Read, Seek or Close, since the first two clear the message.
const char* ApeInputGetErrorMessage(const ApeInput* input) {
    return input != nullptr ? input->message.c_str() : "";
}

int ApeInputTagCount(const ApeInput* input) {
    return input != nullptr ? static_cast<int>(input->tags.size()) : 0;
}

// The strings belong to the handle. The tag list is filled during the open and not changed later,
// so they stay valid until the close.
int ApeInputTagGet(const ApeInput* input, int index, const char** name, const char** value) {
    if (input == nullptr || index < 0 || static_cast<size_t>(index) >= input->tags.size() ||
        name == nullptr || value == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    const Tag& tag = input->tags[static_cast<size_t>(index)];
    *name = tag.name.c_str();
    *value = tag.value.c_str();
    return AUDIODEC_OK;
}

int ApeInputPictureCount(const ApeInput* input) {
    return input != nullptr ? static_cast<int>(input->pictures.size()) : 0;
}

// Lends the stored picture without copying it; the pointers last until the close. A picture
// without data has `bytes` 0, and its `data` may then be null.
int ApeInputPictureGet(const ApeInput* input, int index, ApeInputPicture* picture) {
    if (input == nullptr || index < 0 || static_cast<size_t>(index) >= input->pictures.size() ||
        picture == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    const Picture& stored = input->pictures[static_cast<size_t>(index)];
    picture->type = stored.type;
    picture->mime = stored.mime.c_str();
    picture->description = stored.description.c_str();
    picture->data = stored.data.data();
    picture->bytes = stored.data.size();
    return AUDIODEC_OK;
}

}  // extern "C"

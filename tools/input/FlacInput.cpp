/*
 * Turns a FLAC stream into interleaved little-endian PCM by driving libFLAC through callbacks.
 * Open runs the decoder through the metadata, which Take sorts into the members; ReadBlocks then
 * steps it on, with Append filling pending_, until enough blocks are there. The callbacks cannot
 * throw, so they leave flags that Open and ReadBlocks check once libFLAC has returned. Damage is
 * collected as text while decoding goes on, and End closes the decoder once, adding the MD5
 * verdict.
 */
#include "input/FlacInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace audiodec::cli {

std::unique_ptr<FlacInput> FlacInput::Open(ByteStream* source, std::string* reason) {
    // libFLAC keeps this object's address as its callback argument, so the object lives on the
    // heap and cannot be copied. The source is borrowed and has to outlive it.
    std::unique_ptr<FlacInput> input(new FlacInput(source));
    input->decoder_.reset(FLAC__stream_decoder_new());
    FLAC__StreamDecoder* decoder = input->decoder_.get();
    if (decoder == nullptr) {
        throw std::bad_alloc();
    }
    // libFLAC takes these settings before the init call only. Unasked, it reports just STREAMINFO,
    // so every other block type wanted in Take needs its own line here.
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_PICTURE);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_CUESHEET);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_APPLICATION);
    // The three null callbacks are seek, tell and length: without them libFLAC reads strictly
    // forward, which a pipe can serve.
    if (FLAC__stream_decoder_init_stream(decoder, OnRead, nullptr, nullptr, nullptr, OnEof, OnWrite,
                                         OnMetadata, OnError,
                                         input.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        throw std::bad_alloc();  // the only way a stream init fails on a new decoder
    }
    const bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder) != 0;
    // The flags are tested before the decoder's own result, because a failed allocation or read
    // would otherwise pass for a stream that is not FLAC.
    if (input->outOfMemory_) {
        throw std::bad_alloc();
    }
    if (input->readFailed_) {
        *reason = "cannot read the file";
        return nullptr;
    }
    if (!read || !input->sawStreamInfo_) {
        *reason = "not a FLAC stream libFLAC can read";
        return nullptr;
    }
    // Append and blockAlign count whole bytes per sample: 20 bits would come out as 20 / 8 = 2
    // bytes and lose the rest.
    const int bits = input->format_.bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24) {
        *reason =
            "FLAC with " + std::to_string(bits) + "-bit samples: APE files take 8, 16 or 24 bits";
        return nullptr;
    }
    return input;
}

FlacInput::~FlacInput() {
    End();
}

void FlacInput::End() {
    if (!ended_ && decoder_) {
        // Set before finishing, so the destructor does not finish a decoder that ReadBlocks has
        // already ended. A false result is noted as an MD5 mismatch only if the source ran to its
        // end without a read error; a decode that stopped early proves nothing about the sum.
        ended_ = true;
        // Checks the stream's MD5 when it was decoded to its end.
        if (!FLAC__stream_decoder_finish(decoder_.get()) && atEnd_ && !readFailed_) {
            damage_.emplace_back("the decoded audio does not match the MD5 the FLAC file stores");
        }
    }
}

FLAC__StreamDecoderReadStatus FlacInput::OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                size_t* bytes, void* self) {
    auto* input = static_cast<FlacInput*>(self);
    // *bytes comes in as the room in the buffer and goes out as the count delivered. A short read
    // is fine; 0 is taken as the end of the input.
    const int64_t got = input->source_->Read(buffer, *bytes);
    if (got < 0) {
        input->readFailed_ = true;
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = static_cast<size_t>(got);
    if (got == 0) {
        input->atEnd_ = true;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool FlacInput::OnEof(const FLAC__StreamDecoder*, void* self) {
    return static_cast<FlacInput*>(self)->atEnd_;
}

// libFLAC is C: nothing may be thrown through it, so a failing allocation is noted and raised
// once the decoder has returned.
void FlacInput::OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                           void* self) {
    auto* input = static_cast<FlacInput*>(self);
    try {
        input->Take(metadata);
    } catch (const std::bad_alloc&) {
        // This callback has no return value to stop the decoder with, so it runs on until the
        // caller looks at the flag.
        input->outOfMemory_ = true;
    }
}

// The block belongs to libFLAC and is valid during the callback only, so whatever is kept gets
// copied.
void FlacInput::Take(const FLAC__StreamMetadata* metadata) {
    switch (metadata->type) {
        case FLAC__METADATA_TYPE_STREAMINFO: {
            const auto& info = metadata->data.stream_info;
            format_ = audiodec::PcmFormat::Of(static_cast<int32_t>(info.sample_rate),
                                              static_cast<int32_t>(info.channels),
                                              static_cast<int32_t>(info.bits_per_sample));
            // Bytes of one sample across all channels: 24-bit stereo gives 2 * 3 = 6. Depths that
            // are not whole bytes come out too small here, but Open refuses them before the value
            // is used.
            format_.blockAlign = static_cast<int32_t>(info.channels) *
                                 static_cast<int32_t>(info.bits_per_sample / 8);
            // 0 means the encoder did not know.
            statedBlocks_ = info.total_samples > 0 ? static_cast<int64_t>(info.total_samples) : -1;
            sawStreamInfo_ = true;
            break;
        }
        case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
            const auto& block = metadata->data.vorbis_comment;
            for (uint32_t i = 0; i < block.num_comments; ++i) {
                const auto* entry = reinterpret_cast<const char*>(block.comments[i].entry);
                const std::string text(entry, block.comments[i].length);
                // Split at the first equals sign, so a value may hold more of them: "TITLE=a=b"
                // gives "TITLE" and "a=b". An entry without one, or with nothing before it, is
                // skipped.
                const size_t equals = text.find('=');
                if (equals != std::string::npos && equals > 0) {
                    comments_.push_back({text.substr(0, equals), text.substr(equals + 1)});
                }
            }
            break;
        }
        case FLAC__METADATA_TYPE_PICTURE: {
            const auto& block = metadata->data.picture;
            FlacPicture picture;
            picture.type = static_cast<uint32_t>(block.type);
            picture.mime = block.mime_type != nullptr ? block.mime_type : "";
            if (block.description != nullptr) {
                picture.description = reinterpret_cast<const char*>(block.description);
            }
            picture.data.assign(block.data, block.data + block.data_length);
            pictures_.push_back(std::move(picture));
            break;
        }
        case FLAC__METADATA_TYPE_CUESHEET: {
            const auto& block = metadata->data.cue_sheet;
            // Cut at the first NUL, or at the field's size if there is none. CueSheet() goes by
            // the tracks, so a block without tracks counts as no cue sheet.
            cueSheet_.catalog =
                std::string(block.media_catalog_number,
                            strnlen(block.media_catalog_number, sizeof block.media_catalog_number));
            cueSheet_.isCd = block.is_cd != 0;
            for (uint32_t t = 0; t < block.num_tracks; ++t) {
                const FLAC__StreamMetadata_CueSheet_Track& from = block.tracks[t];
                FlacCueTrack track;
                track.number = from.number;
                track.offset = from.offset;
                track.isrc = std::string(from.isrc, strnlen(from.isrc, sizeof from.isrc));
                track.audio = from.type == 0;
                track.preEmphasis = from.pre_emphasis != 0;
                for (uint32_t i = 0; i < from.num_indices; ++i) {
                    track.indexes.emplace_back(from.indices[i].number, from.indices[i].offset);
                }
                cueSheet_.tracks.push_back(std::move(track));
            }
            break;
        }
        case FLAC__METADATA_TYPE_APPLICATION: {
            const auto* id = metadata->data.application.id;
            std::string name;
            for (int i = 0; i < 4; ++i) {
                name += std::isprint(id[i]) != 0 ? static_cast<char>(id[i]) : '?';
            }
            leftOut_.push_back("an APPLICATION block (\"" + name + "\", " +
                               std::to_string(metadata->length) +
                               " bytes) is left out: an APE tag has no place for it");
            break;
        }
        default:
            break;
    }
}

FLAC__StreamDecoderWriteStatus FlacInput::OnWrite(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self) {
    auto* input = static_cast<FlacInput*>(self);
    try {
        input->Append(frame, buffer);
    } catch (const std::bad_alloc&) {
        input->outOfMemory_ = true;
        // Unlike the metadata callback, this one can stop the decoder at once; ReadBlocks then
        // finds the flag and throws.
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacInput::Append(const FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    const auto channels = static_cast<uint32_t>(format_.channels);
    // ReadBlocks cuts pending_ by one fixed block size, so a frame of another shape would shift
    // everything after it. Such a frame adds nothing to pending_ or decodedBlocks_, and the output
    // is shorter by its length.
    if (frame->header.channels != channels ||
        frame->header.bits_per_sample != static_cast<uint32_t>(format_.bitsPerSample)) {
        damage_.emplace_back("a frame changes the sample format; it was left out");
        return;
    }
    const uint32_t blocks = frame->header.blocksize;
    const size_t sampleBytes = static_cast<size_t>(format_.bitsPerSample / 8);
    const size_t at = pending_.size();
    // Grown once for the whole frame: 4096 blocks of 16-bit stereo add 4096 * 2 * 2 = 16384 bytes.
    pending_.resize(at + size_t{blocks} * channels * sampleBytes);
    uint8_t* out = pending_.data() + at;
    for (uint32_t i = 0; i < blocks; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const FLAC__int32 v = buffer[c][i];
            switch (sampleBytes) {
                // 8-bit PCM in WAV form is unsigned while libFLAC gives signed samples: -128
                // becomes 0, 0 becomes 128 and 127 becomes 255.
                case 1:
                    *out++ = static_cast<uint8_t>(v + 128);
                    break;
                case 2:
                    *out++ = static_cast<uint8_t>(v);
                    *out++ = static_cast<uint8_t>(v >> 8);
                    break;
                // Three bytes, low byte first; Open lets no other size get this far.
                default:
                    *out++ = static_cast<uint8_t>(v);
                    *out++ = static_cast<uint8_t>(v >> 8);
                    *out++ = static_cast<uint8_t>(v >> 16);
                    break;
            }
        }
    }
    decodedBlocks_ += blocks;
}

void FlacInput::OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                        void* self) {
    // Nothing is stopped here: libFLAC looks for the next good frame by itself. The position in
    // the note counts the blocks kept so far, so after a lost frame it falls behind the place in
    // the original audio.
    auto* input = static_cast<FlacInput*>(self);
    const char* what =
        status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH ? "a frame fails its CRC"
        : status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC        ? "lost sync"
                                                                       : "damaged frame data";
    try {
        input->damage_.push_back(std::string(what) + " after sample " +
                                 std::to_string(input->decodedBlocks_));
    } catch (const std::bad_alloc&) {
        input->outOfMemory_ = true;
    }
}

int64_t FlacInput::ReadBlocks(uint8_t* destination, size_t blocks) {
    const auto align = static_cast<size_t>(format_.blockAlign);
    // One step yields at most one frame, so several may be needed. For 1000 blocks of 4 bytes, one
    // frame of 4096 blocks is enough: 4000 of its 16384 bytes go out and 12384 wait. The loop ends
    // short of the request only once End has run, so a count below blocks means the end of the
    // stream, and the MD5 verdict is then in damage_.
    while (pending_.size() - pendingAt_ < blocks * align && !ended_) {
        const bool going = FLAC__stream_decoder_process_single(decoder_.get()) != 0;
        if (outOfMemory_) {
            throw std::bad_alloc();
        }
        if (readFailed_) {
            // Blocks decoded before the failure stay in pending_; this call does not deliver them.
            return -1;
        }
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_.get());
        // A step can fail without reaching either state; ending on that too keeps the loop from
        // repeating it forever.
        if (!going || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
            state == FLAC__STREAM_DECODER_ABORTED) {
            End();
        }
    }
    // Rounded down to whole blocks, and 0 once the stream has ended and pending_ is used up.
    const size_t count = std::min(blocks, (pending_.size() - pendingAt_) / align);
    if (count > 0) {
        std::memcpy(destination, pending_.data() + pendingAt_, count * align);
    }
    pendingAt_ += count * align;
    // What is left is less than a FLAC frame: moved to the front, so the buffer stays that size.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
    pendingAt_ = 0;
    return static_cast<int64_t>(count);
}

int64_t FlacInput::ReadTrailer(uint8_t*, size_t) {
    return 0;  // nothing of a WAV file follows FLAC audio
}

}  // namespace audiodec::cli

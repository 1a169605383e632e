/*
 * Collects FLAC metadata blocks and runs libFLAC's stream encoder over PCM, with the encoded bytes
 * going to a SafeOutput. Start takes the blocks from FlacMetadata and opens the encoder, Put
 * widens PCM into 32-bit samples for it, and Finish drains it. libFLAC calls back into Write, Seek
 * and Tell, which share position_ and end_, so that the header can be revisited once the audio is
 * known. The calls must come in the order Start, Put, Finish, and the FlacMetadata must outlive
 * the encoding, because libFLAC works on the blocks themselves.
 */
#include "output/FlacWriter.h"

#include <cstring>

#include "output/FlacSamples.h"

namespace audiodec::cli {

FlacMetadata::~FlacMetadata() {
    if (comments_ != nullptr) {
        FLAC__metadata_object_delete(comments_);
    }
    for (FLAC__StreamMetadata* block : others_) {
        FLAC__metadata_object_delete(block);
    }
    if (padding_ != nullptr) {
        FLAC__metadata_object_delete(padding_);
    }
}

// Creates the comment block on first use, then appends "name=value" to it. Returns false when
// libFLAC rejects the name or the value, or cannot append the entry.
bool FlacMetadata::AddComment(const std::string& name, const std::string& value) {
    if (comments_ == nullptr) {
        comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (comments_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    // This call checks that the name is legal and the value is UTF-8, but it reads both as C
    // strings and so sees the value only up to its first zero byte.
    if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                        value.c_str())) {
        return false;
    }
    // The value may hold bytes a C string cannot: the entry is rebuilt with its full length.
    const std::string whole = name + "=" + value;
    std::free(entry.entry);
    // The entry must come from malloc, since libFLAC later releases it with free. The extra byte
    // holds the terminator, which entry.length leaves out.
    entry.entry = static_cast<FLAC__byte*>(std::malloc(whole.size() + 1));
    if (entry.entry == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(entry.entry, whole.c_str(), whole.size() + 1);
    entry.length = static_cast<FLAC__uint32>(whole.size());
    // The false means do not copy: the block takes over the allocated entry, which therefore must
    // not be freed here.
    return FLAC__metadata_object_vorbiscomment_append_comment(comments_, entry, false) != 0;
}

// A null block is taken as a failed libFLAC allocation, so callers can pass the result of a
// constructor call straight in.
void FlacMetadata::AddBlock(FLAC__StreamMetadata* block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    others_.push_back(block);
}

// The returned pointers still belong to this object. Calling it again gives the same comment and
// padding blocks, not new ones.
std::vector<FLAC__StreamMetadata*> FlacMetadata::Blocks() {
    std::vector<FLAC__StreamMetadata*> blocks;
    if (comments_ == nullptr) {
        // Always a comment block: it names the encoder, as flac writes one too.
        comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    }
    if (padding_ == nullptr) {
        // Room for later tag edits without rewriting the file, as flac leaves.
        padding_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    }
    if (padding_ != nullptr) {
        // Set on each call, so a SetPadding made after an earlier Blocks still takes effect.
        padding_->length = paddingBytes_;
    }
    if (comments_ == nullptr || padding_ == nullptr) {
        throw std::bad_alloc();
    }
    blocks.push_back(comments_);
    blocks.insert(blocks.end(), others_.begin(), others_.end());
    blocks.push_back(padding_);
    return blocks;
}

FlacWriter::FlacWriter(SafeOutput* out, const PcmFormat& format) : out_(out), format_(format) {}

FlacWriter::~FlacWriter() {
    if (encoder_ != nullptr) {
        FLAC__stream_encoder_delete(encoder_);
    }
}

// Keeps the first reason, since later failures tend to follow from it, and returns false so that
// callers can return the call itself.
bool FlacWriter::Fail(const std::string& reason) {
    if (reason_.empty()) {
        reason_ = reason;
    }
    return false;
}

bool FlacWriter::Start(int level, int64_t totalFrames, FlacMetadata* metadata) {
    encoder_ = FLAC__stream_encoder_new();
    if (encoder_ == nullptr) {
        throw std::bad_alloc();
    }
    std::vector<FLAC__StreamMetadata*> blocks = metadata->Blocks();
    // libFLAC accepts settings only before the stream is initialised. The chain stops at the first
    // one refused.
    bool set =
        FLAC__stream_encoder_set_channels(encoder_, static_cast<uint32_t>(format_.channels)) &&
        FLAC__stream_encoder_set_bits_per_sample(encoder_,
                                                 static_cast<uint32_t>(format_.bitsPerSample)) &&
        FLAC__stream_encoder_set_sample_rate(encoder_, static_cast<uint32_t>(format_.sampleRate)) &&
        FLAC__stream_encoder_set_compression_level(encoder_, static_cast<uint32_t>(level)) &&
        FLAC__stream_encoder_set_metadata(encoder_, blocks.data(),
                                          static_cast<uint32_t>(blocks.size()));
    // The estimate goes into the STREAMINFO written at the start, which matters when a direct
    // output leaves no way to come back to it.
    if (set && totalFrames >= 0) {
        set = FLAC__stream_encoder_set_total_samples_estimate(
            encoder_, static_cast<FLAC__uint64>(totalFrames));
    }
    if (!set) {
        return Fail("the FLAC encoder refuses this format (" + std::to_string(format_.sampleRate) +
                    " Hz, " + std::to_string(format_.bitsPerSample) + " bits)");
    }
    // Without seek and tell callbacks libFLAC never goes back, so on a direct output STREAMINFO
    // stays as first written.
    const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
        encoder_, &FlacWriter::Write, out_->IsDirect() ? nullptr : &FlacWriter::Seek,
        out_->IsDirect() ? nullptr : &FlacWriter::Tell, nullptr, this);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        return Fail(std::string("the FLAC encoder cannot start: ") +
                    FLAC__StreamEncoderInitStatusString[status]);
    }
    return true;
}

bool FlacWriter::Put(const uint8_t* data, size_t bytes, const PcmFormat& format) {
    if (!(format == format_)) {
        return Fail("the streams of this chained file differ in format; a FLAC file holds one");
    }
    const int width = format_.bitsPerSample / 8;
    // Counts values over all channels, while libFLAC wants them per channel: 4096 bytes of 16-bit
    // stereo are 2048 values and 1024 frames.
    const size_t count = bytes / static_cast<size_t>(width);
    samples_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        samples_[i] = FlacSample(data + i * static_cast<size_t>(width), width);
    }
    if (!FLAC__stream_encoder_process_interleaved(
            encoder_, samples_.data(),
            static_cast<uint32_t>(count / static_cast<size_t>(format_.channels)))) {
        // A failed write reaches the encoder only as a fatal callback status, so the output's own
        // reason is preferred as the more exact one.
        return Fail(out_->Error() != 0
                        ? out_->Reason()
                        : std::string("the FLAC encoder failed: ") +
                              FLAC__stream_encoder_get_resolved_state_string(encoder_));
    }
    return true;
}

bool FlacWriter::Finish() {
    // Encodes the samples still held, then rewrites STREAMINFO through Seek and Write, so the
    // output can fail here too.
    const bool finished = FLAC__stream_encoder_finish(encoder_) != 0;
    if (out_->Error() != 0) {
        return Fail(out_->Reason());
    }
    if (!finished) {
        return Fail(std::string("the FLAC encoder failed: ") +
                    FLAC__stream_encoder_get_resolved_state_string(encoder_));
    }
    return true;
}

FLAC__StreamEncoderWriteStatus FlacWriter::Write(const FLAC__StreamEncoder*,
                                                 const FLAC__byte* bytes, size_t size, uint32_t,
                                                 uint32_t, void* self) {
    auto* writer = static_cast<FlacWriter*>(self);
    // At the end, bytes are appended through the output's buffer; after a seek back they are
    // placed by offset, which leaves the append position alone.
    const bool written = writer->position_ == writer->end_
                             ? writer->out_->Write(bytes, size)
                             : writer->out_->WriteAt(writer->position_, bytes, size);
    if (!written) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    writer->position_ += size;
    // Rewriting the header moves position_ but must not shrink end_, which Bytes() reports as the
    // file's length.
    writer->end_ = std::max(writer->end_, writer->position_);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus FlacWriter::Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                               void* self) {
    auto* writer = static_cast<FlacWriter*>(self);
    // Only places already written can be sought to, so the file never gets a hole.
    if (offset > writer->end_) {
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    writer->position_ = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus FlacWriter::Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                               void* self) {
    *offset = static_cast<FlacWriter*>(self)->position_;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace audiodec::cli

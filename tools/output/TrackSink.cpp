/*
 * Cuts one continuous PCM stream into consecutive track files as it arrives, with one output open
 * at a time. Put drives it: it opens the current track when bytes for it come, writes as many as
 * the track still takes and closes it once position_ reaches the track's end. position_ runs from
 * zero over the whole stream and is not set from a track's start, so the planned tracks have to
 * follow one another without gaps. A failure leaves its exit status in status_ and makes Put
 * return false.
 */
#include "output/TrackSink.h"

#include <algorithm>
#include <new>

#include "ape/encode/ApeEncoder.h"
#include "ape/encode/ApeTagVocabulary.h"
#include "output/SafeOutput.h"
#include "output/WavWriter.h"

namespace audiodec::cli {

// data has to hold whole frames, since position_ counts frames and the division by align drops a
// remainder. One call may span tracks: with 4 bytes a frame, 1000 frames left and 6000 bytes
// given, the first round writes 4000 and closes the track, the second opens the next for the other
// 2000.
bool TrackSink::Put(const uint8_t* data, size_t bytes, const PcmFormat& format) {
    format_ = format;
    const auto align = static_cast<size_t>(format.BlockAlign());
    while (bytes > 0) {
        if (!open_ && !OpenTrack()) {
            return false;
        }
        const TrackPlan& track = tracks_[current_];
        const auto room = static_cast<size_t>(track.end - position_) * align;
        const size_t take = std::min(room, bytes);
        if (!Write(data, take)) {
            return false;
        }
        data += take;
        bytes -= take;
        position_ += static_cast<int64_t>(take / align);
        if (position_ == track.end && !CloseTrack()) {
            return false;
        }
    }
    return true;
}

bool TrackSink::OpenTrack() {
    const TrackPlan& track = tracks_[current_];
    out_ = std::make_unique<SafeOutput>();
    if (const int opened = OpenOutput(out_.get(), track.path, {image_}, options_.common.force);
        opened != kExitOk) {
        status_ = opened;
        return false;
    }
    const int64_t frames = track.end - track.start;
    switch (options_.format) {
        case TrackFormat::Wav: {
            const std::vector<uint8_t> header = WavHeader(
                format_,
                static_cast<uint64_t>(frames) * static_cast<uint64_t>(format_.BlockAlign()), 0);
            // Not tested here: SafeOutput keeps returning false once it has failed, so a later
            // Write or Commit reports it.
            out_->Write(header.data(), header.size());
            break;
        }
        case TrackFormat::Flac: {
            metadata_ = std::make_unique<FlacMetadata>();
            for (const auto& [name, value] : Tags(track)) {
                metadata_->AddComment(name, value);
            }
            flac_ = std::make_unique<FlacWriter>(out_.get(), format_);
            if (!flac_->Start(options_.flacLevel, frames, metadata_.get())) {
                status_ = Fail(kExitFailed, track.path, flac_->Reason());
                return false;
            }
            break;
        }
        case TrackFormat::Ape:
            pcm_.clear();
            pcm_.reserve(static_cast<size_t>(frames) * static_cast<size_t>(format_.BlockAlign()));
            break;
    }
    open_ = true;
    return true;
}

bool TrackSink::Write(const uint8_t* data, size_t bytes) {
    switch (options_.format) {
        case TrackFormat::Wav:
            return out_->Write(data, bytes) || WriteFailed();
        case TrackFormat::Flac:
            return flac_->Put(data, bytes, format_) || WriteFailed();
        case TrackFormat::Ape:
            // Only collected, because EncodeApe takes the whole track at once in CloseTrack.
            pcm_.insert(pcm_.end(), data, data + bytes);
            return true;
    }
    return false;
}

// Tells an output error from an encoder's by out_->Error(), which stays 0 while the output itself
// is sound. The result is false in both cases, so callers can chain it behind ||.
bool TrackSink::WriteFailed() {
    const std::string& path = tracks_[current_].path;
    status_ = out_->Error() != 0 ? Fail(kExitWriteFailed, path, out_->Reason())
                                 : Fail(kExitFailed, path, flac_ ? flac_->Reason() : "");
    return false;
}

bool TrackSink::CloseTrack() {
    const TrackPlan& track = tracks_[current_];
    if (options_.format == TrackFormat::Flac && !flac_->Finish()) {
        return WriteFailed();
    }
    if (options_.format == TrackFormat::Ape) {
        ApeEncodeOptions encode;
        std::vector<VorbisComment> comments;
        for (const auto& [name, value] : Tags(track)) {
            comments.push_back({name, value});
        }
        encode.tagFields = CommentsToApeFields(comments);
        std::vector<uint8_t> ape;
        std::string message;
        const int result =
            EncodeApe(pcm_.data(), pcm_.size(), format_.sampleRate, format_.bitsPerSample,
                      format_.channels, encode, &ape, &message);
        if (result == ERR_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        if (result != ERR_SUCCESS) {
            status_ =
                Fail(kExitFailed, track.path, message.empty() ? "cannot be encoded" : message);
            return false;
        }
        // Assigning an empty vector gives the memory back, where clear() would keep the capacity.
        pcm_ = std::vector<uint8_t>();
        if (!out_->Write(ape.data(), ape.size())) {
            return WriteFailed();
        }
    }
    if (!out_->Commit()) {
        return WriteFailed();
    }
    // The encoder was given pointers to metadata_ and out_, so it goes before them.
    flac_.reset();
    metadata_.reset();
    out_.reset();
    open_ = false;
    ++written_;
    ++current_;
    return true;
}

std::vector<std::pair<std::string, std::string>> TrackSink::Tags(const TrackPlan& track) const {
    std::vector<std::pair<std::string, std::string>> tags;
    if (!track.title.empty()) {
        tags.emplace_back("TITLE", track.title);
    }
    if (!track.artist.empty()) {
        tags.emplace_back("ARTIST", track.artist);
    }
    if (!sheet_.title.empty()) {
        tags.emplace_back("ALBUM", sheet_.title);
    }
    // The audio before the first track has number 0 and gets neither field; the total counts the
    // sheet's tracks, not the planned files.
    if (track.number > 0) {
        tags.emplace_back("TRACKNUMBER", std::to_string(track.number));
        tags.emplace_back("TRACKTOTAL", std::to_string(sheet_.tracks.size()));
    }
    return tags;
}

}  // namespace audiodec::cli

/*
 * Opens the same file through a path, a memory block or host callbacks, drains the resulting
 * handle into one byte vector, and decodes the file separately through the ApeDecoder calls for
 * comparison. A suite can loop over kInputs, pass each value to OpenAs, check the handle and error
 * it gets, and compare ReadRest with FamilyPcm. Reading moves the handle on, so ReadRest returns
 * what is left, not the whole file. The helpers report trouble through gtest expectations and then
 * carry on, so they belong inside a running test.
 */
#pragma once

// The handle opened over every kind of input, and the APE family's PCM to hold it to: shared by
// the handle's suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFixtureSet.h"
#include "support/DecoderHandle.h"
#include "support/HostStream.h"
#include "support/TempDir.h"

namespace audiodec::test {

using Bytes = std::vector<uint8_t>;

// unique_ptr does not call its deleter on null, so a failed open needs no special handling.
struct HandleCloser {
    void operator()(Audiodec* a) const { AudiodecClose(a); }
};
using Handle = std::unique_ptr<Audiodec, HandleCloser>;

// The values index the name table in NameOf, so the order here and there must match. A new kind
// also needs an entry in kInputs and a case in OpenAs.
enum class Input { Path, Memory, SeekableIo, PipeIo, PipeIoWithInitial, SeekableIoWithInitial };
inline constexpr Input kInputs[] = {Input::Path,
                                    Input::Memory,
                                    Input::SeekableIo,
                                    Input::PipeIo,
                                    Input::PipeIoWithInitial,
                                    Input::SeekableIoWithInitial};

inline const char* NameOf(Input input) {
    constexpr const char* kNames[] = {
        "path", "memory", "seekable io", "pipe io", "pipe io + initial", "seekable io + initial"};
    return kNames[static_cast<int>(input)];
}

// One way of opening a file's bytes; it keeps what the handle reads from alive.
struct Opened {
    // Members are destroyed in reverse order, so the handle closes while the stream and the bytes
    // it reads from still exist. Keep handle declared after both.
    Bytes bytes;
    std::unique_ptr<HostStream> host;
    Handle handle;
    // Starts positive while the error codes count down from AUDIODEC_OK, so an open that stores no
    // result can be noticed.
    int error = 1;
};

// With initial bytes, the host has probed the first `probed` bytes itself.
inline std::unique_ptr<Opened> OpenAs(Input input, const std::string& path,
                                      const AudiodecOptions* options = nullptr,
                                      size_t probed = 1000) {
    // Living on the heap keeps the addresses given to the library unchanged when the result is
    // returned.
    auto opened = std::make_unique<Opened>();
    opened->bytes = ReadFileBytes(path);
    // A file shorter than the probe is passed whole as initial bytes: 600 bytes with a probe of
    // 1000 give 600 here and an empty rest, and the iterator below stays within the vector.
    const size_t initial = std::min(opened->bytes.size(), probed);
    switch (input) {
        case Input::Path:
            opened->handle.reset(AudiodecOpen(path.c_str(), options, &opened->error));
            break;
        case Input::Memory:
            opened->handle.reset(AudiodecOpenMemory(opened->bytes.data(), opened->bytes.size(),
                                                    options, &opened->error));
            break;
        case Input::SeekableIo:
        case Input::PipeIo:
            opened->host =
                std::make_unique<HostStream>(opened->bytes, input == Input::SeekableIo, 4093);
            opened->handle.reset(AudiodecOpenIo(opened->host->Io(), opened->host->User(), nullptr,
                                                0, options, &opened->error));
            break;
        case Input::PipeIoWithInitial:
        case Input::SeekableIoWithInitial: {
            // The host probed the first bytes itself; the callbacks give the rest.
            const Bytes rest(opened->bytes.begin() + static_cast<std::ptrdiff_t>(initial),
                             opened->bytes.end());
            opened->host =
                std::make_unique<HostStream>(rest, input == Input::SeekableIoWithInitial, 4093);
            // The initial bytes and the stream join without overlap: for a 5000-byte file probed
            // for 1000, the stream holds 4000 bytes and its first one is byte 1000 of the file.
            opened->handle.reset(AudiodecOpenIo(opened->host->Io(), opened->host->User(),
                                                opened->bytes.data(), initial, options,
                                                &opened->error));
            break;
        }
    }
    // A failed open comes back too, with a null handle and its code in error.
    return opened;
}

inline AudiodecInfo InfoOf(const Audiodec* a) {
    AudiodecInfo info{};
    // The size is filled in before the call because the library takes the caller's record size
    // from it.
    info.size = sizeof info;
    EXPECT_EQ(AudiodecGetInfo(a, &info), AUDIODEC_OK);
    return info;
}

// Everything the handle delivers from where it stands, in odd request sizes.
inline Bytes ReadRest(Audiodec* a, int64_t* frames = nullptr) {
    // The format is asked for once and sizes the buffer for the whole run, so this suits streams
    // that keep one format. ReadAll in HandleOggReads.h asks again before each Read.
    const AudiodecInfo info = InfoOf(a);
    const auto frameBytes = static_cast<size_t>(info.channels * info.bits_per_sample / 8);
    Bytes all;
    Bytes piece(frameBytes * 5000);
    int64_t got;
    int64_t total = 0;
    int round = 0;
    // The requests run 1, 998, 1995, 2992, 3989, 4986, 984 and so on, staying between 1 and 4999
    // frames, which fits the buffer of 5000.
    while ((got = AudiodecRead(a, piece.data(), 1 + (round++ * 997) % 4999)) > 0) {
        all.insert(all.end(), piece.begin(),
                   piece.begin() + got * static_cast<int64_t>(frameBytes));
        total += got;
    }
    // The loop stops on 0 and on an error alike; this tells them apart.
    EXPECT_EQ(got, 0) << AudiodecGetErrorMessage(a);
    if (frames != nullptr) {
        *frames = total;
    }
    return all;
}

// The APE family's PCM of the whole file, in the given sample format.
inline Bytes FamilyPcm(const std::string& path, int format = AUDIODEC_SAMPLE_DEFAULT) {
    audiodec::test::ApeHandle d;
    EXPECT_EQ(ApeDecoderSetSampleFormat(d.get(), format), 0);
    EXPECT_TRUE(ApeDecoderSetupUtf8(d.get(), path.c_str()));
    // Bytes per block, asked for after Setup has read the file. Any format but the default is
    // taken to use 4 bytes a sample: 16-bit stereo gives 4 by default and 8 otherwise.
    const int align =
        ApeDecoderGetChannels(d.get()) *
        (format == AUDIODEC_SAMPLE_DEFAULT ? ApeDecoderGetBitsPerSample(d.get()) / 8 : 4);
    Bytes all;
    Bytes piece(static_cast<size_t>(align) * 8192);
    int got;
    // Read counts in blocks, hence the factor align. A negative result ends the loop as 0 does,
    // and the PCM gathered so far is returned.
    while ((got = ApeDecoderRead(d.get(), piece.data(), 8192)) > 0) {
        all.insert(all.end(), piece.begin(), piece.begin() + got * align);
    }
    return all;
}

// Blocks of the damaged frames the manifest names.
inline int64_t DamagedBlocks(const std::string& path, const std::string& frames) {
    audiodec::test::ApeHandle d;
    EXPECT_TRUE(ApeDecoderSetupUtf8(d.get(), path.c_str()));
    int64_t blocks = 0;
    size_t start = 0;
    while (start < frames.size()) {
        // Without a further comma, find returns npos and the minimum turns it into the end of the
        // text. "3,17" gives 3, then 17, then start = 5 ends the loop; an empty text gives 0
        // blocks. An empty item between two commas would make stoi throw.
        const size_t comma = std::min(frames.find(',', start), frames.size());
        const int frame = std::stoi(frames.substr(start, comma - start));
        blocks += ApeDecoderGetFrameInfo(d.get(), AUDIODEC_FRAME_INFO_BLOCKS, frame);
        start = comma + 1;
    }
    return blocks;
}

}  // namespace audiodec::test

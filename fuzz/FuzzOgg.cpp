// The Ogg Vorbis family through its exports, on any bytes given as the file: the classic block
// loop by path, then the host interface over memory and over seekable and unseekable callbacks
// (Read in every sample format, seeks, lengths); then the engine with the handle's options
// (holes filled, damage stepped over, the next frames decoded ahead).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "api/HostIo.h"
#include "audiodec.h"
#include "io/ByteSource.h"
#include "ogg/OggEngine.h"

namespace {

void ClassicLoop(const uint8_t* data, size_t size) {
    audiodec::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return;
    }
    OggDecoder* decoder = OggDecoderNew();
    if (decoder == nullptr) {
        return;
    }
    if (OggDecoderSetup(decoder, file.Path().c_str())) {
        if (OggDecoderGetLength(decoder) < 0) {
            std::abort();
        }
        const uint8_t* buffer = OggDecoderGetBuffer(decoder);
        uint32_t sum = 0;
        // Stream errors are negative and decoding may go on after them; a hang is not allowed.
        int errors = 0;
        for (size_t calls = 0; calls < 200000; ++calls) {
            const int bytes = OggDecoderDecodeBlock(decoder);
            if (bytes == 0) {
                break;
            }
            if (bytes < 0) {
                if (++errors > 10000) {
                    break;
                }
                continue;
            }
            if (buffer == nullptr || bytes > 16384) {
                std::abort();
            }
            for (int i = 0; i < bytes; ++i) {
                sum += buffer[i];
            }
        }
        (void)sum;
    }
    OggDecoderDelete(decoder);
}

// Reads everything, with one seek in the middle where the input can seek. Every call must keep
// inside the buffer sized by the channel count reported before it.
void HostInterface(OggDecoder* decoder, uint32_t hash, int format) {
    const size_t sampleBytes = format == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4;
    std::vector<uint8_t> buffer;
    const int64_t total = OggDecoderGetTotalFrames(decoder);
    int errors = 0;
    for (int calls = 0; calls < 200000; ++calls) {
        const int frames = 1 + static_cast<int>((hash >> 8) % 3000);
        const size_t room = static_cast<size_t>(frames) *
                            static_cast<size_t>(OggDecoderGetChannels(decoder)) * sampleBytes;
        buffer.assign(room + 16, 0x5A);
        const int got = OggDecoderRead(decoder, buffer.data(), frames);
        for (size_t i = room; i < buffer.size(); ++i) {
            if (buffer[i] != 0x5A) {
                std::abort();
            }
        }
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (++errors > 10000) {
                break;
            }
            continue;
        }
        if (got > frames) {
            std::abort();
        }
        if (calls == 3 && total > 0) {
            const int64_t target = static_cast<int64_t>(hash % static_cast<uint32_t>(total + 1));
            if (OggDecoderSeekFrame(decoder, target) == 0 &&
                OggDecoderTellFrame(decoder) != target) {
                std::abort();
            }
        }
    }
}

void Interface(const uint8_t* data, size_t size) {
    const uint32_t hash = audiodec::fuzz::InputHash(data, size);
    for (int input = 0; input < 3; ++input) {
        OggDecoder* decoder = OggDecoderNew();
        if (decoder == nullptr) {
            return;
        }
        const int format = static_cast<int>((hash + static_cast<uint32_t>(input)) % 3);
        OggDecoderSetSampleFormat(decoder, format);
        audiodec::fuzz::CallbackInput callbacks(data, size, input == 1, 1 + (hash >> 4) % 5000);
        const bool ready = input == 0
                               ? OggDecoderSetupMemory(decoder, data, size)
                               : OggDecoderSetupIo(decoder, callbacks.Io(), callbacks.User());
        if (ready) {
            HostInterface(decoder, hash + static_cast<uint32_t>(input), format);
        } else if (OggDecoderGetError(decoder) >= 0) {
            std::abort();  // a refused Setup names its cause
        }
        OggDecoderDelete(decoder);
    }
}

// Every call keeps inside the room of the format Facts named before it, a seek that succeeds
// lands where it was asked, and the frames stay within what the granule positions allow.
void HandleEngine(const uint8_t* data, size_t size) {
    const uint32_t hash = audiodec::fuzz::InputHash(data, size);
    for (int input = 0; input < 2; ++input) {
        audiodec::fuzz::CallbackInput callbacks(data, size, false, 1 + (hash >> 6) % 5000);
        std::unique_ptr<audiodec::ByteSource> source =
            input == 0 ? audiodec::OpenMemorySource(data, size)
                       : audiodec::OpenHostSource(*callbacks.Io(), callbacks.User());
        audiodec::EngineOptions options;
        options.sampleFormat =
            static_cast<audiodec::SampleFormat>((hash + static_cast<uint32_t>(input)) % 3);
        std::unique_ptr<audiodec::Engine> engine =
            audiodec::OpenOggEngine(std::move(source), options, nullptr);
        if (!engine) {
            continue;
        }
        const int64_t total = engine->Facts().totalFrames;
        std::vector<uint8_t> buffer;
        int errors = 0;
        for (int calls = 0; calls < 200000; ++calls) {
            const audiodec::StreamFacts facts = engine->Facts();
            const int64_t frames = 1 + static_cast<int64_t>((hash >> 8) % 3000);
            const size_t room = static_cast<size_t>(frames) *
                                static_cast<size_t>(facts.channels * facts.bitsPerSample / 8);
            buffer.assign(room + 16, 0x5A);
            const int64_t got = engine->Read(buffer.data(), frames);
            for (size_t i = room; i < buffer.size(); ++i) {
                if (buffer[i] != 0x5A || got > frames) {
                    std::abort();
                }
            }
            if (got == 0 || (got < 0 && ++errors > 10000)) {
                break;
            }
            if (calls == 3 && total > 0) {
                const int64_t target = static_cast<int64_t>(hash % static_cast<uint32_t>(total));
                if (engine->Seek(target) == audiodec::ERR_SUCCESS && engine->Tell() != target) {
                    std::abort();
                }
            }
        }
        // A total found wrong on the way is no longer claimed.
        const int64_t known = engine->Facts().totalFrames;
        if (known >= 0 && engine->Tell() > known) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ClassicLoop(data, size);
    Interface(data, size);
    HandleEngine(data, size);
    return 0;
}

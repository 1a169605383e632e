/*
 * decode_to_wav: decodes an APE file to a PCM WAV file through libaudiodec's C interface.
 *
 *     decode_to_wav IN.ape OUT.wav
 *
 * Exit status: 0 when every frame decoded cleanly, 2 when some blocks came from damaged frames
 * (they are written as silence, so the WAV file still has the right length), 1 on any other
 * failure. A small host written in plain C11 against the installed header and library only.
 */
#include <audiodec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The library takes UTF-16 paths; the command line gives UTF-8. Returns NULL for bytes that
 * are not UTF-8. The caller frees the result. */
static char16_t* Utf8ToUtf16(const char* text) {
    size_t length = strlen(text);
    char16_t* out = malloc((length + 1) * sizeof *out);
    size_t n = 0;
    if (out == NULL) {
        return NULL;
    }
    for (size_t i = 0; i < length;) {
        unsigned char b = (unsigned char)text[i];
        unsigned long c;
        size_t extra;
        if (b < 0x80) {
            c = b, extra = 0;
        } else if (b >= 0xC2 && b < 0xE0) {
            c = b & 0x1Fu, extra = 1;
        } else if (b >= 0xE0 && b < 0xF0) {
            c = b & 0x0Fu, extra = 2;
        } else if (b >= 0xF0 && b < 0xF5) {
            c = b & 0x07u, extra = 3;
        } else {
            free(out);
            return NULL;
        }
        if (extra > 0 && i + extra >= length) {
            free(out);
            return NULL;
        }
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0u) != 0x80u) {
                free(out);
                return NULL;
            }
            c = (c << 6) | (next & 0x3Fu);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out[n++] = (char16_t)(0xD800 + (c >> 10));
            out[n++] = (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = (char16_t)c;
        }
    }
    out[n] = 0;
    return out;
}

static int WriteHeader(FILE* file, int sampleRate, int bits, int channels, long dataBytes) {
    WAVEFORMATEX format;
    WaveFileHeader header;
    FillWaveFormatEx(&format, sampleRate, bits, channels);
    FillWaveHeader(&header, (int)dataBytes, &format, 0);
    return fseek(file, 0, SEEK_SET) == 0 && fwrite(&header, sizeof header, 1, file) == 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.ape OUT.wav\n", argv[0]);
        return 1;
    }
    char16_t* path = Utf8ToUtf16(argv[1]);
    if (path == NULL) {
        fprintf(stderr, "%s: the name is not UTF-8\n", argv[1]);
        return 1;
    }
    ApeDecoder* decoder = ApeDecoderNew();
    if (decoder == NULL || !ApeDecoderSetup(decoder, path)) {
        fprintf(stderr, "%s: not an APE file this library can decode\n", argv[1]);
        ApeDecoderDelete(decoder);
        free(path);
        return 1;
    }
    free(path);

    const int sampleRate = ApeDecoderGetSampleRate(decoder);
    const int channels = ApeDecoderGetChannels(decoder);
    const int bits = ApeDecoderGetBitsPerSample(decoder);
    const long blockBytes = (long)(bits / 8) * channels;
    const long totalBlocks = ApeDecoderGetInfo(decoder, 1016); /* blocks in the file */
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL) {
        fprintf(stderr, "%s: cannot create the file\n", argv[2]);
        ApeDecoderDelete(decoder);
        return 1;
    }

    /* A placeholder header first; the real one once the data length is known. */
    int ok = WriteHeader(out, sampleRate, bits, channels, 0);
    long written = 0;
    long damaged = 0;
    const uint8_t* buffer = ApeDecoderGetBuffer(decoder);
    for (long block = 0; ok && block < totalBlocks; ++block) {
        int bytes = ApeDecoderDecodeBlock(decoder);
        if (bytes == 0) {
            break;
        }
        if (bytes < 0) {
            /* A damaged frame was found ahead and will come out as silence; this call still
             * delivered its block. */
            ++damaged;
            bytes = (int)blockBytes;
        }
        ok = fwrite(buffer, 1, (size_t)bytes, out) == (size_t)bytes;
        written += bytes;
    }
    ok = ok && WriteHeader(out, sampleRate, bits, channels, written);
    ok = fclose(out) == 0 && ok;

    char title[256];
    CAPETagStore* tag = ApeDecoderGetTag(decoder);
    if (tag != NULL && ApeDecoderGetTagField(NULL, tag, u"Title", title, (int)sizeof title) == 1) {
        fprintf(stderr, "title: %s\n", title);
    }
    fprintf(stderr, "%d Hz, %d channels, %d bits, %d kbps: %ld bytes of PCM", sampleRate, channels,
            bits, ApeDecoderGetBitRate(decoder), written);
    if (damaged > 0) {
        fprintf(stderr, ", %ld damaged frames (written as silence)", damaged);
    }
    fputc('\n', stderr);
    ApeDecoderDelete(decoder);
    if (!ok) {
        fprintf(stderr, "%s: write failed\n", argv[2]);
        return 1;
    }
    return damaged > 0 ? 2 : 0;
}

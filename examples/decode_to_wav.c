/*
 * decode_to_wav: decodes an APE file to a PCM WAV file through libaudiodec's C interface.
 *
 *     decode_to_wav IN.ape OUT.wav
 *
 * Exit status: 0 when every frame decoded cleanly, 2 when some blocks came from damaged frames
 * (they are written as silence, so the WAV file still has the right length), 1 on any other
 * failure. The WAV file is written beside OUT.wav under a temporary name, flushed to disk and
 * only then renamed into place, so a failure never leaves a partial OUT.wav. A small host written
 * in plain C11 (with POSIX files) against the installed header and library only.
 */
#define _POSIX_C_SOURCE 200809L
#include <audiodec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { FRAMES_PER_READ = 4096 };

static int WriteHeader(FILE* file, int sampleRate, int bits, int channels, long dataBytes) {
    WAVEFORMATEX format;
    WaveFileHeader header;
    if (FillWaveFormatEx(&format, sampleRate, bits, channels) != 0 ||
        FillWaveHeader(&header, (int)dataBytes, &format, 0) != 0) {
        return 0;
    }
    return fseek(file, 0, SEEK_SET) == 0 && fwrite(&header, sizeof header, 1, file) == 1;
}

/* Writes the WAV file into `out`; 1 on success. */
static int WriteWav(ApeDecoder* decoder, FILE* out, long* written) {
    const int sampleRate = ApeDecoderGetSampleRate(decoder);
    const int channels = ApeDecoderGetChannels(decoder);
    const int bits = ApeDecoderGetBitsPerSample(decoder);
    const size_t frameBytes = (size_t)(bits / 8) * (size_t)channels;
    uint8_t* pcm = malloc(frameBytes * FRAMES_PER_READ);
    /* A placeholder header first; the real one once the data length is known. */
    int ok = pcm != NULL && WriteHeader(out, sampleRate, bits, channels, 0);
    int frames;
    *written = 0;
    while (ok && (frames = ApeDecoderRead(decoder, pcm, FRAMES_PER_READ)) > 0) {
        const size_t bytes = (size_t)frames * frameBytes;
        ok = fwrite(pcm, 1, bytes, out) == bytes;
        *written += (long)bytes;
    }
    if (ok && frames < 0) {
        fprintf(stderr, "decoding stopped: %s\n", AudiodecErrorText(frames));
        ok = 0;
    }
    free(pcm);
    return ok && WriteHeader(out, sampleRate, bits, channels, *written) && fflush(out) == 0 &&
           fsync(fileno(out)) == 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.ape OUT.wav\n", argv[0]);
        return 1;
    }
    ApeDecoder* decoder = ApeDecoderNew();
    if (decoder == NULL || !ApeDecoderSetupUtf8(decoder, argv[1])) {
        fprintf(stderr, "%s: %s\n", argv[1],
                decoder == NULL ? "out of memory" : AudiodecErrorText(ApeDecoderGetError(decoder)));
        ApeDecoderDelete(decoder);
        return 1;
    }

    char* temporary = malloc(strlen(argv[2]) + sizeof ".XXXXXX");
    int fd = -1;
    if (temporary != NULL) {
        strcpy(temporary, argv[2]);
        strcat(temporary, ".XXXXXX");
        fd = mkstemp(temporary);
    }
    if (fd >= 0) {
        /* mkstemp makes the file private; the WAV file gets the usual mode. */
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (out == NULL) {
        fprintf(stderr, "%s: cannot create the file\n", argv[2]);
        if (fd >= 0) {
            close(fd);
            unlink(temporary);
        }
        free(temporary);
        ApeDecoderDelete(decoder);
        return 1;
    }
    long written = 0;
    int ok = WriteWav(decoder, out, &written);
    ok = fclose(out) == 0 && ok;
    ok = ok && rename(temporary, argv[2]) == 0;
    if (!ok) {
        unlink(temporary);
    }
    free(temporary);

    char title[256];
    CAPETagStore* tag = ApeDecoderGetTag(decoder);
    if (tag != NULL && ApeDecoderGetTagField(NULL, tag, u"Title", title, (int)sizeof title) == 1) {
        fprintf(stderr, "title: %s\n", title);
    }
    const int damaged = ApeDecoderGetDamagedFrameCount(decoder);
    fprintf(stderr, "%d Hz, %d channels, %d bits, %d kbps: %ld bytes of PCM",
            ApeDecoderGetSampleRate(decoder), ApeDecoderGetChannels(decoder),
            ApeDecoderGetBitsPerSample(decoder), ApeDecoderGetBitRate(decoder), written);
    if (damaged > 0) {
        fprintf(stderr, ", %d damaged frames (written as silence)", damaged);
    }
    fputc('\n', stderr);
    ApeDecoderDelete(decoder);
    if (!ok) {
        fprintf(stderr, "%s: write failed\n", argv[2]);
        return 1;
    }
    return damaged > 0 ? 2 : 0;
}

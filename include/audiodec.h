/*
 * audiodec: decoders that turn APE, Ogg Vorbis and MP3 files into PCM.
 *
 * A new host starts with the one decoder, the Audiodec handle. It opens any file the library
 * reads, recognised by its content, and gives its PCM, its facts, its tags and pictures in one
 * vocabulary, and every loss it meets:
 *
 *     Audiodec* a = AudiodecOpen(path, NULL, &error);   (or AudiodecOpenMemory, AudiodecOpenIo)
 *     AudiodecGetInfo(a, &info);                          rate, channels, format, length, ...
 *     while ((n = AudiodecRead(a, pcm, frames)) > 0) ...  whole sample frames; 0 at the end
 *     AudiodecSeek(a, frame);                             sample-exact, on seekable input
 *     AudiodecTagFind(a, "TITLE", 0);                     the tags of every format
 *     AudiodecClose(a);
 *
 * This header declares the errors, inputs, format detection and sample formats it uses, then the
 * handle; after it comes the classic interface, a family of calls per format with a lifecycle of
 * its own (where the APE tag store edits tags), and the WAV helpers.
 *
 * A sample frame is one sample of every channel (an APE "block"). PCM is always little-endian,
 * interleaved, channel 0 first.
 *
 * The library keeps no global mutable state, reads no environment variable or configuration
 * file, and starts no threads unless a host asks for them: a handle, and everything obtained from
 * it, is used by one thread at a time, while different handles may be used on different threads
 * at once. The one place where threads are started is a handle's thread count (AudiodecOptions'
 * `threads`, ApeDecoderSetThreads): an APE file is then decoded on that many threads of the
 * handle's own, which end before AudiodecClose or ApeDecoderDelete returns.
 *
 * Failures are the AUDIODEC_E_ codes, which AudiodecErrorText turns into a static English text.
 * Nothing is logged. The Audiodec handle says what its latest call met, as a code and a sentence
 * naming the cause and where; a classic handle keeps its latest failure.
 */
#ifndef AUDIODEC_H
#define AUDIODEC_H

#include <stdbool.h>
#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#include <uchar.h>
#endif

#if defined(AUDIODEC_BUILDING)
#define AUDIODEC_API __attribute__((visibility("default")))
#else
#define AUDIODEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors and version ---------------------------------------------------------------------
 * Every failure code is negative. No error state is global: the Audiodec handle reports the
 * outcome of its latest call (AudiodecGetError), a classic handle keeps its latest failure until
 * the next one replaces it (XxxDecoderGetError). */
enum {
    AUDIODEC_OK = 0,
    AUDIODEC_E_FAILED = -1,      /* anything else, or the handle is not set up */
    AUDIODEC_E_NOT_FOUND = -2,   /* no such file */
    AUDIODEC_E_ACCESS = -3,      /* permission denied, or a read-only file */
    AUDIODEC_E_FORMAT = -4,      /* not a format the library reads, or not this family's */
    AUDIODEC_E_UNSUPPORTED = -5, /* a version or feature this library does not serve */
    AUDIODEC_E_DAMAGED = -6,     /* damaged data */
    AUDIODEC_E_IO = -7,          /* a read or write failed */
    AUDIODEC_E_NO_SPACE = -8,    /* the disk is full */
    AUDIODEC_E_NO_MEMORY = -9,   /* an allocation failed */
    AUDIODEC_E_ARGUMENT = -10,   /* null, a bad capacity, an invalid tag key, an unknown id */
    AUDIODEC_E_CHANGED = -11,    /* the file changed since it was opened */
    AUDIODEC_E_TOO_LARGE = -12,  /* beyond what the format or this library can hold */
    AUDIODEC_E_UNSEEKABLE = -13, /* needs seeking, and the input cannot seek */
    AUDIODEC_E_NEED_MORE = -14   /* the bytes given end before a decision is possible */
};
/* A static English text for a code ("no such file"), never null; unknown codes get one too, and
 * the libvorbisfile codes the classic Ogg calls return (OV_EREAD -128 to OV_ENOSEEK -138) get
 * theirs. */
AUDIODEC_API const char* AudiodecErrorText(int code);
/* The library's version, "major.minor.patch". */
AUDIODEC_API const char* AudiodecVersion(void);

/* ---- Input ----------------------------------------------------------------------------------
 * A host's own input for AudiodecOpenIo and the families' XxxDecoderSetupIo. The struct is copied
 * by the open; `user` is passed to every callback and stays the host's. Null seek and tell make
 * the input unseekable (a pipe): every format is still decoded front to back, while what needs
 * seeking (a seek, an exact length the stream does not state, the end tag of an APE file opened
 * by ApeDecoderSetupIo) is then unavailable and says so with AUDIODEC_E_UNSEEKABLE. Callbacks are
 * called only from the thread using the handle. */
typedef struct AudiodecIo {
    /* Bytes read into buffer, 0 at the end, -1 on an error. */
    int64_t (*read)(void* user, void* buffer, int64_t bytes);
    /* Origin 0 counts from the start, 1 from the current position, 2 from the end; 0 or -1. */
    int (*seek)(void* user, int64_t offset, int origin);
    /* The position, or -1. */
    int64_t (*tell)(void* user);
} AudiodecIo;

/* ---- Format detection -----------------------------------------------------------------------
 * What a file is, recognised by content the way AudiodecOpen (and a family's Setup) would open
 * it: 1 APE (its header after an ID3v2 tag and its padding, or after other bytes within the APE
 * search window of 1 MiB; at the start or after the tag, the "MAC " magic and a version number
 * are enough, so that a file whose header is damaged still goes to the APE decoder, whose open
 * fails with AUDIODEC_E_DAMAGED), 2 Ogg Vorbis (the first page opens a Vorbis stream; Ogg of
 * another codec such as Opus or FLAC is 0), 3 MP3 (MPEG audio frames, two in a row or one that
 * ends the file, behind an ID3v2 tag or other bytes), 0 none of them (an empty or text file
 * too). Negative when the file cannot be read: AUDIODEC_E_NOT_FOUND, AUDIODEC_E_ACCESS,
 * AUDIODEC_E_FORMAT for a folder, AUDIODEC_E_IO, AUDIODEC_E_ARGUMENT for a null path. `path` is
 * UTF-8. A pipe or other unseekable file is judged by its first 2 MiB. */
enum {
    AUDIODEC_FORMAT_NONE = 0,
    AUDIODEC_FORMAT_APE = 1,
    AUDIODEC_FORMAT_OGG = 2,
    AUDIODEC_FORMAT_MP3 = 3
};
AUDIODEC_API int AudiodecDetect(const char* path);
/* The same over the first `bytes` bytes of a stream the host holds in memory (a pipe's start,
 * for instance): APE is recognised when its header lies within them. AUDIODEC_E_NEED_MORE when
 * none of the formats is found in them and more of the stream could still change that: the bytes
 * end inside an ID3v2 tag (its header states its size) or within the 64 KiB behind it that
 * detection by path examines, inside the header behind an APE magic (in the first 1 MiB), or
 * before the header of the frame that follows an MPEG frame at the start (or right behind the
 * tag and its padding). Bytes that end anywhere else are judged as they are: 0 when none of the
 * formats is in them. AUDIODEC_E_ARGUMENT for null data with a size. */
AUDIODEC_API int AudiodecDetectMemory(const void* data, size_t bytes);
/* How many bytes from the start of the stream would decide what AudiodecDetectMemory gives for
 * these first bytes: `bytes` itself when they decide it already, more when it gives
 * AUDIODEC_E_NEED_MORE for them (up to the end of that ID3v2 tag and the 64 KiB behind it, of
 * that APE header, or of that next frame's header). AUDIODEC_E_ARGUMENT for null data with a
 * size. */
AUDIODEC_API int64_t AudiodecDetectBytesNeeded(const void* data, size_t bytes);

/* ---- Output sample formats ------------------------------------------------------------------
 * Chosen with AudiodecOptions.sample_format, or with XxxDecoderSetSampleFormat before Setup.
 * DEFAULT is the classic output: APE at its stored 8, 16 or 24 bits, Ogg Vorbis and MP3 16-bit.
 * F32 is interleaved float with full scale +-1.0: an integer sample v of b bits becomes
 * v / 2^(b-1) exactly (8-bit APE: (v - 128) / 128); Ogg Vorbis gives libvorbisfile's own floats,
 * MP3 libmpg123's float output. S32 is the DEFAULT sample shifted to the top of 32 bits
 * (v << (32 - b); 8-bit APE: (v - 128) << 24). */
enum { AUDIODEC_SAMPLE_DEFAULT = 0, AUDIODEC_SAMPLE_F32 = 1, AUDIODEC_SAMPLE_S32 = 2 };

/* ---- The one decoder: every format through one handle ---------------------------------------
 * The way a new host starts (see the top of this file). A handle is used by one thread at a
 * time; handles are independent. */
typedef struct Audiodec Audiodec;

/* How a handle decodes. `size` is sizeof(AudiodecOptions) as the host compiled it, so that
 * fields can be added; the fields past it take their defaults. A null options pointer means all
 * defaults: AUDIODEC_SAMPLE_DEFAULT, every stream at its own rate and channels, no threads. The
 * open refuses a size below 4 (not even the size itself), an unknown sample format and a
 * negative thread count with AUDIODEC_E_ARGUMENT, and bytes past the fields this library knows that
 * are not zero (they ask for something it cannot do) with AUDIODEC_E_UNSUPPORTED. */
/* clang-format off */
typedef struct AudiodecOptions {
    uint32_t size;
    int sample_format;      /* AUDIODEC_SAMPLE_DEFAULT, _F32 or _S32 */
    int mp3_classic_output; /* 1: MP3 as the classic 44.1 kHz stereo output of the MP3 family */
    int threads;            /* APE: threads that decode frames ahead, as ApeDecoderSetThreads */
} AudiodecOptions;
/* clang-format on */

/* Open a file (UTF-8 path), bytes in memory (read in place: the host keeps them alive and
 * unchanged until Close) or the host's own input. `initial` holds the first `initial_bytes`
 * bytes of the stream that the host already read from it (to probe it, say): they are taken
 * before the callbacks are asked for more, so a pipe can be probed and then opened as it is.
 * Null on failure, with *error (when error is not null) set to an AUDIODEC_E_ code:
 * AUDIODEC_E_FORMAT for what is no APE, Ogg Vorbis or MP3 stream (a folder too),
 * AUDIODEC_E_DAMAGED for a header that is damaged, AUDIODEC_E_ARGUMENT for a null path, io or
 * read callback, or null bytes with a size, the options' refusals (see AudiodecOptions),
 * AUDIODEC_E_NOT_FOUND, _ACCESS, _IO, _NO_MEMORY, ... */
AUDIODEC_API Audiodec* AudiodecOpen(const char* path, const AudiodecOptions* options, int* error);
AUDIODEC_API Audiodec* AudiodecOpenMemory(const void* data, size_t bytes,
                                          const AudiodecOptions* options, int* error);
AUDIODEC_API Audiodec* AudiodecOpenIo(const AudiodecIo* io, void* user, const void* initial,
                                      size_t initial_bytes, const AudiodecOptions* options,
                                      int* error);
/* Releases the handle and everything it holds (null is accepted). */
AUDIODEC_API void AudiodecClose(Audiodec* decoder);

/* The facts of the frames the next Read delivers. The host sets `size` to
 * sizeof(AudiodecInfo); the library fills what fits in it. */
/* clang-format off */
typedef struct AudiodecInfo {
    uint32_t size;
    int format;                 /* AUDIODEC_FORMAT_APE, _OGG or _MP3 */
    int sample_rate;
    int channels;
    int bits_per_sample;        /* of the output: 8/16/24 for DEFAULT APE, 16 for DEFAULT Ogg
                                 * and MP3, 32 for F32 and S32 */
    int source_bits_per_sample; /* the stream's own (APE's depth); 0 for lossy formats */
    int sample_format;          /* AUDIODEC_SAMPLE_... */
    uint32_t channel_mask;      /* WAVE_FORMAT_EXTENSIBLE mask of the delivered channel order */
    int64_t total_frames;       /* exactly what Read delivers in all; -1 when unknown */
    int seekable;
    int bitrate_kbps;           /* of the audio data alone, never tags or pictures */
    int64_t encoder_delay;      /* the MP3 gapless trim applied; 0 where none is stated */
    int64_t encoder_padding;
    int ape_file_version;       /* 3990 for 3.99; 0 for other formats */
    int ape_compression_level;  /* 1000 to 5000; 0 for other formats */
} AudiodecInfo;
/* clang-format on */
/* 0, or an AUDIODEC_E_ code: AUDIODEC_E_ARGUMENT for a null pointer or a size below 8 (the
 * size and the format at least). */
AUDIODEC_API int AudiodecGetInfo(const Audiodec* decoder, AudiodecInfo* info);

/* Up to `frames` whole sample frames into pcm (room for frames of the format GetInfo gave
 * before the call): frames delivered, 0 at the end, a negative AUDIODEC_E_ code on failure
 * (AUDIODEC_E_ARGUMENT for a null handle, a negative count, or a null pcm with a count). */
AUDIODEC_API int64_t AudiodecRead(Audiodec* decoder, void* pcm, int64_t frames);
/* Sample-exact for every format and rate: the next Read delivers what a decode from the start
 * delivers from `frame` on. 0, AUDIODEC_E_ARGUMENT outside the stream, AUDIODEC_E_UNSEEKABLE
 * on input that cannot seek. */
AUDIODEC_API int AudiodecSeek(Audiodec* decoder, int64_t frame);
/* The frame the next Read delivers; -1 for a null handle. */
AUDIODEC_API int64_t AudiodecTell(const Audiodec* decoder);

/* The outcome of the handle's latest Open, Read or Seek: AUDIODEC_OK after one that succeeded
 * (unlike the families' GetError, it is not sticky), AUDIODEC_E_DAMAGED after a Read that
 * delivered damage, ... The message is a sentence naming the cause and where ("Ogg page
 * checksum mismatch at byte 130000", "APE frame 12 of 40 failed its CRC"), "" when none; it is
 * valid until the next call on the handle. A null handle gives AUDIODEC_E_ARGUMENT and "". */
AUDIODEC_API int AudiodecGetError(const Audiodec* decoder);
AUDIODEC_API const char* AudiodecGetErrorMessage(const Audiodec* decoder);
/* Sample frames so far that were not decoded from intact data: delivered as fill (APE frames
 * that fail their CRC; Ogg holes, filled with silence so that the timeline and total_frames
 * hold; MP3 frames met after lost sync or failing their CRC, and those lost with them: see the
 * MP3 notes) or missing at the end of a stream cut short (counted when the end is reached). 0
 * for an intact file, AUDIODEC_E_ARGUMENT for a null handle. */
AUDIODEC_API int64_t AudiodecGetDamagedFrames(const Audiodec* decoder);

/* The file's text fields as UTF-8, one entry per value (a field of several values gives several
 * entries), named in one vocabulary for every format, the Vorbis comment names: TITLE, ARTIST,
 * ALBUM, ALBUMARTIST, DATE, TRACKNUMBER, TRACKTOTAL, DISCNUMBER, DISCTOTAL, GENRE, COMMENT,
 * COMPOSER, REPLAYGAIN_TRACK_GAIN, REPLAYGAIN_TRACK_PEAK, REPLAYGAIN_ALBUM_GAIN,
 * REPLAYGAIN_ALBUM_PEAK, and any other key upper-cased. The strings stay valid until Close.
 * Editing stays with the APE tag store (ApeDecoderGetTag); the handle reads. 0 for a null
 * handle. */
AUDIODEC_API int AudiodecTagCount(const Audiodec* decoder);
/* The entry's name and value (either pointer may be null to skip it): 0, or AUDIODEC_E_ARGUMENT
 * for a null handle or an index outside [0, TagCount). */
AUDIODEC_API int AudiodecTagGet(const Audiodec* decoder, int index, const char** name,
                                const char** value);
/* The nth value (0 first) of a name, ASCII case ignored; null when absent (and for a null
 * handle or name, or a negative nth). */
AUDIODEC_API const char* AudiodecTagFind(const Audiodec* decoder, const char* name, int nth);

/* The file's pictures: APE cover items, Vorbis METADATA_BLOCK_PICTURE, ID3v2 APIC. `type` is the
 * ID3/FLAC picture type (3: the front cover); the pointers stay valid until Close. PictureCount
 * is 0 for a null handle. */
typedef struct AudiodecPicture {
    int type;
    const char* mime;
    const char* description;
    const void* data;
    size_t bytes;
} AudiodecPicture;
AUDIODEC_API int AudiodecPictureCount(const Audiodec* decoder);
/* 0, or AUDIODEC_E_ARGUMENT for a null handle or picture, or an index outside
 * [0, PictureCount). */
AUDIODEC_API int AudiodecPictureGet(const Audiodec* decoder, int index, AudiodecPicture* picture);

/* ---- The classic interface: a family per format ---------------------------------------------
 * One handle per format, as hosts used them before the one decoder; they share its decoding and
 * behave as they always did. Every family (Xxx is Ape, Ogg or MP3) follows one lifecycle:
 *
 *     XxxDecoderNew()                 make an idle handle (null when memory is short)
 *     [XxxDecoderSetSampleFormat(h)]  before Setup: the output's sample format (default: as below)
 *     XxxDecoderSetup(h, path)        open the file; true when decoding can begin; once per handle
 *       or XxxDecoderSetupMemory(h, data, bytes), XxxDecoderSetupIo(h, io, user)
 *     XxxDecoderRead(h, pcm, frames)  whole sample frames into the host's buffer; 0 at the end
 *       or XxxDecoderGetBuffer(h) and XxxDecoderDecodeBlock(h), the classic block loop
 *     [XxxDecoderSeekFrame(h, frame)] sample-exact repositioning (seekable input)
 *     XxxDecoderDelete(h)             release everything (null is accepted)
 *
 * Read and DecodeBlock share one position and may be mixed.
 *
 * Failures: the classic calls return plain integers and bools; the latest failure on a handle is
 * kept on that handle (XxxDecoderGetError) as one of the AUDIODEC_E_ codes until the next failure
 * replaces it: a successful call does not clear it. */

/* Opaque handles: the host holds only the pointers the library hands out. */
typedef struct MP3Decoder MP3Decoder;
typedef struct OggDecoder OggDecoder;
typedef struct ApeDecoder ApeDecoder;
typedef struct CAPETagStore CAPETagStore;

/* ---- MP3 ------------------------------------------------------------------------------------
 * PCM comes out as 44.1 kHz, 16-bit, stereo whatever the file's own format (a stream at another
 * rate is resampled, mono is doubled), trimmed gaplessly. Paths are 8-bit. */

/* Makes an idle MP3 decoder; null when memory is short. The caller releases it with Delete. */
AUDIODEC_API MP3Decoder* MP3DecoderNew(void);
/* Finds the MP3 codec and opens the file; true when decoding can begin. A repeated Setup starts
 * over on the new file. In the classic format any file that opens is accepted (an empty or text
 * file then delivers nothing); with another sample format or KeepSourceFormat chosen, a file
 * without MPEG audio is refused with AUDIODEC_E_FORMAT, as SetupMemory and SetupIo refuse it. */
AUDIODEC_API bool MP3DecoderSetup(MP3Decoder* decoder, const char* path);
/* The PCM buffer DecodeBlock fills; owned by the handle; null before a successful Setup. */
AUDIODEC_API uint8_t* MP3DecoderGetBuffer(MP3Decoder* decoder);
/* Decodes the next piece: bytes of PCM now in the buffer (in the handle's sample format), 0 at
 * the end, -1 when not set up. */
AUDIODEC_API int MP3DecoderDecodeBlock(MP3Decoder* decoder);
/* Destroys the decoder and closes its file; null is accepted. */
AUDIODEC_API void MP3DecoderDelete(MP3Decoder* decoder);

/* Additions beside the classic interface. Read, SeekFrame, TellFrame and GetTotalFrames count
 * sample frames of the output, gaplessly trimmed (the encoder's delay and padding are cut).
 *
 * Seeking restarts the decoder a few frames before the target (two, plus up to seven more so
 * that its synthesis lines up with a decode from the start) behind one silent frame that carries
 * the bit reservoir the first of them reaches back to, and drops what comes before the target.
 * At the stream's own rate (a 44.1 kHz stream, or any stream with KeepSourceFormat) the frames
 * after SeekFrame(k) are those a decode from the start delivers from frame k, bit for bit, at
 * every rate, mode and bit rate. Two kinds of stream are sought by decoding from the start
 * instead (as exact, and slower the further the target): free-format streams, and streams whose
 * first frame borrows reservoir bytes from before the stream (cut out of another one), whose
 * decode from the start drops or keeps frames by their bits. Resampled output (44.1 kHz from a
 * stream at another rate) lands on exactly frame k too; the resampler restarts at least 1024 stream
 * frames before the target, on a whole period of the two rates, and its recursive filters never
 * meet a continuous run's state exactly: the samples after a seek differ from a continuous decode's
 * by at most one step of the 16-bit output, in about one sample in a thousand (F32: by float
 * rounding, below 1e-6), near the seek point and after it. */

/* Damage in the middle of an MP3 stream, as far as it can be known (the one decoder, and this
 * family once it decodes through Read or SetupMemory, SetupIo, or Setup with another format):
 *  - bytes that hit a frame header, or anything that makes libmpg123 lose its sync: the next
 *    frame does not start where the one before it ends. The frames in the bytes passed over are
 *    lost (estimated from the stream's mean frame size: exact at a constant bit rate), and the
 *    frames that follow and reach back into them for their bit reservoir are decoded from
 *    damaged data. A frame libmpg123 finds there in another rate, layer or channel layout with no
 *    frame of its kind after it is a false header and is dropped, so the stream keeps its format.
 *    What joins two streams (ID3 and APE tags, an Info frame) is no damage.
 *  - a CRC-protected layer III frame (protection bit clear) whose CRC does not match: the CRC
 *    covers the header and side information, 32 bytes at most.
 * Either counts as damaged frames (AudiodecGetDamagedFrames) and the Read that delivers them
 * leaves AUDIODEC_E_DAMAGED with a message naming the frame and byte ("MP3 frame 40 at byte
 * 16717 is damaged: 5760 frames not decoded from intact data, 4608 of them lost"; "... failed
 * its CRC: 1152 frames ..."). Bytes that change only a frame's audio data (its main data, beyond
 * the side information) are not detected, with or without CRC: nothing in an MP3 stream checks
 * them, and the frame decodes to other sound without a sign. Neither is damage inside what joins
 * two streams, nor in layers I and II beyond lost sync. The classic conversion of Setup (the
 * DEFAULT 44.1 kHz output by path, before any SeekFrame) reports only a stream cut short. */

/* Before Setup: the stream's own rate and channels instead of 44.1 kHz stereo (the output is
 * then what `mpg123 -s` writes: native rate and channels, 16-bit or the chosen sample format,
 * gapless). A stream that changes its rate or channels midway (files joined together) changes
 * the output with it. GetSampleRate and GetChannels always report the format of the frames the
 * next Read (or DecodeBlock) delivers, so size each call by them: a call delivers frames of that
 * format only, stops short where the stream changes it (never with 0, which is the end), and the
 * two then report the new format. 0, or < 0 after Setup. */
AUDIODEC_API int MP3DecoderKeepSourceFormat(MP3Decoder* decoder, bool keep);
/* Before Setup: AUDIODEC_SAMPLE_DEFAULT, _F32 or _S32. 0, or < 0 (unknown format, or after
 * Setup). F32 is libmpg123's own float output at the stream's rate, and the resampler's float
 * output when it resamples; DEFAULT is that float rounded to 16 bits, S32 the DEFAULT sample
 * shifted by 16. */
AUDIODEC_API int MP3DecoderSetSampleFormat(MP3Decoder* decoder, int format);
/* Opens an MP3 stream held in memory; nothing is copied: the host keeps `data` alive until
 * Delete. */
AUDIODEC_API bool MP3DecoderSetupMemory(MP3Decoder* decoder, const void* data, size_t bytes);
/* Opens the host's own input; `io` is copied, its seek and tell may be null (unseekable: decoded
 * front to back; SeekFrame and GetTotalFrames say AUDIODEC_E_UNSEEKABLE). */
AUDIODEC_API bool MP3DecoderSetupIo(MP3Decoder* decoder, const AudiodecIo* io, void* user);
/* Rate and channels of the output: 44100 and 2 unless KeepSourceFormat; 0 before Setup. */
AUDIODEC_API int MP3DecoderGetSampleRate(MP3Decoder* decoder);
AUDIODEC_API int MP3DecoderGetChannels(MP3Decoder* decoder);
/* Decodes up to `frames` whole sample frames into destination: frames delivered, 0 at the end,
 * < 0 (an AUDIODEC_E_ code) on failure. Any sequence of request sizes gives the same frames as
 * one frame at a time (and the same formats, see KeepSourceFormat); in the DEFAULT format the
 * bytes are exactly those of the DecodeBlock loop; Read and DecodeBlock share one position. A
 * failing input is reported after the frames before it (AUDIODEC_E_IO), and so is data libmpg123
 * reports as damaged (AUDIODEC_E_DAMAGED; the stream ends there). A stream that ends before the
 * length its own Info tag states (its frame count, trimmed as the decoding trims, so frames of
 * the encoder's padding alone are not missed) was cut short: the call that meets the end returns
 * 0 as ever and leaves AUDIODEC_E_DAMAGED as the handle's error (DecodeBlock likewise). */
AUDIODEC_API int MP3DecoderRead(MP3Decoder* decoder, void* destination, int frames);
/* Exactly the frames Read delivers in all, for files cut short of the length their Info tag
 * announces too: a walk of the frame headers beside the decoding (no decoding; done once, and its
 * frame index serves later seeks), trimmed as the decoding trims. -1 when it is not known: the
 * input cannot seek (AUDIODEC_E_UNSEEKABLE) or holds no MPEG audio; AUDIODEC_E_UNSUPPORTED for
 * streams joined together (frames that change their rate, channels or layer on the way, or that
 * follow the end an Info tag announces), which libmpg123 trims and counts by rules of its own
 * that only decoding shows. */
AUDIODEC_API int64_t MP3DecoderGetTotalFrames(MP3Decoder* decoder);
/* Positions the output at `frame` (0 to GetTotalFrames): the next Read delivers the frames a
 * decode from the start delivers from there (see the note above on seeking). 0, or < 0:
 * AUDIODEC_E_ARGUMENT outside the stream, AUDIODEC_E_UNSEEKABLE, AUDIODEC_E_UNSUPPORTED for
 * streams joined together (their frames change their kind, or frames follow the end an Info tag
 * announces): libmpg123 maps positions in them as in one stream, so a seek would land beside its
 * target. */
AUDIODEC_API int MP3DecoderSeekFrame(MP3Decoder* decoder, int64_t frame);
/* The frame the next Read delivers; -1 when not set up. */
AUDIODEC_API int64_t MP3DecoderTellFrame(MP3Decoder* decoder);
/* The latest failure on this handle (an AUDIODEC_E_ code), 0 when there was none. Setup leaves
 * its failure's code: AUDIODEC_E_NOT_FOUND for a missing file, AUDIODEC_E_FORMAT for a folder
 * or (see Setup) a file without MPEG audio; the end of a stream cut short, and damaged frames
 * delivered (see the damage note above), leave AUDIODEC_E_DAMAGED (see Read). */
AUDIODEC_API int MP3DecoderGetError(MP3Decoder* decoder);

/* ---- Ogg Vorbis -----------------------------------------------------------------------------
 * PCM comes out at the stream's own rate and channel count. Paths are 8-bit. */

/* Makes an idle Ogg Vorbis decoder; null when memory is short. Release it with Delete. */
AUDIODEC_API OggDecoder* OggDecoderNew(void);
/* Opens the file and its Vorbis stream; true when decoding can begin. File offsets are 64-bit,
 * so files of 2 GiB and more are served. A second Setup on a handle that is already set up is
 * refused (false) and leaves the open stream as it was. */
AUDIODEC_API bool OggDecoderSetup(OggDecoder* decoder, const char* path);
/* The 16384-byte PCM buffer DecodeBlock fills; owned by the handle; null before Setup. */
AUDIODEC_API uint8_t* OggDecoderGetBuffer(OggDecoder* decoder);
/* Decodes the next piece: bytes of PCM (at most 16384; in the handle's sample format), 0 at the
 * end, a negative libvorbisfile code on a stream error (decoding may go on after it); OV_EINVAL
 * (-131) when not set up. */
AUDIODEC_API int OggDecoderDecodeBlock(OggDecoder* decoder);
/* Total playing time of all logical streams in whole seconds (fractions dropped); a negative
 * libvorbisfile code when it is unknown, OV_EINVAL (-131) when not set up. */
AUDIODEC_API int OggDecoderGetLength(OggDecoder* decoder);
/* Closes the stream and destroys the decoder; null is accepted. */
AUDIODEC_API void OggDecoderDelete(OggDecoder* decoder);
/* Addition beside the classic interface: samples per second of the logical stream whose PCM was
 * delivered last (the first one before any DecodeBlock or Read; a chained file may change it
 * between blocks). 0 when the handle is not set up. */
AUDIODEC_API int OggDecoderGetSampleRate(OggDecoder* decoder);
/* Addition beside the classic interface: channels of the logical stream being decoded, as for
 * OggDecoderGetSampleRate. 0 when the handle is not set up. */
AUDIODEC_API int OggDecoderGetChannels(OggDecoder* decoder);
/* Additions beside the classic interface; positions and counts are sample frames. */
/* Before Setup: AUDIODEC_SAMPLE_DEFAULT, _F32 or _S32. 0, or < 0 (unknown format, or after
 * Setup). F32 is libvorbisfile's own float output (ov_read_float); S32 the DEFAULT sample
 * shifted by 16. DecodeBlock delivers the chosen format too. */
AUDIODEC_API int OggDecoderSetSampleFormat(OggDecoder* decoder, int format);
/* Opens an Ogg Vorbis stream held in memory; nothing is copied: the host keeps `data` alive
 * until Delete. Refused, like Setup, on a handle already set up. */
AUDIODEC_API bool OggDecoderSetupMemory(OggDecoder* decoder, const void* data, size_t bytes);
/* Opens the host's own input; `io` is copied, its seek and tell may be null (unseekable: decoded
 * front to back; SeekFrame and GetTotalFrames say AUDIODEC_E_UNSEEKABLE). */
AUDIODEC_API bool OggDecoderSetupIo(OggDecoder* decoder, const AudiodecIo* io, void* user);
/* Decodes up to `frames` whole sample frames into destination: frames delivered, 0 at the end,
 * < 0 (an AUDIODEC_E_ code) on failure. In the DEFAULT format the bytes are exactly those of the
 * DecodeBlock loop. One call never spans a change of rate or channels in a chained file, and
 * never writes more than `frames` frames of the channel count GetChannels reported before the
 * call: the frames delivered are in the format GetSampleRate and GetChannels report after it.
 * A hole in the stream (lost pages) is skipped, noted as AUDIODEC_E_DAMAGED in GetError. A
 * seekable file cut short (it ends inside a page, or its last page ends no stream) is noted the
 * same way by the call that meets its end, which returns 0 as ever (DecodeBlock likewise); its
 * last pages are read once for that. Input that cannot seek is not judged so. */
AUDIODEC_API int OggDecoderRead(OggDecoder* decoder, void* destination, int frames);
/* The stream's length by its granule positions (ov_pcm_total over all logical streams); -1 when
 * not known (unseekable input: AUDIODEC_E_UNSEEKABLE). A stream with a hole delivers fewer
 * frames than this counts. */
AUDIODEC_API int64_t OggDecoderGetTotalFrames(OggDecoder* decoder);
/* Positions the output at `frame` (0 to GetTotalFrames), sample-exact (ov_pcm_seek). 0, or < 0:
 * AUDIODEC_E_ARGUMENT outside the stream, AUDIODEC_E_UNSEEKABLE. */
AUDIODEC_API int OggDecoderSeekFrame(OggDecoder* decoder, int64_t frame);
/* The frame the next Read delivers (by granule positions; on unseekable input the frames
 * delivered so far); -1 when not set up. */
AUDIODEC_API int64_t OggDecoderTellFrame(OggDecoder* decoder);
/* The latest failure on this handle (an AUDIODEC_E_ code), 0 when there was none. Setup leaves
 * its failure's code: AUDIODEC_E_NOT_FOUND for a missing file, AUDIODEC_E_FORMAT for a folder or
 * a file that is not Ogg Vorbis. */
AUDIODEC_API int OggDecoderGetError(OggDecoder* decoder);

/* ---- APE ------------------------------------------------------------------------------------
 * Decoded by the library's own codec, bit-exact, every frame checked by its CRC. Paths are
 * zero-terminated UTF-16. */

/* Makes an idle APE decoder; null when memory is short. Release it with Delete. */
AUDIODEC_API ApeDecoder* ApeDecoderNew(void);
/* Opens and analyses the file and makes its frame decoder; true when decoding can begin. */
AUDIODEC_API bool ApeDecoderSetup(ApeDecoder* decoder, const char16_t* path);
/* The one-block PCM buffer DecodeBlock fills; owned by the handle; null before Setup. */
AUDIODEC_API uint8_t* ApeDecoderGetBuffer(ApeDecoder* decoder);
/* Decodes the next block: its size in bytes, 0 at the end, or -1. A damaged frame is delivered
 * as fill (127 for 8-bit audio, 0 otherwise) and the call that finished checking it returns -1;
 * the next call goes on with the next block. -1 also when the handle is not set up or its
 * decoder could not be built (every later call then returns -1 too). */
AUDIODEC_API int ApeDecoderDecodeBlock(ApeDecoder* decoder);
/* Playing time in whole seconds (fractions dropped); 0 when not set up. */
AUDIODEC_API int ApeDecoderGetLength(ApeDecoder* decoder);
/* Average bit rate of the file in kilobits per second: all its bytes (headers and tags too) over
 * its playing time, as AUDIODEC_INFO_AVERAGE_KBPS; 0 when not set up. */
AUDIODEC_API int ApeDecoderGetBitRate(ApeDecoder* decoder);
/* Samples per second; 0 when not set up. */
AUDIODEC_API int ApeDecoderGetSampleRate(ApeDecoder* decoder);
/* Number of channels; 0 when not set up. */
AUDIODEC_API int ApeDecoderGetChannels(ApeDecoder* decoder);
/* Destroys the decoder and everything it owns, its tag store included; null is accepted. */
AUDIODEC_API void ApeDecoderDelete(ApeDecoder* decoder);

/* Additions beside the 26 functions. */

/* Before Setup: makes the decoder use the named vector form of its filters, "plain", "sse2",
 * "avx2", "avx512" or "neon", or the best one below it that this processor has (the library never
 * reads the environment; tools pass AUDIODEC_SIMD on through this). Output is identical for every
 * form. Returns the form in effect (0 plain, 1 sse2, 2 avx2, 3 neon, 4 avx512), or -1 for an
 * unknown name or after Setup. */
AUDIODEC_API int ApeDecoderForceSimd(ApeDecoder* decoder, const char* form);
/* Positions decoding at `block` (0 is the first), clamped into the file; the next DecodeBlock
 * delivers that block. Returns 0, or -1 when the position could not be reached (or the input
 * cannot seek). */
AUDIODEC_API int ApeDecoderSeek(ApeDecoder* decoder, int block);
/* Bits per sample (8, 16 or 24); 0 when not set up. */
AUDIODEC_API int ApeDecoderGetBitsPerSample(ApeDecoder* decoder);
/* Ids of ApeDecoderGetInfo: the stream's facts, then the decoding position and range. */
enum {
    AUDIODEC_INFO_FILE_VERSION = 1000,      /* the format's version times 1000 (3990 for 3.99) */
    AUDIODEC_INFO_COMPRESSION_LEVEL = 1001, /* 1000, 2000, 3000, 4000 or 5000 */
    AUDIODEC_INFO_FORMAT_FLAGS = 1002,
    AUDIODEC_INFO_SAMPLE_RATE = 1003,
    AUDIODEC_INFO_BITS_PER_SAMPLE = 1004,
    AUDIODEC_INFO_BYTES_PER_SAMPLE = 1005,
    AUDIODEC_INFO_CHANNELS = 1006,
    AUDIODEC_INFO_BLOCK_ALIGN = 1007, /* bytes of one block (a sample of every channel) */
    AUDIODEC_INFO_BLOCKS_PER_FRAME = 1008,
    AUDIODEC_INFO_LAST_FRAME_BLOCKS = 1009,
    AUDIODEC_INFO_FRAMES = 1010,
    AUDIODEC_INFO_WAV_HEADER_BYTES = 1011,
    AUDIODEC_INFO_WAV_TRAILER_BYTES = 1012,
    AUDIODEC_INFO_PCM_BYTES = 1013,
    AUDIODEC_INFO_WAV_FILE_BYTES = 1014,
    AUDIODEC_INFO_FILE_BYTES = 1015,
    AUDIODEC_INFO_BLOCKS = 1016,
    AUDIODEC_INFO_DURATION_MS = 1017,
    AUDIODEC_INFO_AVERAGE_KBPS = 1018,
    AUDIODEC_INFO_PCM_KBPS = 1020,
    /* The frames' bytes as the header states them (3.98 on; 0 before): where they should end. */
    AUDIODEC_INFO_FRAME_DATA_BYTES = 1040,
    AUDIODEC_INFO_POSITION_BLOCKS = 2000, /* blocks delivered so far */
    AUDIODEC_INFO_POSITION_MS = 2001,
    AUDIODEC_INFO_RANGE_BLOCKS = 2002,
    AUDIODEC_INFO_RANGE_MS = 2003,
    AUDIODEC_INFO_POSITION_KBPS = 2004, /* of the frame being decoded */
    AUDIODEC_INFO_RANGE_KBPS = 2005
};
/* Ids of ApeDecoderGetFrameInfo. */
enum {
    AUDIODEC_FRAME_INFO_KBPS = 1019,
    AUDIODEC_FRAME_INFO_BIT_OFFSET = 1022, /* the frame's first bit in its word (up to 3.80) */
    AUDIODEC_FRAME_INFO_OFFSET = 1023,     /* absolute file offset */
    AUDIODEC_FRAME_INFO_BYTES = 1028,
    AUDIODEC_FRAME_INFO_BLOCKS = 1029
};

/* The answer to a numeric stream query (AUDIODEC_INFO_...). -1 for any other id or when the
 * handle is not set up. Files may be of any size: a value past 2^31 - 1 (the block count or the
 * file size of a very long file) reads as 2^31 - 1; GetTotalFrames and TellFrame are exact. Input
 * that cannot seek does not know its size: FILE_BYTES is -1 and AVERAGE_KBPS 0. */
AUDIODEC_API int ApeDecoderGetInfo(ApeDecoder* decoder, int id);
/* A query about frame `frame` (0 is the first; AUDIODEC_FRAME_INFO_...). -1 for any other id, for
 * a frame the file does not have, or when the handle is not set up. An offset past 2^31 - 1 reads
 * as 2^31 - 1; the last frame's size is -1 on input that cannot seek. */
AUDIODEC_API int ApeDecoderGetFrameInfo(ApeDecoder* decoder, int id, int frame);
/* The damaged frame (0 is the first) the latest report named; -1 before any. DecodeBlock reports
 * a frame by its -1 when it checks it, ahead of the block being delivered; Read reports a frame
 * when it delivers the first block of its fill (GetDamagedFrameCount then grows by one). Each
 * call reports at most one damaged frame, so a host learns exactly which frames became fill. */
AUDIODEC_API int ApeDecoderGetLastDamagedFrame(ApeDecoder* decoder);
/* Copies the file's WAV header (stored, or generated when the file stores none) into
 * destination: the number of bytes copied, or -1 when capacity is too small. */
AUDIODEC_API int ApeDecoderGetWavHeader(ApeDecoder* decoder, uint8_t* destination, int capacity);
/* Copies the bytes the original WAV file had after its data chunk: the number copied (0 when
 * there were none), or -1 when capacity is too small. They are read from the file now, in front
 * of the tags it has now (another process may have changed them since Setup); -1 when the file no
 * longer holds them, AUDIODEC_E_UNSEEKABLE on the handle for input that cannot seek. A length the
 * file could never hold belongs to a damaged header: the trailer then counts as absent (0). */
AUDIODEC_API int ApeDecoderGetWavTrailer(ApeDecoder* decoder, uint8_t* destination, int capacity);
/* The same as ApeDecoderSetup with a UTF-8 path, taken as it is (any bytes a file name may
 * hold). */
AUDIODEC_API bool ApeDecoderSetupUtf8(ApeDecoder* decoder, const char* path);
/* Opens an APE stream held in memory, read where it is (no copy); the host keeps `data` alive and
 * unchanged until Delete. Tag edits on it fail: there is no file to change. */
AUDIODEC_API bool ApeDecoderSetupMemory(ApeDecoder* decoder, const void* data, size_t bytes);
/* Opens the host's own input; `io` is copied, `read` is required, and `seek` and `tell` may be
 * null (one without the other counts as neither). With them the input is a read-only file.
 * Without them it is read front to back once: the library keeps what it may have to read again
 * (sized by the file's frames, 16 MiB at most, so that the next frame is found after a damaged
 * one), the end tag is not read (GetTag gives null), the file's size, bit rate and WAV trailer
 * are unknown, and SeekFrame and Seek fail with AUDIODEC_E_UNSEEKABLE. The frames decoded are
 * those of any other input. A failing `read` makes the rest of the stream fill and the handle's
 * error AUDIODEC_E_IO. */
AUDIODEC_API bool ApeDecoderSetupIo(ApeDecoder* decoder, const AudiodecIo* io, void* user);
/* Before Setup: AUDIODEC_SAMPLE_DEFAULT, _F32 or _S32, for Read and DecodeBlock alike (the
 * buffer of DecodeBlock then holds one block in that format). 0, AUDIODEC_E_ARGUMENT for an
 * unknown format, AUDIODEC_E_FAILED after Setup. */
AUDIODEC_API int ApeDecoderSetSampleFormat(ApeDecoder* decoder, int format);
/* Before Setup: decode on `threads` worker threads of the handle's own (0 or 1: none, the
 * default; more than 64 count as 64, and never more than the file has frames). This is the one
 * place where the library starts threads, and only when asked: they start with the handle's
 * first read or seek (a handle asked only for its tag or facts starts none), decode whole frames
 * ahead of Read and DecodeBlock while the host takes the frames before them, and end before
 * ApeDecoderDelete returns. A read that would wait for a thread's frame decodes one of the frames
 * queued for them on the calling thread meanwhile, so n threads keep up to n + 1 cores busy.
 * Everything the host sees stays as without threads: the bytes, damaged frames (their fill, and
 * GetDamagedFrameCount, GetLastDamagedFrame and the handle's error at the same calls), seeks, the
 * tag, every query; the handle is still used by one thread at a time.
 * What changes is the work ahead: up to two frames per thread and two more, the one being
 * delivered among them, are decoded whatever the requests reach (never a frame past the end); a
 * seek keeps that work where it lies from its target on and drops the rest. The threads need that
 * many frames of PCM besides what one thread needs (1.1 MiB a frame for 16-bit stereo in the
 * frames of 294,912 blocks encoders write from version 3.95). The threads read a file opened by
 * path by position, each at its own, and memory (SetupMemory) where it lies. Input through the
 * host's callbacks (SetupIo, AudiodecOpenIo), with or without seek, is decoded on the host's thread
 * alone: the callbacks are only ever called on that thread, and a pipe gives its bytes in order
 * once. When the threads cannot start (no memory, or the system refuses a thread) the first read or
 * seek fails with AUDIODEC_E_NO_MEMORY, and every later one alike, as when the decoder cannot
 * start. 0, AUDIODEC_E_ARGUMENT for a negative count, AUDIODEC_E_FAILED after Setup. */
AUDIODEC_API int ApeDecoderSetThreads(ApeDecoder* decoder, int threads);
/* Decodes up to `frames` whole sample frames (blocks) into destination: frames delivered, 0 at
 * the end, < 0 (an AUDIODEC_E_ code) on failure: AUDIODEC_E_ARGUMENT for a null destination or
 * a negative count, AUDIODEC_E_FAILED when not set up, AUDIODEC_E_UNSUPPORTED or _NO_MEMORY when
 * the decoder could not start (every later call fails alike). The bytes are exactly those of
 * the DecodeBlock loop, and both share one position. What is decoded: the frames the request
 * reaches and, ahead of them, without threads at most the one frame after them (frames are
 * decoded two at a time, which is faster), so a handle that reads part of a file decodes at most
 * one frame past it; with threads the frames the workers decode ahead (see
 * ApeDecoderSetThreads), the calling thread decoding, one at a time, only a frame that no
 * worker's can stand for. A damaged frame is delivered as fill like there, and a Read ends with
 * the last block of a damaged frame's fill: one Read never delivers the fill of more than one
 * damaged frame, so GetDamagedFrameCount and GetLastDamagedFrame name each (and the handle's
 * error is AUDIODEC_E_DAMAGED). A frame whose bytes the input failed to deliver (a read of the
 * file failed) is a damaged frame too, and the call that decoded it leaves AUDIODEC_E_IO as the
 * handle's error instead. */
AUDIODEC_API int ApeDecoderRead(ApeDecoder* decoder, void* destination, int frames);
/* The file's block count: exactly what Read delivers in all. -1 when not set up. */
AUDIODEC_API int64_t ApeDecoderGetTotalFrames(ApeDecoder* decoder);
/* Positions decoding at block `frame` (0 up to GetTotalFrames, which is the end) through the seek
 * table: the next Read delivers the blocks a decode from the start delivers from there. Only the
 * target's own frame is decoded. 0, or AUDIODEC_E_ARGUMENT outside that span,
 * AUDIODEC_E_UNSEEKABLE for input that cannot seek, AUDIODEC_E_IO when the file cannot be read
 * there. */
AUDIODEC_API int ApeDecoderSeekFrame(ApeDecoder* decoder, int64_t frame);
/* The block the next Read delivers; -1 when not set up. */
AUDIODEC_API int64_t ApeDecoderTellFrame(ApeDecoder* decoder);
/* Damaged frames delivered (as fill) so far, counted when the first block of a frame's fill is
 * delivered (by Read or DecodeBlock; a frame delivered again after a seek counts again).
 * AUDIODEC_E_FAILED when not set up. */
AUDIODEC_API int ApeDecoderGetDamagedFrameCount(ApeDecoder* decoder);
/* The latest failure on this handle (an AUDIODEC_E_ code), 0 when there was none; a failed
 * Setup leaves its cause: AUDIODEC_E_NOT_FOUND, _ACCESS, _FORMAT (not APE, a folder, no bytes),
 * _UNSUPPORTED (a version below 3.93, a sample layout the decoder cannot write), _DAMAGED (a
 * header that contradicts itself or the file), _TOO_LARGE (frames beyond 32 MiB of PCM),
 * _ARGUMENT (a null argument), _NO_MEMORY, _IO; _FAILED for a second Setup. AUDIODEC_E_ARGUMENT
 * for a null handle. */
AUDIODEC_API int ApeDecoderGetError(ApeDecoder* decoder);

/* ---- APE tags -------------------------------------------------------------------------------
 * The tag store belongs to its APE handle and is valid until that handle is deleted.
 *
 * Reading: an APE tag (version 1000 or 2000) or an ID3v1 tag at the end of the file. Where both
 * are there (an APE tag followed by an ID3v1 tag), the fields are the APE tag's: it is the richer
 * one, of which the ID3v1 tag holds a cut-down copy at most; edits start from them, and a save
 * writes them all. An APE footer that ends the file (or ends it just before an ID3v1 tag) is
 * taken first: the bytes 128 before its end are its tag's even where they read "TAG". A tag that
 * cannot be read whole is damaged: a footer with numbers no reader accepts (an item count beyond
 * 65536, a size beyond 16 MiB, a version beyond 2000), a tag that would begin before the end of
 * the audio data (the frames and the stored WAV trailer) or before the file, a header whose size
 * or item count disagree with the footer, a field that runs past the tag, cannot be parsed or
 * held (a read-only field given twice, more than 256 fields), bytes that cannot be read.
 * Reading then reports no fields (not even those of an ID3v1 tag behind the footer),
 * ApeDecoderTagIsDamaged says so, setting fields (ApeDecoderTagSetField, _SetFieldBytes,
 * _SetFieldText), ApeDecoderTagSave and ApeDecoderTagRemove are refused with AUDIODEC_E_DAMAGED
 * and change nothing; only ApeDecoderTagRemoveDamaged cuts such a tag. Files before version 3.98 do
 * not store where their frames end: reading takes the start of the last frame as the least end
 * (a tag past it must also be whole: its header matches its footer, or its fields fill it), and
 * the first save or removal decodes the last frame to find the exact end, refusing
 * (AUDIODEC_E_DAMAGED) a tag that would begin before it and a file whose last frame fails its
 * check, so that no edit ever cuts or overwrites a byte of the audio.
 *
 * Editing the file (ApeDecoderTagSave, ApeDecoderTagRemove) works only on a file opened by path:
 * a store over memory or the host's callbacks refuses with AUDIODEC_E_UNSUPPORTED. Only the tags
 * at the end of the file change; every byte before them stays as it was. The file is locked
 * (flock, exclusive) while it is edited, and it must still be the file that was opened, as it was
 * when its tag was read (device, inode, size, modification time): one renamed over it or
 * rewritten by another process since is refused with AUDIODEC_E_CHANGED, as is a file another
 * process is editing, or still reading after a second. The tag is read under a shared lock
 * (waiting up to 10 s for an editor), so a reader sees a save by another process whole or not at
 * all. Every open by path (ApeDecoderSetup, ApeDecoderSetupUtf8) first finishes a save that a
 * crash interrupted, as the tag's reading does: an interrupted save that cannot be finished
 * (a folder or file this process cannot write) leaves the tag damaged to this reader. A save is
 * crash-safe: whatever happens (the process killed, a write, truncation or sync failing, the
 * disk full), the file holds its old tags or the new tag, and nothing else is left in it or
 * beside it, by the time the library next opens or edits it. It keeps a small journal (the old
 * end of the file) beside the file while it writes, so it needs the folder to be writable and
 * room for a copy of the old tags, and costs what the tags cost, whatever the file's size. Success
 * is reported only once the new tag is on the disk (the file synced; a folder that cannot be
 * synced after that is told by ApeDecoderTagGetFolderSyncError). */

/* The tag store of the opened file; null when there is none or the handle is not set up. */
AUDIODEC_API CAPETagStore* ApeDecoderGetTag(ApeDecoder* decoder);
/* Copies the field `name` (ASCII case ignored) as zero-terminated UTF-8 into value, which holds
 * size bytes. Returns 1 when it was copied, 0 otherwise (no such field, or it does not fit).
 * The first argument is not used. */
AUDIODEC_API int ApeDecoderGetTagField(ApeDecoder* unused, CAPETagStore* tag, const char16_t* name,
                                       char* value, int size);
/* Sets the field `name` to the UTF-8 text value in memory; a null or empty value removes it.
 * Returns 0 on success, -1 for a read-only field, a null name or a key that is no APE key (see
 * the binary fields below), text that is not valid UTF-8 (ApeDecoderTagGetError then says
 * AUDIODEC_E_ARGUMENT), a damaged tag (AUDIODEC_E_DAMAGED), or removing a missing field. */
AUDIODEC_API int ApeDecoderTagSetField(CAPETagStore* tag, const char16_t* name, const char* value);
/* Cuts the APE and ID3v1 tags off the end of the file, all of them at once; the fields stay
 * readable in memory. Returns 0 on success (also when there was no tag), -1 when the file could
 * not be shortened or is not edited (see above); ApeDecoderTagGetError says why. */
AUDIODEC_API int ApeDecoderTagRemove(CAPETagStore* tag);
/* An addition: the removal of a damaged tag (ApeDecoderTagIsDamaged), for a host whose user asked
 * for it explicitly. Cuts the file where the damaged footer says its tag begins, with everything
 * after it (an ID3v1 tag too), and reads the end again (no tag, nothing damaged). Refused with
 * AUDIODEC_E_DAMAGED, the file unchanged, when that start lies before the end of the audio or
 * past the footer: no audio byte is ever cut. On an undamaged tag it is ApeDecoderTagRemove.
 * 0, or -1 with ApeDecoderTagGetError saying why, as for ApeDecoderTagRemove. */
AUDIODEC_API int ApeDecoderTagRemoveDamaged(CAPETagStore* tag);
/* An addition to the 26 exports above. Writes the store's fields, edits included, to the end of
 * the file as one APE tag (version 2000, with header and footer) that replaces the APE and ID3v1
 * tags there; a store without fields just removes them. Returns 0 on success, -1 on failure;
 * ApeDecoderTagGetError says why (AUDIODEC_E_NO_SPACE for a full disk, AUDIODEC_E_IO for a
 * failing write, AUDIODEC_E_ACCESS for a read-only file or folder, AUDIODEC_E_ARGUMENT for a
 * field name outside printable ASCII, ...) and ApeDecoderTagGetFileState what the file holds. A
 * failed save leaves the fields in memory as they were, so a retry saves the same; once the file
 * holds the new tag, code-page text in memory has become UTF-8 like the tag's. */
AUDIODEC_API int ApeDecoderTagSave(CAPETagStore* tag);
/* The kind of tag the file has: 2 an APE tag (also when an ID3v1 tag follows it), 1 an ID3v1 tag
 * only, 0 none (or a null tag). */
AUDIODEC_API int ApeDecoderTagGetKind(CAPETagStore* tag);
/* Bytes the tags occupy at the end of the file (all of them where several follow each other);
 * 0 when there is none. */
AUDIODEC_API int ApeDecoderTagGetSize(CAPETagStore* tag);
/* Number of fields held (in memory, edits included). */
AUDIODEC_API int ApeDecoderTagGetFieldCount(CAPETagStore* tag);
/* Copies the name of field `index` (0 first) as zero-terminated UTF-16 into name, which holds
 * capacity units: the name's length in units, or -1 (no such field, or it does not fit). */
AUDIODEC_API int ApeDecoderTagGetFieldName(CAPETagStore* tag, int index, char16_t* name,
                                           int capacity);
/* Additions: binary fields (cover art) and sizes. Keys are checked as APEv2 keys (2 to 255
 * printable ASCII characters, not "ID3", "TAG", "OggS" or "MP+" in any case) wherever a value is
 * set; an invalid key is refused with AUDIODEC_E_ARGUMENT. Removing a field (an empty value)
 * takes any name the tag holds. Values are what a host sees: text as UTF-8 (a version-1 APE or
 * ID3v1 tag's code-page text converted), binary values as they are. */
/* Bytes of the field's value (UTF-8 text without terminator, or the binary value); < 0 when
 * there is no such field. */
AUDIODEC_API int ApeDecoderTagGetFieldSize(CAPETagStore* tag, const char16_t* name);
/* Copies the field's value bytes (no terminator added): the number copied, or < 0 (no such
 * field, or AUDIODEC_E_ARGUMENT when capacity is too small). */
AUDIODEC_API int ApeDecoderTagGetFieldBytes(CAPETagStore* tag, const char16_t* name,
                                            void* destination, int capacity);
/* Sets the field to a binary value of size bytes (in memory, like ApeDecoderTagSetField); size 0
 * removes the field. 0, or < 0 (AUDIODEC_E_ARGUMENT, AUDIODEC_E_ACCESS for a read-only field,
 * AUDIODEC_E_TOO_LARGE for a value no tag can hold or a full table of 256 fields). */
AUDIODEC_API int ApeDecoderTagSetFieldBytes(CAPETagStore* tag, const char16_t* name,
                                            const void* bytes, int size);
/* Sets the field to text of exactly `size` bytes of UTF-8 in which zero bytes separate several
 * values (an APEv2 list: two artists, say); size 0 removes the field. In memory, like
 * ApeDecoderTagSetField. 0, or < 0 (AUDIODEC_E_ARGUMENT for text that is not valid UTF-8). */
AUDIODEC_API int ApeDecoderTagSetFieldText(CAPETagStore* tag, const char16_t* name,
                                           const char* text, int size);
/* 1 for a binary field, 0 for a text one, < 0 when there is no such field. */
AUDIODEC_API int ApeDecoderTagIsBinary(CAPETagStore* tag, const char16_t* name);
/* The latest failure of a tag call on this store (an AUDIODEC_E_ code), 0 when there was none. */
AUDIODEC_API int ApeDecoderTagGetError(CAPETagStore* tag);
/* What the file holds after the latest ApeDecoderTagSave or ApeDecoderTagRemove on this store. */
enum {
    AUDIODEC_TAG_FILE_OLD = 0,    /* its old tags: nothing was changed, or the change undone */
    AUDIODEC_TAG_FILE_NEW = 1,    /* the new tag (or none, after a removal), whole */
    AUDIODEC_TAG_FILE_PENDING = 2 /* a change cut short that could not be undone at once: the
                                   * library puts the old tags back when it next opens or edits
                                   * the file */
};
AUDIODEC_API int ApeDecoderTagGetFileState(CAPETagStore* tag);
/* An addition. After a save that succeeded (the file holds the new tag, its file synced): 0 when
 * its folder was synced too, otherwise why that failed (an AUDIODEC_E_ code, AUDIODEC_E_IO say).
 * The new tag is in place then, but the removal of the journal beside the file is not yet
 * durable: should the system crash before the folder reaches the disk, the journal may come back,
 * and the next open finds it finished and removes it. 0 after any other call. */
AUDIODEC_API int ApeDecoderTagGetFolderSyncError(CAPETagStore* tag);
/* 1 when the end of the file holds a tag that cannot be read whole (damaged or forged, see
 * above), 0 otherwise. Reading reports no tag then (GetKind 0, no fields), and the file is not
 * edited except by ApeDecoderTagRemoveDamaged. */
AUDIODEC_API int ApeDecoderTagIsDamaged(CAPETagStore* tag);
/* Before Setup: the code page of the file's version-1 APE tag or ID3v1 tag, by its iconv name
 * ("ISO-8859-5", "SHIFT_JIS", ...); null gives back the default, "WINDOWS-1252" (the library reads
 * no environment; the tools pass AUDIODEC_CODEPAGE on through this). A character the code page
 * lacks becomes '?'. Returns 0, AUDIODEC_E_ARGUMENT for a name iconv does not know, or
 * AUDIODEC_E_FAILED after Setup. */
AUDIODEC_API int ApeDecoderSetCodePage(ApeDecoder* decoder, const char* name);

/* ---- WAV helpers ----------------------------------------------------------------------------- */

/* The 18-byte PCM format record, fields packed without gaps, little-endian. */
/* clang-format off */
#pragma pack(push, 1)
typedef struct WAVEFORMATEX {
    uint16_t wFormatTag;      /* 1 for PCM */
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec; /* nBlockAlign * nSamplesPerSec */
    uint16_t nBlockAlign;     /* bytes of one sample instant over all channels */
    uint16_t wBitsPerSample;
    uint16_t cbSize;          /* 0 for PCM */
} WAVEFORMATEX;

/* The 44-byte header of a canonical PCM WAV file, as FillWaveHeader writes it. */
typedef struct WaveFileHeader {
    char riffId[4];            /* "RIFF" */
    uint32_t riffSize;         /* data bytes + trailing bytes + 36 */
    char waveId[4];            /* "WAVE" */
    char fmtId[4];             /* "fmt " */
    uint32_t fmtSize;          /* 16 */
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    char dataId[4];            /* "data" */
    uint32_t dataSize;         /* data bytes */
} WaveFileHeader;
#pragma pack(pop)
/* clang-format on */

#ifdef __cplusplus
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX must be 18 bytes");
static_assert(sizeof(WaveFileHeader) == 44, "WaveFileHeader must be 44 bytes");
#else
_Static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX must be 18 bytes");
_Static_assert(sizeof(WaveFileHeader) == 44, "WaveFileHeader must be 44 bytes");
#endif

/* Fills a PCM format record; bits that are not a multiple of 8 round down to whole bytes.
 * Returns 0, or -1 (the record untouched) for a null record, a negative value, or values its
 * fields cannot hold (bits or channels past 16 bits, a block align past 65535, bytes per second
 * past 32 bits). */
AUDIODEC_API int FillWaveFormatEx(WAVEFORMATEX* format, int sampleRate, int bitsPerSample,
                                  int channels);
/* Writes the 44-byte WAV header for dataBytes of PCM in the given format followed by
 * trailingBytes of other chunks. Both sizes are taken as the unsigned 32-bit values of their
 * fields (past 2 GiB a host passes them wrapped into an int). Returns 0, or -1 (the header
 * untouched) for a null header or format, or a RIFF size (dataBytes + trailingBytes + 36) past
 * 32 bits. */
AUDIODEC_API int FillWaveHeader(WaveFileHeader* header, int dataBytes, const WAVEFORMATEX* format,
                                int trailingBytes);

#ifdef __cplusplus
}
#endif

#endif /* AUDIODEC_H */

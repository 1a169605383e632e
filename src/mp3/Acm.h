#pragma once

// A small audio compression manager of our own: one codec driver that converts MPEG Layer-3 to
// 16-bit PCM. It offers the calls, records and constants the MP3 decoder is written against, with
// the meanings that decoder relies on. Nothing outside src/mp3/ knows what decodes the audio.

#include <cstdint>

namespace audiodec {

// The 18-byte wave format record the conversion calls describe their formats with, packed
// little-endian as the compression manager lays it out.
#pragma pack(push, 1)
struct AcmWaveFormat {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(AcmWaveFormat) == 18);

using MMRESULT = uint32_t;
using BOOL = int;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 85;
inline constexpr uint16_t MPEGLAYER3_WFX_EXTRA_BYTES = 12;
inline constexpr uint16_t MPEGLAYER3_ID_MPEG = 1;
inline constexpr uint32_t MPEGLAYER3_FLAG_PADDING_OFF = 2;

inline constexpr uint32_t ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x1;
inline constexpr uint32_t ACM_FORMATTAGDETAILSF_INDEX = 0x0;
inline constexpr uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
inline constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;
// No more source follows: the codec hands out everything it still holds.
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

struct AcmDriverEntry;
struct AcmDriverInstance;
struct AcmStreamInstance;
using HACMDRIVERID = const AcmDriverEntry*;
using HACMDRIVER = AcmDriverInstance*;
using HACMSTREAM = AcmStreamInstance*;

using ACMDRIVERENUMCB = BOOL (*)(HACMDRIVERID driverId, uintptr_t instance, uint32_t support);

struct ACMDRIVERDETAILSW {
    uint32_t cbStruct;
    uint32_t fdwSupport;
    uint32_t cFormatTags;
    uint32_t cFilterTags;
    char16_t szShortName[32];
    char16_t szLongName[128];
};

struct ACMFORMATTAGDETAILSW {
    uint32_t cbStruct;
    uint32_t dwFormatTagIndex;
    uint32_t dwFormatTag;
    uint32_t cbFormatSize;
    uint32_t fdwSupport;
    uint32_t cStandardFormats;
    char16_t szFormatTag[48];
};

#pragma pack(push, 1)
struct MPEGLAYER3WAVEFORMAT {
    AcmWaveFormat wfx;
    uint16_t wID;
    uint32_t fdwFlags;
    uint16_t nBlockSize;
    uint16_t nFramesPerBlock;
    uint16_t nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);

struct ACMSTREAMHEADER {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    uintptr_t dwUser;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    uintptr_t dwSrcUser;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    uintptr_t dwDstUser;
    uint32_t dwReservedDriver[10];
};

// Calls `callback` once for every enabled driver before returning.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, uintptr_t instance, uint32_t flags);
MMRESULT acmDriverDetailsW(HACMDRIVERID driverId, ACMDRIVERDETAILSW* details, uint32_t flags);
MMRESULT acmDriverOpen(HACMDRIVER* driver, HACMDRIVERID driverId, uint32_t flags);
MMRESULT acmDriverClose(HACMDRIVER driver, uint32_t flags);
MMRESULT acmFormatTagDetailsW(HACMDRIVER driver, ACMFORMATTAGDETAILSW* details, uint32_t flags);
// Only `object` null with ACM_METRIC_MAX_SIZE_FORMAT is answered (a uint32_t at `value`).
MMRESULT acmMetrics(void* object, uint32_t metric, void* value);

// The source must be MPEG Layer-3; its rate and channels are only a hint, since the stream's
// frames tell the real ones. The destination must be 16-bit PCM of 1 or 2 channels at any rate
// from 8000 to 192000: every file comes out in exactly that format.
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const AcmWaveFormat* source,
                       const AcmWaveFormat* destination, const void* filter, uintptr_t callback,
                       uintptr_t instance, uint32_t flags);
MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags);
MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
// Synchronous. cbSrcLengthUsed tells how much of the source was taken (all of it, or none when
// the codec already held enough PCM to fill the destination); PCM that did not fit is kept for
// the next call. With ACM_STREAMCONVERTF_END the codec also drains what it holds.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);

}  // namespace audiodec

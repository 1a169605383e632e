/* Compiled as C11: the public header must stand on its own in a C program. */
#include "audiodec.h"

int audiodec_header_is_c(void);

int audiodec_header_is_c(void) {
    WAVEFORMATEX format;
    WaveFileHeader header;
    const char16_t name[] = {'T', 'i', 't', 'l', 'e', 0};
    (void)name;
    FillWaveFormatEx(&format, 44100, 16, 2);
    FillWaveHeader(&header, 4, &format, 0);
    return (int)sizeof(WAVEFORMATEX) + (int)sizeof(WaveFileHeader);
}

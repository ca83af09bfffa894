// The wave format header that an audio media type carries as its format block.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

using WORD = std::uint16_t;

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Layout (18 bytes, packed, little-endian): format tag, channel count, frames per
// second, bytes per second, bytes per frame, bits per sample, then the number of
// extension bytes that follow the header in the format block.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "the wave format header is 18 bytes");

// Bytes of the header without its extension size, the least a format block may hold.
inline constexpr std::uint32_t WAVEFORMAT_HEADER_BYTES = 16;

// A plain integer PCM header with consistent block alignment and byte rate.
inline WAVEFORMATEX MakePcmWaveFormat(WORD channels, DWORD samplesPerSec, WORD bitsPerSample) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = samplesPerSec;
    w.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    w.nAvgBytesPerSec = samplesPerSec * w.nBlockAlign;
    w.wBitsPerSample = bitsPerSample;
    w.cbSize = 0;
    return w;
}

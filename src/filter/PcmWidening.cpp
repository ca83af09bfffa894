/*
 * Turns 8-bit or 16-bit PCM bytes into 16-bit samples, testing the destination's capacity before
 * the first write, so a refused call leaves it untouched.
 */
#include "filter/PcmWidening.h"

std::int32_t widenPcm(std::int32_t bits, const std::uint8_t* source, std::uint32_t length,
                      std::int16_t* destination, std::uint32_t capacity) {
    if (length == 0) return 0;
    if (bits == 8) {
        if (capacity < length) return 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            destination[i] = static_cast<std::int16_t>(static_cast<int>(source[i]) - 128);
        }
        return 1;
    }
    if (bits == 16) {
        const std::uint32_t count = length / 2;
        if (capacity < count) return 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto low = static_cast<std::uint16_t>(source[2 * i]);
            const auto high = static_cast<std::uint16_t>(source[2 * i + 1]);
            // Assembling the value from single bytes works at any source alignment and on either
            // machine byte order: 0x34, 0x12 gives 0x1234.
            destination[i] =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        }
        return 1;
    }
    return 0;
}

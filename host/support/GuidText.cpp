/*
 * Parses the braced 38-character form of a GUID by checking its length and punctuation first, then
 * reading hexadecimal digits at fixed offsets into a local GUID that is copied out only when every
 * digit was valid.
 */
#include "host/support/GuidText.h"

#include <cstddef>
#include <cstring>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits starting at text[at].
bool readHex(const char* text, std::size_t at, std::size_t digits, std::uint32_t* value) {
    // Holds at most eight digits, the longest run read here. "2F" gives 2 * 16 + 15 = 47.
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0) return false;
        result = result * 16 + static_cast<std::uint32_t>(digit);
    }
    *value = result;
    return true;
}

}  // namespace

bool ParseGuidBraced(const char* text, GUID* out) {
    // Offsets in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    if (text == nullptr || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-') {
        return false;
    }
    // Start of each two-digit byte of Data4: two before the dash at 24, six after it. The last
    // pair ends at 36, just before the closing brace, so the length check above keeps all reads
    // inside the text.
    static constexpr std::size_t byteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    GUID parsed{};
    std::uint32_t part = 0;
    if (!readHex(text, 1, 8, &part)) return false;
    parsed.Data1 = part;
    if (!readHex(text, 10, 4, &part)) return false;
    parsed.Data2 = static_cast<std::uint16_t>(part);
    if (!readHex(text, 15, 4, &part)) return false;
    parsed.Data3 = static_cast<std::uint16_t>(part);
    for (std::size_t i = 0; i < 8; ++i) {
        if (!readHex(text, byteOffsets[i], 2, &part)) return false;
        parsed.Data4[i] = static_cast<std::uint8_t>(part);
    }
    *out = parsed;
    return true;
}

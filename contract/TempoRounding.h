// The tempo as it is stored: one rule for the commit that writes it and for every
// host that predicts or shows it.
#pragma once

#include <cstdint>

// The stored value of a tempo reading: cut toward zero to a whole number, held as a
// double; -1 when there is no whole 32-bit number to cut to (not a number, or beyond
// -2^31 … 2^31 - 1). A reading of exactly 0 means "no tempo" and is turned into -1 by
// the commit before this rule applies.
inline double StoredTempo(float tempo) {
    const bool fits = tempo >= -2147483648.0f && tempo < 2147483648.0f;
    return fits ? static_cast<double>(static_cast<std::int32_t>(tempo)) : -1.0;
}

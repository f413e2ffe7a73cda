/*
 * Takes a length and payload bits from the lead byte, appends six bits per continuation byte, and
 * range-checks only the finished value.
 */
#include "utf8.hpp"

static size_t result(size_t n, uint32_t value, uint32_t *cp)
{
    if (cp)
        *cp = value;
    return n;
}

size_t utf8_decode(const char *s, size_t len, uint32_t *cp)
{
    // Smallest value each sequence length may encode; anything below is overlong.
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};

    if (!s || len == 0)
        return result(0, UTF8_INVALID, cp);

    // Where char is signed, bytes from 0x80 up would be negative and miss every range below.
    const auto *b = (const unsigned char *)s;
    size_t n;
    uint32_t value;
    if (b[0] < 0x80)
        return result(1, b[0], cp);
    else if (b[0] >= 0xC0 && b[0] <= 0xDF)
        n = 2, value = b[0] & 0x1F;
    else if (b[0] >= 0xE0 && b[0] <= 0xEF)
        n = 3, value = b[0] & 0x0F;
    else if (b[0] >= 0xF0 && b[0] <= 0xF7)
        n = 4, value = b[0] & 0x07;
    else
        return result(1, UTF8_INVALID, cp);

    for (size_t i = 1; i < n; i++) {
        // Tested before b[i] is read, so a truncated sequence never touches s[len].
        if (i >= len)
            return result(n, UTF8_INVALID, cp);
        if ((b[i] & 0xC0) != 0x80)
            return result(i, UTF8_INVALID, cp);
        // E2 82 AC: 0x2, then 0x82, then 0x20AC.
        value = value << 6 | (b[i] & 0x3F);
    }
    // C0 80 yields 0, below least[2] = 0x80, so it is rejected as overlong.
    if (value < least[n] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        value = UTF8_INVALID;
    return result(n, value, cp);
}

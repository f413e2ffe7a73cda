// Fuzz target: utf8_decode walking arbitrary bytes.
//
// Every call gets an exactly sized heap copy, so AddressSanitizer reports any read past len.
// Checked for each position: the length is 1..4 whenever len >= 1; a decoded codepoint other
// than U+FFFD is a scalar value whose shortest encoding is exactly the bytes consumed; a length
// beyond len only for a truncated sequence; the result does not depend on cp being null. The
// same bytes, zero-terminated and walked with len = SIZE_MAX, stop exactly at the first zero
// byte. Each 3-byte group is also taken as a codepoint, encoded and decoded back.
#include "fuzz_common.hpp"
#include "utf8.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

// Shortest UTF-8 form of a scalar value; returns its length.
static size_t encode(uint32_t cp, unsigned char out[4])
{
    if (cp < 0x80) {
        out[0] = (unsigned char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (unsigned char)(0xC0 | cp >> 6);
        out[1] = (unsigned char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (unsigned char)(0xE0 | cp >> 12);
        out[1] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (unsigned char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (unsigned char)(0xF0 | cp >> 18);
    out[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
    out[3] = (unsigned char)(0x80 | (cp & 0x3F));
    return 4;
}

static bool is_scalar(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Full sequence length announced by a lead byte, 1 for a byte that cannot lead.
static size_t lead_length(unsigned char b)
{
    if (b < 0x80) return 1;
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

static void check_one(const unsigned char *s, size_t len)
{
    uint32_t cp = 0x12345678;
    size_t n = utf8_decode((const char *)s, len, &cp);
    FUZZ_CHECK(n == utf8_decode((const char *)s, len, nullptr));
    if (len == 0) {
        FUZZ_CHECK(n == 0 && cp == UTF8_INVALID);
        return;
    }
    FUZZ_CHECK(n >= 1 && n <= 4);
    FUZZ_CHECK(n <= lead_length(s[0]));
    if (s[0] < 0x80)
        FUZZ_CHECK(n == 1 && cp == s[0]);
    if (n > len) {
        // Truncated: the full announced length, and every byte present continues the sequence.
        FUZZ_CHECK(cp == UTF8_INVALID && n == lead_length(s[0]));
        for (size_t i = 1; i < len; i++)
            FUZZ_CHECK((s[i] & 0xC0) == 0x80);
        return;
    }
    FUZZ_CHECK(cp == UTF8_INVALID || is_scalar(cp));
    if (cp != UTF8_INVALID) {
        unsigned char e[4];
        FUZZ_CHECK(encode(cp, e) == n && memcmp(e, s, n) == 0);
    }
    // Continuation bytes only follow the lead within the bytes consumed.
    for (size_t i = 1; i < n; i++)
        FUZZ_CHECK((s[i] & 0xC0) == 0x80);
}

static void round_trip(uint32_t cp)
{
    unsigned char e[4];
    size_t n = encode(cp, e);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[n]);
    memcpy(buf.get(), e, n);
    uint32_t got = 0;
    FUZZ_CHECK(utf8_decode((const char *)buf.get(), n, &got) == n);
    FUZZ_CHECK(got == cp);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<unsigned char[]> text(new unsigned char[size ? size : 1]);
    memcpy(text.get(), data, size);
    check_one(text.get(), 0);

    for (size_t i = 0; i < size;) {
        check_one(text.get() + i, size - i);
        size_t n = utf8_decode((const char *)text.get() + i, size - i, nullptr);
        i += n < size - i ? n : size - i;
    }

    // Zero-terminated, walked without a length: must stop on the first zero byte.
    std::unique_ptr<char[]> z(new char[size + 1]);
    memcpy(z.get(), data, size);
    z[size] = 0;
    size_t stop = strlen(z.get());
    size_t i = 0;
    for (;;) {
        uint32_t cp;
        size_t n = utf8_decode(z.get() + i, SIZE_MAX, &cp);
        FUZZ_CHECK(n >= 1 && i + n <= stop + 1);
        if (cp == 0) {
            FUZZ_CHECK(i == stop && n == 1);
            break;
        }
        i += n;
    }

    for (size_t k = 0; k + 3 <= size; k += 3) {
        uint32_t cp = ((uint32_t)data[k] << 16 | (uint32_t)data[k + 1] << 8 | data[k + 2]) % 0x110000;
        if (is_scalar(cp))
            round_trip(cp);
    }
    return 0;
}

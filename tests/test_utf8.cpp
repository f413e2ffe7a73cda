/*
 * Holds utf8_decode to two yardsticks: the C library's mbrtowc, and fixed tables of lengths and
 * codepoints. The fixture sets LC_CTYPE to C.UTF-8 because mbrtowc decodes by the current locale,
 * and puts "C" back afterwards; where that locale is missing its tests are skipped. Its check
 * method gives the same bytes to both decoders and prints them in hex on a mismatch. The table
 * tests need no locale and pin down what the comparison leaves open, such as the length returned
 * for malformed input.
 */
#include "utf8.hpp"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Decoded {
    size_t len;
    uint32_t cp;
};

Decoded decode(const std::string &s, size_t len)
{
    // Above U+10FFFF and different from U+FFFD, so a decoder that leaves cp unwritten cannot match
    // an expected value.
    uint32_t cp = 0x12345678;
    size_t n = utf8_decode(s.data(), len, &cp);
    return {n, cp};
}

// What the C library's decoder makes of the first len bytes, in our terms: a rejected or
// incomplete sequence is U+FFFD. The length is only compared where the C library accepts.
// glibc also accepts the old five- and six-byte range above U+10FFFF, which is not Unicode:
// such a value counts as rejected.
struct Reference {
    bool accepted;
    Decoded d;
};

Reference reference(const unsigned char *s, size_t len)
{
    // Zeroed for each call: mbrtowc keeps a partial sequence here, which would otherwise leak into
    // the next decode.
    mbstate_t st{};
    wchar_t wc = 0;
    size_t r = mbrtowc(&wc, (const char *)s, len, &st);
    // mbrtowc returns 0 for the zero character, where utf8_decode reports one byte.
    if (r == 0)
        return {true, {1, 0}};
    // The two error values are huge as size_t, so they must be caught before r is used as a
    // length.
    if (r == (size_t)-1 || r == (size_t)-2 || (uint32_t)wc > 0x10FFFF)
        return {false, {0, UTF8_INVALID}};
    return {true, {r, (uint32_t)wc}};
}

class Utf8VsLibc : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!setlocale(LC_CTYPE, "C.UTF-8"))
            GTEST_SKIP() << "no C.UTF-8 locale";
    }
    void TearDown() override { setlocale(LC_CTYPE, "C"); }

    // An ASSERT leaves only this function, so the calling loop goes on and reports later
    // mismatches too.
    static void check(const unsigned char *s, size_t len)
    {
        Reference ref = reference(s, len);
        uint32_t cp;
        size_t n = utf8_decode((const char *)s, len, &cp);
        if (ref.accepted) {
            ASSERT_EQ(n, ref.d.len) << hex(s, len);
            ASSERT_EQ(cp, ref.d.cp) << hex(s, len);
        } else {
            ASSERT_EQ(cp, UTF8_INVALID) << hex(s, len);
        }
    }
    static std::string hex(const unsigned char *s, size_t len)
    {
        std::string out;
        // Two digits, a space and the terminator.
        char b[4];
        for (size_t i = 0; i < len; i++) {
            snprintf(b, sizeof b, "%02X ", s[i]);
            out += b;
        }
        return out;
    }
};

}  // namespace

TEST_F(Utf8VsLibc, AgreesOnEveryOneTwoAndThreeByteSequence)
{
    // Longer checks reuse the prefix already set. C3 alone is incomplete, C3 B2 is accepted, and
    // 41 followed by anything must still decode as one byte.
    unsigned char s[3];
    for (unsigned a = 0; a < 256; a++) {
        s[0] = (unsigned char)a;
        check(s, 1);
        for (unsigned b = 0; b < 256; b++) {
            s[1] = (unsigned char)b;
            check(s, 2);
            for (unsigned c = 0; c < 256; c++) {
                s[2] = (unsigned char)c;
                check(s, 3);
            }
        }
    }
}

TEST_F(Utf8VsLibc, AgreesOnFourByteSequences)
{
    // The fixed seed repeats the same sequences in each run, so a failure can be reproduced.
    std::mt19937 rng(20261222);
    unsigned char s[4];
    // Every lead with every second byte, random tails; then random bytes throughout.
    for (unsigned a = 0xF0; a < 0x100; a++)
        for (unsigned b = 0; b < 256; b++)
            for (int k = 0; k < 64; k++) {
                uint32_t r = rng();
                s[0] = (unsigned char)a, s[1] = (unsigned char)b;
                // The third byte is a continuation; the fourth is arbitrary for even k and forced
                // to a continuation for odd k. With r = 0xC3A5 the third is A5 and the fourth C3,
                // or 83 when k is odd.
                s[2] = (unsigned char)(0x80 | (r & 0x3F)), s[3] = (unsigned char)(r >> 8);
                if (k & 1)
                    s[3] = (unsigned char)(0x80 | (s[3] & 0x3F));
                check(s, 4);
            }
    for (int k = 0; k < 1000000; k++) {
        uint32_t r = rng();
        memcpy(s, &r, 4);
        check(s, 4);
    }
}

TEST(Utf8, MalformedInput)
{
    struct Case {
        const char *name;
        std::string bytes;
        // Given to the decoder apart from bytes.size(): shorter to cut a sequence, SIZE_MAX to
        // leave the zero byte as the only stop.
        size_t len;
        Decoded want;
    };
    // Three length rules show here. A byte that breaks a sequence is not consumed: E2 82 ( gives
    // 2, so the bracket is decoded next. A sequence cut by len gives the length its lead byte
    // promises, so E2 82 with len 2 gives 3, more than len. Overlong forms, surrogates and values
    // above U+10FFFF are consumed whole.
    const Case cases[] = {
        {"empty length", "A", 0, {0, UTF8_INVALID}},
        {"stray continuation", "\x80", 1, {1, UTF8_INVALID}},
        {"lead F8", "\xF8\x88\x80\x80\x80", 5, {1, UTF8_INVALID}},
        {"lead FF", "\xFF", 1, {1, UTF8_INVALID}},
        {"second byte not continuation", "\xC3(", 2, {1, UTF8_INVALID}},
        {"third byte not continuation", "\xE2\x82(", 3, {2, UTF8_INVALID}},
        {"fourth byte not continuation", "\xF0\x9F\x98(", 4, {3, UTF8_INVALID}},
        {"zero ends a sequence", std::string("\xE2\0\xAC", 3), SIZE_MAX, {1, UTF8_INVALID}},
        {"cut short by len", "\xE2\x82\xAC", 2, {3, UTF8_INVALID}},
        {"cut short by len 1", "\xF0\x9F\x98\x80", 1, {4, UTF8_INVALID}},
        {"overlong 2", "\xC0\xAF", 2, {2, UTF8_INVALID}},
        {"overlong 3", "\xE0\x80\xAF", 3, {3, UTF8_INVALID}},
        {"overlong 4", "\xF0\x8F\xBF\xBF", 4, {4, UTF8_INVALID}},
        {"surrogate low end", "\xED\xA0\x80", 3, {3, UTF8_INVALID}},
        {"surrogate high end", "\xED\xBF\xBF", 3, {3, UTF8_INVALID}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4, {4, UTF8_INVALID}},
        {"lead F7", "\xF7\xBF\xBF\xBF", 4, {4, UTF8_INVALID}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.bytes, c.len);
        EXPECT_EQ(d.len, c.want.len);
        EXPECT_EQ(d.cp, c.want.cp);
    }
}

TEST(Utf8, BoundaryValuesDecode)
{
    // Both sides of each change in length, the neighbours of the surrogate range and the last
    // codepoint. DF BF is 0x1F << 6 | 0x3F = 0x7FF.
    const std::pair<std::string, uint32_t> cases[] = {
        {"\x7F", 0x7F},         {"\xC2\x80", 0x80},          {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800}, {"\xED\x9F\xBF", 0xD7FF},    {"\xEE\x80\x80", 0xE000},
        {"\xEF\xBF\xBF", 0xFFFF}, {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto &[bytes, cp] : cases) {
        Decoded d = decode(bytes, bytes.size());
        EXPECT_EQ(d.len, bytes.size());
        EXPECT_EQ(d.cp, cp);
    }
}

TEST(Utf8, NullArgumentsAndNullCodepoint)
{
    uint32_t cp = 0;
    EXPECT_EQ(utf8_decode(nullptr, 5, &cp), 0u);
    EXPECT_EQ(cp, UTF8_INVALID);
    // The codepoint pointer may be null when only the length is wanted.
    EXPECT_EQ(utf8_decode("\xC3\xB2", 2, nullptr), 2u);
}

TEST(Utf8, WalksTheProgramTextToItsZeroByte)
{
    // The display text: 43 bytes, 32 codepoints; walking with no length stops at the zero byte.
    const char *text = "Ciao Mamma!\nprova: \u00f2\u00e7\u00e0\u00b0\u00f9\u00a7|\u00ac\u00b3\u00bc$\u00a3\u00ec";
    // 21 one-byte and 11 two-byte characters: 21 + 22 = 43.
    ASSERT_EQ(strlen(text), 43u);
    const uint32_t want[] = {'C', 'i', 'a', 'o', ' ', 'M', 'a', 'm', 'm', 'a', '!', '\n', 'p', 'r', 'o', 'v',
                             'a', ':', ' ', 0xF2, 0xE7, 0xE0, 0xB0, 0xF9, 0xA7, '|', 0xAC, 0xB3, 0xBC, '$',
                             0xA3, 0xEC};
    size_t off = 0;
    for (uint32_t w : want) {
        uint32_t cp;
        // A wrong length would put the next call off a character's start, so the comparison checks
        // lengths as well.
        off += utf8_decode(text + off, SIZE_MAX, &cp);
        ASSERT_EQ(cp, w);
    }
    // Starts at 1 so that the 0 below proves a write. The terminator decodes as an ordinary
    // one-byte character, and off is not moved past it.
    uint32_t cp = 1;
    EXPECT_EQ(utf8_decode(text + off, SIZE_MAX, &cp), 1u);
    EXPECT_EQ(cp, 0u);
    EXPECT_EQ(off, 43u);
}

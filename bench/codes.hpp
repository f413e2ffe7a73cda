// codes — codepoint lists the benchmarks share.
//
// bench_text_codes: the 11 non-ASCII codepoints of the program's text, which its first redraw
// adds to the atlas. bench_new_codes: codepoints the delivered font has (Latin-1, Latin
// Extended-A, Greek, Cyrillic), more than the cache can hold at once (257 cells), so cycling
// through them makes every lookup a miss. bench_program_text: the program's text.
// bench_big_text: 42 lines of 106 printable ASCII characters, the whole printable range in turn,
// all of it cached after loading.
#pragma once

#include "app.hpp"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const auto &bench_program_text = app_text;

inline const uint32_t bench_text_codes[11] = {0xF2, 0xE7, 0xE0, 0xB0, 0xF9, 0xA7,
                                              0xAC, 0xB3, 0xBC, 0xA3, 0xEC};

inline std::vector<uint32_t> bench_new_codes()
{
    std::vector<uint32_t> v;
    for (uint32_t c = 0xA1; c <= 0x17F; c++)
        if (c != 0xAD)  // soft hyphen: drawn, but often without an outline
            v.push_back(c);
    for (uint32_t c = 0x391; c <= 0x3C9; c++)
        if (c != 0x3A2)  // unassigned
            v.push_back(c);
    for (uint32_t c = 0x400; c <= 0x45F; c++)
        v.push_back(c);
    return v;
}

// One codepoint as UTF-8 (below U+10000).
inline std::string bench_utf8(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | c >> 6);
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xE0 | c >> 12);
        s += (char)(0x80 | (c >> 6 & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

constexpr int BENCH_LINES = 42, BENCH_COLUMNS = 106;

inline std::string bench_big_text()
{
    std::string s;
    int c = 0;
    for (int l = 0; l < BENCH_LINES; l++) {
        if (l)
            s += '\n';
        for (int i = 0; i < BENCH_COLUMNS; i++, c++)
            s += (char)(32 + c % 95);
    }
    return s;
}

// utf8 — decoding one UTF-8 sequence at a time.
//
// utf8_decode(s, len, cp) decodes the sequence at s, reading at most len bytes, and returns the
// number of bytes it stands for; the codepoint goes to *cp when cp is not null.
//   - s null or len 0: returns 0, codepoint U+FFFD.
//   - Lead bytes 0x00-0x7F take one byte, 0xC0-0xDF two, 0xE0-0xEF three, 0xF0-0xF7 four; any
//     other lead (a stray continuation byte, 0xF8-0xFF) returns 1 and U+FFFD.
//   - The first following byte that is not a continuation byte (10xxxxxx) ends the sequence:
//     returns the number of bytes before it, and U+FFFD.
//   - len too short for the whole sequence: returns the sequence's full length (more than len),
//     and U+FFFD.
//   - An overlong form, a surrogate (U+D800-U+DFFF) or a value above U+10FFFF: returns its full
//     length, and U+FFFD.
// Bytes are read in order and never past a byte that ends the sequence, so with len = SIZE_MAX
// a zero-terminated string is walked safely: its zero byte decodes as codepoint 0, length 1.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t UTF8_INVALID = 0xFFFD;

size_t utf8_decode(const char *s, size_t len, uint32_t *cp);

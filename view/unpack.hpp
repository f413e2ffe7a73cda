// unpack — what a file's bytes pass through on their way into the viewer: gzip, xz and zstd
// decompressed, UTF-16 decoded to UTF-8. Each is a step over a buffer in and a buffer out, so the
// reading thread feeds it whatever has arrived and keeps what comes out; nothing is held whole.
// Which one a file needs is told by its first bytes (unpack_sniff), never by its name; any other
// encoding iconv knows is decoded when named (unpack_new's encoding), after the decompression.
#pragma once

#include <cstddef>
#include <memory>

enum UNPACK_KIND { UNPACK_PLAIN, UNPACK_GZIP, UNPACK_XZ, UNPACK_ZSTD, UNPACK_UTF16LE, UNPACK_UTF16BE };
inline constexpr size_t UNPACK_SNIFF_BYTES = 6;  // the longest magic (xz's)
inline constexpr size_t UNPACK_GUESS_BYTES = 4096;  // what the guess of UTF-16 without a mark looks at
inline constexpr size_t UNPACK_GUESS_MIN = 8;       // fewer bytes are never guessed to be UTF-16
inline constexpr unsigned long long UNPACK_XZ_MEMORY = 512ull << 20;  // the most xz may take to decode

// The kind the first n bytes say (UNPACK_PLAIN when none): gzip 1f 8b, xz fd 37 7a 58 5a 00,
// zstd 28 b5 2f fd, UTF-16 by its byte-order mark (ff fe, fe ff; not ff fe 00 00, UTF-32's).
// Without a mark, UTF-16 by the NULs of its first UNPACK_GUESS_BYTES (unpack_guess_utf16).
int unpack_sniff(const unsigned char *p, size_t n);
// UTF-16 LE or BE when, in the first UNPACK_GUESS_BYTES, more than half the units hold a NUL in
// their high byte and almost none in their low one, no unit is U+0000 and no one-byte unit is a
// control code other than tab, line feed, form feed, carriage return and escape: ASCII-heavy
// text written as UTF-16. A binary's NULs fall on both sides, or pair up; else UNPACK_PLAIN.
int unpack_guess_utf16(const unsigned char *p, size_t n);
const char *unpack_name(int kind);  // "gzip", "xz", "zstd", "UTF-16LE", "UTF-16BE"; "" when plain

enum UNPACK_STATUS { UNPACK_MORE, UNPACK_END, UNPACK_TRUNCATED, UNPACK_DAMAGED, UNPACK_MEMORY };

struct unpack_io {
    const unsigned char *in;
    size_t in_len;
    bool in_end;  // nothing comes after in
    char *out;
    size_t room;
};

struct unpacker;  // private to unpack.cpp
struct unpacker_free {
    void operator()(unpacker *u) const;
};
using unpacker_ptr = std::unique_ptr<unpacker, unpacker_free>;

// Null for UNPACK_PLAIN without an encoding, or when the library cannot start. encoding (null
// or empty: none) is the text's after the decompression, any name iconv knows; it is decoded to
// UTF-8, a sequence that is not of it becoming U+FFFD a byte at a time. Named, it stands for the
// text's own, so a UTF-16 kind gives way to it.
unpacker_ptr unpack_new(int kind, const char *encoding = nullptr);
bool unpack_encoding_known(const char *encoding);  // iconv decodes it to UTF-8
// Takes from io's input and fills its output, moving both on. UNPACK_MORE: call again (with more
// input when all was taken, or more room); the others are the end, good or bad.
int unpack_step(unpacker *u, unpack_io *io);
const char *unpack_reason(const unpacker *u);  // the library's words for a bad end ("" if none)

// UTF-16 decoded a block at a time, for a file split into blocks decoded on several threads.
// A block is n bytes (n even) of units; a high surrogate at its end, with no partner within it,
// is lone (U+FFFD), as are a lone surrogate anywhere and a low one at its start: so a file is
// cut where the unit before is not a high surrogate, or moved back one unit when it is
// (unpack_utf16_edge). The mark is the caller's to skip. Each gives what utf16 unpack_step
// gives for those units.
size_t unpack_utf16_length(int kind, const unsigned char *in, size_t n);  // the UTF-8 bytes they make
// Decodes into out, writing at most room bytes (whole characters); returns how many it wrote,
// and in *took how many bytes of in they came from.
size_t unpack_utf16_block(int kind, const unsigned char *in, size_t n, char *out, size_t room, size_t *took);
// An even offset at or just before at where a block may end: one unit back when the unit before
// at is a high surrogate. in holds the file's first at bytes (at even, at >= 2 or 0).
size_t unpack_utf16_edge(int kind, const unsigned char *in, size_t at);
// The decoder goes on after text decoded elsewhere: a U+FEFF from here on is text, not the mark.
void unpack_utf16_resume(unpacker *u);

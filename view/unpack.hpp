// unpack — what a file's bytes pass through on their way into the viewer: gzip, xz and zstd
// decompressed, UTF-16 decoded to UTF-8. Each is a step over a buffer in and a buffer out, so the
// reading thread feeds it whatever has arrived and keeps what comes out; nothing is held whole.
// Which one a file needs is told by its first bytes (unpack_sniff), never by its name.
#pragma once

#include <cstddef>
#include <memory>

enum UNPACK_KIND { UNPACK_PLAIN, UNPACK_GZIP, UNPACK_XZ, UNPACK_ZSTD, UNPACK_UTF16LE, UNPACK_UTF16BE };
inline constexpr size_t UNPACK_SNIFF_BYTES = 6;  // the longest magic (xz's)
inline constexpr unsigned long long UNPACK_XZ_MEMORY = 512ull << 20;  // the most xz may take to decode

// The kind the first n bytes say (UNPACK_PLAIN when none): gzip 1f 8b, xz fd 37 7a 58 5a 00,
// zstd 28 b5 2f fd, UTF-16 by its byte-order mark (ff fe, fe ff; not ff fe 00 00, UTF-32's).
int unpack_sniff(const unsigned char *p, size_t n);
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

unpacker_ptr unpack_new(int kind);  // null for UNPACK_PLAIN or when the library cannot start
// Takes from io's input and fills its output, moving both on. UNPACK_MORE: call again (with more
// input when all was taken, or more room); the others are the end, good or bad.
int unpack_step(unpacker *u, unpack_io *io);
const char *unpack_reason(const unpacker *u);  // the library's words for a bad end ("" if none)

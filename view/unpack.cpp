#include "unpack.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iconv.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

int unpack_sniff(const unsigned char *p, size_t n)
{
    auto starts = [&](const char *magic, size_t len) { return n >= len && memcmp(p, magic, len) == 0; };
    if (starts("\x1f\x8b", 2))
        return UNPACK_GZIP;
    if (starts("\xfd" "7zXZ\0", 6))
        return UNPACK_XZ;
    if (starts("\x28\xb5\x2f\xfd", 4))
        return UNPACK_ZSTD;
    if (starts("\xff\xfe\0\0", 4))
        return UNPACK_PLAIN;  // UTF-32LE's mark, not UTF-16's
    if (starts("\xff\xfe", 2))
        return UNPACK_UTF16LE;
    if (starts("\xfe\xff", 2))
        return UNPACK_UTF16BE;
    return unpack_guess_utf16(p, n);
}

// A one-byte character that plain text holds: printable, or the white space and escape (the
// colours of a log) that text files carry.
static bool text_byte(unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 0x1b; }

int unpack_guess_utf16(const unsigned char *p, size_t n)
{
    n = std::min(n, UNPACK_GUESS_BYTES) & ~(size_t)1;
    if (n < UNPACK_GUESS_MIN)
        return UNPACK_PLAIN;
    const size_t units = n / 2;
    size_t nul_even = 0, nul_odd = 0;
    for (size_t i = 0; i < n; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0)
            return UNPACK_PLAIN;  // U+0000 is no text
        nul_even += p[i] == 0, nul_odd += p[i + 1] == 0;
    }
    // The high byte is the NUL one; a low byte of 0 is rare (U+0100, U+0400, ...): one in 50.
    const bool le = nul_odd * 2 > units && nul_even * 50 <= units;
    const bool be = nul_even * 2 > units && nul_odd * 50 <= units;
    if (!le && !be)
        return UNPACK_PLAIN;
    for (size_t i = 0; i < n; i += 2) {
        const unsigned char hi = le ? p[i + 1] : p[i], lo = le ? p[i] : p[i + 1];
        if (hi == 0 && !text_byte(lo))
            return UNPACK_PLAIN;
    }
    return le ? UNPACK_UTF16LE : UNPACK_UTF16BE;
}

const char *unpack_name(int kind)
{
    static const char *const names[] = {"", "gzip", "xz", "zstd", "UTF-16LE", "UTF-16BE"};
    return kind >= 0 && kind <= UNPACK_UTF16BE ? names[kind] : "";
}

inline constexpr int UNPACK_ICONV = 100;  // the decoder of a named encoding: private to this file

struct unpacker {
    int kind = UNPACK_PLAIN;
    std::string reason;
    z_stream z{};
    bool z_between = false;  // one gzip member done; another may follow
    lzma_stream x = LZMA_STREAM_INIT;
    ZSTD_DStream *zs = nullptr;
    size_t zs_left = 0;      // zstd's hint: 0 once a frame is whole
    bool u16_started = false;
    // A named encoding: iconv's state, and the decompression before it (inner) with what it has
    // made that iconv has not yet taken, mid[mid_at, mid_at + mid_len); inner_end: how it ended.
    iconv_t cd = (iconv_t)-1;
    unpacker_ptr inner;
    std::vector<char> mid;
    size_t mid_at = 0, mid_len = 0;
    int inner_end = UNPACK_MORE;

    ~unpacker()
    {
        if (cd != (iconv_t)-1)
            iconv_close(cd);
        if (kind == UNPACK_GZIP)
            inflateEnd(&z);
        if (kind == UNPACK_XZ)
            lzma_end(&x);
        ZSTD_freeDStream(zs);
    }
};

void unpacker_free::operator()(unpacker *u) const { delete u; }

bool unpack_encoding_known(const char *encoding)
{
    const iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == (iconv_t)-1)
        return false;
    iconv_close(cd);
    return true;
}

static unpacker_ptr iconv_new(int kind, const char *encoding)
{
    unpacker_ptr u(new unpacker);
    u->kind = UNPACK_ICONV;
    u->cd = iconv_open("UTF-8", encoding);
    if (u->cd == (iconv_t)-1)
        return nullptr;
    if (kind == UNPACK_GZIP || kind == UNPACK_XZ || kind == UNPACK_ZSTD) {
        if (!(u->inner = unpack_new(kind)))
            return nullptr;
        u->mid.resize(1 << 20);
    }
    return u;
}

unpacker_ptr unpack_new(int kind, const char *encoding)
{
    if (encoding && *encoding)
        return iconv_new(kind, encoding);
    unpacker_ptr u(new unpacker);
    u->kind = kind;
    bool ok = false;
    if (kind == UNPACK_GZIP)
        ok = inflateInit2(&u->z, 15 + 16) == Z_OK;  // 16: a gzip header and trailer
    else if (kind == UNPACK_XZ)
        ok = lzma_stream_decoder(&u->x, UNPACK_XZ_MEMORY, LZMA_CONCATENATED) == LZMA_OK;
    else if (kind == UNPACK_ZSTD)
        ok = (u->zs = ZSTD_createDStream()) != nullptr && !ZSTD_isError(ZSTD_initDStream(u->zs));
    else if (kind == UNPACK_UTF16LE || kind == UNPACK_UTF16BE)
        ok = true;
    if (!ok) {
        u->kind = UNPACK_PLAIN;  // nothing for the destructor to end
        return nullptr;
    }
    return u;
}

static void io_move(unpack_io *io, size_t took, size_t made)
{
    io->in += took, io->in_len -= took;
    io->out += made, io->room -= made;
}

static int gzip_step(unpacker *u, unpack_io *io)
{
    if (u->z_between) {
        // After a member: another member (gzip writes several when files are concatenated), or
        // trailing bytes, which gzip itself ignores too.
        if (io->in_len == 0)
            return io->in_end ? UNPACK_END : UNPACK_MORE;
        if (io->in[0] != 0x1f)
            return UNPACK_END;
        inflateReset(&u->z);
        u->z_between = false;
    }
    u->z.next_in = (Bytef *)io->in, u->z.avail_in = (uInt)std::min<size_t>(io->in_len, UINT32_MAX);
    u->z.next_out = (Bytef *)io->out, u->z.avail_out = (uInt)std::min<size_t>(io->room, UINT32_MAX);
    const uInt in0 = u->z.avail_in, out0 = u->z.avail_out;
    const int r = inflate(&u->z, Z_NO_FLUSH);
    io_move(io, in0 - u->z.avail_in, out0 - u->z.avail_out);
    if (r == Z_STREAM_END) {
        u->z_between = true;
        return UNPACK_MORE;
    }
    if (r == Z_OK)
        return UNPACK_MORE;
    if (r == Z_BUF_ERROR)  // no way on: more input, or the end came too soon
        return io->in_len == 0 && io->in_end ? UNPACK_TRUNCATED : UNPACK_MORE;
    u->reason = u->z.msg ? u->z.msg : "";
    return r == Z_MEM_ERROR ? UNPACK_MEMORY : UNPACK_DAMAGED;
}

static int xz_step(unpacker *u, unpack_io *io)
{
    u->x.next_in = io->in, u->x.avail_in = io->in_len;
    u->x.next_out = (uint8_t *)io->out, u->x.avail_out = io->room;
    const lzma_ret r = lzma_code(&u->x, io->in_end ? LZMA_FINISH : LZMA_RUN);
    io_move(io, io->in_len - u->x.avail_in, io->room - u->x.avail_out);
    switch (r) {
    case LZMA_OK: return UNPACK_MORE;
    case LZMA_STREAM_END: return UNPACK_END;
    case LZMA_BUF_ERROR: return io->in_end ? UNPACK_TRUNCATED : UNPACK_MORE;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: u->reason = "needs more than 512 MiB to decode"; return UNPACK_MEMORY;
    case LZMA_FORMAT_ERROR: u->reason = "not xz data"; return UNPACK_DAMAGED;
    case LZMA_OPTIONS_ERROR: u->reason = "unsupported options"; return UNPACK_DAMAGED;
    default: u->reason = "corrupt data"; return UNPACK_DAMAGED;
    }
}

static int zstd_step(unpacker *u, unpack_io *io)
{
    ZSTD_inBuffer in{io->in, io->in_len, 0};
    ZSTD_outBuffer out{io->out, io->room, 0};
    const size_t r = ZSTD_decompressStream(u->zs, &out, &in);
    io_move(io, in.pos, out.pos);
    if (ZSTD_isError(r)) {
        u->reason = ZSTD_getErrorName(r);
        return ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge ? UNPACK_MEMORY : UNPACK_DAMAGED;
    }
    // A call that takes and makes nothing (once a frame is whole) hints at the next frame's header.
    if (in.pos > 0 || out.pos > 0)
        u->zs_left = r;
    if (io->in_len == 0 && io->in_end && io->room > 0)  // all taken, and what it held given out
        return u->zs_left == 0 ? UNPACK_END : out.pos == 0 ? UNPACK_TRUNCATED : UNPACK_MORE;
    return UNPACK_MORE;
}

static size_t put_utf8(char *o, uint32_t cp)
{
    if (cp < 0x80)
        return o[0] = (char)cp, 1;
    if (cp < 0x800)
        return o[0] = (char)(0xC0 | cp >> 6), o[1] = (char)(0x80 | (cp & 0x3F)), 2;
    if (cp < 0x10000)
        return o[0] = (char)(0xE0 | cp >> 12), o[1] = (char)(0x80 | (cp >> 6 & 0x3F)), o[2] = (char)(0x80 | (cp & 0x3F)), 3;
    o[0] = (char)(0xF0 | cp >> 18), o[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    o[2] = (char)(0x80 | (cp >> 6 & 0x3F)), o[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// A run of ASCII from the start of io's input, 16 units (32 bytes in, 16 out) a step, while
// there is room: most of a log's text. Stops at the first step holding anything else.
static void utf16_ascii_run(bool le, unpack_io *io)
{
    size_t i = 0, o = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16((short)0xFF80), zero = _mm_setzero_si128();
    while (i + 32 <= io->in_len && o + 16 <= io->room) {
        __m128i a = _mm_loadu_si128((const __m128i *)(io->in + i));
        __m128i b = _mm_loadu_si128((const __m128i *)(io->in + i + 16));
        if (!le) {  // each unit's two bytes swapped
            a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
            b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
        }
        const __m128i beyond = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(beyond, zero)) != 0xFFFF)
            break;
        _mm_storeu_si128((__m128i *)(io->out + o), _mm_packus_epi16(a, b));
        i += 32, o += 16;
    }
#endif
    io_move(io, i, o);
}

// UTF-16 to UTF-8; a surrogate without its partner and an odd last byte become U+FFFD.
static int utf16_step(unpacker *u, unpack_io *io)
{
    const bool le = u->kind == UNPACK_UTF16LE;
    if (u->u16_started)
        utf16_ascii_run(le, io);
    auto unit = [&](size_t at) {
        return (uint32_t)(le ? io->in[at] | io->in[at + 1] << 8 : io->in[at] << 8 | io->in[at + 1]);
    };
    while (io->room >= 4) {
        if (io->in_len < 2) {
            if (!io->in_end)
                return UNPACK_MORE;
            if (io->in_len == 1)
                io_move(io, 1, put_utf8(io->out, 0xFFFD));
            return UNPACK_END;
        }
        uint32_t cp = unit(0);
        size_t took = 2;
        if (cp >= 0xD800 && cp < 0xDC00) {
            if (io->in_len < 4 && !io->in_end)
                return UNPACK_MORE;
            const uint32_t lo = io->in_len >= 4 ? unit(2) : 0;
            if (lo >= 0xDC00 && lo < 0xE000)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00), took = 4;
            else
                cp = 0xFFFD;
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        const bool mark = !u->u16_started && cp == 0xFEFF;  // the byte-order mark is not text
        u->u16_started = true;
        io_move(io, took, mark ? 0 : put_utf8(io->out, cp));
        if (cp < 0x80)
            utf16_ascii_run(le, io);
    }
    return UNPACK_MORE;
}

// A named encoding to UTF-8. A sequence not of it, or cut short by the end, gives U+FFFD for
// its first byte and the decoding goes on from the next: every call takes or makes something,
// or asks for more.
static int iconv_io(unpacker *u, unpack_io *io)
{
    while (io->room >= 4) {
        if (io->in_len == 0) {
            if (!io->in_end)
                return UNPACK_MORE;
            char *o = io->out;
            size_t left = io->room;
            iconv(u->cd, nullptr, nullptr, &o, &left);  // a stateful encoding's closing bytes
            io_move(io, 0, io->room - left);
            return UNPACK_END;
        }
        char *in = (char *)io->in, *o = io->out;
        size_t in_left = io->in_len, left = io->room;
        const size_t r = iconv(u->cd, &in, &in_left, &o, &left);
        const int e = errno;
        io_move(io, io->in_len - in_left, io->room - left);
        if (r != (size_t)-1)
            continue;
        if (e == E2BIG || (e == EINVAL && !io->in_end))
            return UNPACK_MORE;
        if (io->room < 3)
            return UNPACK_MORE;
        io_move(io, 1, put_utf8(io->out, 0xFFFD));
    }
    return UNPACK_MORE;
}

// Decompressed into mid, then decoded from it; the decompression's bad end comes after the
// text it gave.
static int iconv_step(unpacker *u, unpack_io *io)
{
    if (!u->inner)
        return iconv_io(u, io);
    for (;;) {
        if (u->mid_len > 0 || u->inner_end != UNPACK_MORE) {
            unpack_io m{(const unsigned char *)u->mid.data() + u->mid_at, u->mid_len, u->inner_end != UNPACK_MORE,
                        io->out, io->room};
            const int st = iconv_io(u, &m);
            const size_t made = io->room - m.room;
            u->mid_at += u->mid_len - m.in_len, u->mid_len = m.in_len;
            io->out = m.out, io->room = m.room;
            if (st == UNPACK_END)
                return u->inner_end;
            if (made > 0 || io->room < 4)
                return UNPACK_MORE;
        }
        memmove(u->mid.data(), u->mid.data() + u->mid_at, u->mid_len);
        u->mid_at = 0;
        unpack_io in{io->in, io->in_len, io->in_end, u->mid.data() + u->mid_len, u->mid.size() - u->mid_len};
        const int st = unpack_step(u->inner.get(), &in);
        const size_t made = u->mid.size() - u->mid_len - in.room;
        io->in = in.in, io->in_len = in.in_len;
        u->mid_len += made;
        if (st != UNPACK_MORE) {
            u->inner_end = st;
            u->reason = unpack_reason(u->inner.get());
        } else if (made == 0) {
            return UNPACK_MORE;  // it needs more input
        }
    }
}

int unpack_step(unpacker *u, unpack_io *io)
{
    switch (u->kind) {
    case UNPACK_GZIP: return gzip_step(u, io);
    case UNPACK_XZ: return xz_step(u, io);
    case UNPACK_ZSTD: return zstd_step(u, io);
    case UNPACK_UTF16LE:
    case UNPACK_UTF16BE: return utf16_step(u, io);
    case UNPACK_ICONV: return iconv_step(u, io);
    default: return UNPACK_END;
    }
}

const char *unpack_reason(const unpacker *u) { return u ? u->reason.c_str() : ""; }

// ---- UTF-16 a block at a time ----

static uint32_t utf16_unit(bool le, const unsigned char *p) { return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
static bool utf16_high(uint32_t u) { return u >= 0xD800 && u < 0xDC00; }

// The code point at in[i] and how many bytes of input it takes, as utf16_step reads it.
static uint32_t utf16_point(bool le, const unsigned char *in, size_t i, size_t n, size_t *took)
{
    const uint32_t u = utf16_unit(le, in + i);
    *took = 2;
    if (utf16_high(u)) {
        const uint32_t lo = i + 4 <= n ? utf16_unit(le, in + i + 2) : 0;
        if (lo >= 0xDC00 && lo < 0xE000)
            return *took = 4, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        return 0xFFFD;
    }
    return u >= 0xDC00 && u < 0xE000 ? 0xFFFD : u;
}

static size_t utf8_length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

#if defined(__SSE2__)
static __m128i utf16_load(bool le, const unsigned char *p)
{
    const __m128i a = _mm_loadu_si128((const __m128i *)p);
    return le ? a : _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
}

#endif

size_t unpack_utf16_length(int kind, const unsigned char *in, size_t n)
{
    const bool le = kind == UNPACK_UTF16LE;
    size_t i = 0, len = 0;
#if defined(__SSE2__)
    // Eight units without a surrogate at a time: 3 bytes each, one less below U+0800 and one
    // less again below U+0080 (the compares' -1). Summed in 16-bit lanes, taken out before
    // they can overflow.
    const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi16(3), ones = _mm_set1_epi16(1);
    __m128i acc = zero;
    int steps = 0;
    auto take = [&] {
        alignas(16) int32_t part[4];
        _mm_store_si128((__m128i *)part, _mm_madd_epi16(acc, ones));
        len += (size_t)part[0] + (size_t)part[1] + (size_t)part[2] + (size_t)part[3];
        acc = zero, steps = 0;
    };
#endif
    while (i + 2 <= n) {
#if defined(__SSE2__)
        if (i + 16 <= n) {
            const __m128i v = utf16_load(le, in + i);
            const __m128i sur = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16((short)0xF800)), _mm_set1_epi16((short)0xD800));
            if (_mm_movemask_epi8(sur) == 0) {
                const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7F)), zero);
                const __m128i two = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7FF)), zero);
                acc = _mm_add_epi16(acc, _mm_add_epi16(three, _mm_add_epi16(small, two)));
                if (++steps == 8192)
                    take();
                i += 16;
                continue;
            }
        }
#endif
        size_t took;
        len += utf8_length(utf16_point(le, in, i, n, &took));
        i += took;
    }
#if defined(__SSE2__)
    take();
#endif
    return len;
}

size_t unpack_utf16_block(int kind, const unsigned char *in, size_t n, char *out, size_t room, size_t *took_in)
{
    const bool le = kind == UNPACK_UTF16LE;
    size_t i = 0, o = 0;
    while (i + 2 <= n) {
#if defined(__SSE2__)
        // Sixteen ASCII units: packed to sixteen bytes.
        if (i + 32 <= n && o + 16 <= room) {
            const __m128i a = utf16_load(le, in + i), b = utf16_load(le, in + i + 16);
            const __m128i beyond = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16((short)0xFF80));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(beyond, _mm_setzero_si128())) == 0xFFFF) {
                _mm_storeu_si128((__m128i *)(out + o), _mm_packus_epi16(a, b));
                i += 32, o += 16;
                continue;
            }
        }
#endif
        size_t took;
        const uint32_t cp = utf16_point(le, in, i, n, &took);
        if (o + utf8_length(cp) > room)
            break;
        o += put_utf8(out + o, cp);
        i += took;
    }
    *took_in = i;
    return o;
}

size_t unpack_utf16_edge(int kind, const unsigned char *in, size_t at)
{
    return at >= 2 && utf16_high(utf16_unit(kind == UNPACK_UTF16LE, in + at - 2)) ? at - 2 : at;
}

void unpack_utf16_resume(unpacker *u)
{
    if (u)
        u->u16_started = true;
}

#include "unpack.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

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
    return UNPACK_PLAIN;
}

const char *unpack_name(int kind)
{
    static const char *const names[] = {"", "gzip", "xz", "zstd", "UTF-16LE", "UTF-16BE"};
    return kind >= 0 && kind <= UNPACK_UTF16BE ? names[kind] : "";
}

struct unpacker {
    int kind = UNPACK_PLAIN;
    std::string reason;
    z_stream z{};
    bool z_between = false;  // one gzip member done; another may follow
    lzma_stream x = LZMA_STREAM_INIT;
    ZSTD_DStream *zs = nullptr;
    size_t zs_left = 0;      // zstd's hint: 0 once a frame is whole
    bool u16_started = false;

    ~unpacker()
    {
        if (kind == UNPACK_GZIP)
            inflateEnd(&z);
        if (kind == UNPACK_XZ)
            lzma_end(&x);
        ZSTD_freeDStream(zs);
    }
};

void unpacker_free::operator()(unpacker *u) const { delete u; }

unpacker_ptr unpack_new(int kind)
{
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

// UTF-16 to UTF-8; a surrogate without its partner and an odd last byte become U+FFFD.
static int utf16_step(unpacker *u, unpack_io *io)
{
    const bool le = u->kind == UNPACK_UTF16LE;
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
    }
    return UNPACK_MORE;
}

int unpack_step(unpacker *u, unpack_io *io)
{
    switch (u->kind) {
    case UNPACK_GZIP: return gzip_step(u, io);
    case UNPACK_XZ: return xz_step(u, io);
    case UNPACK_ZSTD: return zstd_step(u, io);
    case UNPACK_UTF16LE:
    case UNPACK_UTF16BE: return utf16_step(u, io);
    default: return UNPACK_END;
    }
}

const char *unpack_reason(const unpacker *u) { return u ? u->reason.c_str() : ""; }

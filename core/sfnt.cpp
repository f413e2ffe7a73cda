// The checks follow what stb_truetype v1.26 reads (the version Debian's libstb-dev
// 0.0~git20220908 ships, /usr/include/stb/stb_truetype.h): which records it picks, which fields
// it trusts, how it walks a glyph. A newer stb_truetype that reads more needs these rules
// extended first.
#include "sfnt.hpp"

#include "cff.hpp"

#include <cmath>
#include <cstdint>

// All offsets and sizes are held in 64 bits, so no sum of file values can wrap.
namespace {

// ---------------------------------------------------------------------------------------------
// Limits, records and big-endian reads

enum {
    SFNT_MAX_DEPTH = 8,         // composite nesting
    SFNT_MAX_COMPONENTS = 256,  // components in one glyph, all levels
    SFNT_MAX_VERTICES = 4096,   // vertices stb builds for one glyph
    SFNT_MAX_FACES = 65536,     // faces of a collection
};
const float SFNT_MAX_PIXELS = 1024.0f;  // scaled coordinates stay this close to the pen

// Flag bits of a simple glyph's points.
enum : uint32_t {
    SFNT_ON_CURVE = 1,
    SFNT_X_SHORT = 2,  // x is one byte, its sign in SFNT_X_SAME
    SFNT_Y_SHORT = 4,
    SFNT_REPEAT = 8,   // a count of repeats of this flag follows
    SFNT_X_SAME = 16,  // without SFNT_X_SHORT: x repeats the previous x
    SFNT_Y_SAME = 32,
};

// Flag bits of a composite glyph's component records.
enum : uint32_t {
    SFNT_ARG_WORDS = 1,     // the offsets are 16-bit words, else bytes
    SFNT_ARGS_XY = 2,       // the arguments are offsets, else point numbers to match
    SFNT_SCALE = 8,         // one scale for both axes
    SFNT_MORE = 32,         // another component follows
    SFNT_XY_SCALE = 64,     // a scale for each axis
    SFNT_TWO_BY_TWO = 128,  // a 2 x 2 matrix
};

struct sfnt_table {
    uint64_t off, len;
};

// The tables stb reads for a TrueType font, located and sized; a CFF font has cff in place of glyf
// and loca.
struct sfnt_font {
    const unsigned char *data;  // the file: table offsets count from here
    const unsigned char *dir;   // the face's table directory
    uint64_t len;
    bool is_cff;
    sfnt_table cmap, glyf, head, hhea, hmtx, loca, maxp, cff;
    uint32_t num_glyphs;
    uint32_t num_hmetrics;
    uint32_t loca_format;
};

uint32_t sfnt_u8(const unsigned char *p) { return p[0]; }
uint32_t sfnt_u16(const unsigned char *p) { return (uint32_t)p[0] << 8 | p[1]; }
int32_t sfnt_s16(const unsigned char *p) { return (int16_t)sfnt_u16(p); }
uint32_t sfnt_u32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
uint32_t sfnt_tag(const char *s)
{
    return sfnt_u32((const unsigned char *)s);
}

// ---------------------------------------------------------------------------------------------
// The table directory and the fixed-size tables

// The first directory record with this tag, as stb's lookup returns it. stb takes offset 0 for
// "absent", so such a record is treated as missing.
bool sfnt_find(const unsigned char *data, uint32_t num_tables, const char *tag, sfnt_table *out)
{
    uint32_t want = sfnt_tag(tag);
    for (uint32_t i = 0; i < num_tables; i++) {
        const unsigned char *rec = data + 12 + 16 * (uint64_t)i;
        if (sfnt_u32(rec) == want) {
            out->off = sfnt_u32(rec + 8);
            out->len = sfnt_u32(rec + 12);
            return out->off != 0;
        }
    }
    return false;
}

// The outline tables: glyf and loca for TrueType; for "OTTO", the CFF table and no glyf, since stb
// reads CFF outlines only when there is none.
bool sfnt_find_outlines(uint32_t num_tables, sfnt_font *f)
{
    if (f->is_cff)
        return !sfnt_find(f->dir, num_tables, "glyf", &f->glyf) &&
               sfnt_find(f->dir, num_tables, "CFF ", &f->cff);
    return sfnt_find(f->dir, num_tables, "glyf", &f->glyf) &&
           sfnt_find(f->dir, num_tables, "loca", &f->loca);
}

// The signature, the directory and the fixed-size tables: everything but the character map and
// the CFF table's insides. The face's directory starts at byte face of the file (0 but for a face
// of a collection); its tables' offsets count from the file's start.
bool sfnt_parse(const unsigned char *data, size_t size, uint64_t face, sfnt_font *f)
{
    uint64_t len = size;
    if (!data || face > len || len - face < 12)
        return false;
    const unsigned char *dir = data + face;
    uint32_t version = sfnt_u32(dir);
    f->is_cff = version == sfnt_tag("OTTO");
    if (!f->is_cff && version != 0x00010000u && version != sfnt_tag("true"))
        return false;
    uint32_t num_tables = sfnt_u16(dir + 4);
    if (face + 12 + 16 * (uint64_t)num_tables > len)
        return false;
    for (uint32_t i = 0; i < num_tables; i++) {
        const unsigned char *rec = dir + 12 + 16 * (uint64_t)i;
        if ((uint64_t)sfnt_u32(rec + 8) + sfnt_u32(rec + 12) > len)
            return false;
    }

    f->data = data;
    f->dir = dir;
    f->len = len;
    if (!sfnt_find(dir, num_tables, "cmap", &f->cmap) ||
        !sfnt_find(dir, num_tables, "head", &f->head) ||
        !sfnt_find(dir, num_tables, "hhea", &f->hhea) ||
        !sfnt_find(dir, num_tables, "hmtx", &f->hmtx) ||
        !sfnt_find(dir, num_tables, "maxp", &f->maxp) || !sfnt_find_outlines(num_tables, f))
        return false;

    // head: bounding box at 36..44, index-to-loc format at 50; hhea: metrics at 4..10 and the
    // number of long h-metrics at 34; maxp: the glyph count at 4.
    if (f->head.len < 54 || f->hhea.len < 36 || f->maxp.len < 6 || f->cmap.len < 4)
        return false;
    if (sfnt_u32(data + f->head.off + 12) != 0x5F0F3CF5u)
        return false;
    f->loca_format = sfnt_u16(data + f->head.off + 50);
    f->num_glyphs = sfnt_u16(data + f->maxp.off + 4);
    f->num_hmetrics = sfnt_u16(data + f->hhea.off + 34);
    if ((!f->is_cff && f->loca_format > 1) || f->num_glyphs < 1)  // stb reads no loca for CFF
        return false;
    if (f->num_hmetrics < 1 || f->num_hmetrics > f->num_glyphs)
        return false;
    uint64_t hmtx_need = 4 * (uint64_t)f->num_hmetrics + 2 * (uint64_t)(f->num_glyphs - f->num_hmetrics);
    uint64_t loca_need = ((uint64_t)f->num_glyphs + 1) * (f->loca_format ? 4 : 2);
    return f->hmtx.len >= hmtx_need && (f->is_cff || f->loca.len >= loca_need);
}

// ---------------------------------------------------------------------------------------------
// The character map

// Format 0: one byte per code below the subtable's length minus its 6-byte header.
bool sfnt_cmap0_ok(const sfnt_font *f, const unsigned char *sub, uint64_t room)
{
    if (room < 6)
        return false;
    uint64_t bytes = sfnt_u16(sub + 2);
    if (bytes > room)
        return false;
    for (uint64_t i = 6; i < bytes; i++)
        if (sfnt_u8(sub + i) >= f->num_glyphs)
            return false;
    return true;
}

// Format 6: a dense array of count glyph ids.
bool sfnt_cmap6_ok(const sfnt_font *f, const unsigned char *sub, uint64_t room)
{
    if (room < 10 || sfnt_u16(sub + 2) > room)
        return false;
    uint64_t count = sfnt_u16(sub + 8);
    if (10 + 2 * count > room)
        return false;
    for (uint64_t i = 0; i < count; i++)
        if (sfnt_u16(sub + 10 + 2 * i) >= f->num_glyphs)
            return false;
    return true;
}

// Format 4: segments found by stb's binary search, which trusts the header's search fields;
// every segment index that search can reach must be a real segment.
bool sfnt_cmap4_ok(const sfnt_font *f, const unsigned char *sub, uint64_t room)
{
    if (room < 14 || sfnt_u16(sub + 2) > room)
        return false;
    uint64_t segs = sfnt_u16(sub + 6) >> 1;
    uint32_t search_range = sfnt_u16(sub + 8) >> 1;
    uint32_t selector = sfnt_u16(sub + 10);
    uint64_t range_shift = sfnt_u16(sub + 12) >> 1;
    if (segs == 0 || 16 + 8 * segs > room)
        return false;
    // The search may start rangeShift entries in and then step forward by searchRange/2,
    // searchRange/4, ... once per selector count; its result is at most the sum.
    uint64_t reach = range_shift;
    for (uint32_t k = 1; k <= selector && k < 17; k++)
        reach += search_range >> k;
    if (reach >= segs)
        return false;

    const unsigned char *ends = sub + 14;
    const unsigned char *starts = sub + 16 + 2 * segs;
    const unsigned char *deltas = sub + 16 + 4 * segs;
    const unsigned char *ranges = sub + 16 + 6 * segs;
    uint64_t walked = 0;  // glyph-array entries read; bounded for overlapping segments
    for (uint64_t k = 0; k < segs; k++) {
        int64_t start = sfnt_u16(starts + 2 * k), end = sfnt_u16(ends + 2 * k);
        if (start > end)
            continue;  // stb returns 0 for every code that lands here
        uint32_t range = sfnt_u16(ranges + 2 * k);
        if (range == 0) {
            // glyph = (code + delta) mod 65536; a range that wraps yields 65535.
            int64_t lo = start + sfnt_s16(deltas + 2 * k), hi = end + sfnt_s16(deltas + 2 * k);
            int64_t lo_block = lo < 0 ? -1 : lo >> 16, hi_block = hi < 0 ? -1 : hi >> 16;
            if (lo_block != hi_block || (uint64_t)(hi & 0xFFFF) >= f->num_glyphs)
                return false;
            continue;
        }
        // The glyph array entry sits range bytes after this segment's idRangeOffset word.
        uint64_t first = (uint64_t)(ranges - sub) + 2 * k + range;
        uint64_t count = (uint64_t)(end - start) + 1;
        if (first + 2 * count > room)
            return false;
        walked += count;
        if (walked > 0x20000)
            return false;
        for (uint64_t i = 0; i < count; i++)
            if (sfnt_u16(sub + first + 2 * i) >= f->num_glyphs)
                return false;
    }
    return true;
}

// Formats 12 and 13: groups of 12 bytes; 12 maps a run of codes to a run of glyphs, 13 to one.
bool sfnt_cmap12_ok(const sfnt_font *f, const unsigned char *sub, uint64_t room, bool many)
{
    if (room < 16 || sfnt_u32(sub + 4) > room)
        return false;
    uint64_t groups = sfnt_u32(sub + 12);
    if (16 + 12 * groups > room)
        return false;
    for (uint64_t i = 0; i < groups; i++) {
        const unsigned char *g = sub + 16 + 12 * i;
        uint64_t first = sfnt_u32(g), last = sfnt_u32(g + 4), glyph = sfnt_u32(g + 8);
        if (first > last)
            continue;
        if ((many ? glyph + (last - first) : glyph) >= f->num_glyphs)
            return false;
    }
    return true;
}

bool sfnt_cmap_ok(const sfnt_font *f)
{
    const unsigned char *cmap = f->data + f->cmap.off;
    uint64_t records = sfnt_u16(cmap + 2);
    if (4 + 8 * records > f->cmap.len)
        return false;
    // stb keeps the last record it understands.
    uint64_t chosen = 0;
    bool found = false;
    for (uint64_t i = 0; i < records; i++) {
        const unsigned char *rec = cmap + 4 + 8 * i;
        uint32_t platform = sfnt_u16(rec), encoding = sfnt_u16(rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            chosen = sfnt_u32(rec + 4);
            found = true;
        }
    }
    if (!found || chosen + 2 > f->cmap.len)
        return false;
    const unsigned char *sub = cmap + chosen;
    uint64_t room = f->cmap.len - chosen;  // lookups read no further than the table's end
    switch (sfnt_u16(sub)) {
    case 0: return sfnt_cmap0_ok(f, sub, room);
    case 4: return sfnt_cmap4_ok(f, sub, room);
    case 6: return sfnt_cmap6_ok(f, sub, room);
    case 12: return sfnt_cmap12_ok(f, sub, room, true);
    case 13: return sfnt_cmap12_ok(f, sub, room, false);
    default: return false;  // stb asserts or guesses on the others
    }
}

// ---------------------------------------------------------------------------------------------
// Glyph outlines: what stb builds from a glyph, simple or composite

// A box of int16 coordinates; empty until the first point.
struct sfnt_box {
    int32_t x0, y0, x1, y1;
    bool any;
};

void sfnt_box_add(sfnt_box *b, int32_t x, int32_t y)
{
    if (!b->any) {
        *b = {x, y, x, y, true};
        return;
    }
    b->x0 = x < b->x0 ? x : b->x0;
    b->y0 = y < b->y0 ? y : b->y0;
    b->x1 = x > b->x1 ? x : b->x1;
    b->y1 = y > b->y1 ? y : b->y1;
}

// What stb builds for a glyph: its vertex count, the box of the points it draws, and the box of
// every coordinate field it stores (lines and moves carry a control point of (0, 0), which a
// composite transforms too and must also fit in 16 bits).
struct sfnt_shape {
    uint32_t vertices;
    sfnt_box drawn;
    sfnt_box stored;
};

// The composite walk: ids of the composites being expanded, outermost first, to catch cycles.
struct sfnt_walk {
    const sfnt_font *f;
    int stack[SFNT_MAX_DEPTH];
    int depth;
    int components;
};

// Reads a simple glyph's flags the way stb does: a flag byte, and a repeat count after it when
// SFNT_REPEAT is set. Every read is checked against the glyph's end.
struct sfnt_flags {
    const unsigned char *g;
    uint64_t pos, end;
    uint32_t flag, repeat;
    bool ok;
};

uint32_t sfnt_next_flag(sfnt_flags *s)
{
    if (s->repeat) {
        s->repeat--;
        return s->flag;
    }
    if (s->pos >= s->end) {
        s->ok = false;
        return 0;
    }
    s->flag = s->g[s->pos++];
    if (s->flag & SFNT_REPEAT) {
        if (s->pos >= s->end) {
            s->ok = false;
            return 0;
        }
        s->repeat = s->g[s->pos++];
    }
    return s->flag;
}

// Vertices stb's close of a contour adds.
uint32_t sfnt_close_count(bool was_off, bool start_off) { return start_off && was_off ? 2 : 1; }

// One coordinate array: a byte when short_bit is set (sign from same_bit), nothing when only
// same_bit is set, else a signed word. Values are stored truncated to 16 bits, as stb does.
bool sfnt_coords(const unsigned char *g, uint64_t flags_at, uint64_t *pos, uint64_t end, uint32_t n,
                 uint32_t short_bit, uint32_t same_bit, int32_t *lo, int32_t *hi)
{
    sfnt_flags fl = {g, flags_at, end, 0, 0, true};
    int32_t v = 0;
    *lo = 32767;
    *hi = -32768;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t flag = sfnt_next_flag(&fl);
        if (flag & short_bit) {
            if (*pos >= end)
                return false;
            int32_t d = g[(*pos)++];
            v += (flag & same_bit) ? d : -d;
        } else if (!(flag & same_bit)) {
            if (*pos + 2 > end)
                return false;
            v += sfnt_s16(g + *pos);
            *pos += 2;
        }
        int32_t stored = (int16_t)v;
        *lo = stored < *lo ? stored : *lo;
        *hi = stored > *hi ? stored : *hi;
    }
    return fl.ok;
}

bool sfnt_simple(const unsigned char *g, uint64_t end, uint32_t contours, sfnt_shape *out)
{
    uint64_t pos = 10 + 2 * (uint64_t)contours;
    if (pos + 2 > end)
        return false;
    pos += 2 + sfnt_u16(g + pos);  // skip the instructions
    if (pos > end)
        return false;
    const unsigned char *end_pts = g + 10;
    uint32_t n = 1 + sfnt_u16(end_pts + 2 * (contours - 1));

    // Walk the contours as stb converts them, counting vertices. A contour that starts on an
    // off-curve point looks at the next point, which for the last point is past stb's array.
    sfnt_flags fl = {g, pos, end, 0, 0, true};
    uint32_t cur = sfnt_next_flag(&fl), ahead = n > 1 ? sfnt_next_flag(&fl) : 0;
    uint32_t vertices = 0, next_move = 0, j = 0;
    bool was_off = false, start_off = false;
    for (uint32_t i = 0; i < n; i++) {
        if (next_move == i) {
            if (i != 0)
                vertices += sfnt_close_count(was_off, start_off);
            start_off = !(cur & SFNT_ON_CURVE);
            if (start_off) {
                if (i + 1 >= n)
                    return false;
                if (ahead & SFNT_ON_CURVE) {  // the next point starts the contour and is skipped
                    i++;
                    cur = ahead;
                    ahead = i + 1 < n ? sfnt_next_flag(&fl) : 0;
                }
            }
            vertices++;
            was_off = false;
            if (j >= contours)
                return false;
            next_move = 1 + sfnt_u16(end_pts + 2 * j++);
        } else if (!(cur & SFNT_ON_CURVE)) {
            vertices += was_off;
            was_off = true;
        } else {
            vertices++;
            was_off = false;
        }
        cur = ahead;
        ahead = i + 2 < n ? sfnt_next_flag(&fl) : 0;
    }
    vertices += sfnt_close_count(was_off, start_off);
    if (!fl.ok)
        return false;

    // The x array follows the flags, the y array follows the x array.
    int32_t x0, x1, y0, y1;
    uint64_t coords = fl.pos;
    if (!sfnt_coords(g, pos, &coords, end, n, SFNT_X_SHORT, SFNT_X_SAME, &x0, &x1) ||
        !sfnt_coords(g, pos, &coords, end, n, SFNT_Y_SHORT, SFNT_Y_SAME, &y0, &y1))
        return false;
    out->vertices = vertices;
    out->drawn = {x0, y0, x1, y1, true};
    out->stored = out->drawn;
    sfnt_box_add(&out->stored, 0, 0);
    return true;
}

// stb's component transform of one point, checked to fit the 16-bit vertex it is stored in.
bool sfnt_transform(const float *mtx, float m, float n, int32_t x, int32_t y, sfnt_box *into)
{
    float fx = (float)x, fy = (float)y;
    float tx = m * (mtx[0] * fx + mtx[2] * fy + mtx[4]);
    float ty = n * (mtx[1] * fx + mtx[3] * fy + mtx[5]);
    if (!(tx >= -32768.0f && tx < 32768.0f && ty >= -32768.0f && ty < 32768.0f))
        return false;
    sfnt_box_add(into, (int32_t)tx, (int32_t)ty);
    return true;
}

// The transform is affine and float rounding is monotonic, so the corners bound every point.
bool sfnt_transform_box(const float *mtx, float m, float n, const sfnt_box *b, sfnt_box *into)
{
    if (!b->any)
        return true;
    return sfnt_transform(mtx, m, n, b->x0, b->y0, into) &&
           sfnt_transform(mtx, m, n, b->x0, b->y1, into) &&
           sfnt_transform(mtx, m, n, b->x1, b->y0, into) &&
           sfnt_transform(mtx, m, n, b->x1, b->y1, into);
}

bool sfnt_shape_of(sfnt_walk *w, int glyph, sfnt_shape *out);

bool sfnt_composite(sfnt_walk *w, const unsigned char *g, uint64_t end, sfnt_shape *out)
{
    uint64_t pos = 10;
    uint32_t flags;
    do {
        if (pos + 4 > end)
            return false;
        flags = sfnt_u16(g + pos);
        uint32_t id = sfnt_u16(g + pos + 2);
        pos += 4;
        if (!(flags & SFNT_ARGS_XY))  // point matching: stb does not implement it
            return false;
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        uint64_t need = (flags & SFNT_ARG_WORDS ? 4 : 2) +
                        (flags & SFNT_SCALE ? 2 : flags & SFNT_XY_SCALE ? 4 : flags & SFNT_TWO_BY_TWO ? 8 : 0);
        if (pos + need > end)
            return false;
        if (flags & SFNT_ARG_WORDS) {
            mtx[4] = (float)sfnt_s16(g + pos);
            mtx[5] = (float)sfnt_s16(g + pos + 2);
            pos += 4;
        } else {
            mtx[4] = (float)(int8_t)g[pos];
            mtx[5] = (float)(int8_t)g[pos + 1];
            pos += 2;
        }
        if (flags & SFNT_SCALE) {
            mtx[0] = mtx[3] = (float)sfnt_s16(g + pos) / 16384.0f;
            pos += 2;
        } else if (flags & SFNT_XY_SCALE) {
            mtx[0] = (float)sfnt_s16(g + pos) / 16384.0f;
            mtx[3] = (float)sfnt_s16(g + pos + 2) / 16384.0f;
            pos += 4;
        } else if (flags & SFNT_TWO_BY_TWO) {
            for (int k = 0; k < 4; k++)
                mtx[k] = (float)sfnt_s16(g + pos + 2 * k) / 16384.0f;
            pos += 8;
        }
        float m = (float)std::sqrt(mtx[0] * mtx[0] + mtx[1] * mtx[1]);
        float n = (float)std::sqrt(mtx[2] * mtx[2] + mtx[3] * mtx[3]);

        if (++w->components > SFNT_MAX_COMPONENTS || id >= w->f->num_glyphs)
            return false;
        sfnt_shape part;
        if (!sfnt_shape_of(w, (int)id, &part))
            return false;
        if (part.vertices == 0)
            continue;  // stb appends nothing
        if (!sfnt_transform_box(mtx, m, n, &part.drawn, &out->drawn) ||
            !sfnt_transform_box(mtx, m, n, &part.stored, &out->stored))
            return false;
        out->vertices += part.vertices;
        if (out->vertices > SFNT_MAX_VERTICES)
            return false;
    } while (flags & SFNT_MORE);
    return true;
}

// ---------------------------------------------------------------------------------------------
// One glyph, found through loca, and its scaled size

// The glyph's bytes from loca: [*at, *at + *size) inside the file, size 0 for an empty glyph.
bool sfnt_glyph_bytes(const sfnt_font *f, int glyph, uint64_t *at, uint64_t *size)
{
    if (glyph < 0 || (uint32_t)glyph >= f->num_glyphs)
        return false;
    const unsigned char *loca = f->data + f->loca.off;
    uint64_t a, b;
    if (f->loca_format == 0) {
        a = 2 * (uint64_t)sfnt_u16(loca + 2 * glyph);
        b = 2 * (uint64_t)sfnt_u16(loca + 2 * glyph + 2);
    } else {
        a = sfnt_u32(loca + 4 * (uint64_t)glyph);
        b = sfnt_u32(loca + 4 * (uint64_t)glyph + 4);
    }
    if (a > b || b > f->glyf.len)
        return false;
    *at = f->glyf.off + a;
    *size = b - a;
    return *size == 0 || *size >= 10;
}

bool sfnt_shape_of(sfnt_walk *w, int glyph, sfnt_shape *out)
{
    *out = {0, {0, 0, 0, 0, false}, {0, 0, 0, 0, false}};
    uint64_t at, size;
    if (!sfnt_glyph_bytes(w->f, glyph, &at, &size))
        return false;
    if (size == 0)
        return true;
    const unsigned char *g = w->f->data + at;
    int32_t contours = sfnt_s16(g);
    if (contours > 0)
        return sfnt_simple(g, size, (uint32_t)contours, out);
    if (contours == 0)
        return true;

    for (int i = 0; i < w->depth; i++)
        if (w->stack[i] == glyph)
            return false;  // a glyph that contains itself
    if (w->depth >= SFNT_MAX_DEPTH)
        return false;
    w->stack[w->depth++] = glyph;
    bool ok = sfnt_composite(w, g, size, out);
    w->depth--;
    return ok;
}

bool sfnt_pixels_ok(float v, float scale) { return std::fabs(v * scale) <= SFNT_MAX_PIXELS; }

bool sfnt_box_pixels_ok(const sfnt_box *b, float scale)
{
    return !b->any || (sfnt_pixels_ok((float)b->x0, scale) && sfnt_pixels_ok((float)b->y0, scale) &&
                       sfnt_pixels_ok((float)b->x1, scale) && sfnt_pixels_ok((float)b->y1, scale));
}

// A CFF glyph's box is the box of its own points, so no outline reaches above the box's top row
// and the rasteriser's assertion there cannot fire: the vertex and pixel limits are all it needs.
bool sfnt_cff_glyph_ok(const sfnt_font *f, int glyph, float scale)
{
    cff_shape shape;
    if (glyph < 0 || (uint32_t)glyph >= f->num_glyphs ||
        !cff_glyph_shape(f->data + f->cff.off, f->cff.len, glyph, &shape))
        return false;
    sfnt_box box = {shape.x0, shape.y0, shape.x1, shape.y1, true};
    return shape.vertices <= SFNT_MAX_VERTICES && sfnt_box_pixels_ok(&box, scale);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The two checks

bool sfnt_face_ok(const unsigned char *data, size_t len, size_t face)
{
    sfnt_font f;
    return sfnt_parse(data, len, face, &f) && sfnt_cmap_ok(&f) &&
           (!f.is_cff || cff_font_ok(data + f.cff.off, f.cff.len));
}

bool sfnt_face_glyph_ok(const unsigned char *data, size_t len, size_t face, int glyph, float scale)
{
    sfnt_font f;
    if (!(scale > 0.0f) || !std::isfinite(scale) || !sfnt_parse(data, len, face, &f))
        return false;
    if (f.is_cff)
        return sfnt_cff_glyph_ok(&f, glyph, scale);
    sfnt_walk w = {&f, {}, 0, 0};
    sfnt_shape shape;
    if (!sfnt_shape_of(&w, glyph, &shape))
        return false;
    uint64_t at, size;
    sfnt_glyph_bytes(&f, glyph, &at, &size);
    if (size == 0)
        return true;  // no box, no outline

    // The header box gives the bitmap box; the rasteriser starts at its top-left pixel.
    const unsigned char *g = data + at;
    sfnt_box header = {sfnt_s16(g + 2), sfnt_s16(g + 4), sfnt_s16(g + 6), sfnt_s16(g + 8), true};
    if (shape.vertices > SFNT_MAX_VERTICES || !sfnt_box_pixels_ok(&header, scale) ||
        !sfnt_box_pixels_ok(&shape.drawn, scale))
        return false;
    // With the box's top row at 0, stb does not clamp an edge that ends above it.
    int top = (int)std::floor(-(float)header.y1 * scale);
    return !(top == 0 && shape.drawn.any && shape.drawn.y1 > 0);
}

bool sfnt_font_ok(const unsigned char *data, size_t len) { return sfnt_face_ok(data, len, 0); }

bool sfnt_glyph_ok(const unsigned char *data, size_t len, int glyph, float scale)
{
    return sfnt_face_glyph_ok(data, len, 0, glyph, scale);
}

int sfnt_faces(const unsigned char *data, size_t len)
{
    if (!data || len < 12)
        return 0;
    if (sfnt_u32(data) != sfnt_tag("ttcf"))
        return 1;
    // "ttcf", a version, the face count, then one 32-bit offset a face.
    const uint64_t count = sfnt_u32(data + 8);
    return count >= 1 && count <= SFNT_MAX_FACES && 12 + 4 * count <= (uint64_t)len ? (int)count : 0;
}

bool sfnt_face_offset(const unsigned char *data, size_t len, int index, size_t *offset)
{
    const int faces = sfnt_faces(data, len);
    if (index < 0 || index >= faces)
        return false;
    if (sfnt_u32(data) != sfnt_tag("ttcf")) {
        *offset = 0;
        return true;
    }
    const uint64_t at = sfnt_u32(data + 12 + 4 * (uint64_t)index);
    if (at > (uint64_t)len || (uint64_t)len - at < 12)
        return false;
    *offset = (size_t)at;
    return true;
}

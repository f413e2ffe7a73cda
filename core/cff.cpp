// The checks follow what stb_truetype v1.26 reads of a CFF table (the version Debian's libstb-dev
// 0.0~git20220908 ships, /usr/include/stb/stb_truetype.h): stbtt_InitFont's CFF branch,
// stbtt__cff_get_index, stbtt__dict_get_ints, stbtt__get_subrs, stbtt__cid_get_glyph_subrs,
// stbtt__get_subr and stbtt__run_charstring. Where stb asserts or reads past a buffer, they refuse;
// where stb reads a zero past the end of a range it made itself, they read the same zero.
#include "cff.hpp"

#include <cstring>
#include <initializer_list>

namespace {

// ---------------------------------------------------------------------------------------------
// Limits, operators and stb's buffers

enum {
    CFF_STACK = 48,          // stb's argument stack
    CFF_DEPTH = 10,          // stb's subroutine nesting
    CFF_MAX_STEPS = 65536,   // operators and operands run for one glyph, subroutines included
    CFF_MEMO_SPANS = 20,     // byte ranges one parse of a table reads
    CFF_MEMO_BYTES = 2048,   // bytes of them a kept parse copies; larger DICTs are parsed each time
};
// stb's CFF buffer is 512 MB long whatever the table's length; a longer table it reads otherwise.
const uint64_t CFF_MAX_TABLE = 512u * 1024 * 1024;

// The DICT operators stb reads; the two-byte ones (12 x) as 0x100 | x, as stb numbers them.
enum {
    CFF_OP_CHARSTRINGS = 17,
    CFF_OP_PRIVATE = 18,
    CFF_OP_SUBRS = 19,
    CFF_OP_CHARSTRING_TYPE = 0x106,
    CFF_OP_FDARRAY = 0x124,
    CFF_OP_FDSELECT = 0x125,
};

// A range of the table as stb's stbtt__buf holds one: a read at or past its end gives 0 and
// moves nothing. Only ranges inside the table are ever made, so no read leaves the table.
struct cff_buf {
    const unsigned char *data;
    int64_t size, cursor;
};

uint32_t cff_get8(cff_buf *b) { return b->cursor < b->size ? b->data[b->cursor++] : 0; }
uint32_t cff_get(cff_buf *b, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; i++)
        v = v << 8 | cff_get8(b);
    return v;
}
// stb asserts on a seek outside the buffer.
bool cff_seek(cff_buf *b, int64_t to)
{
    if (to < 0 || to > b->size)
        return false;
    b->cursor = to;
    return true;
}
// stbtt__buf_range: empty when the range leaves the buffer.
cff_buf cff_range(const cff_buf *b, int64_t off, int64_t size)
{
    if (off < 0 || size < 0 || off > b->size || size > b->size - off)
        return {b->data, 0, 0};
    return {b->data + off, size, 0};
}

// ---------------------------------------------------------------------------------------------
// INDEXes and DICTs

// An INDEX as stbtt__cff_get_index finds it: its bytes from the count to the end of the data,
// which stb takes from the last offset alone.
struct cff_index {
    cff_buf buf;
    uint32_t count, offsize;
};

// The INDEX at pos. stb reads its header, skips the offsets, reads the last one and skips the data
// by it, all through its table-wide buffer, so each of these must lie inside the table.
bool cff_index_at(const cff_buf *table, uint64_t pos, cff_index *out)
{
    uint64_t room = (uint64_t)table->size;
    if (pos + 2 > room)
        return false;
    cff_buf b = {table->data + pos, (int64_t)(room - pos), 0};
    out->count = cff_get(&b, 2);
    out->offsize = 0;
    if (out->count != 0) {
        out->offsize = cff_get8(&b);
        if (b.cursor != 3 || out->offsize < 1 || out->offsize > 4)
            return false;
        uint64_t last_at = 3 + (uint64_t)out->count * out->offsize;
        if (last_at + out->offsize > (uint64_t)b.size)
            return false;
        b.cursor = (int64_t)last_at;
        uint64_t last = cff_get(&b, out->offsize);
        if (last < 1 || (uint64_t)b.cursor + last - 1 > (uint64_t)b.size)
            return false;
        b.cursor += (int64_t)last - 1;
    }
    out->buf = {b.data, b.cursor, 0};
    return true;
}

// Offsets that start at 1 and never decrease: every item lies inside the INDEX.
bool cff_offsets_ok(const cff_index *x)
{
    if (x->count == 0)
        return true;
    cff_buf b = x->buf;
    b.cursor = 3;
    uint32_t prev = cff_get(&b, x->offsize);
    if (prev != 1)
        return false;
    for (uint32_t i = 0; i < x->count; i++) {
        uint32_t next = cff_get(&b, x->offsize);
        if (next < prev)
            return false;
        prev = next;
    }
    return true;
}

// Item i, as stbtt__cff_index_get returns it (it asserts i < count). An item whose offsets do not
// lie in order inside the INDEX is refused: the INDEX checks at load rule that out.
bool cff_item(const cff_index *x, uint32_t i, cff_buf *out)
{
    if (i >= x->count)
        return false;
    cff_buf b = x->buf;
    b.cursor = 3 + (int64_t)i * x->offsize;
    int64_t start = cff_get(&b, x->offsize), end = cff_get(&b, x->offsize);
    int64_t data = 2 + ((int64_t)x->count + 1) * x->offsize;
    if (start < 1 || end < start || data + end > x->buf.size)
        return false;
    *out = cff_range(&x->buf, data + start, end - start);
    return true;
}

// stbtt__cff_int: an integer operand; stb asserts on any other first byte.
bool cff_int(cff_buf *b, uint32_t *out)
{
    int32_t b0 = (int32_t)cff_get8(b);
    if (b0 >= 32 && b0 <= 246)
        *out = (uint32_t)(b0 - 139);
    else if (b0 >= 247 && b0 <= 250)
        *out = (uint32_t)((b0 - 247) * 256 + (int32_t)cff_get8(b) + 108);
    else if (b0 >= 251 && b0 <= 254)
        *out = (uint32_t)(-(b0 - 251) * 256 - (int32_t)cff_get8(b) - 108);
    else if (b0 == 28)
        *out = cff_get(b, 2);
    else if (b0 == 29)
        *out = cff_get(b, 4);
    else
        return false;
    return true;
}

// stbtt__cff_skip_operand over the operands from b's cursor up to the next operator: a real
// number's nibbles up to the one that ends it, an integer by the length its first byte gives (a
// read past the end moves nothing, as in stb). stb asserts on 31 and 255.
bool cff_skip_operands(cff_buf *b)
{
    const unsigned char *p = b->data;
    int64_t at = b->cursor, size = b->size;
    while (at < size && p[at] >= 28) {
        uint32_t b0 = p[at];
        if (b0 == 30) {
            for (at++; at < size;) {
                uint32_t v = p[at++];
                if ((v & 0xF) == 0xF || (v >> 4) == 0xF)
                    break;
            }
            continue;
        }
        int64_t n = b0 <= 246 ? (b0 == 28 ? 3 : b0 == 29 ? 5 : b0 >= 32 ? 1 : 0) : b0 <= 254 ? 2 : 0;
        if (n == 0)
            return false;
        at = at + n < size ? at + n : size;
    }
    b->cursor = at;
    return true;
}

// stbtt__dict_get for several keys in one pass: the operands of each key's first entry, empty
// when there is none. stb scans the DICT once for each key, up to that key or to the end, so this
// scan goes as far as the farthest of them and refuses an operand stb cannot skip on the way.
bool cff_dict_get(cff_buf d, const int *keys, int n, cff_buf *out)
{
    bool found[8] = {};
    int left = n;
    for (int i = 0; i < n; i++)
        out[i] = cff_range(&d, 0, 0);
    d.cursor = 0;
    while (left > 0 && d.cursor < d.size) {
        int64_t start = d.cursor;
        if (!cff_skip_operands(&d))
            return false;
        int64_t end = d.cursor;
        int op = (int)cff_get8(&d);
        if (op == 12)
            op = (int)cff_get8(&d) | 0x100;
        for (int i = 0; i < n; i++)
            if (keys[i] == op && !found[i]) {
                found[i] = true, left--;
                out[i] = cff_range(&d, start, end - start);
            }
    }
    return true;
}

// stbtt__dict_get_ints on found operands: up to n integers; the others keep their defaults.
bool cff_ints(cff_buf ops, int n, uint32_t *out)
{
    for (int i = 0; i < n && ops.cursor < ops.size; i++)
        if (!cff_int(&ops, &out[i]))
            return false;
    return true;
}

// The same for one key of a DICT.
bool cff_dict_ints(cff_buf d, int key, int n, uint32_t *out)
{
    cff_buf ops;
    return cff_dict_get(d, &key, 1, &ops) && cff_ints(ops, n, out);
}

// stbtt__get_subrs from a font DICT's Private operands (size, offset): the Private DICT's Subrs
// INDEX; count 0 when there is none. stb adds the Subrs offset to the Private DICT's in 32 bits
// and seeks there in the whole table.
bool cff_private_subrs(const cff_buf *table, const uint32_t *priv, cff_index *out)
{
    *out = {cff_range(table, 0, 0), 0, 0};
    if (priv[0] == 0 || priv[1] == 0)
        return true;
    if ((uint64_t)priv[1] + priv[0] > (uint64_t)table->size)
        return false;
    uint32_t subrs = 0;
    if (!cff_dict_ints(cff_range(table, priv[1], priv[0]), CFF_OP_SUBRS, 1, &subrs))
        return false;
    return subrs == 0 || cff_index_at(table, (uint32_t)(priv[1] + subrs), out);
}

// stbtt__get_subrs of a font DICT.
bool cff_subrs(const cff_buf *table, cff_buf fontdict, cff_index *out)
{
    uint32_t priv[2] = {0, 0};
    return cff_dict_ints(fontdict, CFF_OP_PRIVATE, 2, priv) && cff_private_subrs(table, priv, out);
}

// ---------------------------------------------------------------------------------------------
// The table: what stbtt_InitFont reads

struct cff_font {
    cff_buf table;
    cff_index name, top, strings, gsubrs, subrs, charstrings, fdarray;
    cff_buf top_dict, private_dict;
    cff_buf fdselect;  // from FDSelect to the table's end; empty unless the font is CID-keyed
};

// The INDEX at *pos, and *pos moved past it; with all, its offsets checked too.
bool cff_next_index(const cff_buf *table, uint64_t *pos, bool all, cff_index *out)
{
    if (!cff_index_at(table, *pos, out) || (all && !cff_offsets_ok(out)))
        return false;
    *pos += (uint64_t)out->buf.size;
    return true;
}

// The header, the four INDEXes after it and the Top DICT, in stb's order. With all, every INDEX's
// offsets are checked (at load); without, only what each lookup reads (for every glyph).
bool cff_parse(const unsigned char *data, size_t len, bool all, cff_font *f)
{
    if (!data || len < 4 || len > CFF_MAX_TABLE || data[0] != 1)
        return false;
    f->table = {data, (int64_t)len, 0};
    uint64_t pos = data[2];  // the header's size
    if (pos < 4 || !cff_next_index(&f->table, &pos, all, &f->name) ||
        !cff_next_index(&f->table, &pos, all, &f->top) ||
        !cff_next_index(&f->table, &pos, all, &f->strings) ||
        !cff_next_index(&f->table, &pos, all, &f->gsubrs) || !cff_item(&f->top, 0, &f->top_dict))
        return false;
    cff_buf dict = f->top_dict;

    // The Top DICT entries stb reads, in its order; each operand list read as stb reads it.
    const int keys[] = {CFF_OP_CHARSTRINGS, CFF_OP_CHARSTRING_TYPE, CFF_OP_FDARRAY,
                        CFF_OP_FDSELECT, CFF_OP_PRIVATE};
    cff_buf ops[5];
    uint32_t charstrings = 0, type = 2, fdarray = 0, fdselect = 0, priv[2] = {0, 0};
    if (!cff_dict_get(dict, keys, 5, ops) || !cff_ints(ops[0], 1, &charstrings) ||
        !cff_ints(ops[1], 1, &type) || !cff_ints(ops[2], 1, &fdarray) ||
        !cff_ints(ops[3], 1, &fdselect) || !cff_ints(ops[4], 2, priv) ||
        !cff_private_subrs(&f->table, priv, &f->subrs))
        return false;
    if (type != 2 || charstrings == 0)  // stb runs Type 2 charstrings only
        return false;
    f->private_dict = priv[0] && priv[1] ? cff_range(&f->table, priv[1], priv[0]) : cff_range(&f->table, 0, 0);
    f->fdarray = {cff_range(&f->table, 0, 0), 0, 0};
    f->fdselect = cff_range(&f->table, 0, 0);
    if (fdarray != 0) {
        // A CID-keyed font: stb needs FDSelect, and reads at least its format byte.
        if (fdselect == 0 || fdselect >= len || !cff_index_at(&f->table, fdarray, &f->fdarray))
            return false;
        f->fdselect = cff_range(&f->table, fdselect, (int64_t)(len - fdselect));
    }
    if (!cff_index_at(&f->table, charstrings, &f->charstrings))
        return false;
    return !all || (cff_offsets_ok(&f->subrs) && cff_offsets_ok(&f->charstrings) &&
                    cff_offsets_ok(&f->fdarray));
}

// ---------------------------------------------------------------------------------------------
// The last table parsed, kept for the next glyph

// A parse's result depends on the table's length and on the bytes it read alone: the header,
// each INDEX's count, offset size and last offset, the Top DICT's offsets and bytes, the Private
// DICT's bytes. The last successful parse is kept with a copy of those bytes; a call for the
// same table whose bytes still match them takes it instead of parsing again.
struct cff_span {
    int64_t off, len;
};

struct cff_memo {
    const unsigned char *data;  // null: nothing kept
    size_t len;
    cff_font font;
    int spans;
    cff_span span[CFF_MEMO_SPANS];
    unsigned char bytes[CFF_MEMO_BYTES];
};

cff_memo cff_last;

// The spans a parse read, as offsets into the table.
int cff_spans(const cff_font *f, cff_span *out)
{
    int n = 0;
    auto add = [&](const unsigned char *p, int64_t len) { out[n++] = {p - f->table.data, len}; };
    add(f->table.data, 4);
    for (const cff_index *x : {&f->name, &f->top, &f->strings, &f->gsubrs, &f->subrs,
                               &f->charstrings, &f->fdarray}) {
        if (x->buf.size == 0)
            continue;  // none: nothing was read
        add(x->buf.data, x->count ? 3 : 2);
        if (x->count)
            add(x->buf.data + 3 + (int64_t)x->count * x->offsize, x->offsize);
    }
    add(f->top.buf.data + 3, 2 * (int64_t)f->top.offsize);
    add(f->top_dict.data, f->top_dict.size);
    add(f->private_dict.data, f->private_dict.size);
    return n;
}

bool cff_memo_matches(const unsigned char *data, size_t len)
{
    if (!cff_last.data || cff_last.data != data || cff_last.len != len)
        return false;
    const unsigned char *copy = cff_last.bytes;
    for (int i = 0; i < cff_last.spans; i++) {
        const cff_span &s = cff_last.span[i];
        if (memcmp(data + s.off, copy, (size_t)s.len) != 0)
            return false;
        copy += s.len;
    }
    return true;
}

void cff_memo_keep(const cff_font *f)
{
    cff_last.data = nullptr;
    int n = cff_spans(f, cff_last.span);
    int64_t total = 0;
    for (int i = 0; i < n; i++)
        total += cff_last.span[i].len;
    if (total > CFF_MEMO_BYTES)
        return;  // a table with large DICTs is parsed for every glyph
    unsigned char *copy = cff_last.bytes;
    for (int i = 0; i < n; i++) {
        memcpy(copy, f->table.data + cff_last.span[i].off, (size_t)cff_last.span[i].len);
        copy += cff_last.span[i].len;
    }
    cff_last.spans = n;
    cff_last.font = *f;
    cff_last.len = (size_t)f->table.size;
    cff_last.data = f->table.data;
}

// The table's parse for a glyph: the kept one when it still holds, else a new one into *scratch,
// kept for the next call.
const cff_font *cff_parse_for_glyph(const unsigned char *data, size_t len, cff_font *scratch)
{
    if (cff_memo_matches(data, len))
        return &cff_last.font;
    if (!cff_parse(data, len, false, scratch))
        return nullptr;
    cff_memo_keep(scratch);
    return scratch;
}

// FDSelect's font DICT for one glyph, as stbtt__cid_get_glyph_subrs reads it: format 0 is one
// byte a glyph, format 3 ranges of (first glyph, font DICT) up to a sentinel. stb reads it through
// a buffer that runs on past the table, so every byte it reads must lie inside. A glyph no range
// holds has no font DICT, on which stb asserts.
bool cff_fd_of(const cff_buf *s, uint32_t glyph, uint32_t *fd)
{
    const unsigned char *p = s->data;
    uint64_t size = (uint64_t)s->size;
    if (p[0] == 0) {
        if (2 + (uint64_t)glyph > size)
            return false;
        *fd = p[1 + glyph];
        return true;
    }
    if (p[0] != 3 || size < 5)
        return false;
    uint32_t ranges = (uint32_t)p[1] << 8 | p[2], start = (uint32_t)p[3] << 8 | p[4];
    for (uint64_t i = 0, at = 5; i < ranges; i++, at += 3) {
        if (at + 3 > size)
            return false;
        uint32_t end = (uint32_t)p[at + 1] << 8 | p[at + 2];
        if (glyph >= start && glyph < end) {
            *fd = p[at];
            return true;
        }
        start = end;
    }
    return false;
}

// The local Subrs of the font DICT FDSelect gives the glyph.
bool cff_glyph_subrs(const cff_font *f, uint32_t glyph, cff_index *out)
{
    uint32_t fd;
    cff_buf dict;
    return cff_fd_of(&f->fdselect, glyph, &fd) && cff_item(&f->fdarray, fd, &dict) &&
           cff_subrs(&f->table, dict, out);
}

// At load, for a CID-keyed font: every font DICT's Private DICT and Subrs, and an FDSelect of
// format 0 (one byte a charstring) or 3 (ranges and a sentinel) whose font DICTs all exist.
bool cff_fds_ok(const cff_font *f)
{
    for (uint32_t i = 0; i < f->fdarray.count; i++) {
        cff_buf dict;
        cff_index subrs;
        if (!cff_item(&f->fdarray, i, &dict) || !cff_subrs(&f->table, dict, &subrs) ||
            !cff_offsets_ok(&subrs))
            return false;
    }
    const unsigned char *p = f->fdselect.data;
    uint64_t size = (uint64_t)f->fdselect.size, first, count, step;
    if (p[0] == 0) {
        first = 1, count = f->charstrings.count, step = 1;
    } else if (p[0] == 3 && size >= 3) {
        first = 5, count = (uint64_t)p[1] << 8 | p[2], step = 3;
    } else {
        return false;
    }
    if (first + count * step > size)
        return false;
    for (uint64_t i = 0; i < count; i++)
        if (p[first + i * step] >= f->fdarray.count)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// One glyph: stb's Type 2 charstring interpreter, counting

// stbtt__csctx in its counting mode: the pen, the contour's first point, the vertex count and the
// box of every point and control point.
struct cff_pen {
    float first_x, first_y, x, y;
    bool started;
    cff_shape shape;
};

// stb converts each coordinate to int and stores it in a 16-bit vertex: beyond that range the
// conversion is undefined or the vertex would not hold the point the box was made from.
bool cff_point(cff_pen *p, float x, float y)
{
    if (!(x > -32769.0f && x < 32768.0f && y > -32769.0f && y < 32768.0f))
        return false;
    int32_t ix = (int32_t)x, iy = (int32_t)y;
    cff_shape *s = &p->shape;
    if (ix > s->x1 || !p->started)
        s->x1 = ix;
    if (iy > s->y1 || !p->started)
        s->y1 = iy;
    if (ix < s->x0 || !p->started)
        s->x0 = ix;
    if (iy < s->y0 || !p->started)
        s->y0 = iy;
    p->started = true;
    return true;
}

// A line or move vertex at the pen.
bool cff_vertex(cff_pen *p)
{
    p->shape.vertices++;
    return cff_point(p, p->x, p->y);
}

void cff_close(cff_pen *p)
{
    if (p->first_x != p->x || p->first_y != p->y) {
        p->shape.vertices++;
        cff_point(p, p->first_x, p->first_y);  // the contour's start, checked when it was made
    }
}

bool cff_move(cff_pen *p, float dx, float dy)
{
    cff_close(p);
    p->first_x = p->x = p->x + dx;
    p->first_y = p->y = p->y + dy;
    return cff_vertex(p);
}

bool cff_line(cff_pen *p, float dx, float dy)
{
    p->x += dx;
    p->y += dy;
    return cff_vertex(p);
}

bool cff_curve(cff_pen *p, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
{
    float cx1 = p->x + dx1, cy1 = p->y + dy1;
    float cx2 = cx1 + dx2, cy2 = cy1 + dy2;
    p->x = cx2 + dx3;
    p->y = cy2 + dy3;
    return cff_vertex(p) && cff_point(p, cx1, cy1) && cff_point(p, cx2, cy2);
}

// The line and curve operators, with stb's rules for how many arguments each takes.
bool cff_draw(cff_pen *p, uint32_t op, const float *s, int sp)
{
    int i = 0;
    bool ok = true;
    switch (op) {
    case 0x05:  // rlineto
        if (sp < 2)
            return false;
        for (; ok && i + 1 < sp; i += 2)
            ok = cff_line(p, s[i], s[i + 1]);
        return ok;
    case 0x06:  // hlineto, then alternating
    case 0x07:  // vlineto, then alternating
        if (sp < 1)
            return false;
        for (bool h = op == 0x06; ok && i < sp; i++, h = !h)
            ok = h ? cff_line(p, s[i], 0) : cff_line(p, 0, s[i]);
        return ok;
    case 0x1E:  // vhcurveto, then alternating
    case 0x1F:  // hvcurveto, then alternating
        if (sp < 4)
            return false;
        for (bool v = op == 0x1E; ok && i + 3 < sp; i += 4, v = !v) {
            float last = sp - i == 5 ? s[i + 4] : 0.0f;
            ok = v ? cff_curve(p, 0, s[i], s[i + 1], s[i + 2], s[i + 3], last)
                   : cff_curve(p, s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
        }
        return ok;
    case 0x08:  // rrcurveto
        if (sp < 6)
            return false;
        for (; ok && i + 5 < sp; i += 6)
            ok = cff_curve(p, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
        return ok;
    case 0x18:  // rcurveline
        if (sp < 8)
            return false;
        for (; ok && i + 5 < sp - 2; i += 6)
            ok = cff_curve(p, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
        return ok && i + 1 < sp && cff_line(p, s[i], s[i + 1]);
    case 0x19:  // rlinecurve
        if (sp < 8)
            return false;
        for (; ok && i + 1 < sp - 6; i += 2)
            ok = cff_line(p, s[i], s[i + 1]);
        return ok && i + 5 < sp && cff_curve(p, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
    default:
        break;
    }
    // vvcurveto (0x1A) and hhcurveto (0x1B): an odd count leads with the other axis's delta.
    if (sp < 4)
        return false;
    float f = 0.0f;
    if (sp & 1)
        f = s[i++];
    for (; ok && i + 3 < sp; i += 4, f = 0.0f)
        ok = op == 0x1B ? cff_curve(p, s[i], f, s[i + 1], s[i + 2], s[i + 3], 0.0f)
                        : cff_curve(p, f, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
    return ok;
}

// The escaped operators stb implements: the four flexes, each drawn as two curves.
bool cff_flex(cff_pen *p, uint32_t op, const float *s, int sp)
{
    switch (op) {
    case 0x22:  // hflex
        return sp >= 7 && cff_curve(p, s[0], 0, s[1], s[2], s[3], 0) &&
               cff_curve(p, s[4], 0, s[5], -s[2], s[6], 0);
    case 0x23:  // flex
        return sp >= 13 && cff_curve(p, s[0], s[1], s[2], s[3], s[4], s[5]) &&
               cff_curve(p, s[6], s[7], s[8], s[9], s[10], s[11]);
    case 0x24:  // hflex1
        return sp >= 9 && cff_curve(p, s[0], s[1], s[2], s[3], s[4], 0) &&
               cff_curve(p, s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
    case 0x25: {  // flex1: the last point ends level with the start on the flatter axis
        if (sp < 11)
            return false;
        float dx = s[0] + s[2] + s[4] + s[6] + s[8], dy = s[1] + s[3] + s[5] + s[7] + s[9];
        float dx6 = s[10], dy6 = s[10];
        if ((dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy))
            dy6 = -dy;
        else
            dx6 = -dx;
        return cff_curve(p, s[0], s[1], s[2], s[3], s[4], s[5]) &&
               cff_curve(p, s[6], s[7], s[8], s[9], dx6, dy6);
    }
    default:
        return false;  // stb implements no other escaped operator
    }
}

// The walk of one glyph: the font, the glyph (for FDSelect), the argument stack and the pen.
struct cff_run {
    const cff_font *f;
    uint32_t glyph;
    float s[CFF_STACK];
    int sp;
    uint32_t steps;
    cff_pen pen;
};

// stbtt__get_subr: subroutine n of the INDEX, biased by the INDEX's count; none outside it.
bool cff_subr(const cff_index *x, int n, cff_buf *out)
{
    int count = (int)x->count;
    n += count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
    return n >= 0 && n < count && cff_item(x, (uint32_t)n, out) && out->size > 0;
}

// A number onto the stack: a 16.16 fixed-point after 255, else an integer read as stb reads it.
bool cff_push(cff_run *r, cff_buf *b, uint32_t b0)
{
    float v;
    if (b0 >= 32 && b0 <= 246) {
        v = (float)((int32_t)b0 - 139);
    } else if (b0 == 255) {
        v = (float)(int32_t)cff_get(b, 4) / 0x10000;
    } else {
        uint32_t n;
        b->cursor--;
        cff_int(b, &n);  // b0 is 28 or 32 to 254: always an integer
        v = (float)(int16_t)n;
    }
    if (r->sp >= CFF_STACK)
        return false;
    r->s[r->sp++] = v;
    return true;
}

bool cff_is_draw(uint32_t op)
{
    return op == 0x05 || op == 0x06 || op == 0x07 || op == 0x08 || (op >= 0x18 && op <= 0x1B) ||
           op == 0x1E || op == 0x1F;
}

// stbtt__run_charstring, counting: true when it reaches endchar, as stb's does.
bool cff_walk(cff_run *r, cff_buf b)
{
    cff_buf callers[CFF_DEPTH];
    int depth = 0, maskbits = 0;
    bool in_header = true, has_subrs = false;
    cff_index subrs = r->f->subrs;
    while (b.cursor < b.size) {
        if (++r->steps > CFF_MAX_STEPS)
            return false;
        bool clear = true;
        uint32_t b0 = cff_get8(&b);
        switch (b0) {
        case 0x13:  // hintmask
        case 0x14:  // cntrmask: the stems so far, plus an implicit vstem from the stack's pairs
            if (in_header)
                maskbits += r->sp / 2;
            in_header = false;
            if (!cff_seek(&b, b.cursor + (maskbits + 7) / 8))
                return false;
            break;
        case 0x01:  // hstem
        case 0x03:  // vstem
        case 0x12:  // hstemhm
        case 0x17:  // vstemhm
            maskbits += r->sp / 2;
            break;
        case 0x15:  // rmoveto
            in_header = false;
            if (r->sp < 2 || !cff_move(&r->pen, r->s[r->sp - 2], r->s[r->sp - 1]))
                return false;
            break;
        case 0x04:  // vmoveto
        case 0x16:  // hmoveto
            in_header = false;
            if (r->sp < 1 || !cff_move(&r->pen, b0 == 0x16 ? r->s[r->sp - 1] : 0,
                                       b0 == 0x04 ? r->s[r->sp - 1] : 0))
                return false;
            break;
        case 0x0A:  // callsubr: a CID-keyed font's glyph finds its local Subrs at the first call
            if (!has_subrs && r->f->fdselect.size && !cff_glyph_subrs(r->f, r->glyph, &subrs))
                return false;
            has_subrs = true;
            [[fallthrough]];
        case 0x1D: {  // callgsubr
            if (r->sp < 1)
                return false;
            int n = (int)r->s[--r->sp];
            if (depth >= CFF_DEPTH)
                return false;
            callers[depth++] = b;
            if (!cff_subr(b0 == 0x0A ? &subrs : &r->f->gsubrs, n, &b))
                return false;
            clear = false;
            break;
        }
        case 0x0B:  // return
            if (depth <= 0)
                return false;
            b = callers[--depth];
            clear = false;
            break;
        case 0x0E:  // endchar
            cff_close(&r->pen);
            return true;
        case 0x0C:  // escape
            if (!cff_flex(&r->pen, cff_get8(&b), r->s, r->sp))
                return false;
            break;
        default:
            if (cff_is_draw(b0)) {
                if (!cff_draw(&r->pen, b0, r->s, r->sp))
                    return false;
                break;
            }
            if (b0 != 255 && b0 != 28 && b0 < 32)  // reserved operators
                return false;
            if (!cff_push(r, &b, b0))
                return false;
            clear = false;
            break;
        }
        if (clear)
            r->sp = 0;
    }
    return false;  // no endchar
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The two checks

bool cff_font_ok(const unsigned char *table, size_t len)
{
    cff_font f;
    return cff_parse(table, len, true, &f) && f.charstrings.count >= 1 &&
           (f.fdselect.size == 0 || cff_fds_ok(&f));
}

bool cff_glyph_shape(const unsigned char *table, size_t len, int glyph, cff_shape *out)
{
    cff_font parsed;
    const cff_font *f = glyph < 0 ? nullptr : cff_parse_for_glyph(table, len, &parsed);
    cff_buf charstring;
    if (!f || !cff_item(&f->charstrings, (uint32_t)glyph, &charstring))
        return false;
    cff_run r = {f, (uint32_t)glyph, {}, 0, 0, {0, 0, 0, 0, false, {0, 0, 0, 0, 0}}};
    if (!cff_walk(&r, charstring))
        return false;
    *out = r.pen.shape;
    return true;
}

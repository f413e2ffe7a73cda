#include "layout.hpp"

#include <textrender.hpp>

#include <utf8proc.h>

static bool is_control(unsigned char c) { return c < 32 || c == 127; }

int layout_columns(uint32_t cp)
{
    if (cp < 0x80)
        return 1;
    const int w = utf8proc_charwidth((utf8proc_int32_t)cp);
    if (w == 2)
        return 2;
    if (w == 0) {
        const utf8proc_category_t c = utf8proc_category((utf8proc_int32_t)cp);
        if (c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME || c == UTF8PROC_CATEGORY_CF)
            return 0;
    }
    return 1;
}

layout_metrics layout_metrics_of(layout_advance_fn advance, const void *ctx)
{
    int column = advance(ctx, ' ');
    return {advance, ctx, column > 0 ? column : 1};
}

// The width of a text run, glyph by glyph as the core moves its pen, and in *used the bytes it
// covers: the run ends before a control byte, or after its first glyph that reaches past limit,
// so a long line is read only as far as it is seen. A multi-byte sequence never takes a control
// byte: those are below 0x80, never a continuation byte.
static int run_width(const char *s, size_t len, const layout_metrics &m, int64_t limit,
                     size_t *used)
{
    int w = 0;
    size_t i = 0;
    while (i < len && w <= limit && !is_control((unsigned char)s[i])) {
        uint32_t cp = (unsigned char)s[i];
        size_t n = 1;
        if (cp >= 0x80) {  // ASCII, most text, needs no decoding
            n = tr_utf8_decode(s + i, len - i, &cp);
            n = n > len - i ? len - i : n;
        }
        w += layout_advance(m, cp);
        i += n;
    }
    *used = i;
    return w;
}

void layout_line(const char *s, size_t len, const layout_metrics &m, int stop_x,
                 std::vector<layout_piece> *out)
{
    layout_line_from(s, len, m, 0, stop_x, out);
}

void layout_line_from(const char *s, size_t len, const layout_metrics &m, int x0, int stop_x,
                      std::vector<layout_piece> *out)
{
    out->clear();
    const int tab = m.column * LAYOUT_TAB_COLUMNS;
    int x = x0;
    for (size_t i = 0; i < len && x <= stop_x;) {
        layout_piece p{i, 1, x, 0, LAYOUT_TEXT, {0, 0}};
        unsigned char c = (unsigned char)s[i];
        if (c == '\t') {
            p.kind = LAYOUT_TAB;
            p.w = (x / tab + 1) * tab - x;
        } else if (is_control(c)) {
            p.kind = LAYOUT_CTRL;
            p.shown[0] = '^';
            p.shown[1] = (char)(c ^ 0x40);
            p.w = layout_advance(m, '^') + layout_advance(m, (uint32_t)(c ^ 0x40));
        } else {
            // A column of room past stop_x keeps a glyph that overhangs to its left.
            p.w = run_width(s + i, len - i, m, (int64_t)stop_x - x + m.column, &p.len);
        }
        out->push_back(p);
        x += p.w;
        i += p.len;
    }
}

// Walks the glyphs of a text piece: calls f(byte offset, x, width) until it returns true.
template <class F>
static void each_glyph(const char *s, const layout_piece &p, const layout_metrics &m, F f)
{
    int x = p.x;
    for (size_t i = p.off; i < p.off + p.len;) {
        uint32_t cp;
        size_t n = tr_utf8_decode(s + i, p.off + p.len - i, &cp);
        if (n > p.off + p.len - i)
            n = p.off + p.len - i;
        int w = layout_advance(m, cp);
        if (f(i, x, w))
            return;
        x += w;
        i += n;
    }
}

size_t layout_hit(const char *s, size_t len, const std::vector<layout_piece> &pieces,
                  const layout_metrics &m, int x)
{
    for (const layout_piece &p : pieces) {
        if (x >= p.x + p.w)
            continue;
        if (p.kind != LAYOUT_TEXT)
            return x < p.x + p.w / 2 ? p.off : p.off + p.len;
        size_t at = p.off + p.len;
        each_glyph(s, p, m, [&](size_t i, int gx, int w) {
            if (x >= gx + w)
                return false;
            at = x < gx + w / 2 ? i : i + 1;
            if (at != i)  // the glyph's end: the next glyph's start
                at = i + tr_utf8_decode(s + i, p.off + p.len - i, nullptr);
            at = at > p.off + p.len ? p.off + p.len : at;
            return true;
        });
        return at;
    }
    return len;
}

int layout_x_of(const char *s, size_t len, const std::vector<layout_piece> &pieces,
                const layout_metrics &m, size_t off)
{
    (void)len;
    int end = 0;
    for (const layout_piece &p : pieces) {
        end = p.x + p.w;
        if (off >= p.off + p.len)
            continue;
        if (off <= p.off || p.kind != LAYOUT_TEXT)
            return p.x;
        int at = end;
        each_glyph(s, p, m, [&](size_t i, int gx, int) {
            if (i < off)
                return false;
            at = gx;
            return true;
        });
        return at;
    }
    return end;
}

size_t layout_column(const char *s, size_t len, size_t off)
{
    size_t col = 0;
    for (size_t i = 0; i < len && i < off;) {
        unsigned char c = (unsigned char)s[i];
        size_t n = 1;
        if (c == '\t')
            col = (col / LAYOUT_TAB_COLUMNS + 1) * LAYOUT_TAB_COLUMNS;
        else if (is_control(c))
            col += 2;
        else {
            uint32_t cp;
            n = tr_utf8_decode(s + i, len - i, &cp);
            n = n > len - i ? len - i : n;
            col += (size_t)layout_columns(cp);
        }
        i += n;
    }
    return col;
}

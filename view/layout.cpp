#include "layout.hpp"

#include <textrender.hpp>

#include <utf8proc.h>

#include <algorithm>
#include <cctype>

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

// What a cluster holds, as far as its width goes.
struct cluster_scan {
    size_t len;
    bool emoji;  // shown as one wide picture
};

static bool is_pictograph(uint32_t cp)
{
    return utf8proc_get_property((utf8proc_int32_t)cp)->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

static bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// The cluster at s: codepoints up to the next grapheme break. A sequence of more than one
// codepoint is an emoji when its base is a pictograph joined by U+FE0F, a skin tone or U+200D
// (U+FE0E asks for the text form), a flag's pair of regional indicators, or a keycap.
static cluster_scan scan_cluster(const char *s, size_t len)
{
    uint32_t first;
    size_t i = std::min(tr_utf8_decode(s, len, &first), len);
    utf8proc_int32_t state = 0;
    uint32_t prev = first;
    bool vs16 = false, vs15 = false, tone = false, zwj = false, keycap = false, pair = false;
    while (i < len && !is_control((unsigned char)s[i])) {
        uint32_t cp;
        const size_t n = std::min(tr_utf8_decode(s + i, len - i, &cp), len - i);
        if (utf8proc_grapheme_break_stateful((utf8proc_int32_t)prev, (utf8proc_int32_t)cp, &state))
            break;
        vs16 |= cp == 0xFE0F, vs15 |= cp == 0xFE0E, tone |= cp >= 0x1F3FB && cp <= 0x1F3FF;
        zwj |= cp == 0x200D, keycap |= cp == 0x20E3, pair |= is_regional(cp);
        prev = cp;
        i += n;
    }
    const bool picture = is_pictograph(first) && !vs15 && (vs16 || tone || zwj);
    const bool key = keycap && (first < 0x80 && (isdigit((int)first) || first == '#' || first == '*'));
    return {i, picture || key || (is_regional(first) && pair)};
}

// The sum of of(cp) over the codepoints of a cluster's len bytes.
template <class Of> static int cluster_sum(const char *s, size_t len, Of of)
{
    int sum = 0;
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        i += std::min(tr_utf8_decode(s + i, len - i, &cp), len - i);
        sum += of(cp);
    }
    return sum;
}

size_t layout_cluster_from(const char *s, size_t len, const layout_metrics &m, int *w, bool *emoji)
{
    const cluster_scan c = scan_cluster(s, len);
    if (emoji) {
        uint32_t cp;
        const size_t n = tr_utf8_decode(s, c.len, &cp);
        *emoji = c.emoji || (n == c.len && is_pictograph(cp) && utf8proc_charwidth((utf8proc_int32_t)cp) == 2);
    }
    *w = c.emoji ? 2 * m.column : cluster_sum(s, c.len, [&](uint32_t cp) { return layout_advance(m, cp); });
    return c.len;
}

size_t layout_cluster_boundary(const char *s, size_t len, size_t at)
{
    if (at >= len)
        return len;
    size_t i = at > LAYOUT_CLUSTER_LOOKBACK ? at - LAYOUT_CLUSTER_LOOKBACK : 0;
    while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80)
        i--;
    while (i < at)
        i += scan_cluster(s + i, len - i).len;
    return std::min(i, len);
}

size_t layout_cluster_columns(const char *s, size_t len, int *columns)
{
    const cluster_scan c = scan_cluster(s, len);
    *columns = c.emoji ? 2 : cluster_sum(s, c.len, layout_columns);
    return c.len;
}

layout_metrics layout_metrics_of(layout_advance_fn advance, const void *ctx)
{
    int column = advance(ctx, ' ');
    return {advance, ctx, column > 0 ? column : 1};
}

// The width of a text run, cluster by cluster, and in *used the bytes it covers: the run ends
// before a control byte, or after its first cluster that reaches past limit,
// so a long line is read only as far as it is seen. A multi-byte sequence never takes a control
// byte: those are below 0x80, never a continuation byte.
static int run_width(const char *s, size_t len, const layout_metrics &m, int64_t limit,
                     size_t *used)
{
    int w = 0;
    size_t i = 0;
    while (i < len && w <= limit && !is_control((unsigned char)s[i])) {
        int cw;
        i += layout_cluster(s + i, len - i, m, &cw);
        w += cw;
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

// Walks the clusters of a text piece: calls f(byte offset, bytes, x, width) until it returns true.
template <class F>
static void each_glyph(const char *s, const layout_piece &p, const layout_metrics &m, F f)
{
    int x = p.x;
    for (size_t i = p.off; i < p.off + p.len;) {
        int w;
        const size_t n = layout_cluster(s + i, p.off + p.len - i, m, &w);
        if (f(i, n, x, w))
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
        each_glyph(s, p, m, [&](size_t i, size_t n, int gx, int w) {
            if (x >= gx + w)
                return false;
            at = x < gx + w / 2 ? i : i + n;  // the right half: the next cluster's start
            return true;
        });
        return at;
    }
    return len;
}

int layout_x_of(const char *s, size_t len, const std::vector<layout_piece> &pieces,
                const layout_metrics &m, size_t off, bool after)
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
        each_glyph(s, p, m, [&](size_t i, size_t n, int gx, int w) {
            if (i + n <= off)
                return false;
            at = after && i < off ? gx + w : gx;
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
            int cols;
            n = layout_cluster_columns(s + i, len - i, &cols);
            col += (size_t)cols;
        }
        i += n;
    }
    return col;
}

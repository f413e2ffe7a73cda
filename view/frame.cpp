#include "frame.hpp"

#include "highlight.hpp"
#include "keys.hpp"
#include "search.hpp"
#include "visual.hpp"
#include "wrap.hpp"

#include <textrender.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <malloc.h>
#include <vector>

static std::vector<layout_piece> pieces;  // reused by every line, so frames allocate nothing
static std::vector<search_match> hits;    // the matches on a line, likewise
static std::vector<visual_cell> cells;    // a right-to-left run's clusters, likewise
static visual_scratch ordering;           // and the memory their ordering works in

// ASCII's advances at the present size, read afresh by every frame_metrics: most text is ASCII,
// and a table read is what a page's layout can afford per glyph.
static int ascii_advance[128];

int frame_line_height(const frame_face &f) { return tr_line_height(f.engine, f.font, f.px); }
int frame_advance(const frame_face &f, uint32_t cp) { return tr_advance(f.engine, f.font, f.px, cp); }

// Text lies on a grid of columns, a space's width each: ASCII takes the font's own advances, any
// other character its columns (two for a wide one, none for a combining mark).
static int core_advance(const void *, uint32_t cp)
{
    return cp < 128 ? ascii_advance[cp] : layout_columns(cp) * ascii_advance[(unsigned char)' '];
}

layout_metrics frame_metrics(const frame_face &face)
{
    for (uint32_t cp = 0; cp < 128; cp++)
        ascii_advance[cp] = frame_advance(face, cp);
    layout_metrics m = layout_metrics_of(core_advance, &face);
    m.ascii = ascii_advance;
    return m;
}

frame_geometry frame_layout(const frame_face &face, int dw, int dh, double scale, int gutter_w)
{
    const int bar = std::max(1, (int)(FRAME_SCROLLBAR_W * scale));
    const int status = frame_line_height(face) + 2;
    const int text_h = std::max(1, dh - status);
    const int gutter = std::clamp(gutter_w, 0, std::max(0, dw - bar - 1));
    const int margin = std::min(frame_margin(face.px), std::max(0, dw - bar - gutter - 1));
    return {face,
            {gutter + margin, 0, std::max(1, dw - bar - gutter - margin), text_h},
            {std::max(0, dw - bar), 0, bar, text_h},
            {0, text_h, dw, status},
            {0, 0, gutter, text_h}};
}

// Digits are as wide as the widest of them, so a number's width is its digits' count times that.
static int digit_width(const frame_face &f)
{
    int w = 0;
    for (char c = '0'; c <= '9'; c++)
        w = std::max(w, frame_advance(f, (uint32_t)c));
    return w;
}

static int letter_width(const frame_face &f)
{
    int w = 0;
    for (char c = 'a'; c <= 'z'; c++)
        w = std::max({w, frame_advance(f, (uint32_t)c), frame_advance(f, (uint32_t)(c - 'a' + 'A'))});
    return w;
}

int frame_gutter_width(const frame_face &f, const state_view &v, const doc &d)
{
    const bool marked = state_any_mark(v);
    if (!v.line_numbers && !marked)
        return 0;
    const int digits = (int)std::to_string(std::max<size_t>(1, doc_lines(d))).size();
    return (v.line_numbers ? digits * digit_width(f) : 0) + (marked ? letter_width(f) : 0) + frame_advance(f, ' ');
}

// ---- long lines: the pen's x at marks every FRAME_MARK_BYTES, found as far as the line is
// scrolled through and kept for the few long lines in sight, so that a frame far along a long
// line lays out only what it shows.

struct line_marks {
    const char *line = nullptr;
    int column = 0, px = 0;       // the metrics the marks were found with
    std::vector<size_t> off{0};
    std::vector<int64_t> x{0};
};
inline constexpr int MARKED_LINES = 8;
static line_marks marks[MARKED_LINES];
static int marks_next;

static line_marks &marks_of(doc_span s, const layout_metrics &m)
{
    const int px = ((const frame_face *)m.ctx)->px;
    for (line_marks &k : marks)
        if (k.line == s.s && k.column == m.column && k.px == px && k.off.back() <= s.len)
            return k;
    line_marks &k = marks[marks_next++ % MARKED_LINES];
    k = line_marks{};
    k.line = s.s, k.column = m.column, k.px = px;
    return k;
}

// The last mark at or before pen x (INT64_MAX: the last of the line), extending the marks so far
// but by FRAME_MARK_BUDGET marks at most a call, so no one frame takes long on a huge line.
static size_t mark_before(doc_span s, const layout_metrics &m, int64_t x, int64_t *mark_x)
{
    line_marks &k = marks_of(s, m);
    const int tab = m.column * LAYOUT_TAB_COLUMNS;
    for (int budget = FRAME_MARK_BUDGET; budget > 0 && k.x.back() <= x && k.off.back() + FRAME_MARK_BYTES < s.len;
         budget--) {
        const size_t from = k.off.back();
        size_t to = from + FRAME_MARK_BYTES;
        while (to < s.len && ((unsigned char)s.s[to] & 0xC0) == 0x80)  // on a character's start
            to++;
        if (to < s.len && ((unsigned char)s.s[to] >= 0x80 || (unsigned char)s.s[to - 1] >= 0x80))
            to = layout_cluster_boundary(s.s, s.len, to);  // and on a cluster's
        const int phase = (int)(k.x.back() % tab);
        layout_line_from(s.s + from, to - from, m, phase, INT_MAX, &pieces);
        const int end = pieces.empty() ? phase : pieces.back().x + pieces.back().w;
        k.off.push_back(to);
        k.x.push_back(k.x.back() - phase + end);
    }
    const size_t i = (size_t)(std::upper_bound(k.x.begin(), k.x.end(), x) - k.x.begin());
    const size_t at = i ? i - 1 : 0;
    *mark_x = k.x[at];
    return k.off[at];
}

void frame_forget_lines()
{
    for (line_marks &k : marks)
        k = line_marks{};
}

// Where a line is laid out from for a view whose left edge is at pen x left: a short line from
// its start, a long one from the mark before left. base is the pen x that pieces' x count from.
struct line_window {
    size_t off;
    int64_t base;
    int phase;
    doc_span s;
};

static line_window window_of(doc_span s, const layout_metrics &m, int64_t left)
{
    if (s.len <= FRAME_MARK_BYTES)
        return {0, 0, 0, s};
    int64_t mx;
    const size_t off = mark_before(s, m, left, &mx);
    const int phase = (int)(mx % (m.column * LAYOUT_TAB_COLUMNS));
    return {off, mx - phase, phase, {s.s + off, s.len - off}};
}

static size_t lines_shown(const state_view &v)
{
    return (size_t)(v.text_h / v.line_h) + 2;
}

// Calls f(line's first byte, its span, its row from the text area's top, its index in the
// rows or lines shown) for the lines shown: the filter's rows, or the text's lines from the top.
template <class F>
static void each_shown(const state_view &v, const doc &d, F f)
{
    const int64_t first_y = v.tail ? 0 : -(v.top_px % v.line_h);
    if (v.rows) {
        const size_t top = state_top_line(v);
        for (size_t i = 0; i < lines_shown(v) && top + i < v.rows->size(); i++) {
            uint64_t next;
            const uint64_t pos = (*v.rows)[top + i].start;
            f(pos, doc_line_at(d, pos, &next), (int)(first_y + (int64_t)i * v.line_h), top + i);
        }
        return;
    }
    uint64_t pos = state_top_pos(v, d);
    for (size_t i = 0; i < lines_shown(v); i++) {
        uint64_t next;
        const doc_span s = doc_line_at(d, pos, &next);
        f(pos, s, (int)(first_y + (int64_t)i * v.line_h), i);
        if (next >= doc_size(d))
            break;  // a line feed at the very end starts no line
        pos = next;
    }
}

wrap_ctx frame_wrap(const frame_geometry &g, const state_view &v)
{
    return {frame_metrics(g.face), std::max(1, g.text.w - v.gutter_px), v.wrap, g.face.px, v.wrap_rows};
}

// A screen row of the view: the line it is part of (its first byte, its span, its index among
// the lines shown), the row's own bytes from byte off of the line, its y from the text area's top,
// and whether it is the line's first and last row.
struct shown_row {
    uint64_t line_start;
    doc_span line;
    size_t index;
    size_t off;
    doc_span s;
    int y;
    bool first, last;
};

// Calls f(shown_row) for the rows shown: the lines' rows from the top row when wrapped, else a
// row for each line shown (each_shown's).
template <class F>
static void each_row(const state_view &v, const doc &d, const wrap_ctx &c, F f)
{
    if (!wrap_on(v)) {
        each_shown(v, d, [&](uint64_t pos, doc_span s, int y, size_t index) {
            f(shown_row{pos, s, index, 0, s, y, true, true});
        });
        return;
    }
    uint64_t pos = state_top_pos(v, d);
    size_t off = v.wrap_line == pos ? (size_t)v.top_row_off : 0;
    int y = 0;
    for (size_t i = 0;; i++) {
        uint64_t next;
        const doc_span s = doc_line_at(d, pos, &next);
        for (off = std::min(off, s.len);;) {
            const size_t end = wrap_row_end(c, s.s, s.len, off);
            f(shown_row{pos, s, i, off, {s.s + off, end - off}, y, off == 0, end >= s.len});
            y += v.line_h;
            if (y >= v.text_h)
                return;
            if (end >= s.len)
                break;
            off = end;
        }
        if (next >= doc_size(d))
            return;  // a line feed at the very end starts no line
        pos = next, off = 0;
    }
}

void frame_measure(const frame_face &face, state_view *v, const doc &d)
{
    if (wrap_on(*v))
        return;  // nothing reaches past the right edge
    // As far as a few widths past the view: a long line is measured as it is scrolled through.
    const layout_metrics m = frame_metrics(face);
    each_shown(*v, d, [&](uint64_t, doc_span s, int, size_t) {
        const line_window w = window_of(s, m, v->left_px);
        const int stop = (int)std::min<int64_t>(v->left_px - w.base + 4 * (int64_t)v->text_w, INT_MAX / 2);
        layout_line_from(w.s.s, w.s.len, m, w.phase, stop, &pieces);
        if (!pieces.empty())
            v->widest = std::max<int64_t>(v->widest, w.base + pieces.back().x + pieces.back().w);
    });
}

void frame_measure_whole(const frame_face &face, state_view *v, const doc &d)
{
    if (wrap_on(*v))
        return;
    const layout_metrics m = frame_metrics(face);
    each_shown(*v, d, [&](uint64_t, doc_span s, int, size_t) {
        const line_window w = window_of(s, m, INT64_MAX);
        layout_line_from(w.s.s, std::min<size_t>(w.s.len, 2 * FRAME_MARK_BYTES), m, w.phase, INT_MAX, &pieces);
        if (!pieces.empty())
            v->widest = std::max<int64_t>(v->widest, w.base + pieces.back().x + pieces.back().w);
    });
}

// A text piece's run as far as it goes (to the next control byte, at most VISUAL_RUN_BYTES past
// the piece): a piece cut where the view ends is ordered as the whole of a short run is.
static size_t run_end(doc_span s, const layout_piece &p)
{
    size_t end = p.off + p.len;
    const size_t cap = end + std::min(s.len - end, VISUAL_RUN_BYTES);
    while (end < cap && (unsigned char)s.s[end] >= 32 && s.s[end] != 127)
        end++;
    return end;
}

// When the piece must be shown in visual order: its clusters in cells (offsets in s, x as the
// piece's), and true.
static bool visual_piece(doc_span s, const layout_piece &p, const layout_metrics &m, int dir)
{
    // A left-to-right line's piece with no right-to-left character in sight stays as it is,
    // whatever lies past the view: that part only is looked through, each frame.
    if (p.kind != LAYOUT_TEXT || !visual_needed(s.s + p.off, p.len, dir))
        return false;
    const size_t end = layout_cluster_boundary(s.s, s.len, run_end(s, p));
    visual_cells(s.s + p.off, end - p.off, m, dir, p.x, &cells, &ordering);
    for (visual_cell &c : cells)
        c.off += p.off;
    return true;
}

// The byte under x in the row under y, of a wrapped view: rows are laid out from their starts,
// each in visual order as an unwrapped line is.
static uint64_t wrapped_hit(const state_view &v, const doc &d, const frame_geometry &g, int x, int y)
{
    const wrap_ctx c = frame_wrap(g, v);
    shown_row at{0, {"", 0}, 0, 0, {"", 0}, 0, true, true};
    each_row(v, d, c, [&](const shown_row &r) {
        if (r.y <= y)
            at = r;
    });
    layout_line_from(at.s.s, at.s.len, c.m, 0, c.width, &pieces);
    const int dir = visual_direction(at.line.s, at.line.len), rel = std::max(0, x);
    for (const layout_piece &p : pieces)
        if (rel >= p.x && rel < p.x + p.w && visual_piece(at.s, p, c.m, dir)) {
            const int64_t hit = visual_hit(cells, rel);
            if (hit >= 0)
                return at.line_start + at.off + (uint64_t)hit;
        }
    return at.line_start + at.off + layout_hit(at.s.s, at.s.len, pieces, c.m, rel);
}

uint64_t frame_hit(const state_view &v, const doc &d, const frame_geometry &g, int x, int y)
{
    if (wrap_on(v))
        return wrapped_hit(v, d, g, x - g.text.x - v.gutter_px, std::max(0, y - g.text.y));
    const int row = std::max(0, y - g.text.y);
    uint64_t at_start = 0;
    doc_span line = {"", 0};
    each_shown(v, d, [&](uint64_t pos, doc_span s, int ly, size_t) {
        if (ly <= row)
            at_start = pos, line = s;
    });
    const layout_metrics m = frame_metrics(g.face);
    const int64_t px = v.left_px + std::max(0, x - g.text.x - v.gutter_px);  // the margin: the first column shown
    const line_window w = window_of(line, m, px);
    const int rel = (int)std::min<int64_t>(px - w.base, INT_MAX / 2);
    layout_line_from(w.s.s, w.s.len, m, w.phase, rel, &pieces);
    const int dir = visual_direction(line.s, line.len);
    for (const layout_piece &p : pieces)
        if (rel >= p.x && rel < p.x + p.w && visual_piece(w.s, p, m, dir)) {
            const int64_t at = visual_hit(cells, rel);
            if (at >= 0)
                return at_start + w.off + (uint64_t)at;
        }
    return at_start + w.off + layout_hit(w.s.s, w.s.len, pieces, m, rel);
}

tr_rect frame_thumb(const state_view &v, const doc &d, const frame_geometry &g)
{
    const double total = (double)state_lines(v, d) * v.line_h + v.text_h - v.line_h;
    const double track = g.scrollbar.h;
    const int h = std::clamp((int)(track * v.text_h / total), std::min(g.scrollbar.w * 2, g.scrollbar.h),
                             g.scrollbar.h);
    const double room = track - h, span = total - v.text_h;
    int y = span > 0 ? (int)(room * (double)v.top_px / span) : 0;
    if (v.tail)  // by bytes until the lines are counted
        y = (int)(room * (double)state_top_pos(v, d) / (double)std::max<uint64_t>(1, doc_size(d)));
    return {g.scrollbar.x, g.scrollbar.y + y, g.scrollbar.w, h};
}

int64_t frame_thumb_to_top(const state_view &v, const doc &d, const frame_geometry &g, int y)
{
    const tr_rect t = frame_thumb(v, d, g);
    const double room = g.scrollbar.h - t.h;
    const double span = (double)state_lines(v, d) * v.line_h - v.line_h;
    if (room <= 0)
        return 0;
    return (int64_t)(span * std::clamp((y - g.scrollbar.y - t.h / 2) / room, 0.0, 1.0));
}

static tr_engine *engine_of(const layout_metrics &m) { return ((const frame_face *)m.ctx)->engine; }

// Fills the bytes [a, b) of the laid-out line s as they are shown: a band over each piece's
// part, and over each cell of a run shown in visual order, so that a logical range of a
// right-to-left run lights its glyphs wherever they stand. An empty range is a pixel wide.
static void fill_range(doc_span s, int dir, size_t a, size_t b, int x0, int y, int h, const layout_metrics &m,
                       tr_color c, tr_rect clip)
{
    tr_engine *e = engine_of(m);
    if (a >= b) {
        tr_fill(e, {x0 + layout_x_of(s.s, s.len, pieces, m, a), y, 1, h}, c, clip);
        return;
    }
    for (const layout_piece &p : pieces) {
        if (p.off + p.len <= a || p.off >= b)
            continue;
        if (visual_piece(s, p, m, dir)) {
            for (const visual_cell &k : cells)
                if (k.off < b && k.off + k.len > a)
                    tr_fill(e, {x0 + k.x, y, k.w, h}, c, clip);
            continue;
        }
        const int xa = layout_x_of(s.s, s.len, pieces, m, std::max(a, p.off));
        const int xb = layout_x_of(s.s, s.len, pieces, m, std::min(b, p.off + p.len), true);
        tr_fill(e, {x0 + xa, y, xb - xa, h}, c, clip);
    }
}

// The selection's part on line n: its clusters' cells, and one column past the text when the
// line's end is selected.
static void draw_selection(const state_view &v, uint64_t start, doc_span s, int dir, int x0, int y,
                           const layout_metrics &m, tr_rect clip)
{
    uint64_t from, to;
    state_selection(v, &from, &to);
    const uint64_t end = start + s.len;
    if (to <= start || from > end || from == to)
        return;
    const size_t a = (size_t)(std::max(from, start) - start), b = (size_t)(std::min(to, end) - start);
    if (a < b)
        fill_range(s, dir, a, b, x0, y, v.line_h, m, FRAME_SELECTION, clip);
    if (to > end)
        tr_fill(engine_of(m), {x0 + layout_x_of(s.s, s.len, pieces, m, s.len), y, m.column, v.line_h}, FRAME_SELECTION,
                clip);
}

// The matches on the line: a band under each one's clusters. line: the whole line's first byte
// and its end, for an expression's anchors.
static void draw_matches(const state_view &v, const doc &d, uint64_t line, uint64_t line_end, uint64_t start,
                         doc_span s, int dir, int x0, int y, const layout_metrics &m, tr_rect clip)
{
    if (!v.matches || !search_active(*v.matches))
        return;
    // Only as far as the line is laid out: a long line's matches past the view's edge cost nothing.
    const size_t shown = pieces.empty() ? 0 : pieces.back().off + pieces.back().len;
    search_between(v.matches, d, line, line_end, start, start + std::min(s.len, shown + 1), &hits);
    for (const search_match &h : hits) {
        const size_t a = (size_t)(h.from - start);
        if (a > shown)
            break;
        const size_t b = (size_t)std::min<uint64_t>(h.to - start, s.len);
        fill_range(s, dir, a, b, x0, y, v.line_h, m, h.from == v.match_at ? FRAME_MATCH_CURRENT : FRAME_MATCH, clip);
    }
}

// One cluster drawn alone in its cells, grid pixels from x: centred when narrower; an emoji
// wider than its two columns drawn at the largest pixel height that fits them, on the line's
// baseline, so that it never covers the next character.
static void draw_cluster(const frame_face &f, const char *s, size_t n, int own, int x, int grid, bool emoji, int y,
                         tr_rect clip, tr_color color = FRAME_TEXT)
{
    int px = f.px;
    if (emoji && own > grid && grid > 0) {
        const auto width = [&](int at) { return tr_text_width(f.engine, f.font, at, s, n); };
        px = std::clamp(f.px * grid / own, 1, f.px);
        while (px > 1 && width(px) > grid)
            px--;
        while (px + 1 < f.px && width(px + 1) <= grid)
            px++;
        own = width(px);
        y += tr_baseline(f.engine, f.font, f.px) - tr_baseline(f.engine, f.font, px);
    }
    tr_text(f.engine, f.font, px, s, n, x + (grid > own ? (grid - own) / 2 : 0), y, color, clip);
}

// A cluster's own width: the glyph's advance for one codepoint, the shaped width for more.
static int own_width(const frame_face &f, const char *s, size_t n)
{
    uint32_t cp;
    return tr_utf8_decode(s, n, &cp) >= n ? frame_advance(f, cp) : tr_text_width(f.engine, f.font, f.px, s, n);
}

// A text run from pen x: clusters whose own width is their grid width are drawn together; any
// other is drawn alone in its columns (draw_cluster). A base and its marks are one cluster, so a
// mark is always shaped over its base.
static void draw_run(const frame_face &f, const layout_metrics &m, const char *s, size_t len, int x,
                     int y, tr_rect clip, tr_color color = FRAME_TEXT)
{
    size_t from = 0;
    int from_x = x;
    for (size_t i = 0; i < len;) {
        if ((unsigned char)s[i] < 0x80 && (i + 1 == len || (unsigned char)s[i + 1] < 0x80)) {
            x += m.ascii[(unsigned char)s[i]];  // ASCII: the font's own advance is its width
            i++;
            continue;
        }
        int grid;
        bool emoji;
        const size_t n = layout_cluster(s + i, len - i, m, &grid, &emoji);
        const int own = own_width(f, s + i, n);
        if (grid != own && grid > 0) {
            tr_text(f.engine, f.font, f.px, s + from, i - from, from_x, y, color, clip);
            draw_cluster(f, s + i, n, own, x, grid, emoji, y, clip, color);
            from = i + n, from_x = x + grid;
        }
        x += grid;
        i += n;
    }
    tr_text(f.engine, f.font, f.px, s + from, len - from, from_x, y, color, clip);
}

// ---- highlighters: a band behind a line, bands behind matches, glyphs in a rule's colour.

static const highlight_result no_highlight;

// The colours of a line in sight, for its part laid out (as draw_matches bounds it).
static const highlight_result &highlights_of(const state_view &v, const doc &d, uint64_t line, uint64_t line_end,
                                             uint64_t start, doc_span s)
{
    if (!v.hl || !highlight_any(*v.hl))
        return no_highlight;
    const size_t shown = pieces.empty() ? 0 : pieces.back().off + pieces.back().len;
    return highlight_line(v.hl, d, line, line_end, start, start + std::min(s.len, shown + 1));
}

// The byte offset in s of pos, moved on to a character's start (a rule's bytes may end inside one).
static size_t char_offset(doc_span s, uint64_t start, uint64_t pos)
{
    size_t off = (size_t)(std::clamp(pos, start, start + s.len) - start);
    while (off < s.len && ((unsigned char)s.s[off] & 0xC0) == 0x80)
        off++;
    return off;
}

// The pen's x at byte offsets of a line taken in increasing order, walked glyph by glyph from
// the last one asked: a line's coloured stretches cost one pass over its glyphs, where
// layout_x_of would start from its piece's start for each.
struct pen_walk {
    size_t piece = 0, off = 0;
    int x = 0;
    bool started = false;
};

static int pen_at(pen_walk *w, doc_span s, const layout_metrics &m, size_t off)
{
    while (w->piece < pieces.size() && off >= pieces[w->piece].off + pieces[w->piece].len)
        w->piece++, w->started = false;
    if (w->piece == pieces.size())
        return pieces.empty() ? 0 : pieces.back().x + pieces.back().w;
    const layout_piece &p = pieces[w->piece];
    if (off <= p.off || p.kind != LAYOUT_TEXT)
        return p.x;
    if (!w->started || w->off > off)
        w->off = p.off, w->x = p.x, w->started = true;
    for (uint32_t cp; w->off < off;) {
        const size_t n = std::min(tr_utf8_decode(s.s + w->off, p.off + p.len - w->off, &cp), p.off + p.len - w->off);
        w->x += layout_advance(m, cp);
        w->off += n;
    }
    return w->x;
}

static void draw_highlight_bands(const state_view &v, const highlight_result &h, uint64_t start, doc_span s, int dir,
                                 int x0, int y, const layout_metrics &m, tr_rect area)
{
    if (h.has_line)
        tr_fill(engine_of(m), {area.x, y, area.w, v.line_h}, h.line, area);
    const size_t shown = pieces.empty() ? 0 : pieces.back().off + pieces.back().len;
    // A part in visual order lights each cell of a stretch where it stands; the rest, one pen walk.
    const bool visual = !h.bg.empty() && visual_needed(s.s, std::min(s.len, shown), dir);
    pen_walk w;
    for (const highlight_span &b : h.bg) {
        const size_t a = char_offset(s, start, b.from), e = char_offset(s, start, b.to);
        if (a > shown)
            break;
        if (visual) {
            if (e > a)
                fill_range(s, dir, a, e, x0, y, v.line_h, m, b.color, area);
            continue;
        }
        const int xa = pen_at(&w, s, m, a), xb = pen_at(&w, s, m, e);
        if (xb > xa)
            tr_fill(engine_of(m), {x0 + xa, y, xb - xa, v.line_h}, b.color, area);
    }
}

// The glyph colours' walk over a line: the pen, and the first stretch not yet passed.
struct colour_walk {
    pen_walk pen;
    size_t span = 0;
};

// A run of text [off, end) of s from pen x (relative to x0), split where a rule colours its
// glyphs; the runs of a line come in order.
static void draw_coloured_run(const frame_face &f, const layout_metrics &m, const highlight_result &h, doc_span s,
                              uint64_t start, size_t off, size_t end, int x, int x0, int y, tr_rect clip,
                              colour_walk *cw)
{
    for (; cw->span < h.fg.size(); cw->span++) {
        const highlight_span &c = h.fg[cw->span];
        const size_t a = std::max(off, char_offset(s, start, c.from)), e = std::min(end, char_offset(s, start, c.to));
        if (a >= end)
            break;  // this stretch is for a later run
        if (e <= a)
            continue;
        if (a > off)
            draw_run(f, m, s.s + off, a - off, x0 + x, y, clip);
        const int xa = pen_at(&cw->pen, s, m, a), xe = pen_at(&cw->pen, s, m, e);
        draw_run(f, m, s.s + a, e - a, x0 + xa, y, clip, c.color);
        off = e, x = xe;
        if (char_offset(s, start, c.to) > end)
            break;  // it goes on into the next run
    }
    if (off < end)
        draw_run(f, m, s.s + off, end - off, x0 + x, y, clip);
}

// A cell that may be drawn with its neighbours in one text: as wide as its own glyphs, no emoji,
// no bracket to mirror; strong: it holds a right-to-left letter.
static bool plain_cell(const frame_face &f, const layout_metrics &m, doc_span s, const visual_cell &c, bool *strong)
{
    int grid;
    bool emoji;
    layout_cluster(s.s + c.off, c.len, m, &grid, &emoji);
    uint32_t cp;
    const bool one = tr_utf8_decode(s.s + c.off, c.len, &cp) == c.len;
    *strong = one ? visual_strong_rtl(cp) : visual_needed(s.s + c.off, c.len, VISUAL_LTR);
    return !emoji && c.w > 0 && !(one && visual_mirror(cp) != cp) && own_width(f, s.s + c.off, c.len) == c.w;
}

// A run in visual order: each cluster in its cells, a bracket of a right-to-left cluster
// mirrored; only those that reach [left, right) of the piece's pixels. Neighbours in both orders
// (logically next and visually beside, the same way round) that are plain cells are drawn as one
// text, which the engine orders as they stand: a right-to-left stretch with a letter of its own,
// in a run without explicit embeddings (which would give the stretch alone another order).
static void draw_cells(const frame_face &f, const layout_metrics &m, doc_span s, size_t run_len, int x0, int y,
                       int64_t left, int64_t right, tr_rect clip)
{
    const bool explicit_marks = visual_explicit(s.s + cells.front().off, run_len);
    for (size_t i = 0; i < cells.size();) {
        const visual_cell &c = cells[i];
        bool strong = false;
        size_t j = i + 1;
        if (!explicit_marks && plain_cell(f, m, s, c, &strong))
            for (bool st; j < cells.size() && cells[j].rtl == c.rtl && plain_cell(f, m, s, cells[j], &st) &&
                          (c.rtl ? cells[j].x + cells[j].w == cells[j - 1].x : cells[j].x == cells[j - 1].x + cells[j - 1].w);
                 j++)
                strong |= st;
        if (j > i + 1 && (!c.rtl || strong)) {
            const int x = c.rtl ? cells[j - 1].x : c.x, w = c.rtl ? c.x + c.w - x : cells[j - 1].x + cells[j - 1].w - x;
            if (x + w >= left && x <= right)
                tr_text(f.engine, f.font, f.px, s.s + c.off, cells[j - 1].off + cells[j - 1].len - c.off, x0 + x, y,
                        FRAME_TEXT, clip);
            i = j;
            continue;
        }
        i++;
        if (c.x + c.w < left || c.x > right || c.w <= 0)
            continue;
        const char *at = s.s + c.off;
        uint32_t cp;
        char mirrored[4];
        size_t n = c.len;
        if (c.rtl && tr_utf8_decode(at, n, &cp) == n && visual_mirror(cp) != cp)
            n = visual_encode(visual_mirror(cp), mirrored), at = mirrored;
        int grid;
        bool emoji;
        layout_cluster(s.s + c.off, c.len, m, &grid, &emoji);
        draw_cluster(f, at, n, own_width(f, at, n), x0 + c.x, c.w, emoji, y, clip);
    }
}

// The filter view's gutter: each row's number in the file, right-aligned, dimmer; the picked row
// a band behind its text.
static void draw_gutter(const state_view &v, const frame_geometry &g, int y, size_t index)
{
    if (!v.rows)
        return;
    if (index == v.pick)
        tr_fill(g.face.engine, {g.text.x, y, g.text.w, v.line_h}, FRAME_PICK, g.text);
    const std::string n = std::to_string((*v.rows)[index].line + 1);
    const int w = tr_text_width(g.face.engine, g.face.font, g.face.px, n.data(), n.size());
    tr_text(g.face.engine, g.face.font, g.face.px, n.data(), n.size(), g.text.x + v.gutter_px - v.column - w, y,
            FRAME_CONTROL, g.text);
}

// The rows of a wrapped view, each laid out from its own first byte at the text's left edge.
static void draw_wrapped_lines(const state_view &v, const doc &d, const frame_geometry &g)
{
    const wrap_ctx c = frame_wrap(g, v);
    const tr_rect area = {g.text.x + v.gutter_px, g.text.y, c.width, g.text.h};
    each_row(v, d, c, [&](const shown_row &r) {
        const int y = g.text.y + r.y;
        const uint64_t start = r.line_start + r.off;
        layout_line_from(r.s.s, r.s.len, c.m, 0, c.width, &pieces);
        const int dir = visual_direction(r.line.s, r.line.len);
        const uint64_t line_end = r.line_start + r.line.len;
        const highlight_result &hr = highlights_of(v, d, r.line_start, line_end, start, r.s);
        draw_highlight_bands(v, hr, start, r.s, dir, area.x, y, c.m, area);
        draw_matches(v, d, r.line_start, line_end, start, r.s, dir, area.x, y, c.m, area);
        draw_selection(v, start, r.s, dir, area.x, y, c.m, area);
        colour_walk cw;
        for (const layout_piece &p : pieces) {
            if (p.kind == LAYOUT_CTRL) {
                tr_text(g.face.engine, g.face.font, g.face.px, p.shown, 2, area.x + p.x, y, FRAME_CONTROL, area);
            } else if (p.kind == LAYOUT_TEXT && visual_piece(r.s, p, c.m, dir)) {
                if (!cells.empty())
                    draw_cells(g.face, c.m, r.s, cells.back().off + cells.back().len - cells.front().off, area.x, y, 0,
                               c.width, area);
            } else if (p.kind == LAYOUT_TEXT) {
                draw_coloured_run(g.face, c.m, hr, r.s, start, p.off, p.off + p.len, p.x, area.x, y, area, &cw);
            }
        }
    });
}

static void draw_lines(const state_view &v, const doc &d, const frame_geometry &g)
{
    if (wrap_on(v))
        return draw_wrapped_lines(v, d, g);
    const layout_metrics m = frame_metrics(g.face);
    // The text's own part of the area: right of the gutter, when there is one.
    const tr_rect area = {g.text.x + v.gutter_px, g.text.y, std::max(1, g.text.w - v.gutter_px), g.text.h};
    each_shown(v, d, [&](uint64_t line_start, doc_span line, int row, size_t index) {
        draw_gutter(v, g, g.text.y + row, index);
        const line_window w = window_of(line, m, v.left_px);
        const doc_span s = w.s;
        const uint64_t start = line_start + w.off;
        const int64_t left = v.left_px - w.base;
        const int x0 = area.x - (int)left, y = g.text.y + row;
        layout_line_from(s.s, s.len, m, w.phase, (int)std::min<int64_t>(left + area.w, INT_MAX / 2), &pieces);
        const int dir = visual_direction(line.s, line.len);
        const highlight_result &hr = highlights_of(v, d, line_start, line_start + line.len, start, s);
        draw_highlight_bands(v, hr, start, s, dir, x0, y, m, area);
        draw_matches(v, d, line_start, line_start + line.len, start, s, dir, x0, y, m, area);
        draw_selection(v, start, s, dir, x0, y, m, area);
        colour_walk cw;
        for (const layout_piece &p : pieces) {
            if (p.x + p.w < left || p.kind == LAYOUT_TAB)
                continue;
            if (p.kind == LAYOUT_CTRL) {
                tr_text(g.face.engine, g.face.font, g.face.px, p.shown, 2, x0 + p.x, y, FRAME_CONTROL, area);
                continue;
            }
            if (visual_piece(s, p, m, dir)) {
                if (!cells.empty())
                    draw_cells(g.face, m, s, cells.back().off + cells.back().len - cells.front().off, x0, y, left,
                               left + area.w, area);
                continue;
            }
            // A run reaching in from the left is drawn from its first glyph in sight.
            size_t off = p.off;
            int x = p.x;
            while (off < p.off + p.len) {
                int adv;
                const size_t n = layout_cluster(s.s + off, p.off + p.len - off, m, &adv);
                if (x + adv >= left)
                    break;
                x += adv, off += n;
            }
            draw_coloured_run(g.face, m, hr, s, start, off, p.off + p.len, x, x0, y, area, &cw);
        }
    });
}

// Each line's number, right-aligned a column short of the gutter's edge; none in the tail, whose
// numbers are not known until the count arrives.
static void draw_numbers(const state_view &v, const doc &d, const frame_geometry &g)
{
    if (g.gutter.w <= 0 || v.tail || !v.line_numbers)
        return;
    const int right = g.gutter.x + g.gutter.w - frame_advance(g.face, ' '), digit = digit_width(g.face);
    const size_t top = state_top_line(v) + 1;
    each_row(v, d, frame_wrap(g, v), [&](const shown_row &r) {
        if (!r.first)
            return;  // a wrapped line's number on its first row only
        const std::string number = std::to_string(top + r.index);
        tr_text(g.face.engine, g.face.font, g.face.px, number.data(), number.size(),
                right - (int)number.size() * digit, g.gutter.y + r.y, FRAME_CONTROL, g.gutter);
    });
}

// A marked line's letter at the gutter's left, in the tail and the filter view too (marks are
// known by their lines' bytes, not by their numbers).
static void draw_marks(const state_view &v, const doc &d, const frame_geometry &g)
{
    if (g.gutter.w <= 0 || !state_any_mark(v))
        return;
    each_row(v, d, frame_wrap(g, v), [&](const shown_row &r) {
        const char name = r.first ? state_mark_at(v, r.line_start) : 0;
        if (name)
            tr_text(g.face.engine, g.face.font, g.face.px, &name, 1, g.gutter.x, g.gutter.y + r.y,
                    FRAME_MARK_LETTER, g.gutter);
    });
}

// The list of marks on the overlays' panel, a line each.
static void draw_mark_list(const state_view &v, const doc &d, const frame_geometry &g)
{
    const int lh = frame_line_height(g.face), pad = lh / 2;
    const std::vector<std::string> lines = state_mark_list(v, d);
    const tr_rect panel = {g.text.x + pad, g.text.y + pad, g.text.w - 2 * pad, (int)lines.size() * lh + 2 * pad};
    tr_fill(g.face.engine, panel, FRAME_PANEL, g.text);
    int y = panel.y + pad;
    for (const std::string &line : lines) {
        tr_text(g.face.engine, g.face.font, g.face.px, line.data(), line.size(), panel.x + pad, y, FRAME_TEXT, panel);
        y += lh;
    }
}

size_t frame_list_rows(const frame_geometry &g)
{
    const int lh = std::max(1, frame_line_height(g.face)), pad = lh / 2;
    return (size_t)std::max(1, (g.text.h - 3 * pad) / lh);
}

static tr_rect list_panel(const state_view &v, const frame_geometry &g)
{
    const int lh = frame_line_height(g.face), pad = lh / 2;
    const size_t shown = std::min(frame_list_rows(g), v.list->size() - std::min(v.list_top, v.list->size()));
    return {g.text.x + pad, g.text.y + pad, g.text.w - 2 * pad, (int)shown * lh + 2 * pad};
}

size_t frame_list_hit(const state_view &v, const frame_geometry &g, int x, int y)
{
    if (!v.list)
        return SIZE_MAX;
    const tr_rect panel = list_panel(v, g);
    const int lh = std::max(1, frame_line_height(g.face)), pad = lh / 2;
    if (x < panel.x || x >= panel.x + panel.w || y < panel.y + pad || y >= panel.y + panel.h - pad)
        return SIZE_MAX;
    return v.list_top + (size_t)((y - panel.y - pad) / lh);
}

// The list to pick from, as many of its lines as fit from list_top, the picked one lit.
static void draw_list(const state_view &v, const frame_geometry &g)
{
    const int lh = frame_line_height(g.face), pad = lh / 2;
    const tr_rect panel = list_panel(v, g);
    tr_fill(g.face.engine, panel, FRAME_PANEL, g.text);
    const size_t shown = (size_t)((panel.h - 2 * pad) / std::max(1, lh));
    int y = panel.y + pad;
    for (size_t i = v.list_top; i < v.list_top + shown; i++, y += lh) {
        if (i == v.list_pick)
            tr_fill(g.face.engine, {panel.x, y, panel.w, lh}, FRAME_PICK, panel);
        const std::string &line = (*v.list)[i];
        tr_text(g.face.engine, g.face.font, g.face.px, line.data(), line.size(), panel.x + pad, y, FRAME_TEXT, panel);
    }
}

static void draw_keys(const frame_geometry &g)
{
    const int lh = frame_line_height(g.face), pad = lh / 2;
    int rows = 0, label_w = 0;
    for (int i = 0; i < keys_count; i++)
        if (keys_table[i].label) {
            rows++;
            label_w = std::max(label_w, tr_text_width(g.face.engine, g.face.font, g.face.px, keys_table[i].label, strlen(keys_table[i].label)));
        }
    tr_rect panel = {g.text.x + pad, g.text.y + pad, g.text.w - 2 * pad, rows * lh + 2 * pad};
    tr_fill(g.face.engine, panel, FRAME_PANEL, g.text);
    int y = panel.y + pad;
    for (int i = 0; i < keys_count; i++) {
        const keys_entry &k = keys_table[i];
        if (!k.label)
            continue;
        tr_text(g.face.engine, g.face.font, g.face.px, k.label, strlen(k.label), panel.x + pad, y, FRAME_TEXT, panel);
        tr_text(g.face.engine, g.face.font, g.face.px, k.what, strlen(k.what), panel.x + 2 * pad + label_w + lh, y, FRAME_CONTROL, panel);
        y += lh;
    }
}

// The note over the text area, in lines that fit its width, on the overlays' panel.
static void draw_note(const state_view &v, const frame_geometry &g)
{
    // At a readable size whatever the zoom: a note at a huge size would hold a word a line.
    const frame_face f = {g.face.engine, g.face.font, std::clamp(g.face.px, 8, FRAME_NOTE_PX_MAX)};
    const int lh = frame_line_height(f), pad = std::max(1, lh / 4);
    const auto width = [&f](const char *s, size_t n) { return tr_text_width(f.engine, f.font, f.px, s, n); };
    const std::vector<std::string> lines = state_wrap(v.note, width, g.text.w - 4 * pad);
    const tr_rect panel = {g.text.x + pad, g.text.y + pad, g.text.w - 2 * pad, (int)lines.size() * lh + 2 * pad};
    tr_fill(f.engine, panel, FRAME_PANEL, g.text);
    int y = panel.y + pad;
    for (const std::string &line : lines) {
        tr_text(f.engine, f.font, f.px, line.data(), line.size(), panel.x + pad, y, FRAME_TEXT, panel);
        y += lh;
    }
}

void frame_build(const state_view &v, const doc &d, const frame_geometry &g, int dw, int dh,
                 const std::string &status)
{
    const tr_rect all = {0, 0, dw, dh};
    tr_begin(g.face.engine, dw, dh, FRAME_BACKGROUND);
    draw_lines(v, d, g);
    draw_numbers(v, d, g);
    draw_marks(v, d, g);
    tr_fill(g.face.engine, g.scrollbar, FRAME_BAR, all);
    tr_fill(g.face.engine, frame_thumb(v, d, g), FRAME_THUMB, g.scrollbar);
    tr_fill(g.face.engine, g.status, FRAME_BAR, all);
    tr_text(g.face.engine, g.face.font, g.face.px, status.c_str(), status.size(), g.status.x + FRAME_STATUS_PAD, g.status.y + 1, FRAME_TEXT, g.status);
    if (v.show_keys)
        draw_keys(g);
    if (v.show_marks)
        draw_mark_list(v, d, g);
    if (v.list)
        draw_list(v, g);
    if (v.note_panel && !v.note.empty() && !v.show_keys)
        draw_note(v, g);
    if (v.show_atlas) {
        tr_fill(g.face.engine, g.text, FRAME_PANEL, g.text);
        tr_atlas(g.face.engine, g.text.x - v.atlas_x, g.text.y - v.atlas_y, FRAME_TEXT, g.text);
    }
}

int frame_draw(const state_view &v, const doc &d, const frame_geometry &g, int dw, int dh,
               const std::string &status)
{
    frame_build(v, d, g, dw, dh, status);
    return tr_end(g.face.engine);
}

// A software renderer allocates the scene of a full page, megabytes, and frees it every frame.
// With glibc's default thresholds that memory goes back to the kernel each time (the heap's top
// is trimmed, large blocks are unmapped) and every page of it faults in again in the next frame:
// a third of a scrolled page's time. Kept, it is reused; the process holds at most the largest
// frame's memory more.
void frame_keep_heap()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest: blocks below it come from the heap
    mallopt(M_TRIM_THRESHOLD, 64 << 20);  // free memory at the heap's top kept up to this
}

#include "wrap.hpp"

#include <textrender.hpp>

#include <linebreak.h>
#include <utf8proc.h>

#include <algorithm>

static bool is_control(unsigned char c) { return c < 32 || c == 127; }

// The cluster starting at byte i of a row whose pen is at x: its end, and its width in *w as
// layout draws it (a tab to the row's next stop, a control character as ^X, text glyph by glyph;
// an invalid byte is U+FFFD, here as where it is drawn).
static size_t cluster_end(const layout_metrics &m, const char *s, size_t len, size_t i, int x, int *w)
{
    const unsigned char c = (unsigned char)s[i];
    if (c == '\t') {
        const int tab = m.column * LAYOUT_TAB_COLUMNS;
        *w = (x / tab + 1) * tab - x;
        return i + 1;
    }
    if (is_control(c)) {
        *w = layout_advance(m, '^') + layout_advance(m, (uint32_t)(c ^ 0x40));
        return i + 1;
    }
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0x80)
        n = std::min(tr_utf8_decode(s + i, len - i, &cp), len - i);
    *w = layout_advance(m, cp);
    i += n;
    utf8proc_int32_t state = 0;
    const size_t most = std::min(len, i - n + WRAP_CLUSTER_BYTES);
    while (i < len && !is_control((unsigned char)s[i])) {
        if (cp < 0x80 && (unsigned char)s[i] < 0x80)
            break;  // printable ASCII after ASCII: always a boundary, and most text
        uint32_t next = (unsigned char)s[i];
        size_t k = 1;
        if (next >= 0x80)
            k = std::min(tr_utf8_decode(s + i, len - i, &next), len - i);
        if (i + k > most || utf8proc_grapheme_break_stateful((utf8proc_int32_t)cp, (utf8proc_int32_t)next, &state))
            break;
        *w += layout_advance(m, next);
        cp = next;
        i += k;
    }
    return i;
}

// Printable ASCII that no mark follows: a cluster of one byte, as most text is.
static bool plain_ascii(const char *s, size_t len, size_t i)
{
    const unsigned char c = (unsigned char)s[i];
    return c >= 0x20 && c < 0x7F && (i + 1 >= len || (unsigned char)s[i + 1] < 0x80);
}

// The end of the row from byte from cut at clusters: as many as fit width, at least one.
static size_t cluster_row_end(const wrap_ctx &c, const char *s, size_t len, size_t from)
{
    int x = 0;
    size_t i = from;
    const size_t most = std::min(len, from + WRAP_ROW_BYTES);
    while (i < most) {
        if (plain_ascii(s, len, i)) {
            const int w = layout_advance(c.m, (unsigned char)s[i]);
            if (x + w > c.width && i > from)
                break;
            x += w, i++;
            continue;
        }
        int w;
        const size_t e = cluster_end(c.m, s, len, i, x, &w);
        if (x + w > c.width && i > from)
            break;
        x += w;
        i = e;
    }
    return i;
}

// libunibreak's opportunities over [at, to), into brks (brks[j]: whether a break may follow the
// character that ends at byte at + j).
static void breaks_over(wrap_cache *cache, std::vector<char> *local, const char *s, size_t at, size_t to,
                        char **brks)
{
    static const bool ready = (init_linebreak(), true);
    (void)ready;
    std::vector<char> &b = cache ? cache->breaks : *local;
    b.resize(std::max<size_t>(1, to - at));
    set_linebreaks_utf8((const utf8_t *)(s + at), to - at, nullptr, b.data());
    *brks = b.data();
}

// The last opportunity p in (from, end] at or after floor in brks, found over [at, ...); from
// for none.
static size_t last_in(const char *brks, size_t at, size_t from, size_t end, size_t floor)
{
    for (size_t p = end; p > from && p >= floor; p--) {
        const char b = brks[p - 1 - at];
        if (b == LINEBREAK_ALLOWBREAK || b == LINEBREAK_MUSTBREAK)
            return p;
    }
    return from;
}

// The last break opportunity in (from, end], over a little context past it; from when there is
// none. The row's last bytes are asked first, trusted past a stretch of context of their own;
// only when they hold none is the whole row asked.
static size_t last_break(wrap_cache *cache, const char *s, size_t len, size_t from, size_t end)
{
    std::vector<char> local;
    char *brks;
    const size_t to = std::min(len, end + WRAP_CONTEXT_BYTES);
    if (end - from > 4 * WRAP_CONTEXT_BYTES) {
        size_t at = end - 3 * WRAP_CONTEXT_BYTES;
        while (at > from && ((unsigned char)s[at] & 0xC0) == 0x80)  // on a character's start
            at--;
        breaks_over(cache, &local, s, at, to, &brks);
        const size_t p = last_in(brks, at, from, end, at + WRAP_CONTEXT_BYTES);
        if (p > from)
            return p;
    }
    breaks_over(cache, &local, s, from, to, &brks);
    return last_in(brks, from, from, end, from);
}

size_t wrap_row_end(const wrap_ctx &c, const char *s, size_t len, size_t from)
{
    const size_t end = cluster_row_end(c, s, len, from);
    if (c.mode != WRAP_WORDS || end >= len)
        return end;
    if (s[end] == ' ') {  // spaces past the edge hang in this row
        size_t i = end;
        while (i < len && s[i] == ' ')
            i++;
        return i;
    }
    const size_t p = last_break(c.cache, s, len, from, end);
    return p > from ? p : end;
}

// The cache's entry for the line, a new one in the oldest slot when it has none. A line that
// has grown keeps the checkpoints well before its old end (a row's cut reads a little past it).
static wrap_line_rows &rows_of(const wrap_ctx &c, const char *s, size_t len)
{
    for (wrap_line_rows &r : c.cache->lines) {
        if (r.line != s || r.width != c.width || r.mode != c.mode || r.key != c.key || r.len > len)
            continue;
        if (r.len < len) {
            const size_t keep_below = r.len > 2 * WRAP_CONTEXT_BYTES ? r.len - 2 * WRAP_CONTEXT_BYTES : 0;
            while (r.start.size() > 1 && r.start.back() >= keep_below)
                r.start.pop_back();
            r.len = len;
        }
        return r;
    }
    wrap_line_rows &r = c.cache->lines[c.cache->next++ % WRAP_CACHED_LINES];
    r = wrap_line_rows{s, len, c.width, c.mode, c.key, {0}};
    return r;
}

// Walks from the last checkpoint at or before row k (or at or before byte off) until it reaches
// row k, the row holding off, or the line's end, or has walked WRAP_WALK_BYTES; returns the row's
// index and its start, and in *reached whether it got there.
static size_t walk(const wrap_ctx &c, const char *s, size_t len, size_t k, size_t off, size_t *start,
                   bool *reached)
{
    wrap_line_rows local{s, len, c.width, c.mode, c.key, {0}};
    wrap_line_rows &r = c.cache ? rows_of(c, s, len) : local;
    size_t at = std::min(k / WRAP_CHECK_ROWS, r.start.size() - 1);
    const size_t by_off = (size_t)(std::upper_bound(r.start.begin(), r.start.end(), off) - r.start.begin());
    at = std::min(at, by_off ? by_off - 1 : 0);
    size_t row = at * WRAP_CHECK_ROWS, pos = r.start[at];
    const size_t budget_end = pos + WRAP_WALK_BYTES;
    bool got = true;
    while (row < k && pos < len) {
        if (pos >= budget_end) {
            got = false;
            break;
        }
        const size_t next = wrap_row_end(c, s, len, pos);
        if (next >= len || next > off)
            break;  // pos is the last row, or the one holding off
        pos = next, row++;
        if (row % WRAP_CHECK_ROWS == 0 && row / WRAP_CHECK_ROWS == r.start.size())
            r.start.push_back(pos);
    }
    *start = pos;
    if (reached)
        *reached = got;
    return row;
}

size_t wrap_row_start(const wrap_ctx &c, const char *s, size_t len, size_t k, size_t *row, bool *reached)
{
    size_t start;
    *row = walk(c, s, len, k, SIZE_MAX, &start, reached);
    return start;
}

size_t wrap_row_of(const wrap_ctx &c, const char *s, size_t len, size_t off, size_t *start, bool *reached)
{
    return walk(c, s, len, SIZE_MAX, std::min(off, len), start, reached);
}

void wrap_note_row(const wrap_ctx &c, const char *s, size_t len, size_t row, size_t off)
{
    if (!c.cache || row == 0 || row % WRAP_CHECK_ROWS)
        return;  // a short line takes no slot
    wrap_line_rows &r = rows_of(c, s, len);
    if (row / WRAP_CHECK_ROWS == r.start.size())
        r.start.push_back(off);
}

void wrap_forget(wrap_cache *cache)
{
    for (wrap_line_rows &r : cache->lines)
        r = wrap_line_rows{};
}

// ---- the view wrapped ----------------------------------------------------------------------

static size_t page_rows(const state_view &v) { return (size_t)std::max(1, v.text_h / v.line_h); }

// What the rows are cut by, in one number: a new width, size or mode cuts them elsewhere.
static int64_t cut_of(const wrap_ctx &c) { return (int64_t)c.width << 32 | (int64_t)(c.key & 0xFFFFFFF) << 4 | c.mode; }

// The top line's span.
static doc_span top_span(const state_view &v, const doc &d)
{
    uint64_t next;
    return doc_line_at(d, v.wrap_line, &next);
}

// The top row made the one holding byte off of the top line, then rows more (below: above 0);
// false when the walk stopped at its budget: the top row is then the furthest it reached, and
// the rest is kept as the view's goal for wrap_go_on.
static bool seek(state_view *v, const doc &d, const wrap_ctx &c, uint64_t off, int64_t rows)
{
    const doc_span s = top_span(*v, d);
    size_t start;
    bool reached;
    v->top_row = wrap_row_of(c, s.s, s.len, (size_t)off, &start, &reached);
    v->top_row_off = start;
    v->wrap_goal = reached ? UINT64_MAX : off, v->wrap_goal_rows = reached ? 0 : rows;
    if (reached && rows)
        wrap_scroll_rows(v, d, c, rows);
    return reached;
}

void wrap_fit(state_view *v, const doc &d, const wrap_ctx &c)
{
    if (!v->tail)
        v->top_px -= v->top_px % v->line_h;  // whole lines: a row is the unit below them
    const uint64_t line = state_top_pos(*v, d);
    if (v->wrap_line != line) {
        v->wrap_line = line, v->top_row = 0, v->top_row_off = 0, v->wrap_cut = cut_of(c);
        v->wrap_goal = UINT64_MAX;  // a goal on another line is no longer wanted
        return;
    }
    if (v->wrap_cut == cut_of(c))
        return;
    v->wrap_cut = cut_of(c);
    seek(v, d, c, v->top_row_off, 0);
}

bool wrap_go_on(state_view *v, const doc &d, const wrap_ctx &c)
{
    wrap_fit(v, d, c);
    return v->wrap_goal == UINT64_MAX || seek(v, d, c, v->wrap_goal, v->wrap_goal_rows);
}

// The top line one line down or up; false at the text's first or last line.
static bool next_line(state_view *v, const doc &d, int direction)
{
    const uint64_t here = state_top_pos(*v, d);
    if (direction < 0 && here == 0)
        return false;
    if (direction > 0) {
        uint64_t next;
        doc_line_at(d, here, &next);
        if (next >= doc_size(d) || (!v->tail && state_top_line(*v) + 1 >= doc_lines(d)))
            return false;
    }
    if (v->tail)
        v->tail_back = direction > 0 ? v->tail_back - 1 : v->tail_back + 1;
    else
        v->top_px += direction * (int64_t)v->line_h;
    v->wrap_line = state_top_pos(*v, d);
    v->top_row = 0, v->top_row_off = 0;
    return true;
}

void wrap_scroll_rows(state_view *v, const doc &d, const wrap_ctx &c, int64_t rows)
{
    wrap_fit(v, d, c);
    v->wrap_goal = UINT64_MAX;  // a new move: a goal not reached yet gives way
    doc_span s = top_span(*v, d);
    for (; rows > 0; rows--) {
        const size_t end = wrap_row_end(c, s.s, s.len, (size_t)v->top_row_off);
        if (end < s.len) {
            v->top_row++, v->top_row_off = end;
            wrap_note_row(c, s.s, s.len, v->top_row, end);  // so that going up finds it again
            continue;
        }
        if (!next_line(v, d, 1))
            break;
        s = top_span(*v, d);
    }
    while (rows < 0) {
        if ((int64_t)v->top_row >= -rows) {
            v->top_row_off = wrap_row_start(c, s.s, s.len, v->top_row - (size_t)-rows, &v->top_row);
            return;
        }
        rows += (int64_t)v->top_row + 1;
        if (!next_line(v, d, -1)) {
            v->top_row = 0, v->top_row_off = 0;
            return;
        }
        s = top_span(*v, d);
        seek(v, d, c, s.len, rows);  // its last row, then the rest
        return;
    }
}

void wrap_show_pos(state_view *v, const doc &d, const wrap_ctx &c, uint64_t pos)
{
    wrap_fit(v, d, c);
    // In sight: between the top row's first byte and the end of the page's last row.
    uint64_t line = v->wrap_line, off = v->top_row_off;
    if (pos >= line + off) {
        for (size_t shown = 0; shown < page_rows(*v);) {
            uint64_t next;
            const doc_span s = doc_line_at(d, line, &next);
            for (; shown < page_rows(*v); shown++) {
                const size_t end = wrap_row_end(c, s.s, s.len, (size_t)off);
                if (pos < line + end || (end >= s.len && pos <= line + s.len))
                    return;
                if (end >= s.len)
                    break;
                off = end;
            }
            if (next >= doc_size(d))
                break;
            line = next, off = 0, shown++;
        }
    }
    if (pos > doc_counted_bytes(d))
        return;
    v->tail = false;
    state_goto_line(v, d, doc_line_of(d, pos) + 1);
    wrap_fit(v, d, c);
    seek(v, d, c, pos - v->wrap_line, 0);
}

void wrap_goto_end(state_view *v, const doc &d, const wrap_ctx &c)
{
    state_goto_end(v, d);
    if (v->tail)
        v->tail_back = 0;
    else
        state_goto_line(v, d, doc_lines(d));
    wrap_fit(v, d, c);
    seek(v, d, c, top_span(*v, d).len, 1 - (int64_t)page_rows(*v));
}

#include "frame.hpp"

#include "keys.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <malloc.h>
#include <vector>

static std::vector<layout_piece> pieces;  // reused by every line, so frames allocate nothing

// ASCII's advances at the present size, read afresh by every frame_metrics: most text is ASCII,
// and a table read is what a page's layout can afford per glyph.
static int ascii_advance[128];

static int core_advance(uint32_t cp) { return cp < 128 ? ascii_advance[cp] : tr_advance(cp); }

layout_metrics frame_metrics()
{
    for (uint32_t cp = 0; cp < 128; cp++)
        ascii_advance[cp] = tr_advance(cp);
    return layout_metrics_of(core_advance);
}

frame_geometry frame_layout(int dw, int dh, double scale)
{
    const int bar = std::max(1, (int)(FRAME_SCROLLBAR_W * scale));
    const int status = tr_line_height() + 2;
    const int text_h = std::max(1, dh - status);
    return {{0, 0, std::max(1, dw - bar), text_h},
            {std::max(0, dw - bar), 0, bar, text_h},
            {0, text_h, dw, status}};
}

static size_t lines_shown(const state_view &v)
{
    return (size_t)(v.text_h / v.line_h) + 2;
}

void frame_measure(state_view *v, const doc &d)
{
    const layout_metrics m = frame_metrics();
    const size_t top = state_top_line(*v), end = std::min(doc_lines(d), top + lines_shown(*v));
    for (size_t n = top; n < end; n++) {
        doc_span s = doc_line(d, n);
        layout_line(s.s, s.len, m, INT_MAX, &pieces);
        if (!pieces.empty())
            v->widest = std::max<int64_t>(v->widest, pieces.back().x + pieces.back().w);
    }
}

uint64_t frame_hit(const state_view &v, const doc &d, const frame_geometry &g, int x, int y)
{
    const int64_t row = v.top_px + std::max(0, y - g.text.y);
    const size_t n = std::min<size_t>((size_t)(row / v.line_h), doc_lines(d) - 1);
    const layout_metrics m = frame_metrics();
    doc_span s = doc_line(d, n);
    const int64_t px = v.left_px + x - g.text.x;
    layout_line(s.s, s.len, m, (int)std::min<int64_t>(px, INT_MAX / 2), &pieces);
    return doc_line_start(d, n) + layout_hit(s.s, s.len, pieces, m, (int)px);
}

tr_rect frame_thumb(const state_view &v, const doc &d, const frame_geometry &g)
{
    const double total = (double)doc_lines(d) * v.line_h + v.text_h - v.line_h;
    const double track = g.scrollbar.h;
    const int h = std::clamp((int)(track * v.text_h / total), std::min(g.scrollbar.w * 2, g.scrollbar.h),
                             g.scrollbar.h);
    const double room = track - h, span = total - v.text_h;
    const int y = span > 0 ? (int)(room * (double)v.top_px / span) : 0;
    return {g.scrollbar.x, g.scrollbar.y + y, g.scrollbar.w, h};
}

int64_t frame_thumb_to_top(const state_view &v, const doc &d, const frame_geometry &g, int y)
{
    const tr_rect t = frame_thumb(v, d, g);
    const double room = g.scrollbar.h - t.h;
    const double span = (double)doc_lines(d) * v.line_h - v.line_h;
    if (room <= 0)
        return 0;
    return (int64_t)(span * std::clamp((y - g.scrollbar.y - t.h / 2) / room, 0.0, 1.0));
}

// The selection's part on line n: a band from the first selected glyph to the last, reaching
// one column past the text when the line's end is selected.
static void draw_selection(const state_view &v, const doc &d, size_t n, doc_span s, int x0, int y,
                           const layout_metrics &m, tr_rect clip)
{
    uint64_t from, to;
    state_selection(v, &from, &to);
    const uint64_t start = doc_line_start(d, n), end = start + s.len;
    if (to <= start || from > end || from == to)
        return;
    const size_t a = (size_t)(std::max(from, start) - start), b = (size_t)(std::min(to, end) - start);
    const int xa = layout_x_of(s.s, s.len, pieces, m, a);
    int xb = layout_x_of(s.s, s.len, pieces, m, b);
    if (to > end)
        xb += m.column;
    tr_fill({x0 + xa, y, xb - xa, v.line_h}, FRAME_SELECTION, clip);
}

static void draw_lines(const state_view &v, const doc &d, const frame_geometry &g)
{
    const layout_metrics m = frame_metrics();
    const size_t top = state_top_line(v), end = std::min(doc_lines(d), top + lines_shown(v));
    const int x0 = g.text.x - (int)v.left_px;
    const int stop = (int)std::min<int64_t>(v.left_px + g.text.w, INT_MAX / 2);
    for (size_t n = top; n < end; n++) {
        const int y = g.text.y + (int)((int64_t)n * v.line_h - v.top_px);
        doc_span s = doc_line(d, n);
        layout_line(s.s, s.len, m, stop, &pieces);
        draw_selection(v, d, n, s, x0, y, m, g.text);
        for (const layout_piece &p : pieces) {
            if (p.x + p.w < v.left_px || p.kind == LAYOUT_TAB)
                continue;
            if (p.kind == LAYOUT_CTRL)
                tr_text(p.shown, 2, x0 + p.x, y, FRAME_CONTROL, g.text);
            else
                tr_text(s.s + p.off, p.len, x0 + p.x, y, FRAME_TEXT, g.text);
        }
    }
}

static void draw_keys(const frame_geometry &g)
{
    const int lh = tr_line_height(), pad = lh / 2;
    int rows = 0, label_w = 0;
    for (int i = 0; i < keys_count; i++)
        if (keys_table[i].label) {
            rows++;
            label_w = std::max(label_w, tr_text_width(keys_table[i].label, strlen(keys_table[i].label)));
        }
    tr_rect panel = {g.text.x + pad, g.text.y + pad, g.text.w - 2 * pad, rows * lh + 2 * pad};
    tr_fill(panel, FRAME_PANEL, g.text);
    int y = panel.y + pad;
    for (int i = 0; i < keys_count; i++) {
        const keys_entry &k = keys_table[i];
        if (!k.label)
            continue;
        tr_text(k.label, strlen(k.label), panel.x + pad, y, FRAME_TEXT, panel);
        tr_text(k.what, strlen(k.what), panel.x + 2 * pad + label_w + lh, y, FRAME_CONTROL, panel);
        y += lh;
    }
}

void frame_build(const state_view &v, const doc &d, const frame_geometry &g, int dw, int dh,
                 const std::string &status)
{
    const tr_rect all = {0, 0, dw, dh};
    tr_begin(dw, dh, FRAME_BACKGROUND);
    draw_lines(v, d, g);
    tr_fill(g.scrollbar, FRAME_BAR, all);
    tr_fill(frame_thumb(v, d, g), FRAME_THUMB, g.scrollbar);
    tr_fill(g.status, FRAME_BAR, all);
    tr_text(status.c_str(), status.size(), g.status.x + 4, g.status.y + 1, FRAME_TEXT, g.status);
    if (v.show_keys)
        draw_keys(g);
    if (v.show_atlas) {
        tr_fill(g.text, FRAME_PANEL, g.text);
        tr_atlas(g.text.x, g.text.y, FRAME_TEXT, g.text);
    }
}

int frame_draw(const state_view &v, const doc &d, const frame_geometry &g, int dw, int dh,
               const std::string &status)
{
    frame_build(v, d, g, dw, dh, status);
    return tr_end();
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

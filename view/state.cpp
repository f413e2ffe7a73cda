#include "state.hpp"

#include "utf8.hpp"

#include <algorithm>
#include <cstdio>

void state_clamp(state_view *v, const doc &d)
{
    const int64_t max_top = (int64_t)(doc_lines(d) - 1) * v->line_h;
    v->top_px = std::clamp<int64_t>(v->top_px, 0, max_top);
    const int64_t max_left = std::max<int64_t>(0, v->widest - v->column);
    v->left_px = std::clamp<int64_t>(v->left_px, 0, max_left);
}

void state_scroll(state_view *v, const doc &d, int64_t dx, int64_t dy)
{
    v->left_px += dx;
    v->top_px += dy;
    state_clamp(v, d);
}

void state_scroll_lines(state_view *v, const doc &d, int64_t lines)
{
    state_scroll(v, d, 0, lines * v->line_h);
}

void state_page(state_view *v, const doc &d, int direction)
{
    // A page keeps one line of the last page in sight.
    const int64_t page = std::max<int64_t>(1, v->text_h / v->line_h - 1);
    state_scroll_lines(v, d, page * direction);
}

void state_goto_line(state_view *v, const doc &d, size_t line)
{
    line = std::clamp<size_t>(line, 1, doc_lines(d));
    v->top_px = (int64_t)(line - 1) * v->line_h;
    state_clamp(v, d);
}

size_t state_top_line(const state_view &v) { return (size_t)(v.top_px / v.line_h); }

void state_rescale(state_view *v, const doc &d, int line_h, int column)
{
    const size_t top = state_top_line(*v);
    const int64_t col = v->left_px / v->column;
    v->widest = v->widest / v->column * std::max(column, 1);
    v->line_h = std::max(line_h, 1);
    v->column = std::max(column, 1);
    v->top_px = (int64_t)top * v->line_h;
    v->left_px = col * v->column;
    state_clamp(v, d);
}

int state_zoom_size(int size, int steps)
{
    // Steps of about 10 %, at least one pixel.
    for (; steps > 0; steps--)
        size = std::max(size + 1, size * 11 / 10);
    for (; steps < 0; steps++)
        size = std::min(size - 1, size * 10 / 11);
    return std::clamp(size, STATE_SIZE_MIN, STATE_SIZE_MAX);
}

bool state_has_selection(const state_view &v) { return v.sel_from != v.sel_to; }

void state_selection(const state_view &v, uint64_t *from, uint64_t *to)
{
    *from = std::min(v.sel_from, v.sel_to);
    *to = std::max(v.sel_from, v.sel_to);
}

std::string state_selected_text(const state_view &v, const doc &d)
{
    uint64_t from, to;
    state_selection(v, &from, &to);
    doc_span s = doc_bytes(d, from, to);
    std::string out;
    out.reserve(s.len);
    for (size_t i = 0; i < s.len;) {
        uint32_t cp;
        size_t n = utf8_decode(s.s + i, s.len - i, &cp);
        n = std::min(n, s.len - i);
        if (cp == UTF8_INVALID || cp == 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.s + i, n);
        i += n;
    }
    return out;
}

void state_prompt_start(state_view *v)
{
    v->prompting = true;
    v->prompt.clear();
}

void state_prompt_type(state_view *v, const char *text)
{
    for (; *text; text++)
        if (*text >= '0' && *text <= '9' && v->prompt.size() < 19)
            v->prompt += *text;
}

void state_prompt_back(state_view *v)
{
    if (!v->prompt.empty())
        v->prompt.pop_back();
}

bool state_prompt_enter(state_view *v, const doc &d)
{
    v->prompting = false;
    if (v->prompt.empty())
        return false;
    state_goto_line(v, d, (size_t)std::stoull(v->prompt));
    return true;
}

std::string state_status(const state_view &v, const doc &d, const state_status_in &in)
{
    char buf[512];
    if (v.prompting) {
        snprintf(buf, sizeof buf, "Go to line (1-%zu): %s_", doc_lines(d), v.prompt.c_str());
        return buf;
    }
    snprintf(buf, sizeof buf, "%s  line %zu/%zu  col %zu  %s %d px  atlas %u/%u  %.1f ms%s%s",
             d.name.c_str(), state_top_line(v) + 1, doc_lines(d), in.column + 1, in.font,
             in.pixel_height, in.cells, in.cells_total, in.frame_ms, v.note.empty() ? "" : "  ",
             v.note.c_str());
    return buf;
}

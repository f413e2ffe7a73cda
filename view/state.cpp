#include "state.hpp"

#include <textrender.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

size_t state_lines(const state_view &v, const doc &d)
{
    return v.rows ? std::max<size_t>(1, v.rows->size()) : doc_lines(d);
}

void state_clamp(state_view *v, const doc &d)
{
    const int64_t max_top = (int64_t)(state_lines(*v, d) - 1) * v->line_h;
    v->top_px = std::clamp<int64_t>(v->top_px, 0, max_top);
    const int64_t max_left = std::max<int64_t>(0, v->widest - v->column);
    v->left_px = std::clamp<int64_t>(v->left_px, 0, max_left);
}

void state_scroll(state_view *v, const doc &d, int64_t dx, int64_t dy)
{
    v->left_px += dx;
    if (v->tail) {
        // Whole lines from the end; past the top of the tail by number when counted.
        const int64_t back = (int64_t)v->tail_back - dy / v->line_h;
        // Moving down brings the end nearer: tail_back 5, dy 25 and line_h 10 give 3. The division
        // drops part lines, so a dy below line_h moves nothing here, and 0 puts the last line on
        // top.
        v->tail_back = (size_t)std::max<int64_t>(0, back);
    } else {
        v->top_px += dy;
    }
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
    v->wrap_line = UINT64_MAX;  // a wrapped line is gone to at its first row
    line = std::clamp<size_t>(line, 1, state_lines(*v, d));
    v->top_px = (int64_t)(line - 1) * v->line_h;
    state_clamp(v, d);
}

// At least 1 even when the area is lower than a line, so page - 1 in state_goto_end can't wrap.
static size_t page_lines(const state_view &v) { return (size_t)std::max(1, v.text_h / v.line_h); }

void state_goto_end(state_view *v, const doc &d)
{
    const size_t page = page_lines(*v);
    if (doc_counted(d) || v->rows) {
        const size_t lines = state_lines(*v, d);
        v->tail = false;
        state_goto_line(v, d, lines > page ? lines - page + 1 : 1);
    } else {
        v->tail = true;
        v->tail_back = page - 1;
    }
}

void state_untail(state_view *v, const doc &d)
{
    if (!v->tail || !doc_counted(d) || v->rows)
        return;
    v->tail = false;
    const size_t lines = doc_lines(d);
    const uint64_t wrap_line = v->wrap_line;  // the same line by number: its row stays
    state_goto_line(v, d, lines > v->tail_back ? lines - v->tail_back : 1);
    v->wrap_line = wrap_line;
}

bool state_goto_pending(state_view *v, const doc &d)
{
    // A line the count has already passed is reached while counting goes on. Once all is counted,
    // a number beyond the end is accepted too, and state_goto_line takes it to the last line.
    if (!v->goto_pending || (v->goto_pending > doc_lines(d) && !doc_counted(d)))
        return false;
    v->tail = false;
    state_goto_line(v, d, v->goto_pending);
    v->goto_pending = 0;
    v->note.clear();
    return true;
}

uint64_t state_top_pos(const state_view &v, const doc &d)
{
    if (v.rows)
        return v.rows->empty() ? 0 : (*v.rows)[std::min(state_top_line(v), v.rows->size() - 1)].start;
    return v.tail ? doc_back(d, v.tail_back) : doc_line_start(d, state_top_line(v));
}

void state_show_pos(state_view *v, const doc &d, uint64_t pos)
{
    if (v->rows) {  // the row at or before pos
        const auto it = std::upper_bound(v->rows->begin(), v->rows->end(), pos,
                                         [](uint64_t p, const search_row &r) { return p < r.start; });
        if (it == v->rows->begin())
            return;
        const size_t row = (size_t)(it - v->rows->begin()) - 1, top = state_top_line(*v);
        v->pick = row;
        if (row < top || row >= top + page_lines(*v))
            state_goto_line(v, d, row + 1);
        return;
    }
    if (pos > doc_counted_bytes(d))
        return;
    const size_t line = doc_line_of(d, pos);
    const size_t top = state_top_line(*v);
    if (!v->tail && line >= top && line < top + page_lines(*v))
        return;
    v->tail = false;
    state_goto_line(v, d, line + 1);
}

size_t state_top_line(const state_view &v) { return (size_t)(v.top_px / v.line_h); }

void state_show_rows(state_view *v, const doc &d, const std::vector<search_row> *rows)
{
    if ((rows != nullptr) == (v->rows != nullptr)) {
        v->rows = rows;
        state_clamp(v, d);
        return;
    }
    std::swap(v->top_px, v->other_top_px);
    std::swap(v->left_px, v->other_left_px);
    v->rows = rows;
    v->tail = false;
    v->sel_from = v->sel_to = 0;  // a selection's bytes are the other view's
    state_clamp(v, d);
}

void state_move_pick(state_view *v, const doc &d, int64_t delta)
{
    if (!v->rows || v->rows->empty())
        return;
    const int64_t last = (int64_t)v->rows->size() - 1;
    v->pick = (size_t)std::clamp<int64_t>((int64_t)v->pick + delta, 0, last);
    const size_t top = state_top_line(*v), page = page_lines(*v);
    if (v->pick < top)
        state_goto_line(v, d, v->pick + 1);
    else if (v->pick >= top + page)
        state_goto_line(v, d, v->pick + 2 - page);
}

void state_rescale(state_view *v, const doc &d, int line_h, int column)
{
    // The top line and left column are taken in the old units, so this must come before line_h and
    // column change. Pixels scrolled into a line or column are dropped.
    const size_t top = state_top_line(*v);
    const int64_t col = v->left_px / v->column;
    // Divides by the old column, so it precedes the assignment below: 85 px at 8 a column is 10
    // whole columns, or 100 px at 10.
    v->widest = v->widest / v->column * std::max(column, 1);
    v->line_h = std::max(line_h, 1);
    v->column = std::max(column, 1);
    v->top_px = (int64_t)top * v->line_h;
    v->left_px = col * v->column;
    state_clamp(v, d);
}

// A step up: about 10 %, rounded, and at least a pixel; it only grows, so a step down can undo it.
static int zoom_up(int size) { return std::max(size + 1, (size * 11 + 5) / 10); }

// A step down: the size whose step up is the nearest at or below size, so that down undoes up.
static int zoom_down(int size)
{
    // From 20, 19 is passed over because it steps up to 21; 18 steps up to exactly 20 and is
    // taken.
    int t = size - 1;
    while (t > 1 && zoom_up(t) > size)
        t--;
    return std::max(t, 1);
}

// A step up from 250 works out 275 and stops at 256, while a size of 300 stays 300.
int state_zoom_size(int size, int steps)
{
    // Towards the limits, never past them, and never back from a size given beyond them.
    for (; steps > 0; steps--)
        size = std::min(zoom_up(size), std::max(size, STATE_SIZE_MAX));
    for (; steps < 0; steps++)
        size = std::max(zoom_down(size), std::min(size, STATE_SIZE_MIN));
    return size;
}

void state_atlas_scroll(state_view *v, int64_t dx, int64_t dy, int atlas_w, int atlas_h)
{
    const int64_t x = std::clamp<int64_t>(v->atlas_x + dx, 0, std::max(0, atlas_w - v->text_w));
    const int64_t y = std::clamp<int64_t>(v->atlas_y + dy, 0, std::max(0, atlas_h - v->text_h));
    v->atlas_x = (int)x, v->atlas_y = (int)y;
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
        size_t n = tr_utf8_decode(s.s + i, s.len - i, &cp);
        n = std::min(n, s.len - i);
        if (cp == TR_UTF8_INVALID || cp == 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.s + i, n);
        i += n;
    }
    return out;
}

void state_prompt_start(state_view *v, int kind)
{
    v->prompting = true;
    v->prompt_kind = kind;
    v->prompt.clear();
    v->note.clear();  // what follows the typing is the new pattern's news alone
}

inline constexpr size_t STATE_PATTERN_MAX = 1000;  // bytes of a search pattern

void state_prompt_type(state_view *v, const char *text)
{
    if (v->prompt_kind != STATE_PROMPT_LINE) {
        v->prompt.append(text, std::min(strlen(text), STATE_PATTERN_MAX - std::min(STATE_PATTERN_MAX, v->prompt.size())));
        return;
    }
    for (; *text; text++)
        if (*text >= '0' && *text <= '9' && v->prompt.size() < 19)
            v->prompt += *text;
}

void state_prompt_back(state_view *v)
{
    // A whole UTF-8 sequence at a time.
    while (!v->prompt.empty() && ((unsigned char)v->prompt.back() & 0xC0) == 0x80)
        v->prompt.pop_back();
    // The loop has removed the continuation bytes; this takes the lead byte, or a lone ASCII
    // character.
    if (!v->prompt.empty())
        v->prompt.pop_back();
}

bool state_prompt_enter(state_view *v, const doc &d)
{
    v->prompting = false;
    if (v->prompt_kind == STATE_PROMPT_FILTER)
        return true;  // an empty one clears the filter
    if (v->prompt.empty())
        return false;
    if (v->prompt_kind == STATE_PROMPT_SEARCH || v->prompt_kind == STATE_PROMPT_OPEN)
        return true;
    const size_t line = (size_t)std::stoull(v->prompt);
    if (line > doc_lines(d) && !doc_counted(d)) {
        v->goto_pending = line;
        v->note = "line " + v->prompt + ": not counted yet, goes there once it is";
        return true;
    }
    v->tail = false;
    state_goto_line(v, d, line);
    return true;
}

// ---- the status line, fitted to its room -------------------------------------------------

static const char ellipsis[] = "\xE2\x80\xA6";  // U+2026

static int width_of(const state_status_in &in, const std::string &s) { return in.width(s.data(), s.size()); }

// The longest start of s, whole characters, that with "…" after it is at most room wide.
static std::string cut_end(const state_status_in &in, const std::string &s, int room)
{
    int used = in.width(ellipsis, 3);
    size_t keep = 0;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        const size_t n = std::min(tr_utf8_decode(s.data() + i, s.size() - i, &cp), s.size() - i);
        used += in.width(s.data() + i, n);
        if (used > room)
            break;
        i += n, keep = i;
    }
    std::string out = s.substr(0, keep);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out + ellipsis;
}

// The longest end of s, whole characters, at most room wide.
static std::string keep_end(const state_status_in &in, const std::string &s, int room)
{
    int used = 0;
    size_t from = s.size();
    while (from > 0) {
        size_t at = from - 1;
        while (at > 0 && ((unsigned char)s[at] & 0xC0) == 0x80)
            at--;
        used += in.width(s.data() + at, from - at);
        if (used > room)
            break;
        from = at;
    }
    return s.substr(from);
}

// A prompt: its head, what was typed and the cursor; when too wide, the typed text's end, where
// the cursor is, after "…".
static std::string fit_prompt(const state_status_in &in, const std::string &head, const std::string &typed)
{
    const std::string whole = head + typed + "_";
    if (!in.width || in.room <= 0 || width_of(in, whole) <= in.room)
        return whole;
    const int room = in.room - width_of(in, head) - in.width(ellipsis, 3) - in.width("_", 1);
    if (room <= 0)
        return cut_end(in, whole, in.room);
    return head + ellipsis + keep_end(in, typed, room) + "_";
}

// The fields in the order shown, each with its rank: while the line is wider than its room, the
// field of the highest rank left goes; rank 0 stays, and what is still too wide ends in "…".
struct status_field {
    std::string text;
    int rank;
};

static std::string status_join(const std::vector<status_field> &fields)
{
    std::string out;
    for (const status_field &f : fields)
        if (!f.text.empty())
            out += (out.empty() ? "" : "  ") + f.text;
    return out;
}

static std::string status_fit(const state_status_in &in, std::vector<status_field> fields)
{
    std::string line = status_join(fields);
    if (!in.width || in.room <= 0)
        return line;
    while (width_of(in, line) > in.room) {
        status_field *drop = nullptr;
        for (status_field &f : fields)
            if (f.rank > 0 && !f.text.empty() && (!drop || f.rank > drop->rank))
                drop = &f;
        if (!drop)
            return cut_end(in, line, in.room);
        drop->text.clear();
        line = status_join(fields);
    }
    return line;
}

std::string state_status(const state_view &v, const doc &d, const state_status_in &in)
{
    char buf[128];
    const bool counted = doc_counted(d);
    if (v.prompting && v.prompt_kind != STATE_PROMPT_LINE) {
        const char *what = v.prompt_kind == STATE_PROMPT_FILTER ? "Filter"
                           : v.prompt_kind == STATE_PROMPT_OPEN ? "Open"
                           : v.backward                         ? "Search backward"
                                                                : "Search";
        // The pattern's own news (a pattern that does not compile) follows what is typed.
        state_status_in rest = in;
        if (rest.width && rest.room > 0)
            rest.room = std::max(1, rest.room - rest.width(v.note.data(), v.note.size()));
        const bool text = v.literal && v.prompt_kind != STATE_PROMPT_OPEN;
        return fit_prompt(rest, std::string(what) + (text ? " (text)" : "") + ": ", v.prompt) + v.note;
    }
    if (v.prompting) {
        snprintf(buf, sizeof buf, "Go to line (1-%zu%s): ", doc_lines(d), counted ? "" : " so far");
        return fit_prompt(in, buf, v.prompt);
    }
    // Until counted: the lines known so far, and how far the count has gone; of standard input
    // still arriving, whose size nobody knows yet, only that it is being read.
    char lines[96];
    const uint64_t size = std::max<uint64_t>(1, doc_size(d));
    if (counted)
        snprintf(lines, sizeof lines, "%zu", doc_lines(d));
    else if (doc_streaming(d))
        snprintf(lines, sizeof lines, "%zu+ (reading)", doc_lines(d));
    else
        snprintf(lines, sizeof lines, "%zu+ (counting %d%%)", doc_lines(d),
                 (int)(doc_counted_bytes(d) * 100 / size));
    char top[32];
    if (v.rows)  // the filter view: the top row's number in the file
        snprintf(top, sizeof top, "%llu", v.rows->empty() ? 0ull : (unsigned long long)(*v.rows)[std::min(state_top_line(v), v.rows->size() - 1)].line + 1);
    else if (v.tail)
        snprintf(top, sizeof top, "end-%zu", v.tail_back);
    else
        snprintf(top, sizeof top, "%zu", state_top_line(v) + 1);
    // The last frame's time, once there has been one.
    char ms[32] = "";
    if (in.frame_ms >= 0)
        snprintf(ms, sizeof ms, "%.1f ms", in.frame_ms);
    std::string extra = in.extra ? in.extra : "";
    extra.erase(0, extra.find_first_not_of(' ') == std::string::npos ? extra.size() : extra.find_first_not_of(' '));
    // What the user asked for or must know stays: the place, the file's and the search's news,
    // the note; the statistics go first, then the font, the column and the name.
    return status_fit(in, {
                              {d.name, 2},
                              {in.which ? in.which : "", 1},
                              {std::string("line ") + top + "/" + lines, 0},
                              {"col " + std::to_string(in.column + 1), 3},
                              {std::string(in.font) + " " + std::to_string(in.pixel_height) + " px", 4},
                              {std::to_string(in.glyphs) + " glyphs", 6},
                              {ms, 5},
                              {extra, 0},
                              {v.note, 0},
                          });
}

std::vector<std::string> state_wrap(const std::string &text, const std::function<int(const char *, size_t)> &width,
                                    int room)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && text[at] == ' ')
            at++;
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end == at)
            break;
        const std::string word = text.substr(at, end - at);
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && width(longer.data(), longer.size()) > room)
            lines.push_back(line), line = word;
        else
            line = longer;
        at = end;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// ---- marks -------------------------------------------------------------------------------

int state_mark_slot(char name)
{
    if (name >= 'a' && name <= 'z')
        return name - 'a';
    if (name >= 'A' && name <= 'Z')
        return 26 + (name - 'A');
    return name == '\'' ? STATE_MARK_BACK : -1;
}

char state_mark_name(int slot)
{
    return slot < 26 ? (char)('a' + slot) : slot < STATE_MARK_BACK ? (char)('A' + slot - 26) : '\'';
}

bool state_mark_set(state_view *v, const doc &d, char name)
{
    const int slot = state_mark_slot(name);
    if (slot < 0 || slot == STATE_MARK_BACK)
        return false;
    const bool picked = v->rows && v->pick < v->rows->size();
    v->marks[(size_t)slot] = picked ? (*v->rows)[v->pick].start : state_top_pos(*v, d);
    return true;
}

bool state_mark_jump(state_view *v, const doc &d, char name)
{
    const int slot = state_mark_slot(name);
    const uint64_t pos = slot < 0 ? STATE_NO_MARK : v->marks[(size_t)slot];
    if (pos == STATE_NO_MARK) {
        v->note = std::string("mark ") + name + " is not set";
        return false;
    }
    if (pos > doc_counted_bytes(d) || pos > doc_size(d)) {
        v->note = std::string("mark ") + name + ": its line is not counted yet";
        return false;
    }
    v->marks[STATE_MARK_BACK] = state_top_pos(*v, d);
    v->tail = false;
    state_goto_line(v, d, doc_line_of(d, pos) + 1);
    return true;
}

char state_mark_at(const state_view &v, uint64_t line_start)
{
    for (int i = 0; i < STATE_MARK_BACK; i++)
        if (v.marks[(size_t)i] == line_start)
            return state_mark_name(i);
    return 0;
}

bool state_any_mark(const state_view &v)
{
    for (int i = 0; i < STATE_MARK_BACK; i++)
        if (v.marks[(size_t)i] != STATE_NO_MARK)
            return true;
    return false;
}

void state_marks_refit(state_view *v, const doc &d)
{
    for (uint64_t &pos : v->marks) {
        if (pos == STATE_NO_MARK)
            continue;
        if (pos > 0 && pos >= doc_size(d))
            pos = STATE_NO_MARK;
        else if (pos <= doc_counted_bytes(d))
            pos = doc_line_start(d, doc_line_of(d, pos));
    }
}

// A line's start for the list: control bytes as spaces, invalid bytes as U+FFFD, at most
// STATE_MARK_EXCERPT bytes and whole characters.
static std::string excerpt(const doc &d, uint64_t pos)
{
    uint64_t next;
    const doc_span s = doc_line_at(d, pos, &next);
    std::string out;
    for (size_t i = 0; i < s.len && out.size() < STATE_MARK_EXCERPT;) {
        uint32_t cp;
        const size_t n = std::min(tr_utf8_decode(s.s + i, s.len - i, &cp), s.len - i);
        if (cp == TR_UTF8_INVALID)
            out += "\xEF\xBF\xBD";
        else if (cp < 32 || cp == 127)
            out += ' ';
        else
            out.append(s.s + i, n);
        i += n;
    }
    return out;
}

std::vector<std::string> state_mark_list(const state_view &v, const doc &d)
{
    std::vector<std::string> out;
    for (int i = 0; i < STATE_MARKS; i++) {
        const uint64_t pos = v.marks[(size_t)i];
        if (pos == STATE_NO_MARK || pos > doc_size(d))
            continue;
        const bool known = pos <= doc_counted_bytes(d);
        const std::string line = known ? std::to_string(doc_line_of(d, pos) + 1) : "?";
        out.push_back(std::string(1, state_mark_name(i)) + "  line " + line + "  " + excerpt(d, pos));
    }
    if (out.empty())
        out.push_back("no marks: m and a letter marks the top line, ' and the letter goes back to it");
    return out;
}

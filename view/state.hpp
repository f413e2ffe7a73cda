// state — what the window shows of a doc: the scroll position, the selection, the zoom, the
// go-to-line prompt and the overlays; and the status line's text. No drawing and no GL here:
// every function is arithmetic on the record, so it is tested without a window.
//
// Units: drawable pixels. top_px is the text's pixel row at the text area's top (lines are
// line_h apart), left_px the column of pixels at its left edge. Both stay within the text:
// top_px from 0 to (lines - 1) * line_h, so the last line can reach the top, and left_px from 0
// to the widest line seen less one column.
//
// The tail: before the line count has reached the end of a big text, the last page is shown by
// reading back from the end (tail is true, and the top line is tail_back lines before the last);
// state_untail turns that into a line number once the count is known. A line asked for beyond
// the count so far waits in goto_pending until the count passes it.
#pragma once

#include "doc.hpp"
#include "layout.hpp"
#include "search.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int STATE_SIZE_MIN = 4;     // zoom limits, in the user's pixels
inline constexpr int STATE_SIZE_MAX = 256;
inline constexpr int STATE_WHEEL_LINES = 3;  // lines a wheel notch scrolls
inline constexpr int STATE_ARROW_COLUMNS = 4;
inline constexpr uint64_t STATE_PRIMARY_MAX = 4 << 20;  // bytes of a selection offered as PRIMARY
// Marks: a-z and A-Z, and one more, ' (the place before the last jump to a mark).
inline constexpr int STATE_MARKS = 53;
inline constexpr int STATE_MARK_BACK = 52;
inline constexpr uint64_t STATE_NO_MARK = UINT64_MAX;
inline constexpr size_t STATE_MARK_EXCERPT = 60;  // bytes of a marked line the list shows

constexpr std::array<uint64_t, STATE_MARKS> state_marks_none()
{
    std::array<uint64_t, STATE_MARKS> m{};
    m.fill(STATE_NO_MARK);
    return m;
}

struct state_view {
    int64_t top_px = 0;
    int64_t left_px = 0;
    int text_w = 1, text_h = 1;   // the text area
    int line_h = 1;               // pixels from one line's top to the next
    int column = 1;               // a space's advance
    int64_t widest = 0;           // the widest line laid out so far
    int size = 16, size_start = 16;
    uint64_t sel_from = 0, sel_to = 0;  // anchor and moving end; equal: no selection
    bool dragging = false;
    bool show_keys = false, show_atlas = false;
    bool prompting = false;
    int prompt_kind = 0;          // STATE_PROMPT
    std::string prompt;           // the digits typed after Ctrl+G, or the pattern after /
    std::string note;             // a one-off message in the status line
    bool note_panel = false;      // the note is shown whole over the text too (zoom's refusals)
    int atlas_x = 0, atlas_y = 0; // the atlas view's (F2) texel at the text area's top-left
    bool line_numbers = false;    // each line's number in a gutter left of the text
    bool tail = false;
    size_t tail_back = 0;
    size_t goto_pending = 0;      // 1-based; 0: none
    bool follow = false;          // a growing file: keep its end in sight
    bool exact_case = false;      // search: the case as typed, even with no capital letter
    bool literal = false;         // search and filter: the pattern as plain text, no expression
    bool backward = false;        // the search went up (?): n goes on up, N down
    struct search *matches = nullptr;        // highlighted when set
    uint64_t match_at = UINT64_MAX;          // the match n or N went to
    // The filter view: the rows it shows instead of the text's lines (null: the whole text), the
    // gutter with their numbers, the row picked (Enter opens it in the whole text), and the
    // whole text's place, kept while the filter is shown (and the filter's while it is not).
    const std::vector<search_row> *rows = nullptr;
    int gutter_px = 0;
    size_t pick = 0;
    int64_t other_top_px = 0, other_left_px = 0;
    // Marks: each the first byte of its line (STATE_NO_MARK: not set), which a growing file
    // keeps where it is; mark_key is 'm' or '\'' while the letter after it is awaited.
    std::array<uint64_t, STATE_MARKS> marks = state_marks_none();
    char mark_key = 0;
    bool show_marks = false;      // the list of marks over the text
    // Soft wrap (WRAP_MODE of wrap.hpp; 0: off). While on, the top line shows from its row
    // top_row, which starts at its byte top_row_off; both belong to the line starting at
    // wrap_line cut as wrap_cut says (the rows' width, pixel height and mode in one number), and
    // count as row 0 for any other line (a jump to a line moves only top_px). wrap_rest keeps a
    // wheel's pixels short of a row.
    int wrap = 0;
    size_t top_row = 0;
    uint64_t top_row_off = 0, wrap_line = UINT64_MAX;
    int64_t wrap_cut = 0;
    int64_t wrap_rest = 0;
    // A move into a huge line whose walk through its rows takes more than one frame: the top row
    // is to be the one holding byte wrap_goal of the top line, then wrap_goal_rows more.
    uint64_t wrap_goal = UINT64_MAX;
    int64_t wrap_goal_rows = 0;
    struct wrap_cache *wrap_rows = nullptr;  // the long lines' checkpoints (the viewer's)
    // A list to pick from over the text (the files): its lines, the picked one and the first
    // shown; null: none.
    const std::vector<std::string> *list = nullptr;
    size_t list_pick = 0, list_top = 0;
    struct highlight *hl = nullptr;  // the colour rules and picked words, when set
};

enum STATE_PROMPT { STATE_PROMPT_LINE, STATE_PROMPT_SEARCH, STATE_PROMPT_FILTER, STATE_PROMPT_OPEN };

// The lines the view scrolls through: the filter's rows, or the text's lines.
size_t state_lines(const state_view &v, const doc &d);
// Shows rows (the filter view) or, with null, the whole text; each keeps its own place.
void state_show_rows(state_view *v, const doc &d, const std::vector<search_row> *rows);
// The filter view's picked row, moved by delta and kept in sight.
void state_move_pick(state_view *v, const doc &d, int64_t delta);

void state_clamp(state_view *v, const doc &d);
void state_scroll(state_view *v, const doc &d, int64_t dx, int64_t dy);
void state_scroll_lines(state_view *v, const doc &d, int64_t lines);
void state_page(state_view *v, const doc &d, int direction);
void state_goto_line(state_view *v, const doc &d, size_t line);  // 1-based; clamped
// The last page: by line once counted, else by reading back from the end (the tail).
void state_goto_end(state_view *v, const doc &d);
void state_untail(state_view *v, const doc &d);   // once counted: the tail's top by number
// The goto_pending line, once the count has passed it; true when it moved.
bool state_goto_pending(state_view *v, const doc &d);
uint64_t state_top_pos(const state_view &v, const doc &d);       // the top line's first byte
// Scrolls so that the byte at pos is on the top line, unless already in sight.
void state_show_pos(state_view *v, const doc &d, uint64_t pos);
size_t state_top_line(const state_view &v);                      // 0-based
// A new line height and column (zoom, or a new scale): keeps the top line in place.
void state_rescale(state_view *v, const doc &d, int line_h, int column);
int state_zoom_size(int size, int steps);  // the size steps zoom steps away, within the limits
// Scrolls the atlas view by (dx, dy) texels, within an atlas of atlas_w x atlas_h shown in the
// text area; (0, 0) clamps it after a new size of either.
void state_atlas_scroll(state_view *v, int64_t dx, int64_t dy, int atlas_w, int atlas_h);

bool state_has_selection(const state_view &v);
void state_selection(const state_view &v, uint64_t *from, uint64_t *to);
// The selected bytes as clipboard text: valid UTF-8 (invalid bytes and NUL as U+FFFD).
std::string state_selected_text(const state_view &v, const doc &d);

// The prompt's keys: a digit (any text for a search), backspace, Enter (goes; false when the
// prompt holds nothing) and Esc.
void state_prompt_start(state_view *v, int kind = STATE_PROMPT_LINE);
void state_prompt_type(state_view *v, const char *text);
void state_prompt_back(state_view *v);
bool state_prompt_enter(state_view *v, const doc &d);

// Marks. The slot of a mark's name (a-z, A-Z, ' for the place before the last jump), -1 for
// another character; and the name of a slot.
int state_mark_slot(char name);
char state_mark_name(int slot);
// Marks the top line (the filter view: the picked row's line); false for a name that is no letter.
bool state_mark_set(state_view *v, const doc &d, char name);
// The marked line to the top, the place left kept as '; false (and a note saying why) when the
// mark is not set or its line is not counted yet.
bool state_mark_jump(state_view *v, const doc &d, char name);
// The letter of the first mark on the line starting at line_start; 0 for none.
char state_mark_at(const state_view &v, uint64_t line_start);
bool state_any_mark(const state_view &v);  // a letter is set (' does not count)
// After the text under the marks has changed (shrunk, replaced): each to its line's start, and
// those past the end dropped.
void state_marks_refit(state_view *v, const doc &d);
// The list of marks: a line each, "a  line 12  the line's start", or one saying there are none.
std::vector<std::string> state_mark_list(const state_view &v, const doc &d);

struct state_status_in {
    const char *font;       // the font's name or file
    int pixel_height;       // the size rasterised at (size x scale)
    unsigned glyphs;        // glyphs the atlas holds
    double frame_ms;        // the last frame's time; below 0 before the first: not shown
    size_t column;          // the first column shown, 0-based
    const char *extra = ""; // the file's and the search's news, at the end
    // The room: when width is set and room above 0, the line is made to fit room pixels as
    // width measures text (its pen's move), dropping its least useful fields first (the frame
    // time and atlas, the font, the column, the name) and ending in "…" when even the rest is
    // too wide; a prompt keeps the end of what was typed.
    std::function<int(const char *s, size_t len)> width;
    int room = 0;
    const char *which = ""; // which of several files this is ("file 2/3"), after the name
};
std::string state_status(const state_view &v, const doc &d, const state_status_in &in);
// text in lines at most room wide as width measures, broken at spaces; a word wider than room
// has a line of its own.
std::vector<std::string> state_wrap(const std::string &text, const std::function<int(const char *, size_t)> &width,
                                    int room);

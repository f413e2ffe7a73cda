// wrap — a line cut into screen rows for soft wrap, found lazily so a huge line costs a frame
// only the rows it shows.
//
// A row holds as many whole grapheme clusters as fit its width (a base and its marks, a ZWJ
// emoji sequence: utf8proc's rules), at least one, so a cluster wider than the row still moves
// on. Widths are layout's: each row is laid out from its own start, a tab reaching that row's
// next stop. With WRAP_WORDS a row ends at the last line-breaking opportunity that fits
// (libunibreak's, found over the row's last bytes and a little beyond, the whole row
// when those hold none); spaces past the edge hang in
// the row they follow; a word longer than the row falls back to clusters.
//
// Rows of a long line are found by walking from a checkpoint: the cache keeps, for a few lines,
// the start of every WRAP_CHECK_ROWS-th row reached so far, so row k is a walk of at most that
// many rows once the walk has passed it, and the first walk through a line stops after
// WRAP_WALK_BYTES (the furthest row reached is answered; the next call goes on from there, so a
// move into a huge line reaches its goal over a few frames, none of them long).
#pragma once

#include "doc.hpp"
#include "layout.hpp"
#include "state.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

enum WRAP_MODE { WRAP_OFF, WRAP_CLUSTERS, WRAP_WORDS };

inline constexpr size_t WRAP_CHECK_ROWS = 256;
inline constexpr size_t WRAP_WALK_BYTES = 2u << 20;
// Bounds for hostile text: a base with thousands of marks is cut after WRAP_CLUSTER_BYTES, and a
// row of zero-width characters ends after WRAP_ROW_BYTES, so no row costs more than that.
inline constexpr size_t WRAP_CLUSTER_BYTES = 256;
inline constexpr size_t WRAP_ROW_BYTES = 16 << 10;
inline constexpr size_t WRAP_CONTEXT_BYTES = 16;  // read around a row's edge for its break rules

// One line's checkpoints: start[i] is where row i * WRAP_CHECK_ROWS starts.
struct wrap_line_rows {
    const char *line = nullptr;
    size_t len = 0;
    int width = 0, mode = 0, key = 0;
    std::vector<size_t> start;
};

inline constexpr int WRAP_CACHED_LINES = 8;
struct wrap_cache {
    wrap_line_rows lines[WRAP_CACHED_LINES];
    int next = 0;
    std::vector<char> breaks;  // libunibreak's answer for one row, reused
};

// What rows are cut by: the advances, the row's width in pixels, the mode, and a key that tells
// one set of advances from another (the pixel height); cache may be null (nothing kept).
struct wrap_ctx {
    layout_metrics m;
    int width;
    int mode;
    int key;
    wrap_cache *cache;
};

// The end of the row starting at byte from of the line (s, len): the next row's start, len at
// the end; always past from while from < len.
size_t wrap_row_end(const wrap_ctx &c, const char *s, size_t len, size_t from);
// The start of row k of the line, or of its last row when it has fewer, with that row's index
// in *row. A walk stops after WRAP_WALK_BYTES: then the furthest row reached is answered and
// *reached (when given) is false; a call again goes on from there.
size_t wrap_row_start(const wrap_ctx &c, const char *s, size_t len, size_t k, size_t *row,
                      bool *reached = nullptr);
// The row holding byte off (len: the last row): its index, and its start in *start; likewise.
size_t wrap_row_of(const wrap_ctx &c, const char *s, size_t len, size_t off, size_t *start,
                   bool *reached = nullptr);
// Row row of the line starts at byte off, as a move found it: kept when it is a checkpoint.
void wrap_note_row(const wrap_ctx &c, const char *s, size_t len, size_t row, size_t off);
// After the text under the cache has changed in place.
void wrap_forget(wrap_cache *cache);

// ---- the view wrapped: its top row, and the moves by rows -----------------------------------
// These keep top_px on whole lines (the scrollbar, go-to-line and the status stay by lines) and
// the top row in state_view's wrap fields. The filter view is never wrapped.

inline bool wrap_on(const state_view &v) { return v.wrap != WRAP_OFF && !v.rows; }
// The top row made good after anything else has moved the view or changed the row's width: row
// 0 of a new top line, the row holding the old top row's first byte for a new width.
void wrap_fit(state_view *v, const doc &d, const wrap_ctx &c);
// rows down (above 0) or up, across lines, stopping at the first row and at the last line's.
void wrap_scroll_rows(state_view *v, const doc &d, const wrap_ctx &c, int64_t rows);
// Scrolls so that the row holding the byte at pos is the top row, unless it is in sight.
void wrap_show_pos(state_view *v, const doc &d, const wrap_ctx &c, uint64_t pos);
// The last page: the last line's last row at the bottom.
void wrap_goto_end(state_view *v, const doc &d, const wrap_ctx &c);
// A move whose walk stopped at its budget (wrap_goal set): the walk goes on; true once the goal
// is reached (or there is none), false while it is still on its way.
bool wrap_go_on(state_view *v, const doc &d, const wrap_ctx &c);

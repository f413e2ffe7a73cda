// visual — a text run's clusters in the order they are shown, left to right.
//
// A line's paragraph direction is that of its first strong character (a letter of a
// left-to-right script, or of Hebrew, Arabic and the other right-to-left ones), left to right
// when it has none, looked for in its first VISUAL_SCAN_BYTES bytes: most lines of a log or a
// program are left to right, a line of Hebrew right to left. Within a text run (the bytes between
// tabs and control characters, which keep their logical places, left to right) the Unicode
// bidirectional algorithm (FriBidi) gives each codepoint its level; a cluster takes its first
// codepoint's, and runs of clusters are reversed level by level, so that Hebrew and Arabic read
// right to left and a number or a Latin word inside them left to right. Each cluster keeps its
// columns: the run's width, and every column count, is the same in either order.
#pragma once

#include "layout.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t VISUAL_SCAN_BYTES = 4096;   // looked through for a line's first strong character
// A run cut where the view ends is ordered with at most this much more of it, so that a frame's
// cost stays that of what it shows; a longer run is ordered in the parts so laid out.
inline constexpr size_t VISUAL_RUN_BYTES = 4096;

enum VISUAL_DIR { VISUAL_LTR, VISUAL_RTL };

// One cluster, placed: its bytes in the line (logical), its x and width (visual).
struct visual_cell {
    size_t off, len;
    int x, w;
    bool rtl;  // at an odd level: shown right to left (its mirrored form, for a bracket)
};

// A line's paragraph direction, from its first strong character.
int visual_direction(const char *s, size_t len);
// Whether a run of a line in direction dir must be reordered: it holds a right-to-left
// character (or an embedding, override or isolate that may start one), or the paragraph is
// right to left.
bool visual_needed(const char *s, size_t len, int dir);
// The working memory of visual_cells, kept by a caller that orders many runs, so that a frame
// allocates nothing of its own for them.
struct visual_scratch {
    std::vector<uint32_t> cps;
    std::vector<size_t> first, order;
    std::vector<uint32_t> types, brackets;
    std::vector<uint8_t> levels, level;
};
// The clusters of the run s[0, len) (no control bytes), as wide as m says, placed from x0 in
// visual order; out is in logical order, each cell with its x. scratch: null for memory of its
// own.
void visual_cells(const char *s, size_t len, const layout_metrics &m, int dir, int x0,
                  std::vector<visual_cell> *out, visual_scratch *scratch = nullptr);
// The byte offset under pixel x among cells: a left-to-right cluster's start for its left half
// and its end for its right half, the other way round for a right-to-left one; -1 when no cell
// holds x.
int64_t visual_hit(const std::vector<visual_cell> &cells, int x);
// Whether cp is a right-to-left letter (Hebrew's, Arabic's: a strong one).
bool visual_strong_rtl(uint32_t cp);
// Whether s holds an explicit embedding, override or isolate (or their end).
bool visual_explicit(const char *s, size_t len);
// A mirrored bracket for a right-to-left cell of one codepoint ("(" for ")"), or cp itself.
uint32_t visual_mirror(uint32_t cp);
// cp in UTF-8 in out; its bytes.
size_t visual_encode(uint32_t cp, char out[4]);

// layout — where each part of one line goes, in pixels from the line's left end.
//
// A line (its bytes without the line ending) is cut into pieces:
//   LAYOUT_TEXT  a run of printable text; invalid UTF-8 in it draws as U+FFFD (the core's rule)
//   LAYOUT_TAB   a tab: blank up to the next multiple of LAYOUT_TAB_COLUMNS columns
//   LAYOUT_CTRL  a control character (below 32, or 127; NUL too): shown as "^X", X being the
//                byte with bit 6 flipped ("^@" for NUL, "^[" for ESC, "^?" for 127), dimmer
// A column is the width of a space. Widths come from the caller's advance function, the core's
// own for drawing, any for tests. layout_line stops after the first piece that reaches past
// stop_x, and a text piece ends after its first glyph that reaches a column past it, so a very
// long line costs only what is seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int LAYOUT_TAB_COLUMNS = 8;

enum LAYOUT_KIND { LAYOUT_TEXT, LAYOUT_TAB, LAYOUT_CTRL };

struct layout_piece {
    size_t off, len;  // bytes of the line
    int x, w;         // pixels
    int kind;         // LAYOUT_KIND
    char shown[2];    // LAYOUT_CTRL: the two characters drawn
};

// The advance of a codepoint; ctx is the one given to layout_metrics_of.
using layout_advance_fn = int (*)(const void *ctx, uint32_t codepoint);

struct layout_metrics {
    layout_advance_fn advance;
    const void *ctx;
    int column;       // advance(' '), at least 1
    const int *ascii = nullptr;  // when set: advance(c) of every c below 128, read, not called
};

// advance(cp), from the ASCII table when there is one: a page's layout reads it per glyph.
inline int layout_advance(const layout_metrics &m, uint32_t cp)
{
    return cp < 128 && m.ascii ? m.ascii[cp] : m.advance(m.ctx, cp);
}

layout_metrics layout_metrics_of(layout_advance_fn advance, const void *ctx = nullptr);
// The columns a printable codepoint takes on a grid, from Unicode's data (utf8proc): 2 for East
// Asian wide and fullwidth characters, 0 for combining marks and other zero-width characters
// (format characters such as the zero-width joiner), 1 for the rest, unassigned ones included.
int layout_columns(uint32_t cp);
// The grapheme cluster at the start of s (Unicode's extended grapheme clusters, as utf8proc
// breaks them; a control byte always ends one): the grid's unit, never split by a hit, a
// selection's end or a cut. Returns its bytes; *w its width: the sum of its codepoints' advances,
// or two columns for an emoji sequence (a pictograph with U+FE0F, a skin tone or a zero-width
// joiner; two regional indicators, a flag; a keycap), which shows as one wide picture. *emoji,
// when asked: the cluster is such a sequence or a lone pictograph shown as an emoji by default.
size_t layout_cluster_from(const char *s, size_t len, const layout_metrics &m, int *w, bool *emoji);
// Inline for ASCII followed by ASCII, a cluster of its own, which is most text: a page's layout
// takes this per character.
inline size_t layout_cluster(const char *s, size_t len, const layout_metrics &m, int *w, bool *emoji = nullptr)
{
    if ((unsigned char)s[0] < 0x80 && (len == 1 || (unsigned char)s[1] < 0x80)) {
        *w = layout_advance(m, (unsigned char)s[0]);
        if (emoji)
            *emoji = false;
        return 1;
    }
    return layout_cluster_from(s, len, m, w, emoji);
}
// The first cluster boundary at or after byte at (a codepoint's start) of s: where a long line may
// be cut without splitting a cluster. Clusters are found from LAYOUT_CLUSTER_LOOKBACK bytes
// before at, so a cluster longer than that (no text's own) may still be cut.
inline constexpr size_t LAYOUT_CLUSTER_LOOKBACK = 256;
size_t layout_cluster_boundary(const char *s, size_t len, size_t at);
// Its columns on the grid, as layout_columns counts them for one codepoint.
size_t layout_cluster_columns(const char *s, size_t len, int *columns);
void layout_line(const char *s, size_t len, const layout_metrics &m, int stop_x,
                 std::vector<layout_piece> *out);
// The same from a pen at x0 (0 <= x0 < a tab's width: the pen's place past a tab stop), for
// laying out a long line from a point inside it; pieces' x count from that tab stop.
void layout_line_from(const char *s, size_t len, const layout_metrics &m, int x0, int stop_x,
                      std::vector<layout_piece> *out);
// The byte offset in the line under pixel x: the start of the cluster or piece whose left half
// holds x, the one after it for the right half; len past the end.
size_t layout_hit(const char *s, size_t len, const std::vector<layout_piece> &pieces,
                  const layout_metrics &m, int x);
// The pixel x where the cluster holding the byte at off starts (len: the line's end); with
// after, where it ends instead when off is inside it, so that a range cut inside a cluster
// covers the whole cluster.
int layout_x_of(const char *s, size_t len, const std::vector<layout_piece> &pieces,
                const layout_metrics &m, size_t off, bool after = false);
// The line's columns up to byte off: a cluster its columns, a tab to the next stop, ^X two.
size_t layout_column(const char *s, size_t len, size_t off);

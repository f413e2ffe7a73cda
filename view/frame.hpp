// frame — one frame of the viewer drawn through the core: the visible lines with their
// selection, the scrollbar, the status line, and the keys or atlas overlay.
//
// Layout of the drawable: the text area fills it but for the scrollbar's strip on the right
// and the status line at the bottom. Colours and strip sizes are the tunables below.
#pragma once

#include "doc.hpp"
#include "state.hpp"
#include "wrap.hpp"

#include <textrender.hpp>

inline constexpr tr_color FRAME_BACKGROUND = {30, 30, 30, 255};
inline constexpr tr_color FRAME_TEXT = {230, 230, 230, 255};
inline constexpr tr_color FRAME_CONTROL = {130, 130, 130, 255};  // ^X, dimmer
inline constexpr tr_color FRAME_SELECTION = {50, 80, 140, 255};
inline constexpr tr_color FRAME_BAR = {55, 55, 55, 255};           // status line, track
inline constexpr tr_color FRAME_THUMB = {120, 120, 120, 255};
inline constexpr tr_color FRAME_PANEL = {15, 15, 15, 255};         // behind an overlay
inline constexpr tr_color FRAME_MATCH = {110, 90, 20, 255};        // a search match
inline constexpr tr_color FRAME_MATCH_CURRENT = {170, 120, 0, 255}; // the one n or N went to
inline constexpr tr_color FRAME_PICK = {45, 45, 58, 255};          // the filter view's picked row
inline constexpr tr_color FRAME_MARK_LETTER = {240, 190, 60, 255};  // a marked line's letter in the gutter
inline constexpr int FRAME_SCROLLBAR_W = 10;                        // user pixels
inline constexpr int FRAME_NOTE_PX_MAX = 32;  // a note over the text is drawn this large at most
inline constexpr int FRAME_STATUS_PAD = 4;   // drawable pixels left of the status line's text, and kept right of it
inline constexpr size_t FRAME_MARK_BYTES = 4 << 10;    // a long line's marks of the pen's x
inline constexpr int FRAME_MARK_BUDGET = 32768;         // marks found at most by one call

// What the text is drawn with: the engine, the font and its pixel height.
struct frame_face {
    tr_engine *engine;
    tr_font *font;
    int px;
};

// The blank strip left of the text, in drawable pixels: a quarter of the pixel height, so it
// grows with the zoom and the display's scale.
inline int frame_margin(int pixel_height) { return pixel_height < 4 ? 1 : (pixel_height + 2) / 4; }

// text: where lines are drawn, right of the gutter and the margin; both are part of the text
// area for the mouse (a click there is at the line's start). gutter: the line numbers, if any.
struct frame_geometry {
    frame_face face;
    tr_rect text, scrollbar, status, gutter;
};

frame_geometry frame_layout(const frame_face &face, int drawable_w, int drawable_h, double scale,
                            int gutter_w = 0);
int frame_line_height(const frame_face &face);
int frame_advance(const frame_face &face, uint32_t cp);
// The gutter's width: a letter column when a mark is set (as wide as the widest letter), the
// line numbers' (the largest number of the lines known so far) when they are on, and a column
// after them; 0 with neither.
int frame_gutter_width(const frame_face &face, const state_view &v, const doc &d);
layout_metrics frame_metrics(const frame_face &face);  // the face's advances
// The widest visible line, for sideways clamping: as far as a few widths past the view, so a
// long line is measured as it is scrolled through; frame_measure_whole measures to their ends.
void frame_measure(const frame_face &face, state_view *v, const doc &d);
void frame_measure_whole(const frame_face &face, state_view *v, const doc &d);
// Drops what is known of long lines' insides: after the text under them has changed.
void frame_forget_lines();
// How the view's rows are cut when it is wrapped: the face's advances, the text's width.
wrap_ctx frame_wrap(const frame_geometry &g, const state_view &v);
// The byte position under a drawable pixel of the text area.
uint64_t frame_hit(const state_view &v, const doc &d, const frame_geometry &g, int x, int y);
// The scrollbar's thumb: its rectangle, from the position and the text's height.
tr_rect frame_thumb(const state_view &v, const doc &d, const frame_geometry &g);
// The top_px a drag of the thumb to drawable row y stands for.
int64_t frame_thumb_to_top(const state_view &v, const doc &d, const frame_geometry &g, int y);
// The list over the text (state_view's list): the rows it shows at once, and the index of the
// line under a drawable pixel (SIZE_MAX for none).
size_t frame_list_rows(const frame_geometry &g);
size_t frame_list_hit(const state_view &v, const frame_geometry &g, int x, int y);
// A whole frame: frame_build lays it out (tr_begin and every quad), frame_draw builds and draws
// it (tr_end) and returns its draw calls.
void frame_build(const state_view &v, const doc &d, const frame_geometry &g, int drawable_w,
                 int drawable_h, const std::string &status);
int frame_draw(const state_view &v, const doc &d, const frame_geometry &g, int drawable_w,
               int drawable_h, const std::string &status);
// Keeps the heap's freed memory in the process between frames (set once, before the first).
void frame_keep_heap();

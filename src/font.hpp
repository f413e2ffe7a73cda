// font — the glyph atlas: one font at one pixel height, rasterised on demand into 512 cells.
//
// The atlas is a single-channel 8-bit image of 4 rows of 128 equal cells, each sized from the
// font's bounding box. Cell n holds the glyph of glyph-cache slot n, drawn at the cell's top-left
// corner. font_get_glyph_texture returns the record that says where a codepoint's glyph lies in
// the atlas and how to place it on a line; a miss rasterises the glyph into a free cell first.
// This module is the only user of stb_truetype and stb_image_write.
//
// One atlas exists per process at a time: the glyph cache behind it is process-wide (cache.hpp),
// so font_load creates it and font_free destroys it for every atlas alike.
#pragma once

#include <cstdint>

// The atlas's grid: cell n lies in row n / FONT_COLUMNS, column n % FONT_COLUMNS. A cell side is
// at most FONT_MAX_CELL pixels.
enum {
    FONT_COLUMNS = 128,
    FONT_ROWS = 4,
    FONT_CELLS = FONT_COLUMNS * FONT_ROWS,
    FONT_MAX_CELL = 128,
};

// One rasterised glyph, in pixels. x and y may be negative, held in two's complement.
struct font_glyph {
    uint32_t codepoint;  // never 0
    uint32_t u, v;       // top-left of its atlas cell
    uint32_t w, h;       // image size, never beyond the cell
    uint32_t a;          // advance
    uint32_t x;          // pen to the image's left edge
    uint32_t y;          // top of the line to the image's top edge
};
static_assert(sizeof(font_glyph) == 32);

struct font_atlas {
    uint32_t width;        // 128 * glyph_max_w
    uint32_t height;       // 4 * glyph_max_h
    uint8_t *atlas;        // width * height coverage bytes, row 0 first
    uint32_t glyph_max_w;  // cell width
    uint32_t glyph_max_h;  // cell height, also the line height
    int32_t size;          // pixel height loaded at
    int32_t file_size;
    char *file;            // the font file's bytes and one zero byte; stb refers into them
    void *priv;
};

// A new, empty atlas; never null.
font_atlas *font_init();
// Loads the font at path at pixel height size and rasterises codes 32 to 126 into cells 0 to 94.
// 0 on success, -1 for a null argument, a pixel height below 1 or a font that cannot be used,
// including one whose cell would not be 1 to 128 pixels on each side and one with nothing to
// draw (see font_has_outlines). A glyph whose outline cannot be read safely is kept as an empty
// glyph. An unreadable file ends the process.
int font_load(font_atlas *atlas, const char *path, int size);
// Whether a loaded atlas can draw text: some printable ASCII glyph from '!' to '~' has a pixel box
// of some area. Read from the glyph records the load left in the cache, marking none, so it holds
// for any outline format; a font whose pictures are all bitmaps, or whose outlines are all empty,
// has none. False for an atlas that was never loaded.
bool font_has_outlines(const font_atlas *atlas);
// The glyph of code, rasterising it on a miss; *updated (if not null) is 1 when the atlas changed.
// The record belongs to the glyph cache and changes when its cell is reused: copy what you need.
const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int *updated);
// Writes the atlas as an 8-bit greyscale PNG, stb_image_write's bytes, to a new file beside path
// that is then renamed over it: a reader sees the old image or the new one, whole, and a link or
// FIFO at path is replaced, never followed. A failure removes the new file, keeps the old one and
// is said in one line on standard error, once per process; the caller goes on. The first dump of
// a process first removes the new files beside path that writers killed before their rename
// left, those whose process no longer runs; a live writer's file is never touched.
void font_dump(const font_atlas *atlas, const char *path);

// Releases everything, including the glyph cache; always 0.
int font_free(font_atlas *atlas);

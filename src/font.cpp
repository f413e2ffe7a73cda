#include "font.hpp"

#include "cache.hpp"
#include "sfnt.hpp"
#include "util.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <err.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// Both stb libraries are compiled into this file alone, their functions kept private to it.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// One cell per cache slot: a slot index is the cell's index.
static_assert((int)FONT_CELLS == (int)CACHE_SLOTS);

namespace {

struct priv {
    stbtt_fontinfo stb;  // refers into atlas->file
    float scale;         // font units to pixels
    int32_t baseline;    // cell top to baseline, in pixels
    uint8_t *bitmap;     // glyph_max_w x glyph_max_h scratch image, never cleared
    bool whole;          // cells hold whole glyphs: each is rasterised in place, in its own box
    uint8_t *checked;    // whole: per glyph index at this size, 0 unchecked, 1 drawable, 2 not
    int glyphs;          // entries of checked
};

}  // namespace

static priv *priv_of(const font_atlas *atlas) { return (priv *)atlas->priv; }

// A cell side must truncate to 1..FONT_MAX_CELL pixels; NaN fails both comparisons.
static bool cell_side_ok(float v) { return v >= 1.0f && v < (float)(FONT_MAX_CELL + 1); }

font_atlas *font_init()
{
    font_atlas *atlas = (font_atlas *)ecalloc(1, sizeof(font_atlas));
    atlas->priv = ecalloc(1, sizeof(priv));
    return atlas;
}

// Fixes the cell size from the font's bounding box. Everything is checked in float before any
// conversion to an integer, so a degenerate or absurd box is refused instead of overflowing.
static int set_geometry(font_atlas *atlas, int size)
{
    priv *p = priv_of(atlas);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&p->stb, &ascent, &descent, &gap);
    if (ascent - descent <= 0)  // the pixel-height scale divides by this span
        return -1;
    float scale = stbtt_ScaleForPixelHeight(&p->stb, (float)size);

    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&p->stb, &x0, &y0, &x1, &y1);
    float fd = (float)(-y0) * scale;
    if (!std::isfinite(fd) || std::fabs(fd) > 1048576.0f)
        return -1;
    int d = (int)fd;  // how far the font reaches below its baseline
    // Each side of the height is summed and rounded before the subtraction: adding d to both is
    // not a no-op in float arithmetic, and the cell size is what exactly these expressions give.
    float fw = (float)x1 * scale - (float)x0 * scale;
    float fh = ((float)y1 * scale + (float)d) - ((float)y0 * scale + (float)d);
    if (!cell_side_ok(fw) || !cell_side_ok(fh))
        return -1;

    atlas->glyph_max_w = (uint32_t)fw;
    atlas->glyph_max_h = (uint32_t)fh;
    p->scale = scale;
    p->baseline = (int32_t)atlas->glyph_max_h - d;
    atlas->width = FONT_COLUMNS * atlas->glyph_max_w;
    atlas->height = FONT_ROWS * atlas->glyph_max_h;
    atlas->size = size;
    return 0;
}

int font_load(font_atlas *atlas, const char *path, int size)
{
    if (!atlas || !path || size < 1)
        return -1;
    priv *p = priv_of(atlas);
    dump_file(path, &atlas->file, &atlas->file_size);
    const unsigned char *bytes = (const unsigned char *)atlas->file;
    if (!sfnt_font_ok(bytes, (size_t)atlas->file_size))
        return -1;
    if (!stbtt_InitFont(&p->stb, bytes, 0))
        return -1;
    if (set_geometry(atlas, size) != 0)
        return -1;

    size_t cell = (size_t)atlas->glyph_max_w * atlas->glyph_max_h;
    atlas->atlas = (uint8_t *)ecalloc(cell * FONT_CELLS, 1);
    p->bitmap = (uint8_t *)emalloc(cell);
    cache_init();

    for (uint32_t code = 32; code <= 126; code++)
        if (!font_get_glyph_texture(atlas, code, nullptr))
            return -1;
    return font_has_outlines(atlas) ? 0 : -1;
}

bool font_has_outlines(const font_atlas *atlas)
{
    if (!atlas || !atlas->atlas)  // not loaded: no glyph at all
        return false;
    for (uint32_t code = '!'; code <= '~'; code++) {
        const font_glyph *g = cache_peek(code);
        if (g && g->w != 0 && g->h != 0)
            return true;
    }
    return false;
}

namespace {

struct cell_geometry {
    uint32_t w, h;
    int32_t baseline;
    float scale;
};

}  // namespace

// The cell of whole glyphs at pixel height size: stb's glyph box is floor of its left and top,
// ceil of its right and bottom (y up in font units), so the font's box rounded the same way holds
// every glyph inside it. The baseline lies the box's rounded-up top below the cell's top.
static int whole_geometry(const priv *p, int size, cell_geometry *g)
{
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&p->stb, &ascent, &descent, &gap);
    if (ascent - descent <= 0)
        return FONT_REFUSED;
    float scale = stbtt_ScaleForPixelHeight(&p->stb, (float)size);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&p->stb, &x0, &y0, &x1, &y1);
    float left = std::floor((float)x0 * scale), right = std::ceil((float)x1 * scale);
    float bottom = std::floor((float)y0 * scale), top = std::ceil((float)y1 * scale);
    float fw = right - left, fh = top - bottom;
    if (!cell_side_ok(fw) || !cell_side_ok(fh) || !(std::fabs(top) <= 1048576.0f))
        return FONT_BAD_SIZE;
    *g = {(uint32_t)fw, (uint32_t)fh, (int32_t)top, scale};
    return FONT_LOADED;
}

// New cells of geometry g, a fresh glyph cache, and codes 32 to 126 rasterised into them.
static int fill_cells(font_atlas *atlas, const cell_geometry &g, int size)
{
    priv *p = priv_of(atlas);
    atlas->glyph_max_w = g.w;
    atlas->glyph_max_h = g.h;
    atlas->width = FONT_COLUMNS * g.w;
    atlas->height = FONT_ROWS * g.h;
    atlas->size = size;
    p->scale = g.scale;
    p->baseline = g.baseline;
    p->whole = true;
    efree(p->checked);
    p->glyphs = p->stb.numGlyphs > 0 ? p->stb.numGlyphs : 0;
    p->checked = (uint8_t *)ecalloc((size_t)p->glyphs + 1, 1);
    efree(atlas->atlas);
    efree(p->bitmap);
    size_t cell = (size_t)g.w * g.h;
    atlas->atlas = (uint8_t *)ecalloc(cell * FONT_CELLS, 1);
    p->bitmap = (uint8_t *)emalloc(cell);
    cache_destroy();
    cache_init();
    for (uint32_t code = 32; code <= 126; code++)
        if (!font_get_glyph_texture(atlas, code, nullptr))
            return FONT_REFUSED;
    return FONT_LOADED;
}

int font_load_whole(font_atlas *atlas, char *file, int file_size, int size)
{
    if (!atlas || !file || file_size < 0 || size < 1) {
        efree(file);
        return FONT_REFUSED;
    }
    priv *p = priv_of(atlas);
    efree(atlas->file);
    atlas->file = file;
    atlas->file_size = file_size;
    const unsigned char *bytes = (const unsigned char *)file;
    if (!sfnt_font_ok(bytes, (size_t)file_size) || !stbtt_InitFont(&p->stb, bytes, 0))
        return FONT_REFUSED;
    cell_geometry g;
    int r = whole_geometry(p, size, &g);
    if (r == FONT_LOADED)
        r = fill_cells(atlas, g, size);
    if (r != FONT_LOADED)
        return r;
    // Bitmap-only fonts carry empty outlines: nothing of them could be drawn.
    return font_has_outlines(atlas) ? FONT_LOADED : FONT_NO_OUTLINES;
}

int font_set_size(font_atlas *atlas, int size)
{
    if (!atlas || !atlas->atlas || size < 1)
        return FONT_BAD_SIZE;
    cell_geometry g;
    int r = whole_geometry(priv_of(atlas), size, &g);
    return r == FONT_LOADED ? fill_cells(atlas, g, size) : r;
}

int font_baseline(const font_atlas *atlas) { return priv_of(atlas)->baseline; }

// Copies the top-left w x h of the scratch image into the cell at (ox, oy).
static void copy_to_cell(font_atlas *atlas, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h)
{
    const uint8_t *src = priv_of(atlas)->bitmap;
    for (uint32_t y = 0; y < h; y++)
        memcpy(atlas->atlas + (size_t)(oy + y) * atlas->width + ox,
               src + (size_t)y * atlas->glyph_max_w, w);
}

// A pixel extent cut to [0, cell]: the rasteriser stops at the cell, and the renderer must not
// sample the neighbouring cell.
static uint32_t cut_to_cell(int extent, uint32_t cell)
{
    if (extent <= 0)
        return 0;
    return (uint32_t)extent < cell ? (uint32_t)extent : cell;
}

// Whether glyph idx can be rasterised safely at the atlas's scale. A whole atlas keeps the answer
// until its next size, so a glyph that comes back after losing its cell is not checked again.
static bool glyph_ok(const font_atlas *atlas, int idx)
{
    priv *p = priv_of(atlas);
    const unsigned char *bytes = (const unsigned char *)atlas->file;
    if (!p->checked || idx < 0 || idx >= p->glyphs)
        return sfnt_glyph_ok(bytes, (size_t)atlas->file_size, idx, p->scale);
    if (!p->checked[idx])
        p->checked[idx] = sfnt_glyph_ok(bytes, (size_t)atlas->file_size, idx, p->scale) ? 1 : 2;
    return p->checked[idx] == 1;
}

const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int *updated)
{
    int own_flag;
    int *flag = updated ? updated : &own_flag;
    const font_glyph *hit = cache_search(code);
    if (hit) {
        *flag = 0;
        return hit;
    }
    *flag = 1;

    priv *p = priv_of(atlas);
    // stb takes the codepoint as an int and indexes its tables with it; a value beyond Unicode
    // would turn negative there, so it gets the missing-glyph shape like any absent codepoint.
    int idx = code <= 0x10FFFF ? stbtt_FindGlyphIndex(&p->stb, (int)code) : 0;
    // A glyph whose outline cannot be read safely becomes an empty glyph: no box, no pixels.
    bool drawable = glyph_ok(atlas, idx);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (drawable)
        stbtt_GetGlyphBitmapBoxSubpixel(&p->stb, idx, p->scale, p->scale, 0, 0, &x0, &y0, &x1, &y1);
    int advance, bearing;
    stbtt_GetGlyphHMetrics(&p->stb, idx, &advance, &bearing);
    int adv = (int)((float)advance * p->scale);
    // A whole atlas's image goes where stb's box says, its left edge the floor of the glyph's left
    // times the scale; font_load's records truncate the bearing, as the program's layout has it
    // (one pixel to the right for a glyph reaching less than a pixel left of the pen).
    int off_x = p->whole ? x0 : (int)((float)bearing * p->scale);
    int off_y = p->baseline + y0;
    if (drawable && !p->whole)
        stbtt_MakeGlyphBitmapSubpixel(&p->stb, p->bitmap, (int)atlas->glyph_max_w,
                                      (int)atlas->glyph_max_h, (int)atlas->glyph_max_w, p->scale,
                                      p->scale, 0, 0, idx);

    uint32_t spot = cache_get();
    if (spot >= FONT_CELLS)
        return nullptr;
    uint32_t ox = spot % FONT_COLUMNS * atlas->glyph_max_w;
    uint32_t oy = spot / FONT_COLUMNS * atlas->glyph_max_h;
    uint32_t w = cut_to_cell(x1 - x0, atlas->glyph_max_w);
    uint32_t h = cut_to_cell(y1 - y0, atlas->glyph_max_h);
    // A whole glyph's box lies inside its cell: rasterised there directly, its pixels are those
    // of the cell-sized scratch image, without the scratch's empty rest or the copy.
    if (!p->whole)
        copy_to_cell(atlas, ox, oy, w, h);
    else if (drawable && w != 0 && h != 0)
        stbtt_MakeGlyphBitmapSubpixel(&p->stb, atlas->atlas + (size_t)oy * atlas->width + ox,
                                      (int)w, (int)h, (int)atlas->width, p->scale, p->scale, 0, 0,
                                      idx);

    font_glyph g = {code, ox, oy, w, h, (uint32_t)adv, (uint32_t)off_x, (uint32_t)off_y};
    return cache_insert(&g, spot);
}

// A failed dump is said once per process: the atlas is dumped again at every new glyph.
static bool dump_failure_said;
// The first dump of a process, at start-up, clears what killed writers left beside its file.
static bool stale_temps_removed;

void font_dump(const font_atlas *atlas, const char *path)
{
    if (!atlas || !atlas->atlas || !path)
        return;
    if (!stale_temps_removed) {
        stale_temps_removed = true;
        remove_stale_temps(path);
    }
    // The bytes stbi_write_png would write (it encodes with this very call), but written here,
    // where every step's failure can be seen.
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem(atlas->atlas, (int)atlas->width, (int)atlas->width,
                                               (int)atlas->height, 1, &len);
    int e = png ? replace_file(path, png, (size_t)len) : ENOMEM;
    STBIW_FREE(png);
    if (e != 0 && !dump_failure_said) {
        dump_failure_said = true;
        errno = e;
        warn("Cannot write file %s", path);
    }
}

int font_free(font_atlas *atlas)
{
    if (!atlas)
        return 0;
    priv *p = priv_of(atlas);
    efree(atlas->atlas);
    efree(atlas->file);
    efree(p ? p->bitmap : nullptr);
    efree(p ? p->checked : nullptr);
    efree(p);
    efree(atlas);
    cache_destroy();
    return 0;
}

#include "font.hpp"

#include "cache.hpp"
#include "file.hpp"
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

// Whether glyph idx can be rasterised safely at the atlas's scale.
static bool glyph_ok(const font_atlas *atlas, int idx)
{
    const priv *p = priv_of(atlas);
    return sfnt_glyph_ok((const unsigned char *)atlas->file, (size_t)atlas->file_size, idx, p->scale);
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
    // The records truncate the bearing, as the program's layout has it (one pixel to the right
    // of stb's box for a glyph reaching less than a pixel left of the pen).
    int off_x = (int)((float)bearing * p->scale);
    int off_y = p->baseline + y0;
    if (drawable)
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
    copy_to_cell(atlas, ox, oy, w, h);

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
        file_remove_stale_temps(path);
    }
    // The bytes stbi_write_png would write (it encodes with this very call), but written here,
    // where every step's failure can be seen.
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem(atlas->atlas, (int)atlas->width, (int)atlas->width,
                                               (int)atlas->height, 1, &len);
    int e = png ? file_replace(path, png, (size_t)len) : ENOMEM;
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
    efree(p);
    efree(atlas);
    cache_destroy();
    return 0;
}

#include "face.hpp"

#include "file.hpp"
#include "sfnt.hpp"
#include "textrender.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

// stb_truetype is compiled into this file alone, its functions private to it.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

// stb_image decodes a colour glyph's PNG, stb_image_resize scales it to the glyph's box; both
// private to this file too.
#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <hb-ot.h>

struct face {
    unsigned char *file;  // the whole file and one zero byte; stb refers into it
    size_t len;
    size_t offset;        // the face's table directory
    stbtt_fontinfo stb;
    uint16_t *checked;    // per glyph index: the height last checked at, times 2, plus 1 if drawable
    int glyphs;
    int index;            // the face of the file
    hb_font_t *hb;        // made at the first shaping
    bool colour;          // colour bitmaps only (CBDT/CBLC or sbix): read by HarfBuzz alone, never by stb
    int8_t ascii_plain[2];  // face_ascii_plain's answers, ligatures off and on; 0: not yet known
    int8_t layered;       // 1: COLR layers, -1: none, 0: not yet known
};

static uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Whether the face's directory lists tag; records past the file are not read.
static bool has_table(const face *f, const char *tag)
{
    const unsigned char *dir = f->file + f->offset;
    const size_t tables = (size_t)dir[4] << 8 | dir[5];
    for (size_t i = 0; i < tables && f->offset + 12 + 16 * (i + 1) <= f->len; i++)
        if (memcmp(dir + 12 + 16 * i, tag, 4) == 0)
            return true;
    return false;
}

// The face's checks, in the order that names the most telling refusal.
static int check_face(face *f, int index)
{
    const bool collection = f->len >= 4 && be32(f->file) == 0x74746366;  // "ttcf"
    if (!sfnt_face_offset(f->file, f->len, index, &f->offset))
        return f->len >= 12 && (collection || index > 0) ? TR_FONT_COLLECTION : TR_FONT_DAMAGED;
    if (be32(f->file + f->offset) == 0x4F54544F && has_table(f, "CFF2") && !has_table(f, "CFF "))
        return TR_FONT_CFF2;  // "OTTO" with only CFF2 outlines, which stb does not read
    if (!sfnt_face_ok(f->file, f->len, f->offset) ||
        !stbtt_InitFont(&f->stb, f->file, (int)f->offset)) {
        // A font of colour bitmaps (CBDT/CBLC, or sbix's strikes of PNGs) has no outline tables
        // for stb or the core's checks: HarfBuzz, which checks every table it reads and every
        // glyph's data against its table, reads it whole.
        const bool bitmaps = (has_table(f, "CBDT") && has_table(f, "CBLC")) || has_table(f, "sbix");
        if (!bitmaps || has_table(f, "glyf"))
            return TR_FONT_DAMAGED;
        f->colour = true;
        hb_font_t *font = face_hb(f);
        if (!font || !hb_ot_color_has_png(hb_font_get_face(font)))
            return TR_FONT_DAMAGED;
        f->glyphs = (int)hb_face_get_glyph_count(hb_font_get_face(font));
    } else {
        f->glyphs = f->stb.numGlyphs > 0 ? f->stb.numGlyphs : 0;
    }
    f->checked = (uint16_t *)calloc((size_t)f->glyphs + 1, sizeof(uint16_t));
    return f->checked ? TR_OK : TR_FONT_FILE;
}

// Takes the buffer over: freed with the face, or here on failure.
static face *open_bytes(unsigned char *file, size_t len, int index, int *result)
{
    face *f = (face *)calloc(1, sizeof(face));
    if (!f) {
        free(file);
        *result = TR_FONT_FILE;
        return nullptr;
    }
    f->file = file;
    f->len = len;
    f->index = index;
    *result = index < 0 || len > INT32_MAX ? TR_FONT_DAMAGED : check_face(f, index);
    if (*result != TR_OK) {
        face_close(f);
        return nullptr;
    }
    return f;
}

face *face_open(const char *path, int index, int *result)
{
    char *file = nullptr;
    int len = 0;
    if (!path || file_read(path, &file, &len) != 0) {
        *result = TR_FONT_FILE;
        return nullptr;
    }
    return open_bytes((unsigned char *)file, (size_t)len, index, result);
}

face *face_open_memory(const unsigned char *bytes, size_t len, int index, int *result)
{
    unsigned char *copy = bytes && len < INT32_MAX ? (unsigned char *)malloc(len + 1) : nullptr;
    if (!copy) {
        *result = bytes ? TR_FONT_FILE : TR_INVAL;
        return nullptr;
    }
    memcpy(copy, bytes, len);
    copy[len] = 0;
    return open_bytes(copy, len, index, result);
}

void face_close(face *f)
{
    if (!f)
        return;
    if (f->hb)
        hb_font_destroy(f->hb);
    free(f->file);
    free(f->checked);
    free(f);
}

bool face_is_colour(const face *f) { return f->colour; }

// A colour face's ascent and descent in font units, as HarfBuzz reads them.
static void colour_extents(const face *f, int *ascent, int *descent)
{
    hb_font_extents_t e = {};
    hb_font_get_h_extents(f->hb, &e);
    *ascent = e.ascender;
    *descent = e.descender;
}

float face_scale(const face *f, int px)
{
    if (f->colour) {
        int ascent, descent;
        colour_extents(f, &ascent, &descent);
        if (ascent - descent <= 0)
            return 0;
        const float scale = (float)px / (float)(ascent - descent);
        return scale > 0.0f && std::isfinite(scale) ? scale : 0;
    }
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&f->stb, &ascent, &descent, &gap);
    if (ascent - descent <= 0)  // the pixel-height scale divides by this span
        return 0;
    const float scale = stbtt_ScaleForPixelHeight(&f->stb, (float)px);
    return scale > 0.0f && std::isfinite(scale) ? scale : 0;
}

void face_box(const face *f, float scale, int *top, int *bottom)
{
    int x0 = 0, y0, x1 = 0, y1;
    if (f->colour)
        colour_extents(f, &y1, &y0);
    else
        stbtt_GetFontBoundingBox(&f->stb, &x0, &y0, &x1, &y1);
    // Held to a million pixels: a hostile box cannot overflow the conversions.
    const float t = std::ceil((float)y1 * scale), b = std::floor((float)y0 * scale);
    *top = std::fabs(t) <= 1048576.0f ? (int)t : 0;
    *bottom = std::fabs(b) <= 1048576.0f ? (int)b : 0;
}

int face_glyph_index(const face *f, uint32_t cp)
{
    // stb takes the codepoint as an int and indexes its tables with it; a value beyond Unicode
    // would turn negative there.
    if (f->colour) {
        hb_codepoint_t g = 0;
        return cp <= 0x10FFFF && hb_font_get_nominal_glyph(f->hb, cp, &g) && g < 0x10000 ? (int)g : 0;
    }
    return cp <= 0x10FFFF ? stbtt_FindGlyphIndex(&f->stb, (int)cp) : 0;
}

static bool glyph_ok(face *f, int idx, int px, float scale)
{
    if (idx < 0 || idx >= f->glyphs)
        return sfnt_face_glyph_ok(f->file, f->len, f->offset, idx, scale);
    if (f->checked[idx] >> 1 != px) {
        const bool ok = sfnt_face_glyph_ok(f->file, f->len, f->offset, idx, scale);
        f->checked[idx] = (uint16_t)(px << 1 | (ok ? 1 : 0));
    }
    return f->checked[idx] & 1;
}

// A colour glyph's PNG, when it decodes to a sane size (TR_COLOUR_GLYPH_MAX a side at most): the
// blob (the caller destroys it) and the image's size.
static hb_blob_t *colour_png(const face *f, int idx, int *w, int *h)
{
    hb_blob_t *png = hb_ot_color_glyph_reference_png(f->hb, (hb_codepoint_t)idx);
    unsigned len = 0;
    const char *data = hb_blob_get_data(png, &len);
    int channels = 0;
    if (!data || len == 0 || len > INT32_MAX ||
        !stbi_info_from_memory((const stbi_uc *)data, (int)len, w, h, &channels) || *w < 1 || *h < 1 ||
        *w > TR_COLOUR_GLYPH_MAX || *h > TR_COLOUR_GLYPH_MAX) {
        hb_blob_destroy(png);
        return nullptr;
    }
    return png;
}

// A colour glyph's box: HarfBuzz's extents at scale, rounded outward; no image when its PNG does
// not decode or the box is larger than the PNG's own pixels could fill sanely.
static face_glyph measure_colour(face *f, int idx, float scale)
{
    face_glyph g = {0, 0, 0, 0, 0, false};
    g.adv = (int)((float)hb_font_get_glyph_h_advance(f->hb, (hb_codepoint_t)idx) * scale);
    hb_glyph_extents_t e = {};
    int w, h;
    if (!hb_font_get_glyph_extents(f->hb, (hb_codepoint_t)idx, &e))
        return g;
    hb_blob_t *png = colour_png(f, idx, &w, &h);
    if (!png)
        return g;
    hb_blob_destroy(png);
    const float x0 = std::floor((float)e.x_bearing * scale), x1 = std::ceil((float)(e.x_bearing + e.width) * scale);
    const float y0 = std::floor((float)-e.y_bearing * scale), y1 = std::ceil((float)-(e.y_bearing + e.height) * scale);
    if (!(std::fabs(x0) <= 4096 && std::fabs(x1) <= 4096 && std::fabs(y0) <= 4096 && std::fabs(y1) <= 4096) ||
        x1 <= x0 || y1 <= y0)
        return g;
    g = {(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0), g.adv, true};
    return g;
}

face_glyph face_measure(face *f, int idx, int px, float scale, int phase)
{
    if (f->colour)
        return measure_colour(f, idx, scale);
    face_glyph g = {0, 0, 0, 0, 0, glyph_ok(f, idx, px, scale)};
    int advance, bearing;
    stbtt_GetGlyphHMetrics(&f->stb, idx, &advance, &bearing);
    g.adv = (int)((float)advance * scale);
    if (!g.drawable)
        return g;
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&f->stb, idx, scale, scale, 0.25f * (float)(phase & 3), 0, &x0, &y0, &x1, &y1);
    g.x0 = x0, g.y0 = y0;
    g.w = x1 > x0 ? x1 - x0 : 0;
    g.h = y1 > y0 ? y1 - y0 : 0;
    return g;
}

bool face_rasterise_colour(const face *f, int idx, const face_glyph &g, uint8_t *out, int stride)
{
    int w, h, channels;
    hb_blob_t *png = f->colour && g.drawable ? colour_png(f, idx, &w, &h) : nullptr;
    if (!png)
        return false;
    unsigned len = 0;
    const char *data = hb_blob_get_data(png, &len);
    stbi_uc *image = stbi_load_from_memory((const stbi_uc *)data, (int)len, &w, &h, &channels, 4);
    hb_blob_destroy(png);
    if (!image)
        return false;
    const int ok = stbir_resize_uint8(image, w, h, 4 * w, out, g.w, g.h, stride, 4);
    stbi_image_free(image);
    return ok != 0;
}

void face_rasterise(const face *f, int idx, float scale, const face_glyph &g, uint8_t *out, int stride,
                    int phase)
{
    if (f->colour)
        return;
    if (g.drawable && g.w > 0 && g.h > 0)
        stbtt_MakeGlyphBitmapSubpixel(&f->stb, out, g.w, g.h, stride, scale, scale, 0.25f * (float)(phase & 3), 0, idx);
}

bool face_has_layers(face *f)
{
    if (f->layered == 0) {
        hb_font_t *font = f->colour ? nullptr : face_hb(f);
        f->layered = font && hb_ot_color_has_layers(hb_font_get_face(font)) ? 1 : -1;
    }
    return f->layered > 0;
}

int face_colour_layers(face *f, int idx, face_layer *out, int max)
{
    if (idx <= 0 || max <= 0 || !face_has_layers(f))
        return 0;
    hb_face_t *hf = hb_font_get_face(f->hb);
    hb_ot_color_layer_t layers[TR_COLOUR_LAYERS_MAX];
    unsigned count = max < TR_COLOUR_LAYERS_MAX ? (unsigned)max : (unsigned)TR_COLOUR_LAYERS_MAX;
    hb_ot_color_glyph_get_layers(hf, (hb_codepoint_t)idx, 0, &count, layers);
    const unsigned entries = hb_ot_color_palette_get_colors(hf, 0, 0, nullptr, nullptr);
    for (unsigned i = 0; i < count; i++) {
        // A layer's glyph past the face's glyphs is not drawn: stb reads its metrics unchecked.
        face_layer l = {(int)layers[i].glyph, 0, 0, 0, 255, layers[i].color_index == 0xFFFF,
                        layers[i].glyph >= (unsigned)f->glyphs};
        if (!l.foreground) {
            hb_color_t c = 0;
            unsigned one = 1;
            l.missing = l.missing || layers[i].color_index >= entries;
            if (!l.missing)
                hb_ot_color_palette_get_colors(hf, 0, layers[i].color_index, &one, &c);
            l.r = hb_color_get_red(c), l.g = hb_color_get_green(c), l.b = hb_color_get_blue(c);
            l.a = hb_color_get_alpha(c);
        }
        out[i] = l;
    }
    return (int)count;
}

bool face_fixed_pitch(const face *f)
{
    if (f->colour)
        return false;
    int first = -1;
    for (int cp = '!'; cp <= '~'; cp++) {
        const int idx = stbtt_FindGlyphIndex(&f->stb, cp);
        if (idx == 0)
            continue;
        int advance, bearing;
        stbtt_GetGlyphHMetrics(&f->stb, idx, &advance, &bearing);
        if (first >= 0 && advance != first)
            return false;
        first = advance;
    }
    return true;
}

// HarfBuzz reads the bytes in place (they live as long as the face) and checks every table it
// uses itself; the core's checks have passed the directory and the tables stb reads.
hb_font_t *face_hb(face *f)
{
    if (f->hb)
        return f->hb;
    hb_blob_t *blob = hb_blob_create_or_fail((const char *)f->file, (unsigned)f->len,
                                             HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!blob)
        return nullptr;
    hb_face_t *hf = hb_face_create(blob, (unsigned)f->index);
    hb_blob_destroy(blob);
    hb_font_t *font = hb_font_create(hf);  // its scale is the face's units per em
    hb_face_destroy(hf);
    if (font == hb_font_get_empty())
        return nullptr;
    f->hb = font;
    return font;
}

int face_advance_units(const face *f, int idx)
{
    if (f->colour)
        return f->hb ? (int)hb_font_get_glyph_h_advance(f->hb, (hb_codepoint_t)idx) : 0;
    int advance, bearing;
    stbtt_GetGlyphHMetrics(&f->stb, idx, &advance, &bearing);
    return advance;
}

// Whether any lookup of the plan's table takes one of the glyphs as input.
static bool lookups_take(hb_face_t *hf, hb_shape_plan_t *plan, hb_tag_t table, hb_set_t *glyphs)
{
    hb_set_t *lookups = hb_set_create(), *input = hb_set_create();
    hb_ot_shape_plan_collect_lookups(plan, table, lookups);
    bool takes = !hb_set_allocation_successful(lookups);
    for (hb_codepoint_t l = HB_SET_VALUE_INVALID; !takes && hb_set_next(lookups, &l);) {
        hb_set_clear(input);
        hb_ot_layout_lookup_collect_glyphs(hf, table, l, nullptr, input, nullptr, nullptr);
        hb_set_intersect(input, glyphs);
        takes = !hb_set_is_empty(input) || !hb_set_allocation_successful(input);
    }
    hb_set_destroy(input);
    hb_set_destroy(lookups);
    return takes;
}

bool face_ascii_plain(face *f, bool ligatures)
{
    int8_t &known = f->ascii_plain[ligatures ? 1 : 0];
    if (known != 0)
        return known > 0;
    known = -1;
    hb_font_t *font = f->colour || has_table(f, "kern") ? nullptr : face_hb(f);
    if (!font)
        return false;
    hb_face_t *hf = hb_font_get_face(font);
    hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
    props.direction = HB_DIRECTION_LTR;
    props.script = HB_SCRIPT_LATIN;
    static const hb_feature_t off[] = {
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    hb_shape_plan_t *plan = hb_shape_plan_create_cached(hf, &props, ligatures ? nullptr : off, ligatures ? 0 : 3, nullptr);
    hb_set_t *ascii = hb_set_create();
    for (uint32_t cp = 32; cp < 127; cp++)
        hb_set_add(ascii, (hb_codepoint_t)face_glyph_index(f, cp));
    hb_set_add(ascii, 0);
    const bool plain = hb_set_allocation_successful(ascii) && !lookups_take(hf, plan, HB_OT_TAG_GSUB, ascii) &&
                       !lookups_take(hf, plan, HB_OT_TAG_GPOS, ascii);
    hb_set_destroy(ascii);
    hb_shape_plan_destroy(plan);
    known = plain ? 1 : -1;
    return plain;
}

int face_units(face *f)
{
    hb_font_t *font = face_hb(f);
    return font ? (int)hb_face_get_upem(hb_font_get_face(font)) : 0;
}

bool face_has_outlines(face *f)
{
    if (f->colour)
        return true;  // it draws, in colour
    const float scale = face_scale(f, 20);
    if (scale <= 0)
        return false;
    for (uint32_t cp = '!'; cp <= '~'; cp++) {
        const face_glyph g = face_measure(f, face_glyph_index(f, cp), 20, scale);
        if (g.w > 0 && g.h > 0)
            return true;
    }
    return false;
}

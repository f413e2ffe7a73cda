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

struct face {
    unsigned char *file;  // the whole file and one zero byte; stb refers into it
    size_t len;
    size_t offset;        // the face's table directory
    stbtt_fontinfo stb;
    uint16_t *checked;    // per glyph index: the height last checked at, times 2, plus 1 if drawable
    int glyphs;
    int index;            // the face of the file
    hb_font_t *hb;        // made at the first shaping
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
        !stbtt_InitFont(&f->stb, f->file, (int)f->offset))
        return TR_FONT_DAMAGED;
    f->glyphs = f->stb.numGlyphs > 0 ? f->stb.numGlyphs : 0;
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

float face_scale(const face *f, int px)
{
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&f->stb, &ascent, &descent, &gap);
    if (ascent - descent <= 0)  // the pixel-height scale divides by this span
        return 0;
    const float scale = stbtt_ScaleForPixelHeight(&f->stb, (float)px);
    return scale > 0.0f && std::isfinite(scale) ? scale : 0;
}

void face_box(const face *f, float scale, int *top, int *bottom)
{
    int x0, y0, x1, y1;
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

face_glyph face_measure(face *f, int idx, int px, float scale, int phase)
{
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

void face_rasterise(const face *f, int idx, float scale, const face_glyph &g, uint8_t *out, int stride,
                    int phase)
{
    if (g.drawable && g.w > 0 && g.h > 0)
        stbtt_MakeGlyphBitmapSubpixel(&f->stb, out, g.w, g.h, stride, scale, scale, 0.25f * (float)(phase & 3), 0, idx);
}

bool face_fixed_pitch(const face *f)
{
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

int face_units(face *f)
{
    hb_font_t *font = face_hb(f);
    return font ? (int)hb_face_get_upem(hb_font_get_face(font)) : 0;
}

bool face_has_outlines(face *f)
{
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

// The library's oracle: stb_truetype's own view of a font, HarfBuzz and FriBidi called directly
// for shaped lines, and the frame composed from them on the CPU with the GL's blend. Include after
// glyph_reference.hpp (which compiles stb_truetype into the test program).
#pragma once

#include "glyph_reference.hpp"
#include "textrender.hpp"
#include "utf8.hpp"

#include <fribidi.h>
#include <hb-ot.h>
#include <hb.h>

// The oracle's own PNG decoder and resizer for colour glyphs.
#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// stb_truetype's own view of one font at one pixel height: each glyph's full box and image (its
// left edge is where the image goes) and its advance, as the library must place them.
struct oracle {
    test::font_bytes bytes;
    stbtt_fontinfo fi{};
    float scale = 0;

    oracle(const std::string &path, int size, int face = 0) : bytes(test::read_bytes(path))
    {
        const int at = bytes.empty() ? -1 : stbtt_GetFontOffsetForIndex(bytes.data(), face);
        if (at >= 0 && stbtt_InitFont(&fi, bytes.data(), at))
            scale = stbtt_ScaleForPixelHeight(&fi, (float)size);
    }
    bool has(uint32_t cp) const { return stbtt_FindGlyphIndex(&fi, (int)cp) != 0; }
    // The font's box rounded outward: its top above the baseline is the line's baseline.
    int box_top() const
    {
        int x0, y0, x1, y1;
        stbtt_GetFontBoundingBox(&fi, &x0, &y0, &x1, &y1);
        return (int)std::ceil((float)y1 * scale);
    }
    struct glyph {
        int x0, y0, w, h, advance;
        std::vector<uint8_t> image;
    };
    // The first n codepoints from first on that the font has a glyph for, in UTF-8.
    std::string codes(uint32_t first, int n) const
    {
        std::string s;
        for (uint32_t cp = first; n > 0; cp++)
            if (stbtt_FindGlyphIndex(&fi, (int)cp) != 0)
                s += test::utf8_of(cp), n--;
        return s;
    }
    glyph get(uint32_t cp) const
    {
        int idx = stbtt_FindGlyphIndex(&fi, (int)cp), x1, y1, adv, lsb;
        glyph g{};
        stbtt_GetGlyphBitmapBoxSubpixel(&fi, idx, scale, scale, 0, 0, &g.x0, &g.y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&fi, idx, &adv, &lsb);
        g.w = x1 - g.x0;
        g.h = y1 - g.y0;
        g.advance = (int)((float)adv * scale);
        g.image.assign((size_t)std::max(g.w * g.h, 1), 0);
        if (g.w > 0 && g.h > 0)
            stbtt_MakeGlyphBitmapSubpixel(&fi, g.image.data(), g.w, g.h, g.w, scale, scale, 0, 0,
                                          idx);
        return g;
    }
};

// The picture the frame must give, composed on the CPU in submission order with the GL's blend
// of 8-bit colours: the source and the destination each weighted by the 8-bit alpha and divided
// by 255 on their own, as the software renderer's fixed-point blend divides: (p + (p >> 8) + 128)
// >> 8, which is the rounded quotient except where it lies just above a half (188 x 196 gives 144,
// not 145). Measured against llvmpipe's frames of colour gradients over fills and of overlapping
// glyphs, where plain rounding was a step off now and then.
struct canvas {
    int w, h;
    std::vector<uint8_t> px;
    canvas(int w_, int h_, tr_color bg) : w(w_), h(h_), px((size_t)w_ * h_ * 3)
    {
        for (size_t i = 0; i < px.size(); i++)
            px[i] = i % 3 == 0 ? bg.r : i % 3 == 1 ? bg.g : bg.b;
    }
    static int mul8(int x, int a)
    {
        const int p = x * a;
        return (p + (p >> 8) + 128) >> 8;
    }
    void blend(int x, int y, tr_color c, int a, const tr_rect &clip)
    {
        if (x < 0 || y < 0 || x >= w || y >= h || x < clip.x || y < clip.y ||
            x >= clip.x + clip.w || y >= clip.y + clip.h)
            return;
        const int rgb[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; k++) {
            uint8_t &d = px[((size_t)y * w + x) * 3 + k];
            d = (uint8_t)std::min(255, mul8(rgb[k], a) + mul8(d, 255 - a));
        }
    }
    void fill(tr_rect r, tr_color c, tr_rect clip)
    {
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++)
                blend(x, y, c, c.a, clip);
    }
    // Text from pen (x, y) whose baseline lies baseline below y; returns the pen's end.
    int text(const oracle &o, const std::string &s, int x, int y, int baseline, tr_color c,
             tr_rect clip)
    {
        return text(std::vector<const oracle *>{&o}, s, x, y, baseline, c, clip);
    }
    // The same with fallback fonts: each codepoint from the first font whose cmap has it, else
    // the first font's missing glyph.
    int text(const std::vector<const oracle *> &fonts, const std::string &s, int x, int y,
             int baseline, tr_color c, tr_rect clip)
    {
        for (size_t off = 0; off < s.size();) {
            uint32_t cp = 0;
            off += std::min(utf8_decode(s.data() + off, s.size() - off, &cp), s.size() - off);
            if (cp < 32 || cp == 127)
                continue;
            const oracle *o = fonts[0];
            for (const oracle *f : fonts)
                if (f->has(cp)) {
                    o = f;
                    break;
                }
            const oracle::glyph g = o->get(cp);
            for (int j = 0; j < g.h; j++)
                for (int i = 0; i < g.w; i++)
                    blend(x + g.x0 + i, y + baseline + g.y0 + j, c,
                          (int)std::lround(g.image[(size_t)j * g.w + i] * c.a / 255.0), clip);
            x += g.advance;
        }
        return x;
    }
    test::Picture picture() const { return {w, h, px}; }
};

// How many pixels differ, and the first one.
inline std::string compare(const test::Picture &got, const test::Picture &want)
{
    int bad = 0;
    std::string first;
    for (int y = 0; y < want.h; y++)
        for (int x = 0; x < want.w; x++)
            if (memcmp(got.at(x, y), want.at(x, y), 3) != 0 && bad++ == 0) {
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): got";
                for (int k = 0; k < 3; k++)
                    first += " " + std::to_string(got.at(x, y)[k]);
                first += ", want";
                for (int k = 0; k < 3; k++)
                    first += " " + std::to_string(want.at(x, y)[k]);
            }
    return bad ? std::to_string(bad) + " pixels differ, first " + first : "";
}

// ---- shaped lines, as the public header's shaping section states them, from HarfBuzz and
// FriBidi called here: codepoints take the first font that has them (marks and joiners stay with
// the font before them when it has them), runs of one font, script and level, found by walking
// FriBidi's visual order, each shaped by HarfBuzz with the line as context.

struct shaped_font {
    test::font_bytes bytes;
    stbtt_fontinfo fi{};
    hb_font_t *hb = nullptr;
    explicit shaped_font(const std::string &path, int face = 0) : bytes(test::read_bytes(path))
    {
        const int at = bytes.empty() ? -1 : stbtt_GetFontOffsetForIndex(bytes.data(), face);
        if (at < 0)
            return;
        const bool outlines = stbtt_InitFont(&fi, bytes.data(), at);
        hb_blob_t *blob = hb_blob_create((const char *)bytes.data(), (unsigned)bytes.size(),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t *hf = hb_face_create(blob, (unsigned)face);
        hb = hb_font_create(hf);
        colour = !outlines && hb_ot_color_has_png(hf);
        hb_face_destroy(hf);
        hb_blob_destroy(blob);
        if (!outlines && !colour) {
            hb_font_destroy(hb);
            hb = nullptr;
        }
    }
    ~shaped_font() { hb_font_destroy(hb); }
    shaped_font(const shaped_font &) = delete;
    shaped_font &operator=(const shaped_font &) = delete;
    bool ok() const { return hb != nullptr; }
    bool colour = false;  // colour bitmaps, which stb cannot read: HarfBuzz's cmap and metrics
    bool has(uint32_t cp) const
    {
        hb_codepoint_t g = 0;
        return colour ? hb_font_get_nominal_glyph(hb, cp, &g) && g != 0 : stbtt_FindGlyphIndex(&fi, (int)cp) != 0;
    }
    float scale(int px) const
    {
        if (!colour)
            return stbtt_ScaleForPixelHeight(&fi, (float)px);
        hb_font_extents_t e{};
        hb_font_get_h_extents(hb, &e);
        return (float)px / (float)(e.ascender - e.descender);
    }
    // Every printable ASCII glyph it has advances alike.
    bool fixed_pitch() const
    {
        if (colour)
            return false;
        int first = -1;
        for (int cp = '!'; cp <= '~'; cp++) {
            int g = stbtt_FindGlyphIndex(&fi, cp), adv, lsb;
            if (g == 0)
                continue;
            stbtt_GetGlyphHMetrics(&fi, g, &adv, &lsb);
            if (first >= 0 && adv != first)
                return false;
            first = adv;
        }
        return true;
    }
};

struct shaped_glyph {
    const shaped_font *font;
    unsigned glyph;
    int x, phase, y;         // column and quarter from the pen's start; offset below the baseline
    long long pen64, adv64;  // the pen before it and its move, 64ths of a pixel
    size_t cluster;          // its cluster's first byte
};

struct shaped_line {
    std::vector<shaped_glyph> glyphs;
    int width = 0;
    bool rtl = false;
};

inline bool ref_joins(uint32_t cp)
{
    return cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

inline bool ref_mark(uint32_t cp)
{
    const hb_unicode_general_category_t gc = hb_unicode_general_category(hb_unicode_funcs_get_default(), cp);
    return gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || gc == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

inline shaped_line shape_reference(const std::vector<const shaped_font *> &fonts, const std::string &s, int px,
                                   int direction = TR_DIR_AUTO, bool ligatures = true)
{
    shaped_line out;
    std::vector<uint32_t> cps;
    std::vector<size_t> at;
    for (size_t off = 0; off < s.size();) {
        uint32_t cp = 0;
        const size_t n = std::min(tr_utf8_decode(s.data() + off, s.size() - off, &cp), s.size() - off);
        if (cp >= 32 && cp != 127)
            cps.push_back(cp), at.push_back(off);
        off += n;
    }
    const size_t n = cps.size();
    std::vector<size_t> font(n, 0);
    std::vector<hb_script_t> script(n, HB_SCRIPT_COMMON);
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && (ref_joins(cps[i]) || ref_mark(cps[i])) &&
            (ref_joins(cps[i]) || fonts[font[i - 1]]->has(cps[i]))) {
            font[i] = font[i - 1];
            continue;
        }
        for (size_t k = 0; k < fonts.size(); k++)
            if (fonts[k]->has(cps[i])) {
                font[i] = k;
                break;
            }
        // Emoji presentation (U+FE0F next): the first colour font that has it.
        if (i + 1 < n && cps[i + 1] == 0xFE0F && !fonts[font[i]]->colour)
            for (size_t k = 0; k < fonts.size(); k++)
                if (fonts[k]->colour && fonts[k]->has(cps[i])) {
                    font[i] = k;
                    break;
                }
    }
    // Scripts: a common or inherited character takes the nearest real script before it, else after.
    auto real = [](hb_script_t t) { return t != HB_SCRIPT_COMMON && t != HB_SCRIPT_INHERITED && t != HB_SCRIPT_UNKNOWN; };
    for (size_t i = 0; i < n; i++)
        script[i] = hb_unicode_script(hb_unicode_funcs_get_default(), cps[i]);
    for (size_t i = 0; i < n; i++)
        if (!real(script[i])) {
            hb_script_t t = HB_SCRIPT_COMMON;
            for (size_t j = i; j-- > 0;)
                if (real(script[j])) {
                    t = script[j];
                    break;
                }
            for (size_t j = i + 1; !real(t) && j < n; j++)
                if (real(script[j]))
                    t = script[j];
            script[i] = t;
        }
    // FriBidi's levels and visual order.
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n, 0);
    std::vector<FriBidiStrIndex> map(n);
    for (size_t i = 0; i < n; i++)
        map[i] = (FriBidiStrIndex)i;
    FriBidiParType par = direction == TR_DIR_RTL ? FRIBIDI_PAR_RTL : direction == TR_DIR_LTR ? FRIBIDI_PAR_LTR : FRIBIDI_PAR_ON;
    if (n > 0) {
        fribidi_get_bidi_types(cps.data(), (FriBidiStrIndex)n, types.data());
        fribidi_get_bracket_types(cps.data(), (FriBidiStrIndex)n, types.data(), brackets.data());
        const bool levelled = fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), (FriBidiStrIndex)n,
                                                                  &par, levels.data()) != 0;
        const bool ordered = levelled && fribidi_reorder_line(0, types.data(), (FriBidiStrIndex)n, 0, par,
                                                              levels.data(), nullptr, map.data()) != 0;
        EXPECT_TRUE(ordered) << "FriBidi failed";
    }
    out.rtl = n > 0 ? FRIBIDI_IS_RTL(par) : direction == TR_DIR_RTL;
    const bool fixed = fonts[0]->fixed_pitch();
    hb_buffer_t *buf = hb_buffer_create();
    long long pen = 0;
    for (size_t v = 0; v < n;) {
        // A run: visual neighbours of one font, script and level, logically adjacent.
        const size_t first = (size_t)map[v];
        size_t lo = first, hi = first, w = v + 1;
        const int step = levels[first] & 1 ? -1 : 1;
        for (; w < n; w++) {
            const size_t l = (size_t)map[w];
            if (font[l] != font[first] || script[l] != script[first] || levels[l] != levels[first] ||
                (long long)l != (long long)map[w - 1] + step)
                break;
            lo = std::min(lo, l), hi = std::max(hi, l);
        }
        v = w;
        const shaped_font &sf = *fonts[font[first]];
        hb_buffer_clear_contents(buf);
        hb_buffer_add_codepoints(buf, cps.data(), (int)n, (unsigned)lo, (int)(hi - lo + 1));
        hb_buffer_set_direction(buf, step < 0 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, script[first]);
        hb_buffer_set_flags(buf, (hb_buffer_flags_t)((lo == 0 ? HB_BUFFER_FLAG_BOT : 0) | (hi + 1 == n ? HB_BUFFER_FLAG_EOT : 0)));
        hb_feature_t off[3];
        const char *names[3] = {"liga=0", "clig=0", "calt=0"};
        for (int k = 0; k < 3; k++)
            hb_feature_from_string(names[k], -1, &off[k]);
        hb_shape(sf.hb, buf, ligatures ? nullptr : off, ligatures ? 0 : 3);
        unsigned count = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, nullptr);
        const double scale = sf.scale(px);
        auto in64 = [&](int units) { return (long long)std::lround((double)units * scale * 64.0); };
        auto floor_div = [](long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        for (unsigned i = 0; i < count; i++) {
            shaped_glyph g{&sf, info[i].codepoint, 0, 0, 0, pen, 0, at[info[i].cluster]};
            if (sf.colour) {  // bitmaps at whole pixels, the pen's nearest
                g.adv64 = fixed ? 64LL * (int)((float)pos[i].x_advance * (float)scale) : in64(pos[i].x_advance);
                g.x = (int)floor_div(pen + in64(pos[i].x_offset) + 32, 64);
            } else if (fixed) {
                g.adv64 = 64LL * (int)((float)pos[i].x_advance * (float)scale);
                g.x = (int)(floor_div(pen, 64) + floor_div(in64(pos[i].x_offset) + 32, 64));
            } else {
                g.adv64 = in64(pos[i].x_advance);
                const long long q = floor_div(pen + in64(pos[i].x_offset) + 8, 16);
                g.x = (int)floor_div(q, 4);
                g.phase = (int)(q - 4 * floor_div(q, 4));
            }
            g.y = -(int)floor_div(in64(pos[i].y_offset) + 32, 64);
            pen += g.adv64;
            out.glyphs.push_back(g);
        }
    }
    hb_buffer_destroy(buf);
    out.width = (int)((pen + 32) >> 6);
    return out;
}

// A colour glyph as the header states it: HarfBuzz's PNG of it decoded, resized to HarfBuzz's
// extents at the scale rounded outward, each texel blended in its own colour.
template <class Blend>
void compose_colour(const shaped_glyph &g, int px, int x, int y, int baseline, Blend blend)
{
    const float scale = g.font->scale(px);
    hb_glyph_extents_t e{};
    if (!hb_font_get_glyph_extents(g.font->hb, g.glyph, &e))
        return;
    hb_blob_t *png = hb_ot_color_glyph_reference_png(g.font->hb, g.glyph);
    unsigned len = 0;
    const char *data = hb_blob_get_data(png, &len);
    int w = 0, h = 0, ch = 0;
    // A picture that claims more than 1024 pixels a side is not drawn (nor decoded here).
    const bool sane = len && stbi_info_from_memory((const stbi_uc *)data, (int)len, &w, &h, &ch) && w <= 1024 && h <= 1024;
    stbi_uc *image = sane ? stbi_load_from_memory((const stbi_uc *)data, (int)len, &w, &h, &ch, 4) : nullptr;
    hb_blob_destroy(png);
    if (!image)
        return;
    const int x0 = (int)std::floor((float)e.x_bearing * scale), x1 = (int)std::ceil((float)(e.x_bearing + e.width) * scale);
    const int y0 = (int)std::floor((float)-e.y_bearing * scale), y1 = (int)std::ceil((float)-(e.y_bearing + e.height) * scale);
    std::vector<uint8_t> box((size_t)(x1 - x0) * (y1 - y0) * 4);
    stbir_resize_uint8(image, w, h, 4 * w, box.data(), x1 - x0, y1 - y0, 4 * (x1 - x0), 4);
    stbi_image_free(image);
    for (int j = 0; j < y1 - y0; j++)
        for (int i = 0; i < x1 - x0; i++) {
            const uint8_t *t = &box[((size_t)j * (x1 - x0) + i) * 4];
            blend(x + g.x + x0 + i, y + baseline + g.y + y0 + j, t[3], t);
        }
}

// A shaped line composed into blend(x, y, coverage, rgb) from pen (x, y), baseline below y; rgb is
// null for an outline glyph (the text's colour), a colour glyph's own texel otherwise.
template <class Blend>
void compose_shaped(const shaped_line &line, int px, int x, int y, int baseline, Blend blend)
{
    for (const shaped_glyph &g : line.glyphs) {
        if (g.font->colour) {
            compose_colour(g, px, x, y, baseline, blend);
            continue;
        }
        const stbtt_fontinfo *fi = &g.font->fi;
        const float scale = g.font->scale(px), shift = 0.25f * (float)g.phase;
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(fi, (int)g.glyph, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
        const int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0)
            continue;
        std::vector<uint8_t> image((size_t)w * h);
        stbtt_MakeGlyphBitmapSubpixel(fi, image.data(), w, h, w, scale, scale, shift, 0, (int)g.glyph);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                blend(x + g.x + x0 + i, y + baseline + g.y + y0 + j, image[(size_t)j * w + i], nullptr);
    }
}

// The shaped line drawn onto a canvas in colour c, clipped; returns the pen's end.
inline int draw_shaped(canvas &cv, const shaped_line &line, int px, int x, int y, int baseline, tr_color c,
                       tr_rect clip)
{
    compose_shaped(line, px, x, y, baseline, [&](int X, int Y, int cover, const uint8_t *rgb) {
        const tr_color col = rgb ? tr_color{rgb[0], rgb[1], rgb[2], 255} : c;
        cv.blend(X, Y, col, (int)std::lround(cover * c.a / 255.0), clip);
    });
    return x + line.width;
}

}  // namespace

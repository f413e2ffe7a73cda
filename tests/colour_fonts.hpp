// Small colour fonts written here, for the engine's colour tests and the fuzz target's seeds: a
// table writer for an sfnt of cmap, head, hhea, hmtx, maxp and sbix (one strike of PNGs that
// stb_image_write makes), and the hostile variants of it; and layered colour glyphs (COLR, CPAL)
// added to an outline font. Include in one file of a program: it
// compiles stb_image_write's functions, private to that file.
#pragma once

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace colour_fonts {

using bytes = std::vector<uint8_t>;

inline void put16(bytes &b, uint32_t v) { b.push_back((uint8_t)(v >> 8)), b.push_back((uint8_t)v); }
inline void put32(bytes &b, uint32_t v) { put16(b, v >> 16), put16(b, v & 0xFFFF); }
inline void set32(bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b[at + k] = (uint8_t)(v >> (24 - 8 * k));
}

// An sfnt file's tables by tag, as its directory gives them.
using sfnt_tables = std::map<std::string, bytes>;
inline sfnt_tables tables_of(const bytes &font)
{
    auto be16 = [&](size_t at) { return (uint32_t)font[at] << 8 | font[at + 1]; };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    sfnt_tables t;
    for (uint32_t i = 0, n = be16(4); i < n; i++) {
        const size_t rec = 12 + 16 * i;
        const std::string tag(font.begin() + (long)rec, font.begin() + (long)rec + 4);
        const uint32_t off = be32(rec + 8), len = be32(rec + 12);
        t[tag] = bytes(font.begin() + off, font.begin() + off + len);
    }
    return t;
}

// An sfnt file of version version: the directory, its tables in tag order, each 4-byte aligned
// and checksummed. *at, when given, gets each table's file offset.
inline bytes sfnt_of(const sfnt_tables &t, uint32_t version, std::map<std::string, size_t> *at = nullptr)
{
    bytes f;
    uint32_t log2 = 0;
    while ((2u << log2) <= t.size())
        log2++;
    put32(f, version), put16(f, (uint16_t)t.size()), put16(f, 16u << log2), put16(f, log2);
    put16(f, (uint32_t)t.size() * 16 - (16u << log2));
    const size_t data = 12 + 16 * t.size();
    bytes body;
    for (auto &[tag, tb] : t) {
        bytes padded = tb;
        padded.resize((tb.size() + 3) & ~(size_t)3);
        uint32_t sum = 0;
        for (size_t k = 0; k < padded.size(); k += 4)
            sum += (uint32_t)padded[k] << 24 | padded[k + 1] << 16 | padded[k + 2] << 8 | padded[k + 3];
        f.insert(f.end(), tag.begin(), tag.end());
        put32(f, sum), put32(f, (uint32_t)(data + body.size())), put32(f, (uint32_t)tb.size());
        if (at)
            (*at)[tag] = data + body.size();
        body.insert(body.end(), padded.begin(), padded.end());
    }
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A w x h RGBA picture as PNG: a diagonal gradient in the colour, its alpha falling to the right,
// so a wrong texel, a flipped row or a lost alpha shows.
inline bytes png_picture(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &px[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)(r * (x + y) / (w + h)), p[1] = g, p[2] = (uint8_t)(b ^ (y * 7));
            p[3] = (uint8_t)(255 - 200 * x / w);
        }
    bytes out;
    stbi_write_png_to_func([](void *ctx, void *data, int n) {
        auto *o = static_cast<bytes *>(ctx);
        o->insert(o->end(), (uint8_t *)data, (uint8_t *)data + n);
    }, &out, w, h, 4, px.data(), w * 4);
    return out;
}

// One glyph of the strike: its PNG (or other data) with its origin offsets, or a 'dupe' of another.
struct sbix_glyph {
    uint32_t codepoint;  // 0: none (the .notdef)
    int16_t dx, dy;
    std::string type;    // "png " or "dupe"
    bytes data;
};

// Where the writer put things, for the hostile variants to change.
struct layout {
    size_t sbix = 0;              // the table's offset in the file
    size_t strike_offset_at = 0;  // the file offset of the strike's offset
    size_t strike = 0;            // the strike's offset in the file
    size_t data_offsets = 0;      // the file offset of the strike's glyph data offsets
    std::vector<size_t> pngs;     // each PNG's file offset (its signature)
};

// The font: glyph 0 empty, glyph i from glyphs[i - 1]; units per em 1000, ascender 800,
// descender -200, every advance adv units; one strike at ppem.
inline bytes sbix_font(const std::vector<sbix_glyph> &glyphs, int ppem, int adv = 1000, layout *where = nullptr)
{
    const uint32_t n = (uint32_t)glyphs.size() + 1;
    sfnt_tables t;
    {
        bytes &c = t["cmap"];  // one format 12 subtable (Windows, full Unicode)
        put16(c, 0), put16(c, 1), put16(c, 3), put16(c, 10), put32(c, 12);
        std::vector<std::pair<uint32_t, uint32_t>> groups;
        for (uint32_t i = 0; i < glyphs.size(); i++)
            if (glyphs[i].codepoint)
                groups.push_back({glyphs[i].codepoint, i + 1});
        std::sort(groups.begin(), groups.end());
        put16(c, 12), put16(c, 0), put32(c, 16 + 12 * (uint32_t)groups.size()), put32(c, 0), put32(c, (uint32_t)groups.size());
        for (auto [cp, g] : groups)
            put32(c, cp), put32(c, cp), put32(c, g);
    }
    {
        bytes &h = t["head"];
        put32(h, 0x00010000), put32(h, 0x00010000), put32(h, 0), put32(h, 0x5F0F3CF5);
        put16(h, 0), put16(h, 1000);
        for (int k = 0; k < 4; k++)
            put32(h, 0);  // created, modified
        put16(h, 0), put16(h, (uint16_t)-200), put16(h, 1000), put16(h, 800);
        put16(h, 0), put16(h, 8), put16(h, 2), put16(h, 0), put16(h, 0);
    }
    {
        bytes &h = t["hhea"];
        put32(h, 0x00010000), put16(h, 800), put16(h, (uint16_t)-200), put16(h, 0), put16(h, (uint16_t)adv);
        put16(h, 0), put16(h, 0), put16(h, 1000), put16(h, 1), put16(h, 0), put16(h, 0);
        for (int k = 0; k < 5; k++)
            put16(h, 0);
        put16(h, n);
    }
    for (uint32_t i = 0; i < n; i++)
        put16(t["hmtx"], (uint16_t)adv), put16(t["hmtx"], 0);
    put32(t["maxp"], 0x00005000), put16(t["maxp"], n);
    bytes &s = t["sbix"];
    put16(s, 1), put16(s, 1), put32(s, 1), put32(s, 12);  // version, flags, one strike at 12
    put16(s, (uint16_t)ppem), put16(s, 72);
    const size_t offsets = s.size();
    for (uint32_t i = 0; i <= n; i++)
        put32(s, 0);
    std::vector<size_t> png_at;
    uint32_t at = 4 + 4 * (n + 1);  // from the strike's start
    set32(s, offsets, at);
    for (uint32_t i = 0; i < glyphs.size(); i++) {
        const sbix_glyph &g = glyphs[i];
        put16(s, (uint16_t)g.dx), put16(s, (uint16_t)g.dy);
        s.insert(s.end(), g.type.begin(), g.type.begin() + 4);
        png_at.push_back(s.size());
        s.insert(s.end(), g.data.begin(), g.data.end());
        at += 8 + (uint32_t)g.data.size();
        set32(s, offsets + 4 * (i + 1), at);
    }
    set32(s, offsets + 4 * n, at);
    std::map<std::string, size_t> placed;
    bytes f = sfnt_of(t, 0x00010000, &placed);
    if (where) {
        where->sbix = placed["sbix"];
        where->strike_offset_at = where->sbix + 8;
        where->strike = where->sbix + 12;
        where->data_offsets = where->sbix + offsets;
        for (size_t p : png_at)
            where->pngs.push_back(where->sbix + p);
    }
    return f;
}

// The glyphs of the good font: 'A' and 'B' pictures of their own (B's origin moved), 'C' a
// 'dupe' of A, U+1F600 a larger picture; the strike at 32 pixels per em.
inline std::vector<sbix_glyph> good_glyphs()
{
    return {
        {'A', 0, 0, "png ", png_picture(30, 32, 250, 60, 40)},
        {'B', 3, -6, "png ", png_picture(20, 40, 40, 200, 90)},
        {'C', 0, 0, "dupe", {0, 1}},
        {0x1F600, 0, -4, "png ", png_picture(64, 60, 255, 210, 20)},
    };
}
inline const int good_ppem = 32;

// ---- layered colour glyphs (COLR version 0 and its palette, CPAL)

struct colr_layer {
    uint16_t glyph, colour;  // colour: a palette entry, or 0xFFFF for the text's colour
};
struct colr_glyph {
    uint16_t glyph;
    std::vector<colr_layer> layers;
};
struct rgba {
    uint8_t r, g, b, a;
};

// The sfnt font with COLR and CPAL tables added (replacing any it had): base glyphs in glyph order
// with their layers, one palette. n_layers_claimed, when set, is the layer count the first base
// glyph's record claims instead of its own (a hostile record).
inline bytes with_colr(const bytes &font, std::vector<colr_glyph> glyphs, const std::vector<rgba> &palette,
                       int n_layers_claimed = -1)
{
    sfnt_tables t = tables_of(font);
    std::sort(glyphs.begin(), glyphs.end(), [](const colr_glyph &a, const colr_glyph &b) { return a.glyph < b.glyph; });
    bytes &c = t["COLR"];
    c.clear();
    uint32_t layer_count = 0;
    for (const colr_glyph &g : glyphs)
        layer_count += (uint32_t)g.layers.size();
    put16(c, 0), put16(c, (uint32_t)glyphs.size()), put32(c, 14), put32(c, 14 + 6 * (uint32_t)glyphs.size());
    put16(c, layer_count);
    uint32_t first = 0;
    for (size_t i = 0; i < glyphs.size(); i++) {
        const uint32_t claimed = i == 0 && n_layers_claimed >= 0 ? (uint32_t)n_layers_claimed : (uint32_t)glyphs[i].layers.size();
        put16(c, glyphs[i].glyph), put16(c, first), put16(c, claimed);
        first += (uint32_t)glyphs[i].layers.size();
    }
    for (const colr_glyph &g : glyphs)
        for (const colr_layer &l : g.layers)
            put16(c, l.glyph), put16(c, l.colour);
    bytes &p = t["CPAL"];
    p.clear();
    put16(p, 0), put16(p, (uint32_t)palette.size()), put16(p, 1), put16(p, (uint32_t)palette.size()), put32(p, 14);
    put16(p, 0);
    for (const rgba &col : palette)
        p.push_back(col.b), p.push_back(col.g), p.push_back(col.r), p.push_back(col.a);
    return sfnt_of(t, (uint32_t)font[0] << 24 | font[1] << 16 | font[2] << 8 | font[3]);
}

// A small outline font for the layered seeds: glyph 0 empty, glyph 1 ('A') a 600 x 700 box,
// glyph 2 a 300 x 300 square, glyph 3 a 100 x 800 bar; units per em 1000, advances 700; with
// COLR and CPAL added by with_colr.
inline bytes box_font()
{
    struct box {
        int x0, y0, x1, y1;
    };
    const box boxes[] = {{50, 0, 650, 700}, {100, 100, 400, 400}, {300, -100, 400, 700}};
    bytes glyf, loca;
    put32(loca, 0);
    put32(loca, 0);  // glyph 0: no outline
    for (const box &b : boxes) {
        put16(glyf, 1), put16(glyf, (uint16_t)b.x0), put16(glyf, (uint16_t)b.y0), put16(glyf, (uint16_t)b.x1);
        put16(glyf, (uint16_t)b.y1), put16(glyf, 3), put16(glyf, 0);
        for (int k = 0; k < 4; k++)
            glyf.push_back(0x01);  // on the curve, coordinates as 16-bit deltas
        const int xs[4] = {b.x0, b.x1, b.x1, b.x0}, ys[4] = {b.y0, b.y0, b.y1, b.y1};
        for (int k = 0; k < 4; k++)
            put16(glyf, (uint16_t)(xs[k] - (k ? xs[k - 1] : 0)));
        for (int k = 0; k < 4; k++)
            put16(glyf, (uint16_t)(ys[k] - (k ? ys[k - 1] : 0)));
        put32(loca, (uint32_t)glyf.size());
    }
    // The sbix writer's cmap, head, hhea, hmtx and maxp, with the outline tables in place of sbix.
    const bytes plain = sbix_font({{'A', 0, 0, "png ", {}}, {'B', 0, 0, "png ", {}}, {'C', 0, 0, "png ", {}}}, 1, 700);
    std::vector<colr_glyph> none;
    sfnt_tables t = tables_of(with_colr(plain, none, {}));
    for (const char *gone : {"sbix", "COLR", "CPAL"})
        t.erase(gone);
    t["glyf"] = glyf, t["loca"] = loca;
    t["head"][51] = 1;  // long offsets in loca
    bytes &m = t["maxp"];  // version 1.0: the outline limits
    m.clear();
    put32(m, 0x00010000), put16(m, 4), put16(m, 4), put16(m, 1);
    for (int k = 0; k < 10; k++)
        put16(m, k == 2 ? 1 : 0);
    return sfnt_of(t, 0x00010000);
}

// The layered seeds: the box font with 'A' as a square in red, a bar in blue and its own box in
// the text's colour; and hostile layers.
inline std::vector<std::pair<std::string, bytes>> colr_seeds()
{
    const bytes plain = box_font();
    const std::vector<rgba> palette = {{230, 40, 30, 255}, {40, 80, 240, 128}};
    const std::vector<colr_glyph> good = {{1, {{2, 0}, {3, 1}, {1, 0xFFFF}}}, {2, {{3, 0}}}};
    return {
        {"colr-good", with_colr(plain, good, palette)},
        {"colr-layer-glyph-past-the-font", with_colr(plain, {{1, {{65000, 0}, {2, 1}}}}, palette)},
        {"colr-entry-past-the-palette", with_colr(plain, {{1, {{2, 9}, {3, 1}}}}, palette)},
        {"colr-claims-60000-layers", with_colr(plain, good, palette, 60000)},
        {"colr-empty-palette", with_colr(plain, good, {})},
    };
}

// A hostile variant: its name, and the font's bytes.
struct variant {
    std::string name;
    bytes font;
};

inline std::vector<variant> hostile_variants()
{
    std::vector<variant> out;
    layout at;
    const bytes good = sbix_font(good_glyphs(), good_ppem, 1000, &at);
    auto changed = [&](const std::string &name, auto change) {
        bytes b = good;
        change(b);
        out.push_back({name, b});
    };
    changed("glyph-data-past-the-file", [&](bytes &b) { set32(b, at.data_offsets + 8, 0x7FFFFFF0); });
    changed("glyph-offsets-backwards", [&](bytes &b) { set32(b, at.data_offsets + 8, 4); });
    changed("strike-past-the-file", [&](bytes &b) { set32(b, at.strike_offset_at, 0xFFFFFF00); });
    changed("png-does-not-decode", [&](bytes &b) {
        for (size_t p : at.pngs)
            if (memcmp(&b[p], "\x89PNG", 4) == 0)
                memset(&b[p + 16], 0xFF, 40);
    });
    changed("png-60000-by-60000", [&](bytes &b) {
        for (size_t p : at.pngs)
            if (memcmp(&b[p + 12], "IHDR", 4) == 0)
                set32(b, p + 16, 60000), set32(b, p + 20, 60000);
    });
    changed("dupe-of-itself", [&](bytes &b) {
        const size_t c = at.pngs[2];  // glyph 3's data: a dupe of glyph 3
        b[c] = 0, b[c + 1] = 3;
    });
    changed("truncated-in-the-strike", [&](bytes &b) { b.resize(at.pngs[1] + 20); });
    return out;
}

}  // namespace colour_fonts

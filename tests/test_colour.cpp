// Colour bitmaps from sbix (strikes of PNGs), in fonts written here (colour_fonts.hpp): each
// glyph's PNG as HarfBuzz gives it, decoded and resized to its box by the oracle
// (lib_reference.hpp), in its own colours beside the text, in the same frame; as a fallback and
// as a font of its own, at several sizes. Hostile variants (offsets past the file or backwards, a
// strike past the file, a PNG that does not decode or claims 60,000 x 60,000 pixels, a 'dupe' of
// itself, a file cut short) are refused or draw what HarfBuzz's checked view of them allows, the
// text around them in place, in bounded time.
#include "textrender.hpp"

#include "colour_fonts.hpp"
#include "engine_window.hpp"
#include "gl_support.hpp"
#include "glyph_reference.hpp"
#include "lib_reference.hpp"

#include <chrono>

namespace {

const std::string sans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const tr_color grey = {40, 44, 52, 255}, white = {255, 255, 255, 255};
const tr_rect all = {0, 0, 1 << 20, 1 << 20};

class Colour : public test::EngineWindow {
protected:
    void SetUp() override
    {
        open_engine("colour", W, H);
    }
    // The font at path with fallbacks, or null and the reason in *r.
    tr_font *open(const std::string &path, std::vector<const char *> fallbacks, int *r)
    {
        tr_font_options fo = {};
        fo.path = path.c_str();
        fo.fallback_paths = fallbacks.data();
        fo.fallback_count = (int)fallbacks.size();
        return tr_font_open(e, &fo, r);
    }
    // Lines drawn by the engine in f and composed from fonts by the oracle, one frame; the
    // frame's difference from the composition ("" when none).
    std::string draw_lines(tr_font *f, const std::vector<const shaped_font *> &fonts, const std::vector<std::string> &lines,
                           const std::vector<int> &sizes)
    {
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_fill(e, {0, 0, 300, 40}, {30, 90, 220, 255}, all);  // the alpha shows over a colour
        want.fill({0, 0, 300, 40}, {30, 90, 220, 255}, all);
        int y = 2;
        for (int px : sizes)
            for (const std::string &s : lines) {
                const int end = tr_text(e, f, px, s.data(), s.size(), 4, y, white, all);
                EXPECT_EQ(end, draw_shaped(want, shape_reference(fonts, s, px), px, 4, y, tr_baseline(e, f, px), white, all))
                    << s << " at " << px;
                y += tr_line_height(e, f, px) + 2;
            }
        EXPECT_GE(tr_end(e), 1);
        return compare(test::read_back_buffer(W, H), want.picture());
    }
    static constexpr int W = 640, H = 480;
};

const std::vector<std::string> lines = {"xAB C\xf0\x9f\x98\x80y", "BA\xf0\x9f\x98\x80 CAB end"};

// The good font beside Noto Sans and on its own, at sizes below, at and above its strike's: the
// engine's frame is the composition's, and the pictures are there to see (not the missing glyph).
TEST_F(Colour, SbixGlyphsMatchTheComposition)
{
    test::TempDir dir;
    const std::string path = dir.file("sbix.ttf");
    const colour_fonts::bytes font = colour_fonts::sbix_font(colour_fonts::good_glyphs(), colour_fonts::good_ppem);
    test::write_text(path, std::string(font.begin(), font.end()));
    const shaped_font text(sans), colour(path);
    ASSERT_TRUE(colour.ok() && colour.colour) << "the fixture is not a font of colour bitmaps to HarfBuzz";
    for (uint32_t cp : {0x41u, 0x42u, 0x43u, 0x1F600u})
        EXPECT_TRUE(colour.has(cp)) << cp;
    int r = TR_OK;
    tr_font *f = open(sans, {path.c_str()}, &r);
    ASSERT_NE(f, nullptr) << tr_strerror(r);
    EXPECT_EQ(tr_fallback_result(f, 0), TR_OK);
    EXPECT_EQ(draw_lines(f, {&text, &colour}, {"x\xf0\x9f\x98\x80y \xf0\x9f\x98\x80\xf0\x9f\x98\x80 and more"}, {12, 20, 32, 57}), "");
    tr_font *own = open(path, {}, &r);
    ASSERT_NE(own, nullptr) << tr_strerror(r);
    EXPECT_EQ(draw_lines(own, {&colour}, lines, {16, 32, 45}), "");
    // The pictures are there: most of the strike's 'A' and 'B' (30 x 32 and 20 x 40 pixels at
    // 32 px, their alpha above 55, drawn clear of the frame's top) differs from the clear colour,
    // where the font's missing glyph would draw nothing.
    tr_begin(e, W, H, grey);
    tr_text(e, own, 32, "AB", 2, 0, 12, white, all);
    tr_end(e);
    const test::Picture got = test::read_back_buffer(W, H);
    int drawn = 0;
    for (int y = 0; y < 2 * tr_line_height(e, own, 32); y++)
        for (int x = 0; x < 2 * tr_advance(e, own, 32, 'A'); x++)
            drawn += got.at(x, y)[0] != grey.r || got.at(x, y)[1] != grey.g || got.at(x, y)[2] != grey.b;
    EXPECT_GT(drawn, (30 * 32 + 20 * 40) * 9 / 10);
}

// Every hostile variant as a fallback: loaded exactly when HarfBuzz finds colour bitmaps in it,
// and then drawn as the composition from HarfBuzz's checked view of it (a glyph whose data is
// gone, does not decode or claims more than 1024 pixels a side draws nothing and keeps its
// advance); refused, the text falls to Noto Sans's missing glyph. Bounded in time.
TEST_F(Colour, HostileSbixFontsAreBounded)
{
    const shaped_font text(sans);
    for (const colour_fonts::variant &v : colour_fonts::hostile_variants()) {
        SCOPED_TRACE(v.name);
        test::TempDir dir;
        const std::string path = dir.file(v.name + ".ttf");
        test::write_text(path, std::string(v.font.begin(), v.font.end()));
        const auto t0 = std::chrono::steady_clock::now();
        const shaped_font colour(path);
        int r = TR_OK;
        tr_font *f = open(sans, {path.c_str()}, &r);
        ASSERT_NE(f, nullptr) << tr_strerror(r);
        const bool loaded = tr_fallback_result(f, 0) == TR_OK;
        EXPECT_EQ(loaded, colour.ok() && colour.colour) << tr_strerror(tr_fallback_result(f, 0));
        std::vector<const shaped_font *> fonts = {&text};
        if (loaded)
            fonts.push_back(&colour);
        EXPECT_EQ(draw_lines(f, fonts, lines, {20, 40}), "");
        tr_font_close(e, f);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
    }
}

// ---- layered colour glyphs (COLR version 0)

// The composition of a line in a layered font: each glyph HarfBuzz's COLR gives layers for drawn
// as its layers (bottom first, at most 64), each layer's outline by stb_truetype at the glyph's
// place and phase in its palette colour (alpha times the text's) or the text's colour; a layer
// whose palette entry is missing, or whose glyph is past the font's glyphs, left out; any other
// glyph as its own outline.
int compose_layered(canvas &cv, const shaped_font &sf, const std::string &s, int px, int x, int y, int baseline,
                    tr_color c)
{
    const shaped_line line = shape_reference({&sf}, s, px);
    hb_face_t *hf = hb_font_get_face(sf.hb);
    const unsigned entries = hb_ot_color_palette_get_colors(hf, 0, 0, nullptr, nullptr);
    for (const shaped_glyph &g : line.glyphs) {
        hb_ot_color_layer_t layers[64];
        unsigned n = 64;
        hb_ot_color_glyph_get_layers(hf, g.glyph, 0, &n, layers);
        if (n == 0) {
            draw_shaped(cv, shaped_line{{g}, 0, false}, px, x, y, baseline, c, all);
            continue;
        }
        for (unsigned i = 0; i < n; i++) {
            if ((int)layers[i].glyph >= sf.fi.numGlyphs)
                continue;
            tr_color lc = c;
            if (layers[i].color_index != 0xFFFF) {
                if (layers[i].color_index >= entries)
                    continue;
                hb_color_t col = 0;
                unsigned one = 1;
                hb_ot_color_palette_get_colors(hf, 0, layers[i].color_index, &one, &col);
                lc = {(uint8_t)hb_color_get_red(col), (uint8_t)hb_color_get_green(col), (uint8_t)hb_color_get_blue(col),
                      (uint8_t)((hb_color_get_alpha(col) * c.a + 127) / 255)};
            }
            shaped_glyph layer = g;
            layer.glyph = layers[i].glyph;
            draw_shaped(cv, shaped_line{{layer}, 0, false}, px, x, y, baseline, lc, all);
        }
    }
    return x + line.width;
}

// Noto Sans with layers added: 'A' an 'O' in red under a blue 'A' under a '.' in the text's
// colour; 'B' a green 'B' over an 'I' in a yellow of alpha 160; 'o' a single layer of 'e';
// hostile variants with a layer glyph past the font's glyphs, a palette entry past the palette,
// and a record claiming 60,000 layers; and the small layered fonts of the fuzz target's seeds.
TEST_F(Colour, ColrLayersMatchTheComposition)
{
    const test::font_bytes noto = test::read_bytes(sans);
    ASSERT_FALSE(noto.empty());
    const shaped_font plain(sans);
    auto gid = [&](uint32_t cp) { return (uint16_t)stbtt_FindGlyphIndex(&plain.fi, (int)cp); };
    const std::vector<colour_fonts::rgba> palette = {{230, 40, 30, 255}, {40, 80, 240, 255}, {30, 200, 60, 255},
                                                     {250, 230, 20, 160}};
    const std::vector<colour_fonts::colr_glyph> good = {
        {gid('A'), {{gid('O'), 0}, {gid('A'), 1}, {gid('.'), 0xFFFF}}},
        {gid('B'), {{gid('I'), 3}, {gid('B'), 2}}},
        {gid('o'), {{gid('e'), 1}}},
    };
    struct variant {
        const char *name;
        std::vector<colour_fonts::colr_glyph> glyphs;
        int claimed;
    };
    const variant cases[] = {
        {"good", good, -1},
        {"a layer glyph past the font's glyphs", {{gid('A'), {{65000, 0}, {gid('A'), 1}}}}, -1},
        {"a palette entry past the palette", {{gid('A'), {{gid('O'), 9}, {gid('A'), 1}}}}, -1},
        {"a record claiming 60,000 layers", good, 60000},
    };
    std::vector<std::pair<std::string, colour_fonts::bytes>> fonts;
    for (const variant &v : cases)
        fonts.push_back({v.name, colour_fonts::with_colr(colour_fonts::bytes(noto.begin(), noto.end()), v.glyphs, palette, v.claimed)});
    for (const auto &seed : colour_fonts::colr_seeds())  // the fuzz target's small layered seeds
        fonts.push_back(seed);
    const std::vector<std::string> texts = {"xAyB oAB Bo!", "BAo AAA"};
    for (const auto &[name, bytes] : fonts) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const std::string path = dir.file("colr.ttf");
        test::write_text(path, std::string(bytes.begin(), bytes.end()));
        const shaped_font sf(path);
        ASSERT_TRUE(sf.ok());
        ASSERT_TRUE(hb_ot_color_has_layers(hb_font_get_face(sf.hb))) << "the fixture has no layers to HarfBuzz";
        int r = TR_OK;
        tr_font *f = open(path, {}, &r);
        ASSERT_NE(f, nullptr) << tr_strerror(r);
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_fill(e, {0, 0, 200, 30}, {30, 90, 220, 255}, all);
        want.fill({0, 0, 200, 30}, {30, 90, 220, 255}, all);
        int y = 2;
        for (int px : {13, 20, 37})
            for (tr_color c : {white, tr_color{255, 200, 0, 255}}) {
                for (const std::string &s : texts) {
                    const int end = tr_text(e, f, px, s.data(), s.size(), 5, y, c, all);
                    EXPECT_EQ(end, compose_layered(want, sf, s, px, 5, y, tr_baseline(e, f, px), c)) << s;
                    y += tr_line_height(e, f, px);
                }
            }
        tr_end(e);
        EXPECT_EQ(compare(test::read_back_buffer(W, H), want.picture()), "");
        tr_font_close(e, f);
    }
}

}  // namespace

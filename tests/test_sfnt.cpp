// Damaged and hostile fonts: each is refused by font_load or loads with every glyph the program
// draws rasterised (a glyph that cannot be read safely comes out empty), never a crash or a hang.
#include "sfnt.hpp"
#include "support.hpp"
#include "support_fonts.hpp"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

// Only to ask fonts that passed the checks for glyph ids, advances and the scale.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

using test::font_bytes;

namespace {

// Facts of the intact font that the generators and the expectations need.
struct intact_font {
    font_bytes bytes;
    stbtt_fontinfo stb;
    float scale;
    int glyphs;
    int glyph_of(uint32_t code) const { return stbtt_FindGlyphIndex(&stb, (int)code); }
};

const intact_font &intact()
{
    static intact_font *f = [] {
        auto *p = new intact_font;
        p->bytes = test::delivered_font();
        stbtt_InitFont(&p->stb, p->bytes.data(), 0);
        p->scale = stbtt_ScaleForPixelHeight(&p->stb, 20.0f);
        p->glyphs = test::num_glyphs(p->bytes);
        return p;
    }();
    return *f;
}

bool font_ok(const font_bytes &f) { return sfnt_font_ok(f.data(), f.size()); }

using test::unwatch;
using test::watch;

// ---------------------------------------------------------------------------------------------
// The intact font, and the arguments the checks refuse.

TEST(SfntIntact, EveryGlyphOfTheDeliveredFontPasses)
{
    const intact_font &f = intact();
    ASSERT_TRUE(font_ok(f.bytes));
    int refused = 0;
    for (int g = 0; g < f.glyphs; g++)
        refused += !sfnt_glyph_ok(f.bytes.data(), f.bytes.size(), g, f.scale);
    EXPECT_EQ(refused, 0);
}

TEST(SfntIntact, LoadsAndDrawsTheProgramsGlyphs)
{
    test::load_result r = test::load_bytes(intact().bytes, test::program_codes());
    ASSERT_EQ(r.status, 0);
    for (const font_glyph &g : r.glyphs) {
        ASSERT_NE(g.codepoint, 0u);
        if (g.codepoint != ' ') {
            EXPECT_GT(g.w, 0u) << g.codepoint;
            EXPECT_GT(g.h, 0u) << g.codepoint;
        }
    }
}

TEST(SfntArguments, NullDataBadGlyphsAndBadScalesAreRefused)
{
    const intact_font &f = intact();
    const unsigned char *d = f.bytes.data();
    size_t n = f.bytes.size();
    int a = f.glyph_of('A');
    EXPECT_FALSE(sfnt_font_ok(nullptr, 100));
    EXPECT_FALSE(sfnt_glyph_ok(nullptr, 100, a, f.scale));
    struct {
        const char *what;
        int glyph;
        float scale;
    } cases[] = {
        {"glyph -1", -1, f.scale},
        {"glyph = glyph count", f.glyphs, f.scale},
        {"scale 0", a, 0.0f},
        {"negative scale", a, -f.scale},
        {"NaN scale", a, std::numeric_limits<float>::quiet_NaN()},
        {"infinite scale", a, std::numeric_limits<float>::infinity()},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(sfnt_glyph_ok(d, n, c.glyph, c.scale)) << c.what;
}

// Every scaled coordinate stays within 1024 pixels: 'A' is about 1500 units tall.
TEST(SfntArguments, CoordinatesBeyond1024PixelsAreRefused)
{
    const intact_font &f = intact();
    int a = f.glyph_of('A');
    EXPECT_TRUE(sfnt_glyph_ok(f.bytes.data(), f.bytes.size(), a, 0.5f));
    EXPECT_FALSE(sfnt_glyph_ok(f.bytes.data(), f.bytes.size(), a, 1.0f));
}

// ---------------------------------------------------------------------------------------------
// Hand-made hostile fonts, one per weakness, each made from the delivered font.

enum class outcome {
    refused,       // sfnt_font_ok refuses, font_load returns -1
    load_refused,  // font_load returns -1 (the cell geometry), whatever sfnt_font_ok says
    empty,         // loads; the glyph of code is empty, its advance kept
    drawn,         // loads; the glyph of code has a box (a control beside a hostile row)
};

struct hostile {
    const char *name;
    outcome expect;
    uint32_t code;
    std::function<font_bytes()> make;
};

void PrintTo(const hostile &h, std::ostream *os) { *os << h.name; }

font_bytes patch16(const char *tag, size_t at, uint32_t v)
{
    font_bytes f = intact().bytes;
    test::put16(f, test::find_table(f, tag).off + at, v);
    return f;
}
font_bytes patch32(const char *tag, size_t at, uint32_t v)
{
    font_bytes f = intact().bytes;
    test::put32(f, test::find_table(f, tag).off + at, v);
    return f;
}
font_bytes with_signature(const char *sig)
{
    font_bytes f = intact().bytes;
    memcpy(f.data(), sig, 4);
    return f;
}
font_bytes renamed(const char *tag)
{
    font_bytes f = intact().bytes;
    f[test::find_table(f, tag).record] = 'X';
    return f;
}
font_bytes with_table(const char *tag, size_t off, size_t len)
{
    font_bytes f = intact().bytes;
    test::set_table(f, tag, off, len);
    return f;
}
font_bytes text(const std::string &s)
{
    std::string all;
    while (all.size() < 4096)
        all += s;
    return font_bytes(all.begin(), all.end());
}

// The character map's encoding records: (platform, encoding, offset), in file order.
size_t cmap_record(const font_bytes &f, int i) { return test::find_table(f, "cmap").off + 4 + 8 * (size_t)i; }
int cmap_records(const font_bytes &f) { return (int)test::get16(f, test::find_table(f, "cmap").off + 2); }
size_t cmap_subtable(const font_bytes &f, int i)
{
    return test::find_table(f, "cmap").off + test::get32(f, cmap_record(f, i) + 4);
}
// Index of the last record stb understands: the subtable it uses.
int cmap_chosen(const font_bytes &f)
{
    int chosen = -1;
    for (int i = 0; i < cmap_records(f); i++) {
        uint32_t p = test::get16(f, cmap_record(f, i)), e = test::get16(f, cmap_record(f, i) + 2);
        if (p == 0 || (p == 3 && (e == 1 || e == 10)))
            chosen = i;
    }
    return chosen;
}
// Makes stb choose the first subtable of this format: that record becomes Unicode, every other
// record an ISO one, which stb ignores.
font_bytes choose_cmap_format(uint32_t format)
{
    font_bytes f = intact().bytes;
    int pick = -1;
    for (int i = 0; i < cmap_records(f) && pick < 0; i++)
        if (test::get16(f, cmap_subtable(f, i)) == format)
            pick = i;
    if (pick < 0)
        throw std::runtime_error("no cmap subtable of format " + std::to_string(format));
    for (int i = 0; i < cmap_records(f); i++)
        test::put16(f, cmap_record(f, i), i == pick ? 0 : 2);
    return f;
}
// The chosen format-6 subtable rewritten as format 0 over the same codes.
font_bytes cmap_format0()
{
    font_bytes f = choose_cmap_format(6);
    size_t sub = cmap_subtable(f, cmap_chosen(f));
    uint32_t first = test::get16(f, sub + 6), count = test::get16(f, sub + 8);
    unsigned char map[256] = {};
    for (uint32_t c = first; c < first + count && c < 256; c++) {
        uint32_t g = test::get16(f, sub + 10 + 2 * (c - first));
        map[c] = (unsigned char)(g < 256 ? g : 0);
    }
    test::put16(f, sub, 0);
    test::put16(f, sub + 2, 262);
    test::put16(f, sub + 4, 0);
    memcpy(&f[sub + 6], map, 256);
    return f;
}
size_t chosen_subtable(const font_bytes &f) { return cmap_subtable(f, cmap_chosen(f)); }

// Format 4 fields of the chosen subtable: segment k's arrays.
struct fmt4 {
    size_t sub, segs;
    size_t end(size_t k) const { return sub + 14 + 2 * k; }
    size_t start(size_t k) const { return sub + 16 + 2 * segs + 2 * k; }
    size_t delta(size_t k) const { return sub + 16 + 4 * segs + 2 * k; }
    size_t range(size_t k) const { return sub + 16 + 6 * segs + 2 * k; }
};
fmt4 format4(const font_bytes &f)
{
    size_t sub = chosen_subtable(f);
    return {sub, test::get16(f, sub + 6) / 2};
}

// Glyph surgery on the glyph of 'A' (and a few helpers) by replacement.
int gid(uint32_t code) { return intact().glyph_of(code); }
const int16_t k_box[4] = {0, 0, 1000, 1400};

font_bytes with_glyph(uint32_t code, const font_bytes &g) { return test::replace_glyphs(intact().bytes, {{gid(code), g}}); }

// One contour of n on-curve points, all at the origin: n + 1 vertices.
font_bytes many_points(int n)
{
    std::vector<uint8_t> flags;
    for (int left = n; left > 0;) {
        int run = left < 256 ? left : 256;
        flags.push_back(0x31 | 8);  // on-curve, x and y unchanged, repeated
        flags.push_back((uint8_t)(run - 1));
        left -= run;
    }
    return test::simple_glyph(k_box, {(uint16_t)(n - 1)}, flags);
}

// A triangle and then a one-point contour, on- or off-curve. All coordinates are words.
font_bytes triangle_and_point(bool last_on_curve)
{
    std::vector<uint8_t> b = {0x01, 0x01, 0x01, (uint8_t)(last_on_curve ? 0x01 : 0x00)};
    for (int16_t dx : {0, 500, -250, 0}) {
        b.push_back((uint8_t)((uint16_t)dx >> 8));
        b.push_back((uint8_t)dx);
    }
    for (int16_t dy : {0, 0, 500, -250}) {
        b.push_back((uint8_t)((uint16_t)dy >> 8));
        b.push_back((uint8_t)dy);
    }
    return test::simple_glyph(k_box, {2, 3}, b);
}

test::component part(int glyph, int16_t dx = 0, int16_t dy = 0) { return {3, (uint16_t)glyph, dx, dy, {}}; }

// 'A' built of `count` periods.
font_bytes periods(int count)
{
    std::vector<test::component> parts;
    for (int i = 0; i < count; i++)
        parts.push_back(part(gid('.'), (int16_t)(i % 16 * 60), (int16_t)(i / 16 * 60)));
    return with_glyph('A', test::composite_glyph(k_box, parts));
}

// 'A' the top of a chain of `levels` composites ending at the period; the others are the glyphs
// of 'a', 'b', ... .
font_bytes chain(int levels)
{
    std::vector<std::pair<int, font_bytes>> glyphs;
    int below = gid('.');
    for (int level = levels - 1; level >= 0; level--) {
        int id = level == 0 ? gid('A') : gid('a' + (uint32_t)level - 1);
        glyphs.push_back({id, test::composite_glyph(k_box, {part(below, 10, 0)})});
        below = id;
    }
    return test::replace_glyphs(intact().bytes, glyphs);
}

// A font whose vertical span is 20 units, so 20 px is one unit per pixel, with a font box that
// makes a 20 px cell: glyphs keep their size in units, about 1500 px for 'A'.
font_bytes one_unit_per_pixel()
{
    font_bytes f = intact().bytes;
    size_t hhea = test::find_table(f, "hhea").off, head = test::find_table(f, "head").off;
    test::put16(f, hhea + 4, 15);
    test::put16(f, hhea + 6, (uint16_t)-5);
    const int16_t box[4] = {0, -5, 20, 15};
    for (int i = 0; i < 4; i++)
        test::put16(f, head + 36 + 2 * (size_t)i, (uint16_t)box[i]);
    return f;
}

// The glyph of 'A' in place, patched at offset `at` of its bytes.
font_bytes patch_glyph_a(size_t at, uint32_t v)
{
    font_bytes f = intact().bytes;
    size_t glyf = test::find_table(f, "glyf").off;
    size_t loca = test::find_table(f, "loca").off;  // long format in the delivered font
    test::put16(f, glyf + test::get32(f, loca + 4 * (size_t)gid('A')) + at, v);
    return f;
}
font_bytes patch_loca_after_a(uint32_t v)
{
    font_bytes f = intact().bytes;
    test::put32(f, test::find_table(f, "loca").off + 4 * ((size_t)gid('A') + 1), v);
    return f;
}

const hostile k_hostile[] = {
    // The signature and the directory.
    {"empty_file", outcome::refused, 0, [] { return font_bytes{}; }},
    {"shorter_than_the_directory_header", outcome::refused, 0,
     [] { return font_bytes(intact().bytes.begin(), intact().bytes.begin() + 11); }},
    {"text_file", outcome::refused, 0, [] { return text("This is not a font, only a text file.\n"); }},
    {"html_page", outcome::refused, 0,
     [] { return text("<!DOCTYPE html><html><head><title>404 Not Found</title></head><body></body></html>\n"); }},
    {"collection", outcome::refused, 0,
     [] {
         font_bytes f = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
         f.insert(f.end(), intact().bytes.begin(), intact().bytes.end());
         return f;
     }},
    {"woff", outcome::refused, 0, [] { return with_signature("wOFF"); }},
    {"woff2", outcome::refused, 0, [] { return with_signature("wOF2"); }},
    // "OTTO" with glyf outlines and no CFF table: stb would read the glyf table after all.
    {"cff_opentype_signature_over_glyf", outcome::refused, 0, [] { return with_signature("OTTO"); }},
    {"type1_wrapper", outcome::refused, 0, [] { return with_signature("typ1"); }},
    {"apple_true_signature", outcome::drawn, 'A', [] { return with_signature("true"); }},
    {"directory_past_the_end", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         test::put16(f, 4, 0xFFFF);
         return f;
     }},
    {"table_past_the_end", outcome::refused, 0,
     [] { return with_table("name", test::find_table(intact().bytes, "name").off, intact().bytes.size()); }},
    {"table_end_wraps_32_bits", outcome::refused, 0, [] { return with_table("name", 0xFFFFFF00u, 0x200); }},

    // The tables stb reads.
    {"no_cmap", outcome::refused, 0, [] { return renamed("cmap"); }},
    {"no_glyf", outcome::refused, 0, [] { return renamed("glyf"); }},  // stb would take it for CFF
    {"no_head", outcome::refused, 0, [] { return renamed("head"); }},
    {"no_hhea", outcome::refused, 0, [] { return renamed("hhea"); }},
    {"no_hmtx", outcome::refused, 0, [] { return renamed("hmtx"); }},
    {"no_loca", outcome::refused, 0, [] { return renamed("loca"); }},
    {"no_maxp", outcome::refused, 0, [] { return renamed("maxp"); }},
    // stb reads the first record of a tag: a later one changes nothing, an earlier one all.
    {"second_maxp_record_ignored", outcome::drawn, 'A',
     [] {
         font_bytes f = intact().bytes;
         memcpy(&f[test::find_table(f, "name").record], "maxp", 4);  // name follows maxp
         return f;
     }},
    {"first_maxp_record_used", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         // gasp precedes maxp; read as maxp it claims 8 glyphs, fewer than the cmap maps to.
         memcpy(&f[test::find_table(f, "gasp").record], "maxp", 4);
         return f;
     }},
    {"table_at_offset_0", outcome::refused, 0, [] { return with_table("maxp", 0, 32); }},
    {"head_too_short", outcome::refused, 0,
     [] { return with_table("head", test::find_table(intact().bytes, "head").off, 50); }},
    {"head_bad_magic", outcome::refused, 0, [] { return patch32("head", 12, 0x12345678); }},
    {"index_to_loc_format_2", outcome::refused, 0, [] { return patch16("head", 50, 2); }},
    {"maxp_too_short", outcome::refused, 0,
     [] { return with_table("maxp", test::find_table(intact().bytes, "maxp").off, 4); }},
    {"no_glyphs", outcome::refused, 0, [] { return patch16("maxp", 4, 0); }},
    {"no_h_metrics", outcome::refused, 0, [] { return patch16("hhea", 34, 0); }},
    {"more_h_metrics_than_glyphs", outcome::refused, 0,
     [] { return patch16("hhea", 34, (uint32_t)intact().glyphs + 1); }},
    {"hmtx_too_short", outcome::refused, 0,
     [] {
         size_t longs = test::get16(intact().bytes, test::find_table(intact().bytes, "hhea").off + 34);
         size_t need = 4 * longs + 2 * ((size_t)intact().glyphs - longs);
         return with_table("hmtx", test::find_table(intact().bytes, "hmtx").off, need - 2);
     }},
    {"loca_too_short", outcome::refused, 0,
     [] { return with_table("loca", test::find_table(intact().bytes, "loca").off, 4 * (size_t)intact().glyphs); }},

    // The character map: the last record stb understands is the one checked.
    {"cmap_records_past_the_table", outcome::refused, 0, [] { return patch16("cmap", 2, 0x1000); }},
    {"cmap_without_a_unicode_record", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         for (int i = 0; i < cmap_records(f); i++)
             test::put16(f, cmap_record(f, i), 2);
         return f;
     }},
    {"cmap_last_record_outside_the_table", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         test::put32(f, cmap_record(f, cmap_chosen(f)) + 4, (uint32_t)test::find_table(f, "cmap").len + 16);
         return f;
     }},
    {"cmap_format_2", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         test::put16(f, chosen_subtable(f), 2);
         return f;
     }},
    {"cmap12_groups_past_the_table", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         test::put32(f, chosen_subtable(f) + 12, 0x00FFFFFF);
         return f;
     }},
    {"cmap12_group_bytes_wrap_32_bits", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         test::put32(f, chosen_subtable(f) + 12, 0x15555556);  // 12 x this = 2^32 + 8
         return f;
     }},
    {"cmap12_glyph_past_the_count", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         test::put32(f, chosen_subtable(f) + 16 + 8, (uint32_t)intact().glyphs);
         return f;
     }},
    {"cmap13_glyph_past_the_count", outcome::refused, 0,
     [] {
         font_bytes f = intact().bytes;
         test::put16(f, chosen_subtable(f), 13);
         test::put32(f, chosen_subtable(f) + 16 + 8, (uint32_t)intact().glyphs);
         return f;
     }},
    {"cmap4_intact", outcome::drawn, 'A', [] { return choose_cmap_format(4); }},
    {"cmap4_no_segments", outcome::refused, 0,
     [] {
         font_bytes f = choose_cmap_format(4);
         test::put16(f, chosen_subtable(f) + 6, 0);
         return f;
     }},
    {"cmap4_search_past_the_segments", outcome::refused, 0,
     [] {
         font_bytes f = choose_cmap_format(4);
         test::put16(f, chosen_subtable(f) + 12, 0xFFFE);  // rangeShift
         return f;
     }},
    {"cmap4_glyph_array_past_the_table", outcome::refused, 0,
     [] {
         font_bytes f = choose_cmap_format(4);
         test::put16(f, format4(f).range(0), 0xFFF0);
         return f;
     }},
    {"cmap4_delta_past_the_count", outcome::refused, 0,
     [] {
         font_bytes f = choose_cmap_format(4);
         fmt4 t = format4(f);
         test::put16(f, t.range(0), 0);
         test::put16(f, t.delta(0), ((uint32_t)intact().glyphs - test::get16(f, t.start(0))) & 0xFFFF);
         return f;
     }},
    {"cmap4_delta_range_wraps", outcome::refused, 0,
     [] {
         font_bytes f = choose_cmap_format(4);
         fmt4 t = format4(f);
         // Segment 0 covers more than one code: start + delta = 65535 wraps to 0 on the next.
         test::put16(f, t.range(0), 0);
         test::put16(f, t.delta(0), (0xFFFF - test::get16(f, t.start(0))) & 0xFFFF);
         return f;
     }},
    {"cmap6_intact", outcome::drawn, 'A', [] { return choose_cmap_format(6); }},
    {"cmap6_count_past_the_table", outcome::refused, 0,
     [] {
         font_bytes f = choose_cmap_format(6);
         test::put16(f, chosen_subtable(f) + 8, 0xFFFF);
         return f;
     }},
    {"cmap6_glyph_past_the_count", outcome::refused, 0,
     [] {
         font_bytes f = choose_cmap_format(6);
         size_t sub = chosen_subtable(f);
         test::put16(f, sub + 10 + 2 * ('A' - test::get16(f, sub + 6)), (uint32_t)intact().glyphs);
         return f;
     }},
    {"cmap0_intact", outcome::drawn, 'A', [] { return cmap_format0(); }},
    {"cmap0_length_past_the_table", outcome::refused, 0,
     [] {
         font_bytes f = cmap_format0();
         test::put16(f, chosen_subtable(f) + 2, 0xFFFF);
         return f;
     }},

    // One glyph: drawn empty, the rest of the font intact.
    {"loca_decreasing", outcome::empty, 'A',
     [] {
         font_bytes f = intact().bytes;
         uint32_t a = test::get32(f, test::find_table(f, "loca").off + 4 * (size_t)gid('A'));
         return patch_loca_after_a(a - 4);
     }},
    {"loca_past_glyf", outcome::empty, 'A',
     [] { return patch_loca_after_a((uint32_t)test::find_table(intact().bytes, "glyf").len + 4); }},
    {"glyph_shorter_than_its_header", outcome::empty, 'A',
     [] {
         font_bytes g = test::glyph_bytes(intact().bytes, gid('A'));
         return with_glyph('A', font_bytes(g.begin(), g.begin() + 6));
     }},
    {"instructions_past_the_glyph", outcome::empty, 'A',
     [] {
         font_bytes g = triangle_and_point(true);
         test::put16(g, 10 + 2 * 2, 0xFFFF);
         return with_glyph('A', g);
     }},
    {"flags_past_the_glyph", outcome::empty, 'A',
     [] { return with_glyph('A', test::simple_glyph(k_box, {99}, {0x01, 0x01, 0x01})); }},
    {"coordinates_past_the_glyph", outcome::empty, 'A',
     [] { return with_glyph('A', test::simple_glyph(k_box, {3}, {0x01, 0x01, 0x01, 0x01, 0, 10})); }},
    {"final_contour_one_off_curve_point", outcome::empty, 'A', [] { return with_glyph('A', triangle_and_point(false)); }},
    {"final_contour_one_on_curve_point", outcome::drawn, 'A', [] { return with_glyph('A', triangle_and_point(true)); }},
    {"composite_contains_itself", outcome::empty, 'A',
     [] { return with_glyph('A', test::composite_glyph(k_box, {part(gid('A'))})); }},
    {"composite_cycle_of_two", outcome::empty, 'A',
     [] {
         return test::replace_glyphs(intact().bytes, {{gid('A'), test::composite_glyph(k_box, {part(gid('B'))})},
                                                      {gid('B'), test::composite_glyph(k_box, {part(gid('A'))})}});
     }},
    {"composite_depth_8", outcome::drawn, 'A', [] { return chain(8); }},
    {"composite_depth_9", outcome::empty, 'A', [] { return chain(9); }},
    {"composite_256_components", outcome::drawn, 'A', [] { return periods(256); }},
    {"composite_257_components", outcome::empty, 'A', [] { return periods(257); }},
    {"composite_matching_points", outcome::empty, 'A',
     [] { return with_glyph('A', test::composite_glyph(k_box, {{1, (uint16_t)gid('.'), 0, 0, {}}})); }},
    {"composite_component_past_the_count", outcome::empty, 'A',
     [] { return with_glyph('A', test::composite_glyph(k_box, {part(intact().glyphs)})); }},
    {"composite_component_past_the_glyph", outcome::empty, 'A',
     [] {
         font_bytes g = test::composite_glyph(k_box, {{3 | 128, (uint16_t)gid('.'), 0, 0, {0x4000, 0, 0, 0x4000}}});
         g.resize(g.size() - 4);  // the 2x2 matrix cut short
         return with_glyph('A', g);
     }},
    {"composite_transform_fits", outcome::drawn, 'A',
     [] { return with_glyph('A', test::composite_glyph(k_box, {{3 | 8, (uint16_t)gid('.'), 100, 0, {0x7FFF}}})); }},
    {"composite_transform_past_16_bits", outcome::empty, 'A',
     [] { return with_glyph('A', test::composite_glyph(k_box, {{3 | 8, (uint16_t)gid('.'), 32767, 0, {0x7FFF}}})); }},
    {"vertices_4096", outcome::drawn, 'A', [] { return with_glyph('A', many_points(4095)); }},
    {"vertices_4097", outcome::empty, 'A', [] { return with_glyph('A', many_points(4096)); }},
    {"outline_beyond_1024_pixels", outcome::empty, 'A', [] { return one_unit_per_pixel(); }},
    {"outline_above_a_top_row_of_0", outcome::empty, 'A',
     [] {
         font_bytes f = patch_glyph_a(8, 0);  // yMax 0: the box's top row is 0, the outline above it
         size_t glyf = test::find_table(f, "glyf").off;
         size_t loca = test::find_table(f, "loca").off;
         test::put16(f, glyf + test::get32(f, loca + 4 * (size_t)gid('A')) + 4, (uint16_t)-100);
         return f;
     }},

    // The cell: computed from the font's metrics and box.
    {"ascent_equals_descent", outcome::load_refused, 0,
     [] {
         font_bytes f = patch16("hhea", 4, 0);
         test::put16(f, test::find_table(f, "hhea").off + 6, 0);
         return f;
     }},
    {"box_without_width", outcome::load_refused, 0,
     [] {
         font_bytes f = patch16("head", 36, 100);
         test::put16(f, test::find_table(f, "head").off + 40, 100);
         return f;
     }},
    {"box_cell_wider_than_128_pixels", outcome::load_refused, 0,
     [] {
         font_bytes f = patch16("head", 36, (uint16_t)-32768);
         test::put16(f, test::find_table(f, "head").off + 40, 32767);
         return f;
     }},
};

class SfntHostile : public ::testing::TestWithParam<hostile> {};

TEST_P(SfntHostile, MeetsItsListedOutcome)
{
    const hostile &h = GetParam();
    font_bytes f = h.make();
    watch(h.name, 20);
    bool ok = font_ok(f);
    test::load_result r = test::load_bytes(f, test::program_codes());
    unwatch();

    switch (h.expect) {
    case outcome::refused:
        EXPECT_FALSE(ok);
        EXPECT_EQ(r.status, -1);
        return;
    case outcome::load_refused:
        EXPECT_EQ(r.status, -1);
        return;
    case outcome::empty:
    case outcome::drawn:
        break;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(r.status, 0);
    for (const font_glyph &g : r.glyphs)
        ASSERT_NE(g.codepoint, 0u) << "a null glyph record";
    size_t at = 0;
    while (r.glyphs[at].codepoint != h.code)
        at++;
    const font_glyph &g = r.glyphs[at];
    // The font passed the checks, so stb may read it: the scale and the advance as loaded.
    stbtt_fontinfo stb;
    ASSERT_TRUE(stbtt_InitFont(&stb, f.data(), 0));
    float scale = stbtt_ScaleForPixelHeight(&stb, 20.0f);
    int glyph = stbtt_FindGlyphIndex(&stb, (int)h.code), advance, bearing;
    stbtt_GetGlyphHMetrics(&stb, glyph, &advance, &bearing);
    bool glyph_ok = sfnt_glyph_ok(f.data(), f.size(), glyph, scale);
    if (h.expect == outcome::empty) {
        EXPECT_FALSE(glyph_ok);
        EXPECT_EQ(g.w, 0u);
        EXPECT_EQ(g.h, 0u);
        EXPECT_EQ((int)g.a, (int)((float)advance * scale)) << "the advance is kept";
        EXPECT_GT(g.a, 0u);
    } else {
        EXPECT_TRUE(glyph_ok);
        EXPECT_GT(g.w, 0u);
        EXPECT_GT(g.h, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SfntHostile, ::testing::ValuesIn(k_hostile),
                         [](const ::testing::TestParamInfo<hostile> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Sweeps: the delivered font cut short and randomly overwritten, loaded through font_load.

// One case: refused, or loaded with every glyph the program draws rasterised inside its cell.
struct sweep_count {
    int refused, loaded;
    ~sweep_count() { printf("%d refused, %d loaded\n", refused, loaded); }
};

void load_case(const font_bytes &f, const std::string &what, sweep_count *count)
{
    watch(what, 20);  // a hang ends the test with the case's name
    test::load_result r = test::load_bytes(f, test::program_codes());
    unwatch();
    if (r.status != 0) {
        count->refused++;
        ASSERT_EQ(r.status, -1) << what;
        return;
    }
    count->loaded++;
    ASSERT_EQ(r.glyphs.size(), 106u) << what;
    for (const font_glyph &g : r.glyphs) {
        ASSERT_NE(g.codepoint, 0u) << what;
        ASSERT_LE(g.w, r.cell_w) << what;
        ASSERT_LE(g.h, r.cell_h) << what;
    }
}

// The first limit bytes of the font: the header and the directory byte by byte, then 1200 cuts.
void sweep_truncated(const font_bytes &full, size_t limit)
{
    ASSERT_GE(full.size(), limit);
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 64; n++)  // the header and the directory, byte by byte
        cuts.push_back(n);
    for (size_t k = 0; k < 1200; k++)
        cuts.push_back(64 + k * (limit - 64) / 1199);
    sweep_count count{};
    for (size_t n : cuts) {
        load_case(font_bytes(full.begin(), full.begin() + (long)n), "cut at " + std::to_string(n), &count);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// 1700 copies of the font, each with this many random bytes overwritten.
void sweep_corrupted(const font_bytes &full, int bytes, unsigned seed)
{
    std::mt19937 rng(seed + (unsigned)bytes);
    std::uniform_int_distribution<size_t> where(0, full.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    sweep_count count{};
    for (int i = 0; i < 1700; i++) {
        font_bytes f = full;
        for (int b = 0; b < bytes; b++)
            f[where(rng)] = (unsigned char)value(rng);
        load_case(f, std::to_string(bytes) + " bytes, case " + std::to_string(i), &count);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// A CFF font: Inconsolata, whose CFF table is 54 of its 57 kB.
const font_bytes &cff_font()
{
    static const font_bytes f = test::read_bytes(test::cff_sweep_font);
    return f;
}

TEST(SfntSweep, Truncated) { sweep_truncated(intact().bytes, 300 * 1024); }

// The CFF table cut short: moved to the end of the file and cut there, the directory giving its
// new length, so a read past the cut leaves the file. A cut of the whole file fails at the
// directory already, since hmtx comes last.
TEST(SfntSweep, CffTableTruncated)
{
    font_bytes f = cff_font();
    ASSERT_TRUE(font_ok(f));
    test::table_ref t = test::find_table(f, "CFF ");
    font_bytes table(f.begin() + (long)t.off, f.begin() + (long)(t.off + t.len));
    size_t at = (f.size() + 3) & ~(size_t)3;
    f.resize(at);
    f.insert(f.end(), table.begin(), table.end());
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 200; n++)  // the header and the first INDEXes, byte by byte
        cuts.push_back(n);
    for (size_t k = 0; k <= 1200; k++)
        cuts.push_back(200 + k * (t.len - 200) / 1200);
    sweep_count count{};
    for (size_t n : cuts) {
        font_bytes cut(f.begin(), f.begin() + (long)(at + n));
        test::set_table(cut, "CFF ", at, n);
        load_case(cut, "CFF table cut at " + std::to_string(n), &count);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(count.loaded, 1) << "only the whole table";
}

class SfntCorrupt : public ::testing::TestWithParam<int> {};

TEST_P(SfntCorrupt, RandomBytesOverwritten) { sweep_corrupted(intact().bytes, GetParam(), 0x5EED0000u); }

TEST_P(SfntCorrupt, CffRandomBytesOverwritten)
{
    ASSERT_TRUE(font_ok(cff_font()));
    sweep_corrupted(cff_font(), GetParam(), 0xCFF00000u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SfntCorrupt, ::testing::Values(1, 10, 100),
                         [](const ::testing::TestParamInfo<int> &i) { return "bytes_" + std::to_string(i.param); });

}  // namespace

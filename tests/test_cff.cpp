// OpenType fonts with CFF outlines. Every one the font packages install loads and draws exactly as
// stb_truetype draws it; hand-made hostile CFF tables are refused at load or drawn empty, never
// read out of bounds.
#include "font.hpp"
#include "glyph_reference.hpp"
#include "sfnt.hpp"
#include "support.hpp"
#include "support_fonts.hpp"

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using test::font_bytes;

namespace {

// ---------------------------------------------------------------------------------------------
// The real fonts

// Every glyph of every font passes the glyph check: the check refuses nothing stb can draw.
TEST(CffRealFonts, EveryGlyphPassesTheChecks)
{
    std::vector<std::string> files = test::cff_fonts();
    ASSERT_GE(files.size(), 7u);
    for (const std::string &path : files) {
        test::reference ref(20, path);
        ASSERT_GT(ref.scale, 0.0f) << path;
        const font_bytes &f = ref.bytes;
        ASSERT_TRUE(sfnt_font_ok(f.data(), f.size())) << path;
        int refused = 0;
        for (int g = 0; g < ref.fi.numGlyphs; g++)
            refused += !sfnt_glyph_ok(f.data(), f.size(), g, ref.scale);
        EXPECT_EQ(refused, 0) << path;
    }
}

// After the program's text, the atlas and the glyph records are stb's own, byte for byte. The
// process has one glyph cache, whose cells run on from font to font, so each glyph's cell is
// taken from its record: a cell of its own, at a cell's corner. A font whose box makes cells
// larger than the atlas allows (Latin Modern Math, 102 x 132 pixels) is refused for that alone.
TEST(CffRealFonts, AtlasAndRecordsAfterTheProgramsTextAreStbs)
{
    const std::vector<uint32_t> codes = test::program_codes();
    for (const std::string &path : test::cff_fonts()) {
        SCOPED_TRACE(path);
        test::reference ref(20, path);
        font_atlas *atlas = font_init();
        if (ref.cell_w > FONT_MAX_CELL || ref.cell_h > FONT_MAX_CELL) {
            printf("cells of %d x %d pixels, refused: %s\n", ref.cell_w, ref.cell_h, path.c_str());
            EXPECT_EQ(font_load(atlas, path.c_str(), 20), -1);
            font_free(atlas);
            continue;
        }
        ASSERT_EQ(font_load(atlas, path.c_str(), 20), 0);
        ASSERT_EQ(atlas->glyph_max_w, (uint32_t)ref.cell_w);
        ASSERT_EQ(atlas->glyph_max_h, (uint32_t)ref.cell_h);
        std::vector<uint8_t> want((size_t)atlas->width * atlas->height, 0);
        std::set<std::pair<uint32_t, uint32_t>> cells;
        for (uint32_t code : codes) {
            const font_glyph *got = font_get_glyph_texture(atlas, code, nullptr);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(got->u % atlas->glyph_max_w, 0u);
            ASSERT_EQ(got->v % atlas->glyph_max_h, 0u);
            ASSERT_TRUE(cells.insert({got->u, got->v}).second) << "code " << code;
            test::reference::glyph g = ref.get(code);
            font_glyph rec = g.rec;
            rec.u = got->u;
            rec.v = got->v;
            EXPECT_EQ(memcmp(got, &rec, sizeof rec), 0) << "code " << code;
            for (int y = 0; y < ref.cell_h; y++)
                memcpy(&want[(size_t)(got->v + y) * atlas->width + got->u],
                       &g.cell[(size_t)y * ref.cell_w], (size_t)ref.cell_w);
        }
        EXPECT_EQ(memcmp(atlas->atlas, want.data(), want.size()), 0) << "the atlas differs";
        font_free(atlas);
    }
}

// ---------------------------------------------------------------------------------------------
// A small CFF font made by hand: glyph 0 is .notdef, glyph g >= 1 is code 'A' + g - 1. Every
// DICT offset is written in its five-byte form, so a table's layout does not depend on the
// values in it, and the CFF table comes last in the file: a read past it leaves the file.

enum : int {
    HSTEM = 1, RMOVETO = 21, HMOVETO = 22, RLINETO = 5, HLINETO = 6, VLINETO = 7, RRCURVETO = 8,
    CALLSUBR = 10, RETURN = 11, ENDCHAR = 14, HINTMASK = 19, CALLGSUBR = 29,
    FLEX = 0x100 | 35, DOTSECTION = 0x100 | 0,
};

void push8(font_bytes &b, uint32_t v) { b.push_back((unsigned char)v); }
void push16(font_bytes &b, uint32_t v) { push8(b, v >> 8), push8(b, v); }
void push32(font_bytes &b, uint32_t v) { push16(b, v >> 16), push16(b, v); }
void append(font_bytes &b, const font_bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// A charstring: numbers as 28 and a 16-bit word, operators as given.
struct cs {
    font_bytes b;
    cs &n(int v)
    {
        push8(b, 28), push16(b, (uint32_t)(uint16_t)v);
        return *this;
    }
    cs &op(int o)
    {
        if (o & 0x100)
            push8(b, 12);
        push8(b, (uint32_t)o & 0xFF);
        return *this;
    }
    operator font_bytes() const { return b; }
};

// A 500 x 700 square at x 50: what the controls draw.
cs square() { return cs().n(50).n(0).op(RMOVETO).n(500).n(700).n(-500).op(HLINETO); }

// An INDEX with the smallest offset size its data allows.
font_bytes index_of(const std::vector<font_bytes> &items)
{
    font_bytes b;
    push16(b, (uint32_t)items.size());
    if (items.empty())
        return b;
    size_t total = 1;
    for (const font_bytes &it : items)
        total += it.size();
    int offsize = total < 0x100 ? 1 : total < 0x10000 ? 2 : 3;
    push8(b, (uint32_t)offsize);
    uint32_t off = 1;
    auto put = [&](uint32_t v) {
        for (int i = offsize - 1; i >= 0; i--)
            push8(b, v >> (8 * i));
    };
    put(off);
    for (const font_bytes &it : items)
        put(off += (uint32_t)it.size());
    for (const font_bytes &it : items)
        append(b, it);
    return b;
}

font_bytes int5(int32_t v)
{
    font_bytes b = {29};
    push32(b, (uint32_t)v);
    return b;
}
font_bytes entry(std::vector<int32_t> operands, int op)
{
    font_bytes b;
    for (int32_t v : operands)
        append(b, int5(v));
    if (op & 0x100)
        push8(b, 12);
    push8(b, (uint32_t)op & 0xFF);
    return b;
}

struct cff_spec {
    // Glyph 0, the missing-glyph box, has an outline: a font with no outline at all is refused
    // whole, and the rows below damage glyph 1 alone.
    std::vector<font_bytes> charstrings = {square().op(ENDCHAR), square().op(ENDCHAR)};
    std::vector<font_bytes> subrs, gsubrs;
    bool cid = false;           // one font DICT holds the Private DICT; FDSelect format 3, one range
    uint32_t extra_glyphs = 0;  // glyphs maxp and cmap count beyond the charstrings
    bool glyf = false;          // a glyf table beside the CFF table
};

// Where the parts of a built table lie, as offsets into the whole file.
struct cff_font {
    font_bytes file;
    size_t cff, top_dict, gsubrs, charstrings, priv, subrs, fdarray, fdselect;
};

// The table, laid out as header, Name, Top DICT, String, Global Subrs, CharStrings, Private DICT,
// Subrs, then for a CID-keyed font FDArray and FDSelect.
font_bytes cff_table(const cff_spec &s, cff_font *at)
{
    font_bytes priv = s.subrs.empty() ? font_bytes{} : entry({0}, 19);
    // A harmless entry stands first: "version", operand 0.
    auto top = [&](size_t charstrings, size_t priv_at, size_t fdarray, size_t fdselect) {
        font_bytes d = {139, 0};
        append(d, entry({(int32_t)charstrings}, 17));
        if (s.cid) {
            append(d, entry({(int32_t)fdarray}, 0x100 | 36));
            append(d, entry({(int32_t)fdselect}, 0x100 | 37));
        } else {
            append(d, entry({(int32_t)priv.size(), (int32_t)priv_at}, 18));
        }
        return d;
    };
    font_bytes head = {1, 0, 4, 1};
    append(head, index_of({font_bytes{'T'}}));
    size_t top_at = head.size();
    size_t fixed = head.size() + index_of({top(0, 0, 0, 0)}).size();
    font_bytes rest = index_of({});  // strings
    size_t gsubrs = fixed + rest.size();
    append(rest, index_of(s.gsubrs));
    size_t charstrings = fixed + rest.size();
    append(rest, index_of(s.charstrings));
    size_t priv_at = fixed + rest.size();
    if (!s.subrs.empty())
        priv = entry({(int32_t)priv.size()}, 19);
    append(rest, priv);
    size_t subrs = fixed + rest.size();
    append(rest, index_of(s.subrs));
    size_t fdarray = fixed + rest.size();
    if (s.cid) {
        append(rest, index_of({entry({(int32_t)priv.size(), (int32_t)priv_at}, 18)}));
    }
    size_t fdselect = fixed + rest.size();
    if (s.cid) {
        font_bytes sel = {3};
        push16(sel, 1), push16(sel, 0), push8(sel, 0), push16(sel, (uint32_t)s.charstrings.size());
        append(rest, sel);
    }
    font_bytes t = head;
    append(t, index_of({top(charstrings, priv_at, fdarray, fdselect)}));
    append(t, rest);
    *at = {{}, 0, top_at + 5, gsubrs, charstrings, priv_at, subrs, fdarray, fdselect};
    return t;
}

font_bytes table_head()
{
    font_bytes b(54, 0);
    test::put32(b, 0, 0x00010000);
    test::put32(b, 12, 0x5F0F3CF5);
    test::put16(b, 18, 1000);
    test::put16(b, 36, 0);
    test::put16(b, 38, (uint16_t)-200);
    test::put16(b, 40, 1000);
    test::put16(b, 42, 800);
    return b;
}
font_bytes table_hhea(uint32_t glyphs)
{
    font_bytes b(36, 0);
    test::put32(b, 0, 0x00010000);
    test::put16(b, 4, 800);
    test::put16(b, 6, (uint16_t)-200);
    test::put16(b, 34, glyphs);
    return b;
}
font_bytes table_cmap(uint32_t glyphs)  // format 12: 'A'... to glyphs 1...
{
    font_bytes b;
    push16(b, 0), push16(b, 1), push16(b, 3), push16(b, 10), push32(b, 12);
    push16(b, 12), push16(b, 0), push32(b, 28), push32(b, 0), push32(b, 1);
    push32(b, 'A'), push32(b, 'A' + glyphs - 2), push32(b, 1);
    return b;
}

cff_font build(const cff_spec &s)
{
    cff_font at;
    font_bytes cff = cff_table(s, &at);
    uint32_t glyphs = (uint32_t)s.charstrings.size() + s.extra_glyphs;
    font_bytes hmtx, maxp;
    for (uint32_t g = 0; g < glyphs; g++)
        push16(hmtx, 600), push16(hmtx, 50);
    push32(maxp, 0x00005000), push16(maxp, glyphs);
    std::vector<std::pair<const char *, font_bytes>> tables = {
        {"cmap", table_cmap(glyphs)}, {"head", table_head()}, {"hhea", table_hhea(glyphs)},
        {"hmtx", hmtx},               {"maxp", maxp},
    };
    if (s.glyf)
        tables.push_back({"glyf", font_bytes(12, 0)});
    tables.push_back({"CFF ", cff});
    font_bytes f = {'O', 'T', 'T', 'O'};
    push16(f, (uint32_t)tables.size()), push16(f, 0), push16(f, 0), push16(f, 0);
    size_t data = 12 + 16 * tables.size();
    font_bytes body;
    for (const auto &[tag, bytes] : tables) {
        f.insert(f.end(), tag, tag + 4);
        push32(f, 0), push32(f, (uint32_t)(data + body.size())), push32(f, (uint32_t)bytes.size());
        if (strcmp(tag, "CFF ") == 0)
            at.cff = data + body.size();
        append(body, bytes);
        body.resize((body.size() + 3) & ~(size_t)3, 0);
    }
    append(f, body);
    f.resize(at.cff + cff.size());  // nothing after the CFF table
    at.file = f;
    for (size_t *p : {&at.top_dict, &at.gsubrs, &at.charstrings, &at.priv, &at.subrs, &at.fdarray,
                      &at.fdselect})
        *p += at.cff;
    return at;
}

// The table's length in the directory, as a file offset past its end.
size_t cff_end(const cff_font &c) { return c.file.size(); }

// ---------------------------------------------------------------------------------------------
// Hostile tables: each row names the stb read it guards

enum class outcome {
    refused,  // sfnt_font_ok refuses, font_load returns -1
    empty,    // loads; the glyph of 'A' is drawn empty, its advance kept
    drawn,    // loads; the glyph of 'A' is drawn (a control)
};

struct hostile {
    const char *name;
    const char *guards;  // the stb read the check stands in front of
    outcome expect;
    std::function<font_bytes()> make;
};

void PrintTo(const hostile &h, std::ostream *os) { *os << h.name; }

font_bytes patched(cff_spec s, const std::function<void(cff_font &)> &patch)
{
    cff_font c = build(s);
    patch(c);
    return c.file;
}
font_bytes patched(const std::function<void(cff_font &)> &patch) { return patched(cff_spec{}, patch); }
font_bytes made(const cff_spec &s) { return build(s).file; }

// The five-byte operand of the Top DICT entry with this operator, in the built table.
size_t top_operand(const cff_font &c, int op, int which = 0)
{
    for (size_t at = c.top_dict + 2; at + 5 < c.file.size(); at += 5) {
        size_t p = at;
        int n = 0;
        while (c.file[p] == 29)
            p += 5, n++;
        int got = c.file[p] == 12 ? 0x100 | c.file[p + 1] : c.file[p];
        if (got == op)
            return at + 5 * (size_t)which;
        at = p + (c.file[p] == 12 ? 2 : 1) - 5;
    }
    throw std::runtime_error("no such Top DICT entry");
}
void set_top(cff_font &c, int op, int32_t v, int which = 0)
{
    test::put32(c.file, top_operand(c, op, which) + 1, (uint32_t)v);
}
int32_t table_len(const cff_font &c) { return (int32_t)(cff_end(c) - c.cff); }

cff_spec with_glyph(const font_bytes &a) { cff_spec s; s.charstrings[1] = a; return s; }
cff_spec with_subrs(const font_bytes &a, std::vector<font_bytes> subrs, std::vector<font_bytes> gsubrs = {})
{
    cff_spec s = with_glyph(a);
    s.subrs = std::move(subrs);
    s.gsubrs = std::move(gsubrs);
    return s;
}
font_bytes square_subr() { return square().op(RETURN); }
// n subroutines: the last draws the square, the others each call the next, at depth n.
std::vector<font_bytes> chain(int n, int bias = 107)
{
    std::vector<font_bytes> s;
    for (int i = 0; i + 1 < n; i++)
        s.push_back(cs().n(i + 1 - bias).op(CALLSUBR).op(RETURN));
    s.push_back(square_subr());
    return s;
}

const hostile k_hostile[] = {
    // Controls: the same structures, intact.
    {"plain_square", "", outcome::drawn, [] { return made(cff_spec{}); }},
    {"square_through_local_and_global_subrs", "", outcome::drawn,
     [] {
         return made(with_subrs(cs().n(-107).op(CALLSUBR).n(-107).op(CALLGSUBR).op(ENDCHAR),
                                {square_subr()}, {cs().op(RETURN)}));
     }},
    {"square_at_subroutine_depth_10", "", outcome::drawn,
     [] { return made(with_subrs(cs().n(-107).op(CALLSUBR).op(ENDCHAR), chain(10))); }},
    {"cid_keyed_square_through_its_font_dicts_subrs", "", outcome::drawn,
     [] {
         cff_spec s = with_subrs(cs().n(-107).op(CALLSUBR).op(ENDCHAR), {square_subr()});
         s.cid = true;
         return made(s);
     }},
    {"square_with_stems_hintmask_and_flex", "", outcome::drawn,
     [] {
         cs c = cs().n(0).n(10).n(100).n(10).op(HSTEM).n(0).n(10).op(HINTMASK);
         c.b.push_back(0xC0);
         c = c.n(50).n(0).op(RMOVETO);
         for (int i = 0; i < 12; i++)
             c = c.n(i % 2 ? 50 : 40);
         return made(with_glyph(c.n(50).op(FLEX).n(0).n(-100).op(RLINETO).op(ENDCHAR)));
     }},
    {"square_through_bias_1131_of_1240_subrs", "", outcome::drawn,
     [] {
         std::vector<font_bytes> subrs(1240, cs().op(0));  // a reserved operator: refused if run
         subrs[0] = square_subr();
         return made(with_subrs(cs().n(-1131).op(CALLSUBR).op(ENDCHAR), subrs));
     }},
    {"square_through_bias_32768_of_33900_global_subrs", "", outcome::drawn,
     [] {
         std::vector<font_bytes> gsubrs(33900, cs().op(0));
         gsubrs[0] = square_subr();
         cff_spec s = with_subrs(cs().n(-32768).op(CALLGSUBR).op(ENDCHAR), {}, gsubrs);
         return made(s);
     }},

    // The header.
    {"cff2_major_version", "stbtt_InitFont reads a CFF2 table as CFF", outcome::refused,
     [] { return patched([](cff_font &c) { c.file[c.cff] = 2; }); }},
    {"header_size_past_the_table", "stbtt_InitFont's seek to the header size", outcome::refused,
     [] { return patched([](cff_font &c) { c.file[c.cff + 2] = 255; }); }},

    // INDEXes.
    {"name_index_offset_size_0", "stbtt__cff_get_index's offset size", outcome::refused,
     [] { return patched([](cff_font &c) { c.file[c.cff + 6] = 0; }); }},
    {"name_index_offset_size_5", "stbtt__cff_get_index's offset size", outcome::refused,
     [] { return patched([](cff_font &c) { c.file[c.cff + 6] = 5; }); }},
    {"top_dict_index_empty", "stbtt__cff_index_get of Top DICT 0", outcome::refused,
     [] { return patched([](cff_font &c) { test::put16(c.file, c.top_dict - 5, 0); }); }},
    {"string_index_offsets_past_the_table", "stbtt__cff_get_index's skip over the offsets",
     outcome::refused,
     [] {
         return patched([](cff_font &c) {
             size_t at = c.gsubrs - 2;  // the String INDEX: count 0
             test::put16(c.file, at, 0xFFFF);
             c.file.insert(c.file.begin() + (long)at + 2, 4);
         });
     }},
    {"global_subrs_last_offset_past_the_table", "stbtt__cff_get_index's skip over the data",
     outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {}, {cs().op(RETURN)});
         return patched(s, [](cff_font &c) { c.file[c.gsubrs + 4] = 0xF0; });
     }},
    {"charstrings_first_offset_0", "stbtt__cff_index_get of glyph 0", outcome::refused,
     [] { return patched([](cff_font &c) { c.file[c.charstrings + 3] = 0; }); }},
    {"charstrings_offsets_decreasing", "stbtt__cff_index_get's item size", outcome::refused,
     [] {
         return patched([](cff_font &c) {
             std::swap(c.file[c.charstrings + 4], c.file[c.charstrings + 5]);
         });
     }},
    {"charstrings_index_empty", "stbtt__cff_index_get of every glyph", outcome::refused,
     [] { return patched([](cff_font &c) { test::put16(c.file, c.charstrings, 0); }); }},

    // The Top DICT.
    {"top_dict_operand_byte_31", "stbtt__cff_skip_operand in stbtt__dict_get", outcome::refused,
     [] { return patched([](cff_font &c) { c.file[c.top_dict] = 31; }); }},
    {"charstrings_operand_a_real_number", "stbtt__cff_int in stbtt__dict_get_ints",
     outcome::refused,
     [] {
         return patched([](cff_font &c) {
             size_t at = top_operand(c, 17);
             const unsigned char real[] = {30, 0x11, 0x11, 0x11, 0x1F};
             memcpy(&c.file[at], real, 5);
         });
     }},
    {"charstrings_offset_past_the_table", "stbtt_InitFont's seek to CharStrings",
     outcome::refused,
     [] { return patched([](cff_font &c) { set_top(c, 17, table_len(c) + 100); }); }},
    {"charstrings_offset_negative", "stbtt_InitFont's seek to CharStrings", outcome::refused,
     [] { return patched([](cff_font &c) { set_top(c, 17, -5); }); }},
    {"private_dict_past_the_table", "stbtt__get_subrs's read of the Private DICT",
     outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         return patched(s, [](cff_font &c) { set_top(c, 18, 1000, 0); });
     }},
    {"subrs_offset_past_the_table", "stbtt__get_subrs's seek to Subrs", outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         return patched(s, [](cff_font &c) { test::put32(c.file, c.priv + 1, 1000); });
     }},
    {"subrs_offset_size_0", "stbtt__cff_get_index of Subrs", outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         return patched(s, [](cff_font &c) { c.file[c.subrs + 2] = 0; });
     }},

    // CID-keyed fonts: FDArray, FDSelect and each font DICT's Private DICT.
    {"fdarray_offset_past_the_table", "stbtt__cff_get_index of FDArray", outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         s.cid = true;
         return patched(s, [](cff_font &c) { set_top(c, 0x124, table_len(c) + 10); });
     }},
    {"fdselect_offset_past_the_table", "stbtt__cid_get_glyph_subrs's FDSelect reads",
     outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         s.cid = true;
         return patched(s, [](cff_font &c) { set_top(c, 0x125, table_len(c) + 10); });
     }},
    {"fdselect_format_1", "stbtt__cff_index_get of font DICT -1", outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         s.cid = true;
         return patched(s, [](cff_font &c) { c.file[c.fdselect] = 1; });
     }},
    {"fdselect_font_dict_past_fdarray", "stbtt__cff_index_get of FDArray", outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         s.cid = true;
         return patched(s, [](cff_font &c) { c.file[c.fdselect + 5] = 1; });
     }},
    {"fdselect_ranges_past_the_table", "stbtt__cid_get_glyph_subrs's range reads",
     outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().n(-107).op(CALLSUBR).op(ENDCHAR), {square_subr()});
         s.cid = true;
         return patched(s, [](cff_font &c) {
             test::put16(c.file, c.fdselect + 1, 0xFFFF);  // ranges: [0, 1) and then the end
             test::put16(c.file, c.fdselect + 6, 1);
         });
     }},
    {"font_dict_private_past_the_table", "stbtt__get_subrs of a font DICT", outcome::refused,
     [] {
         cff_spec s = with_subrs(cs().op(ENDCHAR), {square_subr()});
         s.cid = true;
         return patched(s, [](cff_font &c) { test::put32(c.file, c.fdarray + 5 + 1, 1000); });
     }},

    // One glyph's charstring.
    {"glyph_past_the_charstrings", "stbtt__cff_index_get of the glyph's charstring",
     outcome::empty,
     [] {
         cff_spec s;
         s.charstrings = {square().op(ENDCHAR)};
         s.extra_glyphs = 1;  // maxp and cmap know glyph 1, CharStrings does not
         return made(s);
     }},
    {"glyph_in_no_fdselect_range", "stbtt__cff_index_get of font DICT -1", outcome::empty,
     [] {
         cff_spec s = with_subrs(cs().n(-107).op(CALLSUBR).op(ENDCHAR), {square_subr()});
         s.cid = true;
         return patched(s, [](cff_font &c) { test::put16(c.file, c.fdselect + 6, 1); });
     }},
    {"stack_of_49_numbers", "stbtt__run_charstring's 48-entry stack", outcome::empty,
     [] {
         cs c = square();
         for (int i = 0; i < 49; i++)
             c = c.n(1);
         return made(with_glyph(c.op(ENDCHAR)));
     }},
    {"subroutine_depth_11", "stbtt__run_charstring's 10 callers", outcome::empty,
     [] { return made(with_subrs(cs().n(-107).op(CALLSUBR).op(ENDCHAR), chain(11))); }},
    {"return_outside_a_subroutine", "stbtt__run_charstring's callers", outcome::empty,
     [] { return made(with_glyph(square().op(RETURN).op(ENDCHAR))); }},
    {"callsubr_past_the_subrs", "stbtt__get_subr's index", outcome::empty,
     [] { return made(with_subrs(cs().n(-106).op(CALLSUBR).op(ENDCHAR), {square_subr()})); }},
    {"callsubr_below_the_bias", "stbtt__get_subr's index", outcome::empty,
     [] { return made(with_subrs(cs().n(-108).op(CALLSUBR).op(ENDCHAR), {square_subr()})); }},
    {"callsubr_without_subrs", "stbtt__get_subr of no INDEX", outcome::empty,
     [] { return made(with_glyph(cs().n(-107).op(CALLSUBR).op(ENDCHAR))); }},
    {"callgsubr_with_an_empty_stack", "stbtt__run_charstring's pop", outcome::empty,
     [] { return made(with_subrs(cs().op(CALLGSUBR).op(ENDCHAR), {}, {square_subr()})); }},
    {"hintmask_bytes_past_the_charstring", "stbtt__buf_skip over the mask", outcome::empty,
     [] {
         cs c = square().n(0).n(10);
         for (int i = 0; i < 8; i++)
             c = c.n(10).n(10);
         return made(with_glyph(c.op(HSTEM).op(HINTMASK)));  // 9 stems: 2 mask bytes, 0 left
     }},
    {"flex_with_12_arguments", "stbtt__run_charstring's flex stack", outcome::empty,
     [] {
         cs c = square();
         for (int i = 0; i < 12; i++)
             c = c.n(10);
         return made(with_glyph(c.op(FLEX).op(ENDCHAR)));
     }},
    {"escape_operator_stb_lacks", "stbtt__run_charstring's escapes", outcome::empty,
     [] { return made(with_glyph(square().op(DOTSECTION).op(ENDCHAR))); }},
    {"reserved_operator", "stbtt__run_charstring's operators", outcome::empty,
     [] { return made(with_glyph(square().op(0).op(ENDCHAR))); }},
    {"no_endchar", "stbtt__run_charstring's end", outcome::empty,
     [] { return made(with_glyph(square())); }},
    {"point_below_16_bits", "the rasteriser's edges above the box's top row", outcome::empty,
     [] {
         // Stored in a 16-bit vertex, y -40000 wraps to 25536, far above the box's top at 0.
         return made(with_glyph(cs().n(0).n(0).op(RMOVETO).n(100).n(0).n(0).n(-32000).n(0)
                                    .n(-8000).n(100).n(1000).op(RLINETO).op(ENDCHAR)));
     }},
    {"more_than_4096_vertices", "the rasteriser's work", outcome::empty,
     [] {
         cs lines;
         for (int i = 0; i < 24; i++)
             lines = lines.n(i % 2 ? -1 : 1).n(1);
         cs glyph = cs().n(50).n(0).op(RMOVETO);
         for (int i = 0; i < 180; i++)
             glyph = glyph.n(-107).op(CALLSUBR);
         return made(with_subrs(glyph.op(ENDCHAR), {lines.op(RLINETO).op(RETURN)}));
     }},
    {"subroutine_calls_without_end", "stbtt__run_charstring's time", outcome::empty,
     [] {
         // Nine levels, each calling the next 30 times: 30^9 calls for stb to run.
         std::vector<font_bytes> subrs;
         for (int level = 0; level < 9; level++) {
             cs c;
             for (int k = 0; k < 30; k++)
                 c = c.n(level + 1 - 107).op(CALLSUBR);
             subrs.push_back(c.op(RETURN));
         }
         subrs.push_back(cs().op(RETURN));
         return made(with_subrs(square().n(-107).op(CALLSUBR).op(ENDCHAR), subrs));
     }},
};

class CffHostile : public ::testing::TestWithParam<hostile> {};

TEST_P(CffHostile, MeetsItsListedOutcome)
{
    const hostile &h = GetParam();
    SCOPED_TRACE(h.guards);
    font_bytes f = h.make();
    test::watch(h.name, 20);
    bool ok = sfnt_font_ok(f.data(), f.size());
    test::load_result r = test::load_bytes(f, test::program_codes());
    test::unwatch();
    if (h.expect == outcome::refused) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(r.status, -1);
        return;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(r.status, 0);
    const font_glyph &a = r.glyphs['A' - 32];
    ASSERT_EQ(a.codepoint, (uint32_t)'A');
    // The font passed the checks, so stb may read its metrics: the scale, glyph 1's advance.
    stbtt_fontinfo stb;
    ASSERT_TRUE(stbtt_InitFont(&stb, f.data(), 0));
    float scale = stbtt_ScaleForPixelHeight(&stb, 20.0f);
    EXPECT_EQ(a.a, (uint32_t)(int)(600 * scale)) << "the advance is kept";
    bool glyph_ok = sfnt_glyph_ok(f.data(), f.size(), 1, scale);
    if (h.expect == outcome::empty) {
        EXPECT_FALSE(glyph_ok);
        EXPECT_EQ(a.w, 0u);
        EXPECT_EQ(a.h, 0u);
        return;
    }
    // A control: drawn, with the box stb gives it.
    EXPECT_TRUE(glyph_ok);
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&stb, 1, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
    EXPECT_GT(a.w, 0u);
    EXPECT_GT(a.h, 0u);
    EXPECT_EQ(a.w, (uint32_t)(x1 - x0));
    EXPECT_EQ(a.h, (uint32_t)(y1 - y0));
}

INSTANTIATE_TEST_SUITE_P(Table, CffHostile, ::testing::ValuesIn(k_hostile),
                         [](const ::testing::TestParamInfo<hostile> &i) { return std::string(i.param.name); });

// Every scaled coordinate stays within 1024 pixels: the square is 700 units tall.
TEST(CffArguments, CoordinatesBeyond1024PixelsAreRefused)
{
    font_bytes f = made(cff_spec{});
    EXPECT_TRUE(sfnt_glyph_ok(f.data(), f.size(), 1, 1.0f));
    EXPECT_FALSE(sfnt_glyph_ok(f.data(), f.size(), 1, 2.0f));
    EXPECT_FALSE(sfnt_glyph_ok(f.data(), f.size(), 2, 0.02f)) << "glyph count";
    EXPECT_FALSE(sfnt_glyph_ok(f.data(), f.size(), -1, 0.02f));
}

// The glyph check keeps its last parse of a table: bytes changed in place behind it, in the same
// buffer, must be read again rather than trusted.
TEST(CffArguments, ATableChangedInPlaceIsReadAgain)
{
    cff_font c = build(with_subrs(cs().n(-107).op(CALLSUBR).op(ENDCHAR), {square_subr()}));
    font_bytes &f = c.file;
    auto glyph_ok = [&] { return sfnt_glyph_ok(f.data(), f.size(), 1, 0.02f); };
    ASSERT_TRUE(glyph_ok());
    size_t charstrings = top_operand(c, 17) + 1, subrs = c.priv + 1;
    uint32_t was = test::get32(f, charstrings);
    test::put32(f, charstrings, (uint32_t)table_len(c) + 100);
    EXPECT_FALSE(glyph_ok()) << "CharStrings moved past the table";
    test::put32(f, charstrings, was);
    EXPECT_TRUE(glyph_ok());
    test::put32(f, subrs, 1000);
    EXPECT_FALSE(glyph_ok()) << "Subrs moved past the table";
    test::put32(f, subrs, (uint32_t)(c.subrs - c.priv));
    EXPECT_TRUE(glyph_ok());
    f[c.subrs + 2] = 0;
    EXPECT_FALSE(glyph_ok()) << "the Subrs INDEX's offset size";
}

// stb reads a font with a glyf table through glyf, so an "OTTO" file with one is refused; so are
// a collection and a file whose CFF outlines sit in a CFF2 table.
TEST(CffArguments, OttoWithGlyfCff2AndCollectionsAreRefused)
{
    EXPECT_TRUE(sfnt_font_ok(made(cff_spec{}).data(), made(cff_spec{}).size()));
    cff_spec both;
    both.glyf = true;
    font_bytes f = made(both);
    EXPECT_FALSE(sfnt_font_ok(f.data(), f.size()));
    font_bytes cff2 = made(cff_spec{});
    memcpy(&cff2[test::find_table(cff2, "CFF ").record], "CFF2", 4);
    EXPECT_FALSE(sfnt_font_ok(cff2.data(), cff2.size()));
    font_bytes ttc = made(cff_spec{});
    memcpy(ttc.data(), "ttcf", 4);
    EXPECT_FALSE(sfnt_font_ok(ttc.data(), ttc.size()));
}

}  // namespace

// The font atlas, checked against stb_truetype called directly on the same file.
//
// font_load creates the process's one glyph cache, whose marks live as long as the process.
// CTest runs every case in its own process, so each case below sees cells handed out from
// slot 0; run directly, only the first case of a process that loads a font runs, and the
// others that load one skip.
#include "font.hpp"

#include "glyph_reference.hpp"
#include "sfnt.hpp"
#include "support.hpp"
#include "support_fonts.hpp"

#include <gtest/gtest.h>

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using test::read_bytes;
using test::reference;
using test::TempDir;
using test::write_bytes;

std::vector<uint8_t> cell_pixels(const font_atlas *atlas, uint32_t u, uint32_t v)
{
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < atlas->glyph_max_h; y++)
        for (uint32_t x = 0; x < atlas->glyph_max_w; x++)
            out.push_back(atlas->atlas[(size_t)(v + y) * atlas->width + u + x]);
    return out;
}

uint32_t cell_u(const font_atlas *atlas, uint32_t n) { return n % 128 * atlas->glyph_max_w; }
uint32_t cell_v(const font_atlas *atlas, uint32_t n) { return n / 128 * atlas->glyph_max_h; }

// Fields and the cell's pixels, which must equal a fresh rasterisation in a fresh cell.
void expect_glyph(const font_atlas *atlas, const reference &ref, const font_glyph *r,
                  uint32_t code, uint32_t cell)
{
    SCOPED_TRACE(testing::Message() << "code " << code << " cell " << cell);
    ASSERT_NE(r, nullptr);
    reference::glyph g = ref.get(code);
    EXPECT_EQ(r->codepoint, code);
    EXPECT_EQ(r->u, cell_u(atlas, cell));
    EXPECT_EQ(r->v, cell_v(atlas, cell));
    EXPECT_EQ(r->w, g.rec.w);
    EXPECT_EQ(r->h, g.rec.h);
    EXPECT_EQ(r->a, g.rec.a);
    EXPECT_EQ(r->x, g.rec.x);
    EXPECT_EQ(r->y, g.rec.y);
    EXPECT_TRUE(cell_pixels(atlas, r->u, r->v) == g.cell);
}

// True for the first case of the process that loads a font; the others skip with needs_fresh.
bool first_font_load_in_process()
{
    static bool loaded = false;
    return !std::exchange(loaded, true);
}
const char needs_fresh[] = "needs a fresh process (run through ctest)";

// One atlas of the delivered font, loaded at the pixel height the program uses.
class Font : public ::testing::Test {
protected:
    static constexpr int size = 20;
    font_atlas *atlas = nullptr;
    reference ref{size};

    void SetUp() override
    {
        if (!first_font_load_in_process())
            GTEST_SKIP() << needs_fresh;
        ASSERT_GT(ref.cell_w, 0);
        atlas = font_init();
        ASSERT_EQ(font_load(atlas, test::font_path().c_str(), size), 0);
    }
    void TearDown() override
    {
        if (atlas) {
            EXPECT_EQ(font_free(atlas), 0);
        }
    }
};

}  // namespace

// DejaVu Sans Mono: bounding box (-1144, -767) to (1470, 2106), ascent 1901, descent -483, so at
// 20 pixels the scale is 20 / 2384 and d = 6: cells of 21 x 24 pixels, baseline 18.
TEST_F(Font, GeometryFollowsTheBoundingBox)
{
    EXPECT_EQ(atlas->glyph_max_w, 21u);
    EXPECT_EQ(atlas->glyph_max_h, 24u);
    EXPECT_EQ(atlas->width, 2688u);
    EXPECT_EQ(atlas->height, 96u);
    EXPECT_EQ(ref.baseline, 18);
    EXPECT_EQ(atlas->size, size);
    EXPECT_EQ(atlas->file_size, (int32_t)ref.bytes.size());
    EXPECT_EQ(atlas->file[atlas->file_size], '\0');
    ASSERT_NE(atlas->atlas, nullptr);
}

TEST_F(Font, PrintableAsciiSitsInCells0To94)
{
    for (uint32_t c = 32; c <= 126; c++) {
        int f = -1;
        const font_glyph *r = font_get_glyph_texture(atlas, c, &f);
        EXPECT_EQ(f, 0) << c;
        expect_glyph(atlas, ref, r, c, c - 32);
    }
    std::vector<uint8_t> blank((size_t)atlas->glyph_max_w * atlas->glyph_max_h, 0);
    for (uint32_t n = 95; n < 512; n++)
        ASSERT_TRUE(cell_pixels(atlas, cell_u(atlas, n), cell_v(atlas, n)) == blank) << n;
}

TEST_F(Font, LetterAAndSpace)
{
    int f = -1;
    const font_glyph *a = font_get_glyph_texture(atlas, 'A', &f);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(a->codepoint, 65u);
    EXPECT_EQ(a->u, 33 * atlas->glyph_max_w);
    EXPECT_EQ(a->v, 0u);
    EXPECT_GT(a->w, 0u);
    EXPECT_GT(a->h, 0u);

    const font_glyph *sp = font_get_glyph_texture(atlas, ' ', &f);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->w, 0u);
    EXPECT_EQ(sp->h, 0u);
    EXPECT_EQ(sp->y, (uint32_t)ref.baseline);
    EXPECT_EQ(sp->a, ref.get(' ').rec.a);
    EXPECT_GT(sp->a, 0u);
}

TEST_F(Font, FirstNewGlyphGoesToCell95)
{
    int f = -1;
    const font_glyph *r = font_get_glyph_texture(atlas, 0xF2, &f);  // ò
    EXPECT_EQ(f, 1);
    expect_glyph(atlas, ref, r, 0xF2, 95);

    f = -1;
    EXPECT_EQ(font_get_glyph_texture(atlas, 0xF2, &f), r);
    EXPECT_EQ(f, 0);
}

TEST_F(Font, FlagMayBeNull)
{
    const font_glyph *r = font_get_glyph_texture(atlas, 0xE7, nullptr);  // miss
    expect_glyph(atlas, ref, r, 0xE7, 95);
    EXPECT_EQ(font_get_glyph_texture(atlas, 0xE7, nullptr), r);          // hit
    EXPECT_NE(font_get_glyph_texture(atlas, 'q', nullptr), nullptr);
}

TEST_F(Font, MissingGlyphIsCachedUnderItsOwnCodepoint)
{
    for (uint32_t code : {0x4E00u, 0x4E01u})
        ASSERT_EQ(stbtt_FindGlyphIndex(&ref.fi, (int)code), 0) << "the font has " << code;
    int f = -1;
    const font_glyph *first = font_get_glyph_texture(atlas, 0x4E00, &f);
    EXPECT_EQ(f, 1);
    expect_glyph(atlas, ref, first, 0x4E00, 95);
    EXPECT_GT(first->w * first->h, 0u);  // glyph 0 draws a box

    const font_glyph *second = font_get_glyph_texture(atlas, 0x4E01, &f);
    EXPECT_EQ(f, 1);
    expect_glyph(atlas, ref, second, 0x4E01, 96);

    EXPECT_EQ(font_get_glyph_texture(atlas, 0x4E00, &f), first);
    EXPECT_EQ(f, 0);
}

// Codepoints beyond Unicode never reach the font's tables: they draw the missing-glyph shape.
TEST_F(Font, CodesBeyondUnicodeGetTheMissingGlyph)
{
    const uint32_t missing = 0x4E00;  // a codepoint the font lacks: glyph 0
    ASSERT_EQ(stbtt_FindGlyphIndex(&ref.fi, (int)missing), 0);
    const font_glyph box = *font_get_glyph_texture(atlas, missing, nullptr);
    uint32_t cell = 96;
    for (uint32_t code : {0x110000u, 0x7FFFFFFFu, 0x80000000u, 0xF0000000u, 0xFFFFFFFFu}) {
        int f = -1;
        const font_glyph *r = font_get_glyph_texture(atlas, code, &f);
        ASSERT_NE(r, nullptr) << code;
        EXPECT_EQ(f, 1);
        EXPECT_EQ(r->codepoint, code);
        EXPECT_EQ(r->u, cell_u(atlas, cell));
        EXPECT_EQ(r->w, box.w);
        EXPECT_EQ(r->h, box.h);
        EXPECT_EQ(r->a, box.a);
        EXPECT_TRUE(cell_pixels(atlas, r->u, r->v) == cell_pixels(atlas, box.u, box.v)) << code;
        cell++;
    }
}

// Far more glyphs than cells: cells are reused, the cache's map overflows and is rebuilt.
// Every new glyph must land in a cell the cache hands out (0 to 256) with its own pixels.
TEST_F(Font, ManyGlyphsReuseCells)
{
    int fresh = 0;
    std::vector<uint32_t> seen;
    uint32_t max_v = 0;
    for (uint32_t code = 0xA0; code < 0x3000 && fresh < 1500; code++) {
        if (!stbtt_FindGlyphIndex(&ref.fi, (int)code))
            continue;
        int f = -1;
        const font_glyph *r = font_get_glyph_texture(atlas, code, &f);
        ASSERT_NE(r, nullptr) << code;
        ASSERT_EQ(f, 1) << code;
        fresh++;
        uint32_t cell = r->v / atlas->glyph_max_h * 128 + r->u / atlas->glyph_max_w;
        ASSERT_LE(cell, 256u) << code;
        reference::glyph g = ref.get(code);
        ASSERT_EQ(r->w, g.rec.w) << code;
        ASSERT_EQ(r->h, g.rec.h) << code;
        std::vector<uint8_t> px = cell_pixels(atlas, r->u, r->v);
        for (uint32_t y = 0; y < r->h; y++)
            for (uint32_t x = 0; x < r->w; x++)
                ASSERT_EQ(px[y * atlas->glyph_max_w + x], g.cell[y * atlas->glyph_max_w + x])
                    << code << " at " << x << "," << y;
        // A hit right away returns the same record.
        ASSERT_EQ(font_get_glyph_texture(atlas, code, &f), r);
        ASSERT_EQ(f, 0);
        seen.push_back(code);
        max_v = std::max(max_v, r->v);
    }
    EXPECT_EQ(fresh, 1500);
    EXPECT_GT(max_v, 0u) << "no glyph went below the first row of cells";

    // No later glyph may have drawn over a glyph that is still cached.
    int hits = 0;
    for (uint32_t code : seen) {
        int f = -1;
        const font_glyph *r = font_get_glyph_texture(atlas, code, &f);
        ASSERT_NE(r, nullptr);
        if (f != 0)
            continue;
        hits++;
        reference::glyph g = ref.get(code);
        std::vector<uint8_t> px = cell_pixels(atlas, r->u, r->v);
        for (uint32_t y = 0; y < r->h; y++)
            for (uint32_t x = 0; x < r->w; x++)
                ASSERT_EQ(px[y * atlas->glyph_max_w + x], g.cell[y * atlas->glyph_max_w + x])
                    << code << " at " << x << "," << y;
    }
    EXPECT_GT(hits, 0);
}

TEST_F(Font, DumpDecodesToTheAtlasBytes)
{
    ASSERT_NE(font_get_glyph_texture(atlas, 0xF2, nullptr), nullptr);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string png = dir.file("atlas.png");
    font_dump(atlas, png.c_str());

    int w = 0, h = 0, comp = 0;
    unsigned char *pixels = stbi_load(png.c_str(), &w, &h, &comp, 0);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, (int)atlas->width);
    EXPECT_EQ(h, (int)atlas->height);
    EXPECT_EQ(comp, 1);
    if (w == (int)atlas->width && h == (int)atlas->height && comp == 1) {
        EXPECT_TRUE(std::equal(pixels, pixels + (size_t)w * h, atlas->atlas));
    }
    stbi_image_free(pixels);
}

TEST_F(Font, DumpWritesWhatStbiWritePngWritesWithItsMode)
{
    // stbi_write_png itself, a plain fopen(path, "wb"), is the reference for bytes and mode.
    ASSERT_NE(font_get_glyph_texture(atlas, 0xF2, nullptr), nullptr);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::path png = dir.file("atlas.png"), plain = dir.file("plain.png");
    mode_t was = umask(0);
    for (mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        umask(mask);
        fs::remove(plain);
        ASSERT_NE(stbi_write_png(plain.c_str(), (int)atlas->width, (int)atlas->height, 1,
                                 atlas->atlas, (int)atlas->width), 0);
        font_dump(atlas, png.c_str());  // from the second round on, over the earlier image
        EXPECT_TRUE(read_bytes(png.string()) == read_bytes(plain.string()));
        struct stat got, want;
        ASSERT_EQ(stat(png.c_str(), &got), 0);
        ASSERT_EQ(stat(plain.c_str(), &want), 0);
        EXPECT_EQ(got.st_mode, want.st_mode);
    }
    umask(was);
    EXPECT_EQ(test::folder_names(dir.path), (std::set<std::string>{"atlas.png", "plain.png"}));
}

TEST_F(Font, FailedDumpKeepsTheImageLeavesNoFileAndSaysSoOnce)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string png = dir.file("atlas.png");
    font_dump(atlas, png.c_str());
    std::vector<unsigned char> before = read_bytes(png);
    ASSERT_GT(before.size(), 1024u);
    ASSERT_NE(font_get_glyph_texture(atlas, 0xF2, nullptr), nullptr);  // the image changes

    // A file size limit stands in for a full disk: past it a write fails with EFBIG.
    rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit small = was;
    small.rlim_cur = 1024;
    signal(SIGXFSZ, SIG_IGN);
    testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    font_dump(atlas, png.c_str());
    font_dump(atlas, png.c_str());  // a later glyph's dump fails the same way
    setrlimit(RLIMIT_FSIZE, &was);
    std::string said = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(read_bytes(png) == before);
    EXPECT_EQ(test::folder_names(dir.path), std::set<std::string>{"atlas.png"});
    EXPECT_EQ(said, std::string(program_invocation_short_name) + ": Cannot write file " + png +
                        ": " + strerror(EFBIG) + "\n");
}

// Heights at which the cell is between 1 and 128 pixels; at 1, 2 and 5 pixels many glyph
// boxes are a pixel wider or taller than the cell and must be cut to it.
class FontSizes : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!first_font_load_in_process())
            GTEST_SKIP() << needs_fresh;
    }
};

TEST_P(FontSizes, GlyphsStayInsideTheirCells)
{
    const int size = GetParam();
    reference ref(size);
    font_atlas *atlas = font_init();
    ASSERT_EQ(font_load(atlas, test::font_path().c_str(), size), 0);
    EXPECT_EQ(atlas->glyph_max_w, (uint32_t)ref.cell_w);
    EXPECT_EQ(atlas->glyph_max_h, (uint32_t)ref.cell_h);
    EXPECT_EQ(atlas->width % 128, 0u);
    for (uint32_t c = 32; c <= 126; c++)
        expect_glyph(atlas, ref, font_get_glyph_texture(atlas, c, nullptr), c, c - 32);

    // A glyph reaching past the cell: only its own cell changes, and its record is cut.
    std::vector<uint8_t> before(atlas->atlas, atlas->atlas + (size_t)atlas->width * atlas->height);
    uint32_t wide = 0;
    for (uint32_t code = 0xA0; code < 0x3000 && !wide; code++) {
        reference::glyph g = ref.get(code);
        if (stbtt_FindGlyphIndex(&ref.fi, (int)code) &&
            (g.box_w > ref.cell_w || g.box_h > ref.cell_h))
            wide = code;
    }
    if (size <= 5) {
        ASSERT_NE(wide, 0u) << "no glyph box wider or taller than the cell";
    }
    if (wide) {
        const font_glyph *r = font_get_glyph_texture(atlas, wide, nullptr);
        expect_glyph(atlas, ref, r, wide, 95);
        EXPECT_LE(r->w, atlas->glyph_max_w);
        EXPECT_LE(r->h, atlas->glyph_max_h);
        for (uint32_t py = 0; py < atlas->height; py++)
            for (uint32_t px = 0; px < atlas->width; px++) {
                bool in_cell = px >= r->u && px < r->u + atlas->glyph_max_w && py >= r->v &&
                               py < r->v + atlas->glyph_max_h;
                size_t i = (size_t)py * atlas->width + px;
                if (!in_cell) {
                    ASSERT_EQ(atlas->atlas[i], before[i]) << px << "," << py;
                }
            }
    }
    EXPECT_EQ(font_free(atlas), 0);
}

INSTANTIATE_TEST_SUITE_P(Heights, FontSizes, ::testing::Values(1, 2, 5, 20, 100));

// Refusals, none of which gets as far as the glyph cache: a null argument, a pixel height
// below 1, one whose cell would exceed 128 pixels, and bytes that are no font.
TEST(FontLoad, Refusals)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string text_file = dir.file("not-a-font.ttf");
    const char text[] = "this is not a font file at all, just some text";
    write_bytes(text_file, test::font_bytes(text, text + sizeof text));
    const std::string font = test::font_path();
    struct refusal { const char *what; bool atlas; const char *path; int size; };
    const refusal cases[] = {
        {"null atlas", false, font.c_str(), 20},
        {"null path", true, nullptr, 20},
        {"height 0", true, font.c_str(), 0},
        {"height -1", true, font.c_str(), -1},
        {"height -20", true, font.c_str(), -20},
        {"height INT32_MIN", true, font.c_str(), INT32_MIN},
        {"height 200", true, font.c_str(), 200},
        {"height 1000", true, font.c_str(), 1000},
        {"height INT32_MAX", true, font.c_str(), INT32_MAX},
        {"a text file", true, text_file.c_str(), 20},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        font_atlas *atlas = font_init();
        EXPECT_EQ(font_load(c.atlas ? atlas : nullptr, c.path, c.size), -1);
        EXPECT_EQ(atlas->atlas, nullptr);
        EXPECT_EQ(font_free(atlas), 0);
    }
    EXPECT_EQ(font_free(nullptr), 0);
}

// The offset of a table the delivered font has.
size_t table_offset(const test::font_bytes &f, const char *tag) { return test::find_table(f, tag).off; }

// A signed 16-bit field.
void put_i16(test::font_bytes &f, size_t at, int v) { test::put16(f, at, (uint16_t)v); }

// A font whose bounding box or vertical span leaves no usable cell.
TEST(FontLoad, RefusesDegenerateGeometry)
{
    struct patch { const char *what, *table; size_t at; int a, b; };
    const patch cases[] = {
        {"flat box (xMax = xMin)", "head", 36, -1144, -1144},  // xMin, xMax at 36, 40
        {"flat box (yMax = yMin)", "head", 38, 100, 100},      // yMin, yMax at 38, 42
        {"inverted box", "head", 36, 500, -500},
        {"zero ascent - descent", "hhea", 4, 0, 0},            // ascender, descender
        {"negative ascent - descent", "hhea", 4, -300, 300},
    };
    const std::vector<unsigned char> intact = read_bytes(test::font_path());
    ASSERT_GT(intact.size(), 64u);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const patch &p : cases) {
        SCOPED_TRACE(p.what);
        std::vector<unsigned char> f = intact;
        size_t t = table_offset(f, p.table);
        ASSERT_NE(t, 0u);
        put_i16(f, t + p.at, p.a);
        put_i16(f, t + p.at + (std::string(p.table) == "head" ? 4 : 2), p.b);
        std::string path = dir.file("patched.ttf");
        write_bytes(path, f);
        font_atlas *atlas = font_init();
        EXPECT_EQ(font_load(atlas, path.c_str(), 20), -1);
        EXPECT_EQ(atlas->atlas, nullptr);
        EXPECT_EQ(font_free(atlas), 0);
    }
}

// A glyph whose outline may not be read is kept as an empty glyph with the font's advance, and
// the rest of the font works: here the box in the header of "A" is widened far past any cell.
TEST(FontLoad, UnreadableGlyphBecomesEmpty)
{
    if (!first_font_load_in_process())
        GTEST_SKIP() << needs_fresh;
    const int size = 100;
    std::vector<unsigned char> f = read_bytes(test::font_path());
    ASSERT_GT(f.size(), 64u);
    reference ref(size);
    int idx = stbtt_FindGlyphIndex(&ref.fi, 'A');
    size_t head = table_offset(f, "head"), loca = table_offset(f, "loca");
    size_t glyf = table_offset(f, "glyf");
    ASSERT_TRUE(head && loca && glyf);
    size_t at = test::get16(f, head + 50) ? test::get32(f, loca + 4 * idx) : 2 * test::get16(f, loca + 2 * idx);
    put_i16(f, glyf + at + 2, -32768);  // xMin
    put_i16(f, glyf + at + 6, 32767);   // xMax
    ASSERT_TRUE(sfnt_font_ok(f.data(), f.size()));
    ASSERT_FALSE(sfnt_glyph_ok(f.data(), f.size(), idx, ref.scale))
        << "the check accepts the widened glyph; this case needs another damage";

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir.file("wide-a.ttf");
    write_bytes(path, f);
    font_atlas *atlas = font_init();
    ASSERT_EQ(font_load(atlas, path.c_str(), size), 0);
    const font_glyph *a = font_get_glyph_texture(atlas, 'A', nullptr);
    ASSERT_NE(a, nullptr);
    reference::glyph g = ref.get('A');
    EXPECT_EQ(a->w, 0u);
    EXPECT_EQ(a->h, 0u);
    EXPECT_EQ(a->a, g.rec.a);
    EXPECT_EQ(a->x, g.rec.x);
    EXPECT_EQ(a->y, (uint32_t)ref.baseline);
    std::vector<uint8_t> blank((size_t)atlas->glyph_max_w * atlas->glyph_max_h, 0);
    EXPECT_TRUE(cell_pixels(atlas, a->u, a->v) == blank);
    expect_glyph(atlas, ref, font_get_glyph_texture(atlas, 'B', nullptr), 'B', 'B' - 32);
    EXPECT_EQ(font_free(atlas), 0);
}

// The delivered font with every outline emptied but those of the codes in drawn, which each get
// the outline of 'A'.
test::font_bytes drawing_only(const reference &ref, const std::vector<uint32_t> &drawn)
{
    const test::font_bytes f = test::delivered_font();
    const test::font_bytes a = test::glyph_bytes(f, stbtt_FindGlyphIndex(&ref.fi, 'A'));
    std::vector<std::pair<int, test::font_bytes>> given;
    for (uint32_t code : drawn)
        given.push_back({stbtt_FindGlyphIndex(&ref.fi, (int)code), a});
    return test::replace_glyphs(test::without_outlines(f), given);
}

// A font with nothing to draw is refused: no glyph from '!' to '~' has a pixel box of some area.
// One such glyph is enough, at either end of that range; the space and glyphs beyond ASCII do
// not count. Debian's unifont sample, whose pictures are all bitmaps, is such a font.
TEST(FontLoad, RefusesAFontWithNothingToDraw)
{
    const reference ref(20);
    struct Case {
        const char *what;
        std::vector<uint32_t> drawn;
        int status;
    };
    const Case cases[] = {
        {"every outline empty", {}, -1},
        {"only the space drawn", {' '}, -1},
        {"only text beyond ASCII drawn", {0xF2, 0xA3}, -1},
        {"only '!' drawn", {'!'}, 0},
        {"only '~' drawn", {'~'}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(test::load_bytes(drawing_only(ref, c.drawn), {}).status, c.status);
    }

    const std::string unifont = "/usr/share/fonts/truetype/unifont/unifont_sample.ttf";
    ASSERT_TRUE(fs::exists(unifont)) << "the package fonts-unifont, in scripts/packages";
    EXPECT_EQ(test::load_bytes(read_bytes(unifont), {}).status, -1);

    font_atlas *atlas = font_init();
    EXPECT_FALSE(font_has_outlines(atlas)) << "an atlas never loaded";
    EXPECT_FALSE(font_has_outlines(nullptr));
    font_free(atlas);
}

// The first dump of a process removes the new files that killed writers left beside the image:
// names of the writer's own pattern, ".atlas.png.<pid>-<n>", whose pid no process has. A live
// writer's file stays, as does every other name and a folder of that pattern.
TEST(FontDump, FirstDumpRemovesWhatDeadWritersLeft)
{
    if (!first_font_load_in_process())
        GTEST_SKIP() << needs_fresh;
    font_atlas *atlas = font_init();
    ASSERT_EQ(font_load(atlas, test::font_path().c_str(), 20), 0);
    const pid_t live = fork();  // a writer still at work
    if (live == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(live, 0);
    const std::string dead = std::to_string(test::dead_pid()), alive = std::to_string(live);
    ASSERT_NE(dead, "-1");

    // Run as another user, kill() may not signal a root-owned writer (EPERM): that file stays.
    TempDir other;
    const std::string own = ".atlas.png." + std::to_string(getpid()) + "-0";
    if (geteuid() == 0) {
        chmod(other.path.c_str(), 0777);
        write_bytes(other.file(own), {1});
        pid_t child = fork();
        if (child == 0)
            _exit(setuid(65534) == 0 ? (font_dump(atlas, other.file("atlas.png").c_str()), 0) : 1);
        int st = -1;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the dump as nobody";
        EXPECT_EQ(test::folder_names(other.path), (std::set<std::string>{own, "atlas.png"}));
    }

    TempDir dir;
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".atlas.png." + dead + "-0", true},
        {".atlas.png." + dead + "-99", true},
        {".atlas.png." + alive + "-0", false},
        {".atlas.png." + dead + "-100", false},  // beyond the names a writer tries
        {".atlas.png." + dead + "-00", false},
        {".atlas.png.0" + dead + "-0", false},
        {".atlas.png.0-0", false},  // kill(0, ...) would mean the caller's process group
        {".atlas.png.99999999999-0", false},
        {".atlas.png." + dead, false},
        {".atlas.png." + dead + "-", false},
        {".atlas.png." + dead + "-0.png", false},
        {".atlas.png.-" + dead + "-0", false},
        {".other.png." + dead + "-0", false},
        {"atlas.png." + dead + "-0", false},
        {".atlas.png" + dead + "-0", false},
    };
    std::set<std::string> left = {"atlas.png", ".atlas.png." + dead + "-1"};
    ASSERT_TRUE(fs::create_directory(dir.file(".atlas.png." + dead + "-1")));
    for (const auto &c : cases) {
        write_bytes(dir.file(c.name), {1, 2, 3});
        if (!c.removed)
            left.insert(c.name);
    }
    font_dump(atlas, dir.file("atlas.png").c_str());
    EXPECT_EQ(test::folder_names(dir.path), left);
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    EXPECT_EQ(font_free(atlas), 0);
}

TEST(FontDump, UnloadedAtlasWritesNothing)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string png = dir.file("atlas.png");
    font_atlas *atlas = font_init();
    font_dump(atlas, png.c_str());
    EXPECT_FALSE(fs::exists(png));
    EXPECT_EQ(font_free(atlas), 0);
}

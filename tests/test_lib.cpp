// The library through its public header: pictures in core and compatibility contexts against a
// CPU composition from stb_truetype's own rasterisation, whole glyphs, uploads, measurement,
// statistics, a new size, the refusal codes.
#include "textrender.hpp"

#include "engine_window.hpp"
#include "gl_counting.hpp"
#include "gl_support.hpp"
#include "glyph_reference.hpp"
#include "lib_reference.hpp"
#include "utf8.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <cmath>
#include <map>

namespace {

const std::string go_mono = "/usr/share/fonts/fonts-go/Go-Mono.ttf";
// What the engine's writers answer for a target that is not a regular file (the core's
// FILE_NOT_REGULAR, which the public header does not name).
const int FILE_NOT_REGULAR_RESULT = -1;

int program_binary_formats()
{
    GLint n = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &n);
    return n;
}

const tr_color grey = {40, 44, 52, 255}, white = {255, 255, 255, 255}, gold = {255, 200, 0, 255},
               blue = {30, 90, 220, 255}, veil = {200, 0, 100, 128};
const tr_rect all = {0, 0, 1 << 20, 1 << 20};

enum profile { compat, core };

// A hidden window with a GL 3.3 context of the asked profile, made through SDL's attributes.
class Lib : public test::EngineWindowOf<::testing::TestWithParam<profile>> {
protected:
    void SetUp() override
    {
        open_window("lib", W, H, GetParam() == core ? SDL_GL_CONTEXT_PROFILE_CORE : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        if (HasFatalFailure())
            return;
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        ASSERT_EQ(mask & GL_CONTEXT_CORE_PROFILE_BIT, GetParam() == core ? GL_CONTEXT_CORE_PROFILE_BIT : 0);
    }
    // A new engine (atlas image png, largest atlas side max_side) and font at pixel height size.
    int init(const std::string &font, int size, const char *png = nullptr, int max_side = 0)
    {
        tr_destroy(e);
        f = nullptr;
        tr_options opt = {};
        opt.atlas_png = png;
        opt.atlas_max_side = max_side;
        tr_font_options fo = {};
        fo.path = font.c_str();
        testing::internal::CaptureStdout();  // a GL error would print a line here
        int r = TR_OK;
        e = tr_create(&opt, &r);
        if (e)
            f = tr_font_open(e, &fo, &r);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        px = size;
        return r != TR_OK ? r : set_size(size);
    }
    // Draws at pixel height size from now on: TR_FONT_SIZE, and the old one kept, where the
    // font cannot be drawn.
    int set_size(int size)
    {
        if (tr_line_height(e, f, size) == 0)
            return TR_FONT_SIZE;
        px = size;
        return TR_OK;
    }
    test::Picture frame_back() { return test::read_back_buffer(W, H); }
    // One frame of s at (x, y) in c on grey, against the oracle's picture of it, its fallbacks
    // after it: "" when equal.
    std::string one_text(const std::vector<const oracle *> &fonts, const std::string &s, int x, int y, tr_color c)
    {
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_text(e, f, px, s.data(), s.size(), x, y, c, all);
        want.text(fonts, s, x, y, tr_baseline(e, f, px), c, all);
        tr_end(e);
        return compare(frame_back(), want.picture());
    }
    std::string one_text(const oracle &o, const std::string &s, int x, int y, tr_color c)
    {
        return one_text(std::vector<const oracle *>{&o}, s, x, y, c);
    }
    static constexpr int W = 320, H = 200;
    tr_font *f = nullptr;
    int px = 0;
};

// One frame of texts in colours, clipped through glyphs on every side, fills under, over and
// clipped, control characters and an invalid byte: one draw, pixel for pixel the composition.
TEST_P(Lib, FrameMatchesTheComposition)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const oracle o(test::font_path(), 20);
    const int base = tr_baseline(e, f, px), line = tr_line_height(e, f, px);
    struct op {
        bool fill;
        std::string s;
        tr_rect r;
        tr_color c;
        tr_rect clip;
    };
    const std::vector<op> ops = {
        {true, "", {10, 10, 200, 30}, blue, all},
        {false, "Ciao Mamma! \x01\x7f", {4, 12, 0, 0}, white, all},
        {false, "prova: \xc3\xb2\xc3\xa7\xff\xc3\xa0\xc2\xb0", {4, 12 + line, 0, 0}, gold, all},
        {false, "clipped WWW", {-3, 90, 0, 0}, white, {20, 95, 77, 11}},
        {true, "", {30, 60, 300, 50}, veil, {0, 0, 120, 200}},
        {false, "over the veil", {60, 70, 0, 0}, blue, all},
    };
    canvas want(W, H, grey);
    testing::internal::CaptureStdout();  // a GL error would print a line here
    tr_begin(e, W, H, grey);
    for (const op &k : ops) {
        if (k.fill) {
            tr_fill(e, k.r, k.c, k.clip);
            want.fill(k.r, k.c, k.clip);
        } else {
            int end = tr_text(e, f, px, k.s.data(), k.s.size(), k.r.x, k.r.y, k.c, k.clip);
            EXPECT_EQ(end, want.text(o, k.s, k.r.x, k.r.y, base, k.c, k.clip)) << k.s;
        }
    }
    test::draw_calls = 0;
    EXPECT_EQ(tr_end(e), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(test::draw_calls, 1);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
}

// Rectangles of every shape the engine cuts into pieces, at the drawable's edges and corners
// where a piece's square is moved in, thin ones along each side, one larger than any point, glyphs
// of 300 px and thin glyphs against the right and bottom edges, in the window and then in a
// drawable 6 pixels wide (every piece at most 6 a side): each frame is the composition.
TEST_P(Lib, PiecesDrawExactlyTheirRectangles)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const oracle small(test::font_path(), 20), big(test::font_path(), 300);
    const int line = tr_line_height(e, f, 20);
    struct op {
        int size;  // 0: a fill
        std::string s;
        tr_rect r;
        tr_color c;
    };
    const std::vector<op> ops = {
        {0, "", {0, 0, W, H}, veil},
        {0, "", {W - 1, 0, 1, H}, gold},
        {0, "", {0, H - 1, W, 1}, blue},
        {0, "", {W - 3, H - 40, 3, 40}, white},
        {0, "", {5, 5, W - 20, 17}, gold},
        {0, "", {2, 30, 1, 1}, white},
        {300, "g|", {W - 200, H - 320, 0, 0}, white},
        {20, "|l!|", {W - 31, H - line + 3, 0, 0}, gold},
        {20, "Il|", {0, 40, 0, 0}, white},
    };
    for (int dw : {(int)W, 6}) {
        SCOPED_TRACE(dw);
        const tr_rect seen = {0, 0, dw, H};
        canvas want(W, H, grey);
        testing::internal::CaptureStdout();  // a GL error would print a line here
        tr_begin(e, dw, H, grey);
        for (const op &k : ops) {
            if (k.size == 0) {
                tr_fill(e, k.r, k.c, all);
                want.fill(k.r, k.c, seen);
                continue;
            }
            tr_text(e, f, k.size, k.s.data(), k.s.size(), k.r.x, k.r.y, k.c, all);
            want.text(k.size == 300 ? big : small, k.s, k.r.x, k.r.y, tr_baseline(e, f, k.size), k.c, seen);
        }
        EXPECT_EQ(tr_end(e), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
}

// With the atlas held to 128 x 128, a frame of 600 distinct glyphs outruns it: it is drawn in
// several calls, each before a shelf its quads sample is emptied, and every glyph still shows as
// drawn alone. (Spacing characters only: a mark would be shaped onto the letter before it.)
TEST_P(Lib, FrameOfMoreGlyphsThanTheAtlasHolds)
{
    ASSERT_EQ(init(test::font_path(), 12, nullptr, 128), TR_OK);
    const oracle o(test::font_path(), 12);
    std::vector<std::string> lines(20);
    int n = 0;
    for (uint32_t cp = 0xA1; n < 600; cp++) {
        const hb_unicode_general_category_t gc = hb_unicode_general_category(hb_unicode_funcs_get_default(), cp);
        if (stbtt_FindGlyphIndex(&o.fi, (int)cp) != 0 && !ref_mark(cp) && gc != HB_UNICODE_GENERAL_CATEGORY_FORMAT)
            lines[n++ / 30] += test::utf8_of(cp);
    }
    canvas want(W, H, grey);
    tr_begin(e, W, H, grey);
    for (size_t i = 0; i < lines.size(); i++) {
        int y = (int)i * tr_line_height(e, f, px);
        tr_text(e, f, px, lines[i].data(), lines[i].size(), 0, y, white, all);
        want.text(o, lines[i], 0, y, tr_baseline(e, f, px), white, all);
    }
    int draws = tr_end(e);
    tr_stats st = tr_get_stats(e);
    EXPECT_GT(draws, 1);
    EXPECT_EQ(st.draws, (uint32_t)draws);
    EXPECT_EQ(st.misses, 600u);
    EXPECT_GT(st.recycled, 0u);
    EXPECT_EQ(tr_atlas_width(e), 128);
    EXPECT_LE(st.glyph_area, 128u * 128u);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
}

// A line drawn again after 600 other glyphs took its glyphs' room comes back as itself, its
// glyphs found afresh, in the same frame and in the next.
TEST_P(Lib, GlyphsDrawnAgainAfterTheirRoomWent)
{
    ASSERT_EQ(init(test::font_path(), 12, nullptr, 128), TR_OK);
    const oracle o(test::font_path(), 12);
    const std::string many = o.codes(0x100, 600);
    const std::string line = "Ciao Mamma! \xc3\xa9\xc3\xb1 {|}";
    const tr_rect band = {0, 20, W, tr_line_height(e, f, px)};
    for (int frame = 0; frame < 2; frame++) {
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_text(e, f, px, line.data(), line.size(), 3, 0, white, all);
        tr_text(e, f, px, many.data(), many.size(), 0, 20, gold, band);
        const uint64_t before = tr_get_stats(e).misses;
        tr_text(e, f, px, line.data(), line.size(), 5, 40, blue, all);
        EXPECT_GT(tr_get_stats(e).misses, before) << frame;  // some of its glyphs went
        tr_end(e);
        want.text(o, line, 3, 0, tr_baseline(e, f, px), white, all);
        want.text(o, many, 0, 20, tr_baseline(e, f, px), gold, band);
        want.text(o, line, 5, 40, tr_baseline(e, f, px), blue, all);
        EXPECT_EQ(compare(frame_back(), want.picture()), "") << frame;
    }
}

// The page a window shows every frame keeps its glyphs while others come and go: with the atlas
// held small, glyphs drawn in every frame are the most recently used and never recycled.
TEST_P(Lib, GlyphsUsedEveryFrameStay)
{
    ASSERT_EQ(init(test::font_path(), 12, nullptr, 128), TR_OK);
    const oracle o(test::font_path(), 12);
    const std::string page = "Ciao Mamma! \xc3\xa9\xc3\xb1";
    for (int frame = 0; frame < 6; frame++) {
        const std::string others = o.codes(0x100 + 120 * (uint32_t)frame, 120);
        tr_begin(e, W, H, grey);
        tr_text(e, f, px, page.data(), page.size(), 0, 0, white, all);
        tr_text(e, f, px, others.data(), others.size(), 0, 20, white, all);
        tr_end(e);
    }
    ASSERT_GT(tr_get_stats(e).recycled, 0u) << "the fixture no longer outruns the atlas";
    const uint64_t before = tr_get_stats(e).misses;
    EXPECT_EQ(one_text(o, page, 0, 0, white), "");
    EXPECT_EQ(tr_get_stats(e).misses, before);
}

// Go Mono's M, m and one quarter reach a column past the truncated font box: here each is whole,
// drawn from stb's full rasterisation.
TEST_P(Lib, WholeGlyphs)
{
    ASSERT_EQ(init(go_mono, 20), TR_OK);
    const oracle o(go_mono, 20);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&o.fi, &x0, &y0, &x1, &y1);
    const int truncated_w = (int)((float)x1 * o.scale - (float)x0 * o.scale);
    for (uint32_t cp : {0x4Du, 0x6Du, 0xBCu})
        EXPECT_GT(o.get(cp).w, truncated_w) << "the fixture no longer shows the cut, U+" << cp;

    const std::string s = "Mm\xc2\xbc";
    EXPECT_EQ(one_text(o, s, 5, 5, white), "");
}

// Another size: lines follow it and the picture is that size's rasterisation; a size outside 1
// to 512 measures and draws nothing.
TEST_P(Lib, NewSize)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const int line20 = tr_line_height(e, f, px);
    tr_advance(e, f, px, 0x263A);
    ASSERT_EQ(tr_get_stats(e).misses, 1u);
    for (int bad : {0, -1, 513, 1000, 100000}) {
        EXPECT_EQ(set_size(bad), TR_FONT_SIZE) << bad;
        EXPECT_EQ(tr_text_width(e, f, bad, "abc", 3), 0) << bad;
        EXPECT_EQ(tr_advance(e, f, bad, 'a'), 0) << bad;
    }
    EXPECT_EQ(tr_line_height(e, f, px), line20);
    EXPECT_EQ(px, 20);

    ASSERT_EQ(set_size(31), TR_OK);
    EXPECT_EQ(px, 31);
    EXPECT_GT(tr_line_height(e, f, px), line20);
    EXPECT_EQ(tr_get_stats(e).misses, 1u);
    const oracle o(test::font_path(), 31);
    const std::string s = "Size 31 \xe2\x98\xba";
    EXPECT_EQ(one_text(o, s, 0, 40, gold), "");
}

// Every byte of every channel of a colour, alpha too, reaches the frame as the vertex colour's
// normalised floats give it: fills and text of 256 colours drawn by the engine's pair and by a
// caller's pair written to the documented interface (a square at the piece's corner, the colour
// handed on as it is in a flat varying) give the same frame.
TEST_P(Lib, EveryColourByteReachesTheFrame)
{
    static const char plain_vs[] = R"(#version 330
layout(location = 0) in vec4 box;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 col;
uniform ivec2 viewsize;
flat out vec4 edges;
flat out vec2 origin;
flat out vec4 tint;
void main()
{
    float side = max(box.z, box.w);
    vec2 corner = min(box.xy, vec2(viewsize) - side);
    vec2 ndc = (corner + 0.5 * side) / vec2(viewsize) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    gl_PointSize = side;
    edges = vec4(box.xy, box.xy + box.zw);
    origin = uv;
    tint = col;
}
)";
    static const char plain_fs[] = R"(#version 330
uniform sampler2DRect atlas;
uniform ivec2 viewsize;
flat in vec4 edges;
flat in vec2 origin;
flat in vec4 tint;
out vec4 colour;
void main()
{
    vec2 p = vec2(gl_FragCoord.x, float(viewsize.y) - gl_FragCoord.y);
    if (p.x < edges.x || p.y < edges.y || p.x > edges.z || p.y > edges.w)
        discard;
    float cover = origin.x < 0.0 ? 1.0 : texture(atlas, origin + p - edges.xy).r;
    colour = vec4(tint.rgb, tint.a * cover);
}
)";
    const std::string font = test::font_path();
    auto frame = [&](const tr_options &opt) {
        int r = TR_OK;
        tr_engine *en = tr_create(&opt, &r);
        EXPECT_NE(en, nullptr) << tr_strerror(r);
        tr_font_options fo = {};
        fo.path = font.c_str();
        tr_font *fn = en ? tr_font_open(en, &fo, &r) : nullptr;
        if (!fn) {
            tr_destroy(en);
            return test::Picture{};
        }
        tr_begin(en, W, H, grey);
        for (int v = 0; v < 256; v++) {
            const tr_color c = {(uint8_t)v, (uint8_t)(255 - v), (uint8_t)(v * 89), (uint8_t)(v * 53 + 7)};
            tr_fill(en, {v % 32 * 6, v / 32 * 6, 6, 6}, c, all);
            const std::string s(1, (char)(33 + v % 94));
            tr_text(en, fn, 14, s.data(), 1, v % 32 * 9, 60 + v / 32 * 16, c, all);
        }
        tr_end(en);
        test::Picture p = frame_back();
        tr_destroy(en);
        return p;
    };
    tr_options own = {}, plain = {};
    plain.vertex_source = plain_vs, plain.fragment_source = plain_fs;
    const test::Picture want = frame(plain), got = frame(own);
    ASSERT_GT(want.w, 0);
    EXPECT_EQ(compare(got, want), "");
}

// The engine's own shader pair draws the oracle's text, a caller's fragment stage with the
// built-in vertex stage its own colours (pure green glyph boxes here, each exactly its glyph's
// box); a vertex stage without a fragment stage, or a pair that does not build, is refused.
TEST_P(Lib, ShaderPairs)
{
    static const char green_fs[] = R"(#version 330
uniform ivec2 viewsize;
flat in vec4 keep;
out vec4 c;
void main()
{
    vec2 p = vec2(gl_FragCoord.x, float(viewsize.y) - gl_FragCoord.y);
    if (any(lessThan(p, keep.xy)) || any(greaterThan(p, keep.zw)))
        discard;
    c = vec4(0, 1, 0, 1);
}
)";
    static const char bad_vs[] = "#version 330\nvoid main() { nonsense; }\n";
    const oracle o(test::font_path(), 20);
    const std::string s = "Ciao Mamma! \xc3\xb2";
    tr_options one_null = {}, bad_pair = {}, green = {};
    one_null.vertex_source = bad_vs;
    bad_pair.vertex_source = bad_vs, bad_pair.fragment_source = "void main() {}";
    green.fragment_source = green_fs;
    int r = TR_OK;
    EXPECT_EQ(tr_create(&one_null, &r), nullptr);
    EXPECT_EQ(r, TR_INVAL);
    testing::internal::CaptureStderr();  // the driver's log
    EXPECT_EQ(tr_create(&bad_pair, &r), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, TR_GL);

    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    EXPECT_EQ(one_text(o, s, 4, 4, white), "");
    tr_destroy(e);
    e = tr_create(&green, &r);
    ASSERT_NE(e, nullptr) << tr_strerror(r);
    tr_font_options fo = {};
    const std::string font = test::font_path();
    fo.path = font.c_str();
    f = tr_font_open(e, &fo, &r);
    ASSERT_NE(f, nullptr);
    tr_begin(e, W, H, grey);
    tr_text(e, f, 20, s.data(), s.size(), 4, 4, white, all);
    tr_end(e);
    const test::Picture got = frame_back();
    canvas want(W, H, grey);
    const int baseline = tr_baseline(e, f, 20);
    for (size_t off = 0, x = 4; off < s.size();) {
        uint32_t cp = 0;
        off += utf8_decode(s.data() + off, s.size() - off, &cp);
        const oracle::glyph g = o.get(cp);
        want.fill({(int)x + g.x0, 4 + baseline + g.y0, g.w, g.h}, {0, 255, 0, 255}, all);
        x += (size_t)g.advance;
    }
    EXPECT_EQ(compare(got, want.picture()), "");
}

// The program cache: the first set-up builds the program and writes the file, a later one takes
// the program from it and leaves it be; a file that is damaged, stale, for other sources or not
// a file costs one build, says nothing, and is written anew where it can be. Every frame is the
// oracle's.
TEST_P(Lib, ProgramCache)
{
    test::TempDir dir;
    const std::string cache = dir.file("program.bin"), font = test::font_path();
    const oracle o(font, 20);
    const std::string s = "Ciao Mamma! \xc3\xb2";
    auto inode = [&] {
        struct stat st;
        return stat(cache.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
    };
    // A set-up with the cache, its frame against the oracle, and the end: "" when all is well.
    auto run = [&]() -> std::string {
        tr_options opt = {};
        opt.program_cache = cache.c_str();
        tr_font_options fo = {};
        fo.path = font.c_str();
        testing::internal::CaptureStdout();  // a GL error would print a line here
        testing::internal::CaptureStderr();
        int r = TR_OK;
        e = tr_create(&opt, &r);
        f = e ? tr_font_open(e, &fo, &r) : nullptr;
        px = 20;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (r != TR_OK || !out.empty() || !err.empty())
            return std::string(tr_strerror(r)) + "; said: " + out + err;
        const std::string diff = one_text(o, s, 4, 4, white);
        tr_destroy(e);
        e = nullptr;
        return diff;
    };
    ASSERT_EQ(run(), "");
    GLint formats = 0;  // none, too, where Mesa's own shader cache is off
    if (GLEW_VERSION_4_1 || GLEW_ARB_get_program_binary)  // as the set-up found the driver
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats <= 0) {
        EXPECT_EQ(inode(), 0u) << "nothing written where there is nothing to keep";
        GTEST_SKIP() << "the driver has no program binaries";
    }
    const ino_t first = inode();
    ASSERT_NE(first, 0u) << "written by the first set-up";
    const test::font_bytes good = test::read_bytes(cache);
    ASSERT_EQ(run(), "");
    EXPECT_EQ(inode(), first) << "taken from the file, which stays as it was";

    auto le32 = [&](size_t at) {
        return (size_t)good[at] | (size_t)good[at + 1] << 8 | (size_t)good[at + 2] << 16 |
               (size_t)good[at + 3] << 24;
    };
    const size_t binary_at = 24 + le32(12) + le32(16);
    auto word = [&](size_t at, uint32_t v) {
        test::font_bytes f = good;
        for (int i = 0; i < 4; i++)
            f[at + i] = (unsigned char)(v >> (8 * i));
        return f;
    };
    auto flipped = [&](size_t at) {
        test::font_bytes f = good;
        f[at] ^= 0x5a;
        return f;
    };
    struct {
        const char *name;
        test::font_bytes bytes;
    } damaged[] = {
        {"cut in the header", test::font_bytes(good.begin(), good.begin() + 10)},
        {"cut in the binary", test::font_bytes(good.begin(), good.end() - 7)},
        {"another magic", flipped(0)},
        {"another layout version", word(4, 2)},
        {"a format the driver does not list", word(8, 0x7fff1234)},
        {"a binary length past the end", word(20, (uint32_t)(good.size() - binary_at) + 1)},
        {"other sources", flipped(24 + 40)},
        {"a damaged binary", flipped(binary_at + (good.size() - binary_at) / 2)},
    };
    for (const auto &d : damaged) {
        test::write_bytes(cache, d.bytes);
        const ino_t before = inode();
        EXPECT_EQ(run(), "") << d.name;
        EXPECT_NE(inode(), before) << d.name << ": written anew";
        EXPECT_EQ(test::read_bytes(cache), good) << d.name;
    }
    ASSERT_EQ(unlink(cache.c_str()), 0);
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    EXPECT_EQ(run(), "") << "a folder at the cache's name";
}

// A font that cannot be opened leaves the engine as it was: another font opens and draws.
TEST_P(Lib, FontRefusalsLeaveTheEngine)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const std::string missing = test::run_dir() + "/no such font.ttf";
    tr_font_options fo = {};
    fo.path = missing.c_str();
    int r = TR_OK;
    EXPECT_EQ(tr_font_open(e, &fo, &r), nullptr);
    EXPECT_EQ(r, TR_FONT_FILE);
    EXPECT_EQ(tr_font_open(e, nullptr, &r), nullptr);
    EXPECT_EQ(r, TR_INVAL);
    EXPECT_EQ(tr_font_open(nullptr, &fo, &r), nullptr);
    EXPECT_EQ(one_text(oracle(test::font_path(), 20), "still here", 3, 3, white), "");
}

// The live atlas, 1:1 in white over black: once printable ASCII has been measured it holds each
// of those glyphs, stb's own image, once, so its coverage adds up to theirs; nothing is drawn
// outside its box.
TEST_P(Lib, AtlasShowsItsGlyphs)
{
    ASSERT_EQ(init(go_mono, 14), TR_OK);
    const oracle o(go_mono, 14);
    std::string ascii;
    for (char c = 32; c <= 126; c++)
        ascii += c;
    tr_text_width(e, f, px, ascii.data(), ascii.size());
    EXPECT_EQ(tr_get_stats(e).glyphs_in_use, 95u);
    const int aw = tr_atlas_width(e), ah = tr_atlas_height(e);
    ASSERT_LE(aw, W * 4);
    const tr_color black = {0, 0, 0, 255};
    uint64_t want = 0;
    for (uint32_t code = 32; code <= 126; code++)
        for (uint8_t v : o.get(code).image)
            want += v;
    // The atlas is drawn in tiles of the window's size, each read back.
    uint64_t got = 0;
    for (int ty = 0; ty < ah; ty += H)
        for (int tx = 0; tx < aw; tx += W) {
            tr_begin(e, W, H, black);
            tr_atlas(e, -tx, -ty, white, all);
            EXPECT_EQ(tr_end(e), 1);
            const test::Picture p = frame_back();
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const uint8_t v = p.at(x, y)[0];
                    if (tx + x >= aw || ty + y >= ah)
                        EXPECT_EQ(v, 0) << "outside the atlas at " << tx + x << ", " << ty + y;
                    else
                        got += v;
                }
        }
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Lib, ::testing::Values(compat, core),
                         [](const auto &info) { return info.param == core ? "Core" : "Compat"; });

// The rest does not depend on the profile.
using LibGl = Lib;

// Advances and widths are stb's own; a hit finds the glyph whose advance covers the column.
TEST_P(LibGl, Measurement)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const oracle o(test::font_path(), 20);
    int sum = 0;
    for (uint32_t cp : {(uint32_t)'i', (uint32_t)'W', 0xE0u, 0x263Au, 0x10FFFFu}) {
        EXPECT_EQ(tr_advance(e, f, px, cp), o.get(cp).advance) << cp;
        sum += o.get(cp).advance;
    }
    EXPECT_EQ(tr_advance(e, f, px, '\n'), 0);
    const std::string s = "iW\xc3\xa0\xe2\x98\xba\xf4\x8f\xbf\xbf\t";
    EXPECT_EQ(tr_text_width(e, f, px, s.data(), s.size()), sum);
    const int a = o.get('a').advance;
    const std::string ab = "a\xc3\xa0" "b";
    struct { int x; size_t at; } hits[] = {
        {-5, 0}, {0, 0}, {a - 1, 0}, {a, 1}, {2 * a - 1, 1}, {2 * a, 3}, {3 * a - 1, 3}, {3 * a, 4}, {1000, 4},
    };
    for (const auto &h : hits)
        EXPECT_EQ(tr_hit(e, f, px, ab.data(), ab.size(), h.x), h.at) << "x " << h.x;
    int ascent, descent, gap, x0, y0, x1, y1;
    stbtt_GetFontVMetrics(&o.fi, &ascent, &descent, &gap);
    stbtt_GetFontBoundingBox(&o.fi, &x0, &y0, &x1, &y1);
    EXPECT_EQ(tr_baseline(e, f, px), (int)std::ceil((float)y1 * o.scale));
    EXPECT_EQ(tr_line_height(e, f, px), (int)(std::ceil((float)y1 * o.scale) - std::floor((float)y0 * o.scale)));
}

// tr_advance answers a codepoint it measured before without a miss, even after the glyph lost its
// room to 600 others; another size measures afresh, at that size's advances.
TEST_P(LibGl, AdvancesAreRemembered)
{
    ASSERT_EQ(init(test::font_path(), 20, nullptr, 128), TR_OK);
    const oracle o20(test::font_path(), 20), o31(test::font_path(), 31);
    const uint32_t e_acute = 0xE9;
    EXPECT_EQ(tr_advance(e, f, px, e_acute), o20.get(e_acute).advance);
    EXPECT_EQ(tr_get_stats(e).misses, 1u);
    const std::string many = o20.codes(0x100, 600);
    tr_text_width(e, f, px, many.data(), many.size());
    const tr_stats before = tr_get_stats(e);
    ASSERT_GT(before.recycled, 0u);
    EXPECT_EQ(tr_advance(e, f, px, e_acute), o20.get(e_acute).advance);
    EXPECT_EQ(tr_get_stats(e).misses, before.misses);
    ASSERT_EQ(set_size(31), TR_OK);
    EXPECT_EQ(tr_advance(e, f, px, e_acute), o31.get(e_acute).advance);
    EXPECT_EQ(tr_advance(e, f, px, 'W'), o31.get('W').advance);
    EXPECT_EQ(tr_get_stats(e).misses, before.misses + 2);
}

// A new engine starts with an empty atlas; each size's glyphs are glyphs of their own, and none is
// recycled while the atlas may grow.
TEST_P(LibGl, StatisticsCountEachSizesGlyphs)
{
    const oracle o(test::font_path(), 16);
    const std::string fresh = o.codes(0x4E00, 100);
    ASSERT_EQ(init(test::font_path(), 16), TR_OK);
    EXPECT_EQ(tr_get_stats(e).glyphs_in_use, 0u);
    for (int size : {16, 20, 16}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(set_size(size), TR_OK);
        tr_text_width(e, f, px, fresh.data(), fresh.size());
    }
    const tr_stats st = tr_get_stats(e);
    EXPECT_EQ(st.misses, 200u);
    EXPECT_EQ(st.recycled, 0u);
    EXPECT_EQ(st.glyphs_in_use, 200u);
}

// Clip rectangles and fills at the ends of int: an empty clip (a side of 0 or less) draws nothing
// wherever it starts, and none of the edge sums overflows (the sanitized build checks that).
TEST_P(LibGl, ClipsAtTheEndsOfIntStayExact)
{
    ASSERT_EQ(init(test::font_path(), 16), TR_OK);
    const tr_rect box = {10, 10, 50, 50};
    const tr_rect empty[] = {{INT_MIN, 0, -5, H}, {0, INT_MIN, W, -1}, {INT_MIN, INT_MIN, -1, -1},
                             {INT_MAX, 0, INT_MIN, H}, {5, 5, 0, 100}, {INT_MIN, 0, INT_MAX, H}};
    for (const tr_rect &clip : empty) {
        SCOPED_TRACE(std::to_string(clip.x) + " " + std::to_string(clip.y) + " " +
                     std::to_string(clip.w) + " " + std::to_string(clip.h));
        tr_begin(e, W, H, grey);
        tr_fill(e, box, gold, clip);
        tr_text(e, f, px, "MMMM", 4, 10, 10, white, clip);
        EXPECT_EQ(tr_end(e), 0);
        EXPECT_EQ(compare(frame_back(), canvas(W, H, grey).picture()), "");
    }
    // A clip from INT_MIN reaching into the window clips at its own right edge.
    tr_begin(e, W, H, grey);
    tr_fill(e, box, gold, {INT_MIN, INT_MIN, INT_MAX, INT_MAX});
    tr_fill(e, {INT_MIN, 20, INT_MAX, 10}, blue, {0, 0, W, H});
    EXPECT_EQ(tr_end(e), 0);
    EXPECT_EQ(compare(frame_back(), canvas(W, H, grey).picture()), "");
}

// A drawable past the largest side, or below zero, is held as the clipping holds it, for the
// viewport and the shader's size too: a fill lands where its pixels say, and no GL error rises.
TEST_P(LibGl, DrawableSizesAreHeldAlike)
{
    ASSERT_EQ(init(test::font_path(), 16), TR_OK);
    for (int dw : {(int)W, (int)TR_MAX_DRAWABLE, (int)TR_MAX_DRAWABLE + 3616, 40000}) {
        SCOPED_TRACE(dw);
        testing::internal::CaptureStdout();
        tr_begin(e, dw, H, grey);
        tr_fill(e, {100, 100, 50, 50}, gold, {0, 0, INT_MAX, INT_MAX});
        EXPECT_EQ(tr_end(e), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        canvas want(W, H, grey);
        want.fill({100, 100, 50, 50}, gold, all);
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
    testing::internal::CaptureStdout();
    tr_begin(e, -5, -5, grey);
    tr_fill(e, {0, 0, 10, 10}, gold, all);
    EXPECT_EQ(tr_end(e), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Glyphs that reach less than a pixel left of the pen (box drawing, some Latin capitals): stb's
// box starts a pixel left of the truncated bearing, and the image goes where the box says.
TEST_P(LibGl, GlyphsReachingLeftOfThePenAreWhereStbPutsThem)
{
    ASSERT_EQ(init(test::font_path(), 16), TR_OK);
    const oracle o(test::font_path(), 16);
    std::string s;
    int found = 0;
    for (uint32_t cp : {0x0132u, 0x0141u, 0x2500u, 0x2502u, 0x250Cu, 0x253Cu, 0x2550u, 0x256Cu}) {
        const int idx = stbtt_FindGlyphIndex(&o.fi, (int)cp);
        int adv, lsb;
        stbtt_GetGlyphHMetrics(&o.fi, idx, &adv, &lsb);
        found += idx != 0 && o.get(cp).x0 < 0 && (int)((float)lsb * o.scale) != o.get(cp).x0;
        s += test::utf8_of(cp);
    }
    ASSERT_GT(found, 0) << "no glyph of the font reaches a fraction of a pixel left";
    EXPECT_EQ(one_text(o, s, 20, 40, white), "");
}

// A new glyph sends its own box alone, and nothing is written; with an atlas image, the image is
// rewritten too.
TEST_P(LibGl, Uploads)
{
    test::TempDir dir;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const oracle o(test::font_path(), 20);
    test::upload_sizes.clear();
    tr_begin(e, W, H, grey);
    tr_text(e, f, px, "\xc3\xa9\xc3\xa9\xc3\xb1", 6, 0, 0, white, all);
    tr_end(e);
    using sizes = std::vector<std::pair<int, int>>;
    const oracle::glyph ea = o.get(0xE9), n = o.get(0xF1);
    EXPECT_EQ(test::upload_sizes, (sizes{{ea.w, ea.h}, {n.w, n.h}}));
    tr_stats st = tr_get_stats(e);
    EXPECT_EQ(st.misses, 2u);
    EXPECT_EQ(st.glyphs_in_use, 2u);
    EXPECT_EQ(st.recycled, 0u);
    EXPECT_EQ(st.draws, 1u);
    EXPECT_TRUE(test::folder_names(dir.path).empty());

    const std::string png = dir.file("atlas.png");
    ASSERT_EQ(init(test::font_path(), 20, png.c_str()), TR_OK);
    EXPECT_TRUE(test::folder_names(dir.path).empty()) << "written at a new glyph, not before";
    tr_advance(e, f, px, 0xE9);
    struct stat before;
    ASSERT_EQ(stat(png.c_str(), &before), 0);
    test::upload_sizes.clear();
    ASSERT_EQ(unlink(png.c_str()), 0);
    tr_advance(e, f, px, 0xF1);
    EXPECT_EQ(test::upload_sizes, (sizes{{n.w, n.h}}));
    EXPECT_EQ(test::folder_names(dir.path), std::set<std::string>{"atlas.png"});
    EXPECT_EQ(tr_get_stats(e).atlas_png_error, 0);
    ASSERT_EQ(chdir(test::run_dir().c_str()), 0);
}

// Two fonts, each at two sizes, in one frame: one draw, every line stb's own.
TEST_P(LibGl, TwoFontsTwoSizesInOneFrame)
{
    ASSERT_EQ(init(test::font_path(), 14), TR_OK);
    tr_font_options fo = {};
    fo.path = go_mono.c_str();
    tr_font *go = tr_font_open(e, &fo, nullptr);
    ASSERT_NE(go, nullptr);
    struct {
        tr_font *font;
        const std::string &path;
        int size, y;
    } lines[] = {{f, test::font_path(), 14, 0}, {go, go_mono, 14, 20}, {f, test::font_path(), 30, 40},
                 {go, go_mono, 30, 80}};
    const std::string s = "Mixed \xc3\xa9 {sizes}";
    canvas want(W, H, grey);
    tr_begin(e, W, H, grey);
    for (const auto &l : lines) {
        const oracle o(l.path, l.size);
        tr_text(e, l.font, l.size, s.data(), s.size(), 2, l.y, white, all);
        want.text(o, s, 2, l.y, tr_baseline(e, l.font, l.size), white, all);
        EXPECT_EQ(tr_baseline(e, l.font, l.size), o.box_top());
    }
    EXPECT_EQ(tr_end(e), 1);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
    tr_font_close(e, go);
    EXPECT_EQ(one_text(oracle(test::font_path(), 14), s, 2, 2, white), "") << "after a font closed";
}

// Two engines in one process, each on its own context in its own window, drawn in turn: each
// frame is its own font's, and neither disturbs the other.
TEST_P(LibGl, TwoEnginesEachWithItsContext)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    SDL_Window *w2 = SDL_CreateWindow("lib 2", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w2, nullptr);
    SDL_GLContext gl2 = SDL_GL_CreateContext(w2);
    ASSERT_NE(gl2, nullptr);
    tr_engine *e2 = tr_create(nullptr, nullptr);
    ASSERT_NE(e2, nullptr);
    tr_font_options fo = {};
    fo.path = go_mono.c_str();
    tr_font *go = tr_font_open(e2, &fo, nullptr);
    ASSERT_NE(go, nullptr);
    const oracle mine(test::font_path(), 20), theirs(go_mono, 24);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const std::string s = "round " + std::to_string(round) + " \xc3\xb1";
        SDL_GL_MakeCurrent(w2, gl2);
        canvas want2(W, H, grey);
        tr_begin(e2, W, H, grey);
        tr_text(e2, go, 24, s.data(), s.size(), 3, 30, gold, all);
        want2.text(theirs, s, 3, 30, tr_baseline(e2, go, 24), gold, all);
        EXPECT_EQ(tr_end(e2), 1);
        EXPECT_EQ(compare(frame_back(), want2.picture()), "");
        SDL_GL_MakeCurrent(window, gl);
        EXPECT_EQ(one_text(mine, s, 5, 5, white), "");
    }
    SDL_GL_MakeCurrent(w2, gl2);
    tr_destroy(e2);
    SDL_GL_DeleteContext(gl2);
    SDL_DestroyWindow(w2);
    SDL_GL_MakeCurrent(window, gl);
}

const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const std::string ipa = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const std::string hebrew = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";

// Every size from 1 to 512 opens, whatever the font's box; the text at each of a table of sizes
// is stb's own rasterisation, and a glyph larger than the first atlas makes it grow.
TEST_P(LibGl, EverySizeOpens)
{
    ASSERT_EQ(init(test::font_path(), 1), TR_OK);
    for (int size = 1; size <= 512; size++)
        ASSERT_EQ(set_size(size), TR_OK) << size;
    for (int size : {1, 20, 105, 106, 300, 512}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(set_size(size), TR_OK);
        const oracle o(test::font_path(), size);
        EXPECT_EQ(tr_baseline(e, f, px), o.box_top());
        EXPECT_EQ(one_text(o, "Wg\xc3\xa9", 0, 0, white), "");
    }
    EXPECT_GE(tr_atlas_width(e), 512);
    ASSERT_EQ(init(go_mono, 512), TR_OK);  // a box wider than 128 px cells ever held
    EXPECT_EQ(one_text(oracle(go_mono, 512), "M", -100, -50, gold), "");
}

// Each face of a collection is chosen by its index and drawn as stb draws that face; an index
// past the count is refused.
TEST_P(LibGl, CollectionFaces)
{
    const test::font_bytes bytes = test::read_bytes(wqy);
    ASSERT_FALSE(bytes.empty()) << "fonts-wqy-microhei is missing";
    const int faces = stbtt_GetNumberOfFonts(bytes.data());
    ASSERT_GE(faces, 2);
    const std::string line = "Ab \xe4\xb8\xad\xe6\x96\x87 \xea\xb0\x80";  // Latin, Han, Hangul
    ASSERT_EQ(init(wqy, 20), TR_OK);
    tr_font_options fo = {};
    fo.path = wqy.c_str();
    for (int face = 0; face < faces; face++) {
        SCOPED_TRACE(face);
        fo.face_index = face;
        f = tr_font_open(e, &fo, nullptr);
        ASSERT_NE(f, nullptr);
        const shaped_font sf(wqy, face);
        EXPECT_EQ(sf.fixed_pitch(), face == 1);  // Micro Hei, then Micro Hei Mono: both placements
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_text(e, f, px, line.data(), line.size(), 2, 2, white, all);
        draw_shaped(want, shape_reference({&sf}, line, px), px, 2, 2, tr_baseline(e, f, px), white, all);
        tr_end(e);
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
    fo.face_index = faces;
    int r = TR_OK;
    EXPECT_EQ(tr_font_open(e, &fo, &r), nullptr);
    EXPECT_EQ(r, TR_FONT_COLLECTION);
}

// Fallback: each codepoint from the first font of the list whose cmap has it, at the same height
// and on the same baseline; the first font's missing glyph when none has it; the Hebrew word reads
// right to left. A fallback that cannot be read is skipped with its reason.
TEST_P(LibGl, FallbackFonts)
{
    const std::string missing = "/nonexistent/font.ttf";
    const char *chain[] = {missing.c_str(), ipa.c_str(), hebrew.c_str()};
    const std::string font = test::font_path();
    ASSERT_EQ(init(font, 20), TR_OK);
    tr_font_options fo = {};
    fo.path = font.c_str();
    fo.fallback_paths = chain;
    fo.fallback_count = 3;
    f = tr_font_open(e, &fo, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tr_fallback_result(f, 0), TR_FONT_FILE);
    EXPECT_EQ(tr_fallback_result(f, 1), TR_OK);
    EXPECT_EQ(tr_fallback_result(f, 2), TR_OK);
    EXPECT_EQ(tr_fallback_result(f, 3), TR_INVAL);
    const oracle mono(font, 20), gothic(ipa, 20), hb(hebrew, 20);
    ASSERT_FALSE(mono.has(0x65E5));
    ASSERT_TRUE(gothic.has(0x65E5));
    struct {
        const char *what, *text;
    } lines[] = {
        {"Latin and Greek", "Caf\xc3\xa9 \xce\xb1\xce\xb2\xce\xb3"},
        {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"Japanese", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\x8b\xe3\x81\xaa"},
        {"Hebrew letters", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
        {"in none", "a\xf0\x9f\x82\xa1" "b"},  // a playing card no font here has
    };
    const shaped_font s_mono(font), s_gothic(ipa), s_hebrew(hebrew);
    const std::vector<const shaped_font *> fonts = {&s_mono, &s_gothic, &s_hebrew};
    canvas want(W, H, grey);
    tr_begin(e, W, H, grey);
    for (size_t i = 0; i < std::size(lines); i++) {
        const int y = (int)i * tr_line_height(e, f, px);
        const int end = tr_text(e, f, px, lines[i].text, strlen(lines[i].text), 4, y, white, all);
        const shaped_line want_line = shape_reference(fonts, lines[i].text, px);
        EXPECT_EQ(end, draw_shaped(want, want_line, px, 4, y, tr_baseline(e, f, px), white, all)) << lines[i].what;
    }
    EXPECT_EQ(tr_end(e), 1);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
}

// A fallback added once a codepoint is found missing: the text drawn before it shows the missing
// glyph, the same text after it the fallback's glyphs.
TEST_P(LibGl, FallbackAddedWhenMissing)
{
    const std::string font = test::font_path();
    ASSERT_EQ(init(font, 20), TR_OK);
    const oracle mono(font, 20), gothic(ipa, 20);
    const std::string s = "ab \xe6\x97\xa5\xe6\x9c\xac";
    EXPECT_FALSE(tr_font_has(f, 0x65E5));
    EXPECT_TRUE(tr_font_has(f, 'a'));
    EXPECT_EQ(one_text(mono, s, 2, 2, white), "");
    EXPECT_EQ(tr_font_add_fallback(f, "/nonexistent.ttf", 0), TR_FONT_FILE);
    ASSERT_EQ(tr_font_add_fallback(f, ipa.c_str(), 0), TR_OK);
    EXPECT_TRUE(tr_font_has(f, 0x65E5));
    EXPECT_EQ(one_text({&mono, &gothic}, s, 2, 2, white), "");
}

// The caller hears of each codepoint none of the fonts has once, when it is first drawn, and a
// fallback it adds then draws that very codepoint.
TEST_P(LibGl, MissingCodepointsAreSaidOnce)
{
    const std::string font = test::font_path();
    ASSERT_EQ(init(font, 20), TR_OK);
    struct heard {
        std::vector<uint32_t> cps;
        std::string add;
    } h{{}, ipa};
    tr_font_options fo = {};
    fo.path = font.c_str();
    fo.missing = [](void *ctx, tr_font *font, uint32_t cp) {
        heard *h = (heard *)ctx;
        h->cps.push_back(cp);
        if (!h->add.empty() && tr_font_add_fallback(font, h->add.c_str(), 0) == TR_OK)
            h->add.clear();
    };
    fo.missing_ctx = &h;
    f = tr_font_open(e, &fo, nullptr);
    ASSERT_NE(f, nullptr);
    const oracle mono(font, 20), gothic(ipa, 20);
    const std::string s = "a \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x82\xa1 \xe6\x97\xa5 \xf0\x9f\x82\xa1";
    EXPECT_EQ(one_text({&mono, &gothic}, s, 2, 2, white), "");
    EXPECT_EQ(h.cps, (std::vector<uint32_t>{0x65E5, 0x1F0A1}));
}

// The files the engine writes, the atlas image and the program cache, are replaced only where a
// regular file or nothing stands: a FIFO, a device, a folder or a link there is left alone,
// unwritten, the set-up goes on, and the statistics say why. A folder that is missing is said
// too, and nothing is printed.
TEST_P(LibGl, WritersLeaveAnythingButRegularFilesAlone)
{
    test::TempDir dir;
    const std::string target = dir.file("target");
    test::write_bytes(target, test::font_bytes(10, 'x'));
    struct {
        const char *what;
        std::function<void(const std::string &)> make;
        int want;
    } cases[] = {
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, FILE_NOT_REGULAR_RESULT},
        {"a character device", [](const std::string &p) {
             if (mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                 ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);  // no right to make a device: a FIFO stands in
             }
         }, FILE_NOT_REGULAR_RESULT},
        {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, FILE_NOT_REGULAR_RESULT},
        {"a link", [&](const std::string &p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }, FILE_NOT_REGULAR_RESULT},
        {"a missing folder", [](const std::string &) {}, ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string png = std::string(c.want == ENOENT ? dir.file("no/such") : dir.file("png-")) + c.what;
        const std::string cache = std::string(c.want == ENOENT ? dir.file("no/such") : dir.file("cache-")) + c.what;
        c.make(png);
        c.make(cache);
        struct stat before_png{}, before_cache{};
        lstat(png.c_str(), &before_png), lstat(cache.c_str(), &before_cache);
        tr_options opt = {};
        opt.atlas_png = png.c_str();
        opt.program_cache = cache.c_str();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tr_destroy(e);
        e = tr_create(&opt, nullptr);
        ASSERT_NE(e, nullptr);
        tr_font_options fo = {};
        const std::string font = test::font_path();
        fo.path = font.c_str();
        f = tr_font_open(e, &fo, nullptr);
        ASSERT_NE(f, nullptr);
        tr_advance(e, f, 20, 'a');  // a new glyph: the atlas image is written
        EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
        const tr_stats st = tr_get_stats(e);
        EXPECT_EQ(st.atlas_png_error, c.want) << tr_file_strerror(st.atlas_png_error);
        if (program_binary_formats() > 0) {
            EXPECT_EQ(st.program_cache_error, c.want) << tr_file_strerror(st.program_cache_error);
        }
        EXPECT_STRNE(tr_file_strerror(c.want), tr_file_strerror(0));
        struct stat after_png{}, after_cache{};
        lstat(png.c_str(), &after_png), lstat(cache.c_str(), &after_cache);
        EXPECT_EQ(after_png.st_ino, before_png.st_ino);
        EXPECT_EQ(after_png.st_mode, before_png.st_mode);
        EXPECT_EQ(after_cache.st_ino, before_cache.st_ino);
    }
    EXPECT_EQ(test::read_bytes(target), test::font_bytes(10, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Compat, LibGl, ::testing::Values(compat));

// A collection made of the delivered font: "ttcf", its face count and offsets, then the font with
// its table offsets moved by the header's size (a collection's offsets count from the file's
// start). faces lists the offsets to write; the font itself sits right after the header.
test::font_bytes collection_of(const test::font_bytes &ttf, std::vector<uint32_t> faces, uint32_t count)
{
    const uint32_t head = 12 + 4 * (uint32_t)faces.size();
    test::font_bytes c(head, 0);
    test::put32(c, 0, 0x74746366);
    test::put32(c, 4, 0x00010000);
    test::put32(c, 8, count);
    for (size_t i = 0; i < faces.size(); i++)
        test::put32(c, 12 + 4 * i, faces[i] == 0 ? head : faces[i]);
    test::font_bytes font = ttf;
    const uint32_t tables = (uint32_t)font[4] << 8 | font[5];
    for (uint32_t t = 0; t < tables; t++) {
        const size_t at = 12 + 16 * t + 8;
        const uint32_t off = (uint32_t)font[at] << 24 | (uint32_t)font[at + 1] << 16 | (uint32_t)font[at + 2] << 8 | font[at + 3];
        test::put32(font, at, off + head);
    }
    c.insert(c.end(), font.begin(), font.end());
    return c;
}

// What tr_font_open refuses, and with which code, for files and the same bytes from memory; the
// engine draws on after each refusal. Hostile collections among them: a face count or a face
// offset past the file, a face whose directory lies inside another face's tables.
TEST(LibInit, FontRefusalCodes)
{
    test::TempDir dir;
    test::font_bytes ttf = test::delivered_font();
    auto with_signature = [&](uint32_t sig, const char *tag) {
        test::font_bytes f = ttf;
        test::put32(f, 0, sig);
        if (tag)
            memcpy(&f[12], tag, 4);  // the first directory record's tag
        return f;
    };
    const uint32_t head2 = 12 + 4 * 2;
    struct {
        const char *name;
        test::font_bytes bytes;
        int face, code;
    } cases[] = {
        {"a signature-only collection", with_signature(0x74746366, nullptr), 0, TR_FONT_COLLECTION},
        {"CFF2 outlines", with_signature(0x4F54544F, "CFF2"), 0, TR_FONT_CFF2},
        {"cut short", test::font_bytes(ttf.begin(), ttf.begin() + 200), 0, TR_FONT_DAMAGED},
        {"text", test::font_bytes(5000, 'a'), 0, TR_FONT_DAMAGED},
        {"empty", test::font_bytes(), 0, TR_FONT_DAMAGED},
        {"a second face of a single font", ttf, 1, TR_FONT_COLLECTION},
        {"a good collection's face", collection_of(ttf, {0, 0}, 2), 1, TR_OK},
        {"a face count past the file", collection_of(ttf, {0}, 100000000), 0, TR_FONT_COLLECTION},
        {"a face offset past the file", collection_of(ttf, {0, 0xFFFFFFF0u}, 2), 1, TR_FONT_COLLECTION},
        {"a face inside another's tables", collection_of(ttf, {0, head2 + 400}, 2), 1, TR_FONT_DAMAGED},
        {"a face past the count", collection_of(ttf, {0, 0}, 2), 2, TR_FONT_COLLECTION},
    };
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    SDL_Window *w = SDL_CreateWindow("lib", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr);
    SDL_GLContext gl = SDL_GL_CreateContext(w);
    ASSERT_NE(gl, nullptr);
    tr_engine *e = tr_create(nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    for (const char *name : {"missing.ttf", "folder", "fifo"}) {
        tr_font_options fo = {};
        const std::string path = dir.file(name);
        fo.path = path.c_str();
        int r = TR_OK;
        EXPECT_EQ(tr_font_open(e, &fo, &r), nullptr) << name;
        EXPECT_EQ(r, TR_FONT_FILE) << name;
    }
    {
        tr_font_options fo = {};
        fo.path = "/usr/share/fonts/truetype/unifont/unifont_sample.ttf";
        int r = TR_OK;
        EXPECT_EQ(tr_font_open(e, &fo, &r), nullptr);
        EXPECT_EQ(r, TR_FONT_EMPTY);
    }
    for (const auto &c : cases) {
        const std::string path = dir.file("case.ttf");
        test::write_bytes(path, c.bytes);
        for (bool memory : {false, true}) {
            tr_font_options fo = {};
            fo.path = memory ? nullptr : path.c_str();
            fo.data = c.bytes.empty() ? (const unsigned char *)"" : c.bytes.data();
            fo.size = c.bytes.size();
            fo.face_index = c.face;
            int r = -1;
            tr_font *f = tr_font_open(e, &fo, &r);
            EXPECT_EQ(r, c.code) << c.name << (memory ? " (memory)" : "") << ": " << tr_strerror(r);
            EXPECT_EQ(f != nullptr, c.code == TR_OK) << c.name;
            if (f && c.code == TR_OK) {
                EXPECT_GT(tr_text_width(e, f, 20, "abc", 3), 0) << c.name;
            }
            tr_font_close(e, f);
        }
    }
    for (int code = 0; code <= TR_ERR_COUNT; code++)
        EXPECT_NE(tr_strerror(code), nullptr);
    EXPECT_STRNE(tr_strerror(TR_FONT_CFF2), tr_strerror(TR_FONT_COLLECTION));
    tr_destroy(e);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

}  // namespace

// The library through its public header: pictures in core and compatibility contexts against a
// CPU composition from stb_truetype's own rasterisation, whole glyphs, uploads, measurement,
// statistics, a new size, the refusal codes.
#include "textrender.hpp"

#include "gl_counting.hpp"
#include "gl_support.hpp"
#include "glyph_reference.hpp"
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
// of 8-bit colours: the source and the destination each weighted by the 8-bit alpha and rounded
// on their own, as the software renderer's fixed-point blend does.
struct canvas {
    int w, h;
    std::vector<uint8_t> px;
    canvas(int w_, int h_, tr_color bg) : w(w_), h(h_), px((size_t)w_ * h_ * 3)
    {
        for (size_t i = 0; i < px.size(); i++)
            px[i] = i % 3 == 0 ? bg.r : i % 3 == 1 ? bg.g : bg.b;
    }
    static int mul8(int x, int a) { return (x * a + 127) / 255; }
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
std::string compare(const test::Picture &got, const test::Picture &want)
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

const tr_color grey = {40, 44, 52, 255}, white = {255, 255, 255, 255}, gold = {255, 200, 0, 255},
               blue = {30, 90, 220, 255}, veil = {200, 0, 100, 128};
const tr_rect all = {0, 0, 1 << 20, 1 << 20};

enum profile { compat, core };

// A hidden window with a GL 3.3 context of the asked profile, made through SDL's attributes.
class Lib : public ::testing::TestWithParam<profile> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, GetParam() == core
                                                             ? SDL_GL_CONTEXT_PROFILE_CORE
                                                             : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window = SDL_CreateWindow("lib", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gl = SDL_GL_CreateContext(window);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        ASSERT_EQ(mask & GL_CONTEXT_CORE_PROFILE_BIT, GetParam() == core ? GL_CONTEXT_CORE_PROFILE_BIT : 0);
    }
    void TearDown() override
    {
        tr_free();
        if (gl)
            SDL_GL_DeleteContext(gl);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }
    int init(const std::string &font, int size, const char *png = nullptr, int max_side = 0)
    {
        inits_in_process++;
        tr_options opt{font.c_str(), size, nullptr, nullptr, png, nullptr, 0, nullptr, 0, max_side};
        testing::internal::CaptureStdout();  // a GL error would print a line here
        int r = tr_init(&opt);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        return r;
    }
    test::Picture frame_back() { return test::read_back_buffer(W, H); }
    // One frame of s at (x, y) in c on grey, against the oracle's picture of it: "" when equal.
    std::string one_text(const oracle &o, const std::string &s, int x, int y, tr_color c)
    {
        canvas want(W, H, grey);
        tr_begin(W, H, grey);
        tr_text(s.data(), s.size(), x, y, c, all);
        want.text(o, s, x, y, tr_baseline(), c, all);
        tr_end();
        return compare(frame_back(), want.picture());
    }
    static inline int inits_in_process = 0;  // the glyph cache's marks count from program start
    static constexpr int W = 320, H = 200;
    SDL_Window *window = nullptr;
    SDL_GLContext gl = nullptr;
};

// One frame of texts in colours, clipped through glyphs on every side, fills under, over and
// clipped, control characters and an invalid byte: one draw, pixel for pixel the composition.
TEST_P(Lib, FrameMatchesTheComposition)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const oracle o(test::font_path(), 20);
    const int base = tr_baseline(), line = tr_line_height();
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
    tr_begin(W, H, grey);
    for (const op &e : ops) {
        if (e.fill) {
            tr_fill(e.r, e.c, e.clip);
            want.fill(e.r, e.c, e.clip);
        } else {
            int end = tr_text(e.s.data(), e.s.size(), e.r.x, e.r.y, e.c, e.clip);
            EXPECT_EQ(end, want.text(o, e.s, e.r.x, e.r.y, base, e.c, e.clip)) << e.s;
        }
    }
    test::draw_calls = 0;
    EXPECT_EQ(tr_end(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(test::draw_calls, 1);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
}

// With the atlas held to 128 x 128, a frame of 600 distinct glyphs outruns it: it is drawn in
// several calls, each before a shelf its quads sample is emptied, and every glyph still shows as
// drawn alone.
TEST_P(Lib, FrameOfMoreGlyphsThanTheAtlasHolds)
{
    ASSERT_EQ(init(test::font_path(), 12, nullptr, 128), TR_OK);
    const oracle o(test::font_path(), 12);
    std::vector<std::string> lines(20);
    int n = 0;
    for (uint32_t cp = 0xA1; n < 600; cp++)
        if (stbtt_FindGlyphIndex(&o.fi, (int)cp) != 0)
            lines[n++ / 30] += test::utf8_of(cp);
    canvas want(W, H, grey);
    tr_begin(W, H, grey);
    for (size_t i = 0; i < lines.size(); i++) {
        int y = (int)i * tr_line_height();
        tr_text(lines[i].data(), lines[i].size(), 0, y, white, all);
        want.text(o, lines[i], 0, y, tr_baseline(), white, all);
    }
    int draws = tr_end();
    tr_stats st = tr_get_stats();
    EXPECT_GT(draws, 1);
    EXPECT_EQ(st.draws, (uint32_t)draws);
    EXPECT_EQ(st.misses, 600u);
    EXPECT_GT(st.recycled, 0u);
    EXPECT_EQ(tr_atlas_width(), 128);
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
    const tr_rect band = {0, 20, W, tr_line_height()};
    for (int frame = 0; frame < 2; frame++) {
        canvas want(W, H, grey);
        tr_begin(W, H, grey);
        tr_text(line.data(), line.size(), 3, 0, white, all);
        tr_text(many.data(), many.size(), 0, 20, gold, band);
        const uint64_t before = tr_get_stats().misses;
        tr_text(line.data(), line.size(), 5, 40, blue, all);
        EXPECT_GT(tr_get_stats().misses, before) << frame;  // some of its glyphs went
        tr_end();
        want.text(o, line, 3, 0, tr_baseline(), white, all);
        want.text(o, many, 0, 20, tr_baseline(), gold, band);
        want.text(o, line, 5, 40, tr_baseline(), blue, all);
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
        tr_begin(W, H, grey);
        tr_text(page.data(), page.size(), 0, 0, white, all);
        tr_text(others.data(), others.size(), 0, 20, white, all);
        tr_end();
    }
    ASSERT_GT(tr_get_stats().recycled, 0u) << "the fixture no longer outruns the atlas";
    const uint64_t before = tr_get_stats().misses;
    EXPECT_EQ(one_text(o, page, 0, 0, white), "");
    EXPECT_EQ(tr_get_stats().misses, before);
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

// A new size reloads the atlas: lines and statistics follow it, the picture is the new size's
// rasterisation; a size outside 1 to 512 keeps the old one.
TEST_P(Lib, NewSize)
{
    ASSERT_EQ(init(test::font_path(), 20), TR_OK);
    const int line20 = tr_line_height();
    tr_advance(0x263A);
    ASSERT_EQ(tr_get_stats().misses, 1u);
    for (int bad : {0, -1, 513, 1000, 100000})
        EXPECT_EQ(tr_set_size(bad), TR_FONT_SIZE) << bad;
    EXPECT_EQ(tr_line_height(), line20);
    EXPECT_EQ(tr_pixel_height(), 20);

    ASSERT_EQ(tr_set_size(31), TR_OK);
    EXPECT_EQ(tr_pixel_height(), 31);
    EXPECT_GT(tr_line_height(), line20);
    EXPECT_EQ(tr_get_stats().misses, 0u);
    EXPECT_EQ(tr_get_stats().glyphs_in_use, 95u);
    const oracle o(test::font_path(), 31);
    const std::string s = "Size 31 \xe2\x98\xba";
    EXPECT_EQ(one_text(o, s, 0, 40, gold), "");
}

// tr_prepare, then tr_init: the program is built once when both name the same pair (the same
// text in another buffer included) and again when they differ, and the frame is the pair's
// own: the oracle's text for the built-in pair, pure green glyph boxes for the green pair.
TEST_P(Lib, PreparedSetUp)
{
    static const char green_vs[] = R"(#version 330
layout(location = 0) in vec2 pos;
uniform ivec2 viewsize;
void main() { vec2 p = pos / vec2(viewsize) * 2.0 - 1.0; gl_Position = vec4(p.x, -p.y, 0.0, 1.0); }
)";
    static const char green_fs[] = "#version 330\nout vec4 c;\nvoid main() { c = vec4(0, 1, 0, 1); }\n";
    const std::string vs_copy = green_vs, fs_copy = green_fs;
    struct {
        const char *prepare_vs, *prepare_fs, *init_vs, *init_fs;
        bool green;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false},
        {green_vs, green_fs, nullptr, nullptr, false},
        {nullptr, nullptr, green_vs, green_fs, true},
        {green_vs, green_fs, vs_copy.c_str(), fs_copy.c_str(), true},
    };
    const oracle o(test::font_path(), 20);
    const std::string s = "Ciao Mamma! \xc3\xb2";
    for (const auto &c : cases) {
        const tr_options shaders{nullptr, 0, c.prepare_vs, c.prepare_fs, nullptr, nullptr, 0, nullptr, 0, 0};
        const std::string font = test::font_path();
        const tr_options opt{font.c_str(), 20, c.init_vs, c.init_fs, nullptr, nullptr, 0, nullptr, 0, 0};
        testing::internal::CaptureStdout();  // a GL error would print a line here
        const int prepared = tr_prepare(&shaders), again = tr_prepare(&shaders);
        const int init = tr_init(&opt), late = tr_prepare(&shaders);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(prepared, TR_OK);
        EXPECT_EQ(again, TR_INVAL);  // prepared once
        ASSERT_EQ(init, TR_OK);
        EXPECT_EQ(late, TR_INVAL);  // set up
        if (!c.green) {
            EXPECT_EQ(one_text(o, s, 4, 4, white), "") << c.prepare_vs;
        } else {
            tr_begin(W, H, grey);
            tr_text(s.data(), s.size(), 4, 4, white, all);
            tr_end();
            const test::Picture got = frame_back();
            int green = 0, other = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const unsigned char *p = got.at(x, y);
                    green += p[0] == 0 && p[1] == 255 && p[2] == 0;
                    other += memcmp(p, &grey, 3) != 0 && !(p[0] == 0 && p[1] == 255 && p[2] == 0);
                }
            EXPECT_GT(green, 0);
            EXPECT_EQ(other, 0);
        }
        tr_free();
    }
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
        const tr_options opt{font.c_str(), 20, nullptr, nullptr, nullptr, cache.c_str(), 0, nullptr, 0, 0};
        testing::internal::CaptureStdout();  // a GL error would print a line here
        testing::internal::CaptureStderr();
        const int r = tr_init(&opt);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (r != TR_OK || !out.empty() || !err.empty())
            return std::string(tr_strerror(r)) + "; said: " + out + err;
        const std::string diff = one_text(o, s, 4, 4, white);
        tr_free();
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

// What tr_prepare refuses; a failed tr_prepare or tr_init leaves nothing, so both may be tried
// again.
TEST_P(Lib, PrepareRefusals)
{
    static const char bad_vs[] = "#version 330\nvoid main() { nonsense; }\n";
    const tr_options one_null{nullptr, 0, bad_vs, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
    const tr_options bad_pair{nullptr, 0, bad_vs, "void main() {}", nullptr, nullptr, 0, nullptr, 0, 0};
    const tr_options built_in{};
    EXPECT_EQ(tr_prepare(nullptr), TR_INVAL);
    EXPECT_EQ(tr_prepare(&one_null), TR_INVAL);
    testing::internal::CaptureStderr();  // the driver's log
    EXPECT_EQ(tr_prepare(&bad_pair), TR_GL);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(tr_prepare(&built_in), TR_OK);
    const std::string missing = test::run_dir() + "/no such font.ttf";
    const tr_options no_font{missing.c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
    EXPECT_EQ(tr_init(&no_font), TR_FONT_FILE);
    ASSERT_EQ(tr_prepare(&built_in), TR_OK);  // the failed tr_init released the prepared part
    EXPECT_EQ(init(test::font_path(), 20), TR_OK);
}

// The live atlas, 1:1 in white over black: it holds the set-up's glyphs, codes 32 to 126, each
// stb's own image once, so its coverage adds up to theirs; nothing is drawn outside its box.
TEST_P(Lib, AtlasShowsItsGlyphs)
{
    ASSERT_EQ(init(go_mono, 14), TR_OK);
    const oracle o(go_mono, 14);
    const int aw = tr_atlas_width(), ah = tr_atlas_height();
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
            tr_begin(W, H, black);
            tr_atlas(-tx, -ty, white, all);
            EXPECT_EQ(tr_end(), 1);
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
        EXPECT_EQ(tr_advance(cp), o.get(cp).advance) << cp;
        sum += o.get(cp).advance;
    }
    EXPECT_EQ(tr_advance('\n'), 0);
    const std::string s = "iW\xc3\xa0\xe2\x98\xba\xf4\x8f\xbf\xbf\t";
    EXPECT_EQ(tr_text_width(s.data(), s.size()), sum);
    const int a = o.get('a').advance;
    const std::string ab = "a\xc3\xa0" "b";
    struct { int x; size_t at; } hits[] = {
        {-5, 0}, {0, 0}, {a - 1, 0}, {a, 1}, {2 * a - 1, 1}, {2 * a, 3}, {3 * a - 1, 3}, {3 * a, 4}, {1000, 4},
    };
    for (const auto &h : hits)
        EXPECT_EQ(tr_hit(ab.data(), ab.size(), h.x), h.at) << "x " << h.x;
    int ascent, descent, gap, x0, y0, x1, y1;
    stbtt_GetFontVMetrics(&o.fi, &ascent, &descent, &gap);
    stbtt_GetFontBoundingBox(&o.fi, &x0, &y0, &x1, &y1);
    EXPECT_EQ(tr_baseline(), (int)std::ceil((float)y1 * o.scale));
    EXPECT_EQ(tr_line_height(), (int)(std::ceil((float)y1 * o.scale) - std::floor((float)y0 * o.scale)));
}

// tr_advance answers a codepoint it measured before without a miss, even after the glyph lost its
// cell to 600 others; a new size measures afresh, at that size's advances.
TEST_P(LibGl, AdvancesAreRemembered)
{
    ASSERT_EQ(init(test::font_path(), 20, nullptr, 128), TR_OK);
    const oracle o20(test::font_path(), 20), o31(test::font_path(), 31);
    const uint32_t e_acute = 0xE9;
    EXPECT_EQ(tr_advance(e_acute), o20.get(e_acute).advance);
    EXPECT_EQ(tr_get_stats().misses, 1u);
    const std::string many = o20.codes(0x100, 600);
    tr_text_width(many.data(), many.size());
    const tr_stats before = tr_get_stats();
    ASSERT_GT(before.recycled, 0u);
    EXPECT_EQ(tr_advance(e_acute), o20.get(e_acute).advance);
    EXPECT_EQ(tr_get_stats().misses, before.misses);
    ASSERT_EQ(tr_set_size(31), TR_OK);
    EXPECT_EQ(tr_advance(e_acute), o31.get(e_acute).advance);
    EXPECT_EQ(tr_advance('W'), o31.get('W').advance);
    EXPECT_EQ(tr_get_stats().misses, 1u);
}

// After a new size, and after tr_free and tr_init, only the 95 glyphs of printable ASCII are
// held: 100 new glyphs are added, none recycled, as on a first set-up.
TEST_P(LibGl, StatisticsStartAfreshWithTheAtlas)
{
    const oracle o(test::font_path(), 16);
    const std::string fresh = o.codes(0x4E00, 100);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        if (round == 0) {
            ASSERT_EQ(init(test::font_path(), 16), TR_OK);
        } else if (round == 1) {
            ASSERT_EQ(tr_set_size(20), TR_OK);
        } else {
            tr_free();
            ASSERT_EQ(init(test::font_path(), 16), TR_OK);
        }
        EXPECT_EQ(tr_get_stats().glyphs_in_use, 95u);
        tr_text_width(fresh.data(), fresh.size());
        const tr_stats st = tr_get_stats();
        EXPECT_EQ(st.misses, 100u);
        EXPECT_EQ(st.recycled, 0u);
        EXPECT_EQ(st.glyphs_in_use, 195u);
    }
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
        tr_begin(W, H, grey);
        tr_fill(box, gold, clip);
        tr_text("MMMM", 4, 10, 10, white, clip);
        EXPECT_EQ(tr_end(), 0);
        EXPECT_EQ(compare(frame_back(), canvas(W, H, grey).picture()), "");
    }
    // A clip from INT_MIN reaching into the window clips at its own right edge.
    tr_begin(W, H, grey);
    tr_fill(box, gold, {INT_MIN, INT_MIN, INT_MAX, INT_MAX});
    tr_fill({INT_MIN, 20, INT_MAX, 10}, blue, {0, 0, W, H});
    EXPECT_EQ(tr_end(), 0);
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
        tr_begin(dw, H, grey);
        tr_fill({100, 100, 50, 50}, gold, {0, 0, INT_MAX, INT_MAX});
        EXPECT_EQ(tr_end(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        canvas want(W, H, grey);
        want.fill({100, 100, 50, 50}, gold, all);
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
    testing::internal::CaptureStdout();
    tr_begin(-5, -5, grey);
    tr_fill({0, 0, 10, 10}, gold, all);
    EXPECT_EQ(tr_end(), 0);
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
    tr_begin(W, H, grey);
    tr_text("\xc3\xa9\xc3\xa9\xc3\xb1", 6, 0, 0, white, all);
    tr_end();
    using sizes = std::vector<std::pair<int, int>>;
    const oracle::glyph e = o.get(0xE9), n = o.get(0xF1);
    EXPECT_EQ(test::upload_sizes, (sizes{{e.w, e.h}, {n.w, n.h}}));
    tr_stats st = tr_get_stats();
    EXPECT_EQ(st.misses, 2u);
    EXPECT_EQ(st.glyphs_in_use, 97u);
    EXPECT_EQ(st.recycled, 0u);
    EXPECT_EQ(st.draws, 1u);
    EXPECT_TRUE(test::folder_names(dir.path).empty());
    tr_free();

    const std::string png = dir.file("atlas.png");
    ASSERT_EQ(init(test::font_path(), 20, png.c_str()), TR_OK);
    struct stat before;
    ASSERT_EQ(stat(png.c_str(), &before), 0);
    test::upload_sizes.clear();
    ASSERT_EQ(unlink(png.c_str()), 0);
    tr_advance(0xF1);
    EXPECT_EQ(test::upload_sizes, (sizes{{n.w, n.h}}));
    EXPECT_EQ(test::folder_names(dir.path), std::set<std::string>{"atlas.png"});
    EXPECT_EQ(tr_get_stats().atlas_png_error, 0);
    ASSERT_EQ(chdir(test::run_dir().c_str()), 0);
}

const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const std::string ipa = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const std::string hebrew = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";

// Every size from 1 to 512 opens, whatever the font's box; the text at each of a table of sizes
// is stb's own rasterisation, and a glyph larger than the first atlas makes it grow.
TEST_P(LibGl, EverySizeOpens)
{
    ASSERT_EQ(init(test::font_path(), 1), TR_OK);
    for (int px : {2, 105, 106, 300, 512, 1})
        ASSERT_EQ(tr_set_size(px), TR_OK) << px;
    for (int px : {1, 20, 105, 106, 300, 512}) {
        SCOPED_TRACE(px);
        ASSERT_EQ(tr_set_size(px), TR_OK);
        const oracle o(test::font_path(), px);
        EXPECT_EQ(tr_baseline(), o.box_top());
        EXPECT_EQ(one_text(o, "Wg\xc3\xa9", 0, 0, white), "");
    }
    EXPECT_GE(tr_atlas_width(), 512);
    tr_free();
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
    for (int face = 0; face < faces; face++) {
        SCOPED_TRACE(face);
        tr_options opt{wqy.c_str(), 20, nullptr, nullptr, nullptr, nullptr, face, nullptr, 0, 0};
        ASSERT_EQ(tr_init(&opt), TR_OK);
        EXPECT_EQ(one_text(oracle(wqy, 20, face), line, 2, 2, white), "");
        tr_free();
    }
    tr_options past{wqy.c_str(), 20, nullptr, nullptr, nullptr, nullptr, faces, nullptr, 0, 0};
    EXPECT_EQ(tr_init(&past), TR_FONT_COLLECTION);
}

// Fallback: each codepoint from the first font of the list whose cmap has it, at the same height
// and on the same baseline; the first font's missing glyph when none has it. A fallback that
// cannot be read is skipped with its reason.
TEST_P(LibGl, FallbackFonts)
{
    const std::string missing = "/nonexistent/font.ttf";
    const char *chain[] = {missing.c_str(), ipa.c_str(), hebrew.c_str()};
    tr_options opt{test::font_path().c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, chain, 3, 0};
    const std::string font = test::font_path();
    opt.font_path = font.c_str();
    ASSERT_EQ(tr_init(&opt), TR_OK);
    EXPECT_EQ(tr_fallback_result(0), TR_FONT_FILE);
    EXPECT_EQ(tr_fallback_result(1), TR_OK);
    EXPECT_EQ(tr_fallback_result(2), TR_OK);
    EXPECT_EQ(tr_fallback_result(3), TR_INVAL);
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
    const std::vector<const oracle *> fonts = {&mono, &gothic, &hb};
    canvas want(W, H, grey);
    tr_begin(W, H, grey);
    for (size_t i = 0; i < std::size(lines); i++) {
        const int y = (int)i * tr_line_height();
        const int end = tr_text(lines[i].text, strlen(lines[i].text), 4, y, white, all);
        EXPECT_EQ(end, want.text(fonts, lines[i].text, 4, y, tr_baseline(), white, all)) << lines[i].what;
    }
    EXPECT_EQ(tr_end(), 1);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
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
        tr_options opt{nullptr, 20, nullptr, nullptr, png.c_str(), cache.c_str(), 0, nullptr, 0, 0};
        const std::string font = test::font_path();
        opt.font_path = font.c_str();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(tr_init(&opt), TR_OK);
        EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
        const tr_stats st = tr_get_stats();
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
        tr_free();
    }
    EXPECT_EQ(test::read_bytes(target), test::font_bytes(10, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Compat, LibGl, ::testing::Values(compat));

// What tr_init refuses, and with which code; after each refusal a good set-up still works.
TEST(LibInit, RefusalCodes)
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
    test::write_bytes(dir.file("collection.ttc"), with_signature(0x74746366, nullptr));
    test::write_bytes(dir.file("cff2.otf"), with_signature(0x4F54544F, "CFF2"));
    test::write_bytes(dir.file("cut.ttf"), test::font_bytes(ttf.begin(), ttf.begin() + 200));
    test::write_bytes(dir.file("text.ttf"), test::font_bytes(5000, 'a'));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    const std::string font = test::font_path();
    static const char bad_vs[] = "#version 330\nvoid main() { nonsense; }\n";
    struct {
        std::string path;
        int size;
        const char *vs, *fs;
        int code;
    } cases[] = {
        {dir.file("missing.ttf"), 20, nullptr, nullptr, TR_FONT_FILE},
        {dir.file("folder"), 20, nullptr, nullptr, TR_FONT_FILE},
        {dir.file("fifo"), 20, nullptr, nullptr, TR_FONT_FILE},
        {dir.file("collection.ttc"), 20, nullptr, nullptr, TR_FONT_COLLECTION},
        {dir.file("cff2.otf"), 20, nullptr, nullptr, TR_FONT_CFF2},
        {dir.file("cut.ttf"), 20, nullptr, nullptr, TR_FONT_DAMAGED},
        {dir.file("text.ttf"), 20, nullptr, nullptr, TR_FONT_DAMAGED},
        {"/usr/share/fonts/truetype/unifont/unifont_sample.ttf", 16, nullptr, nullptr, TR_FONT_EMPTY},
        {font, 1000, nullptr, nullptr, TR_FONT_SIZE},
        {font, 513, nullptr, nullptr, TR_FONT_SIZE},
        {font, 0, nullptr, nullptr, TR_FONT_SIZE},
        {font, 20, bad_vs, nullptr, TR_INVAL},
        {font, 20, bad_vs, "void main() {}", TR_GL},
    };
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    SDL_Window *w = SDL_CreateWindow("lib", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr);
    SDL_GLContext gl = SDL_GL_CreateContext(w);
    ASSERT_NE(gl, nullptr);
    for (const auto &c : cases) {
        tr_options opt{c.path.c_str(), c.size, c.vs, c.fs, nullptr, nullptr, 0, nullptr, 0, 0};
        testing::internal::CaptureStderr();
        int r = tr_init(&opt);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.code) << c.path << ": " << tr_strerror(r);
        tr_options good{font.c_str(), 20, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
        ASSERT_EQ(tr_init(&good), TR_OK) << "after " << c.path;
        tr_free();
    }
    EXPECT_EQ(tr_init(nullptr), TR_INVAL);
    for (int code = 0; code <= TR_ERR_COUNT; code++)
        EXPECT_NE(tr_strerror(code), nullptr);
    EXPECT_STRNE(tr_strerror(TR_FONT_CFF2), tr_strerror(TR_FONT_COLLECTION));
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

}  // namespace

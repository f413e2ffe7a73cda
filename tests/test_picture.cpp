// What reaches the screen: the back buffer after a draw, pixel for pixel, against a picture
// composed on the CPU from glyph images that stb_truetype rasterises here, with the same blend.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "font.hpp"
#include "gl_counting.hpp"
#include "gl_support.hpp"
#include "compose.hpp"
#include "glyph_reference.hpp"
#include "ren_private.hpp"
#include "utf8.hpp"

#include <cmath>
#include <map>
#include <random>

namespace {

using test::Picture;
using test::Renderer;

const char program_text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

// The delivered font as the program loads it, and its glyphs as stb_truetype draws them.
const test::reference &font_reference()
{
    static const test::reference ref(20);
    return ref;
}

test::composer &composer()
{
    static test::composer c{font_reference(), {}};
    return c;
}

const test::reference::glyph &reference_glyph(uint32_t cp) { return composer().glyph(cp); }

// The picture the renderer must produce for str at (0, 0).
Picture compose(const char *str, int w, int h) { return composer().compose(str, w, h); }

void save_png(const Picture &p, const std::string &path)
{
    stbi_write_png(path.c_str(), p.w, p.h, 3, p.rgb.data(), p.w * 3);
}

// Every pixel within 1/255; on a mismatch both pictures are saved as PNG files.
::testing::AssertionResult same_picture(const Picture &got, const Picture &want, const std::string &tag)
{
    int bad = 0, first = -1;
    for (size_t i = 0; i < got.rgb.size(); i++) {
        if (std::abs(got.rgb[i] - want.rgb[i]) > 1) {
            if (first < 0)
                first = (int)(i / 3);
            bad++;
        }
    }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    std::string base = testing::TempDir() + "textrender-" + tag;
    save_png(got, base + "-drawn.png");
    save_png(want, base + "-expected.png");
    return ::testing::AssertionFailure()
           << bad << " channel values differ, first at (" << first % got.w << ", " << first / got.w
           << "): drawn " << (int)got.rgb[first * 3] << ", expected " << (int)want.rgb[first * 3]
           << "; pictures saved as " << base << "-drawn.png and " << base << "-expected.png";
}

class Screen : public Renderer {
protected:
    void SetUp() override
    {
        Renderer::SetUp();
        ASSERT_EQ(init(), 0) << ren_strerror();
    }
};

// A text of count glyphs in lines of 40, cycling through codes, each written run times in a row.
std::string text_of(const std::vector<uint32_t> &codes, int count, int run = 1)
{
    std::string s;
    for (int i = 0; i < count; i++) {
        if (i > 0 && i % 40 == 0)
            s += '\n';
        s += test::utf8_of(codes[(size_t)(i / run) % codes.size()]);
    }
    return s;
}

// The first n codepoints from first up that the font draws with ink: n different images.
std::vector<uint32_t> inked_codes(uint32_t first, int n)
{
    std::vector<uint32_t> codes;
    for (uint32_t cp = first; (int)codes.size() < n; cp++) {
        const font_glyph &g = reference_glyph(cp).rec;
        if (stbtt_FindGlyphIndex(&font_reference().fi, (int)cp) != 0 && g.w != 0 && g.h != 0)
            codes.push_back(cp);
    }
    return codes;
}

// A text and how many draws its call may make.
struct TextCase {
    const char *name;
    std::string text;
    int least, most;
};

// count glyphs cycling through distinct inked codepoints from first up, run of each in a row.
// The cache hands out 257 cells and a draw shows each glyph from its cell, so the call needs a
// draw per 257 distinct glyphs at least. Only a clearing of the cache's marks (every 256th
// lookup) frees a cell the walk has used, so it needs at most one draw more per clear it crosses.
TextCase cycling(const char *name, uint32_t first, int distinct, int count, int run = 1)
{
    return {name, text_of(inked_codes(first, distinct), count, run), (distinct + 256) / 257,
            1 + (count + 255) / 256};
}

// Draws the texts in turn with one renderer, so each meets the cells the texts before it left;
// each picture must be its glyphs drawn one by one, in the number of draws the case allows.
void expect_texts_drawn(const TextCase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const TextCase &c = cases[i];
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const int before = test::draw_calls;
        ASSERT_EQ(ren_render_text(c.text.c_str(), 0, 0, 500, 500, 20), 0);
        const int draws = test::draw_calls - before;
        Picture got = test::read_back_buffer(500, 500);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("glError"), std::string::npos) << out;
        EXPECT_GE(draws, c.least);
        EXPECT_LE(draws, c.most);
        Picture want = compose(c.text.c_str(), 500, 500);
        EXPECT_TRUE(same_picture(got, want, "text-" + std::to_string(i)));
        // Guard against two blank pictures agreeing.
        int ink = 0;
        for (unsigned char v : got.rgb)
            ink += v > 200;
        EXPECT_GT(ink, 300);
    }
}

// A text whose walk frees no cell it has used is drawn in one call: the program's text in a new
// renderer (its new glyphs come before the cache's first clear) and texts of cached glyphs.
TEST_F(Screen, EveryTextMatchesItsGlyphsDrawnOneByOne)
{
    std::vector<uint32_t> ascii;
    for (uint32_t cp = 32; cp < 127; cp++)
        ascii.push_back(cp);
    const TextCase cases[] = {
        {"the program's text", program_text, 1, 1},
        {"4,452 cached glyphs", text_of(ascii, 4452), 1, 1},
        cycling("800 glyphs of 100 codepoints, 4 of each in a row", 0x100, 100, 800, 4),
        cycling("800 glyphs of 200 codepoints, 2 of each in a row", 0x400, 200, 800, 2),
        cycling("800 glyphs of 400 codepoints", 0x1E00, 400, 800),
        cycling("the same 800 glyphs again", 0x1E00, 400, 800),
        cycling("2,000 glyphs of 300 codepoints, far beyond the window", 0x2500, 300, 2000),
        {"the program's text after the churn", program_text, 1, 2},  // 31 lookups, one clear
        {"the program's text redrawn", program_text, 1, 1},
    };
    expect_texts_drawn(cases, std::size(cases));
}

// The renderer in a 3.3 core-profile context, asked for through SDL's attributes as a program
// that embeds it would: a context with no default vertex array object and no texture enables.
class CoreScreen : public Renderer {
protected:
    void SetUp() override
    {
        Renderer::SetUp();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        ASSERT_EQ(init(), 0) << ren_strerror();
    }
};

TEST_F(CoreScreen, DrawsEveryTextAsACompatibilityContextDoes)
{
    GLint mask = 0, vao = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    ASSERT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT) << "SDL made no core-profile context";
    EXPECT_EQ(out, "") << "no GL error at start-up";
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_NE(vao, 0) << "the renderer's vertex array object stays bound";
    const TextCase cases[] = {
        {"the program's text", program_text, 1, 1},
        cycling("2,000 glyphs of 300 codepoints, drawn in several calls", 0x2500, 300, 2000),
        {"the program's text after the churn", program_text, 1, 2},
    };
    expect_texts_drawn(cases, std::size(cases));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ren_free(), 0);
    ready = false;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the vertex array object goes quietly";
}

TEST_F(Screen, ResizedViewportDrawsTheSameTextAtTheSamePlace)
{
    SDL_SetWindowSize(window, 300, 200);
    ren_update_viewport(300, 200);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_render_text(program_text, 0, 0, 100, 100, 12), 0);
    testing::internal::GetCapturedStdout();
    Picture got = test::read_back_buffer(300, 200);
    EXPECT_TRUE(same_picture(got, compose(program_text, 300, 200), "resized"));
}

// Frames of random text over thousands of codepoints keep recycling cells inside one walk; no
// frame may show a glyph other than its own.
TEST_F(Screen, CellChurnNeverShowsAWrongGlyph)
{
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<uint32_t> code(0x100, 0x100 + 4000);
    std::uniform_int_distribution<int> length(64, 128);
    std::uniform_int_distribution<int> ascii(0, 3);
    int failed = 0;
    for (int frame = 0; frame < 30 && failed == 0; frame++) {
        std::string text;
        int n = length(rng);
        for (int i = 0; i < n; i++) {
            if (i > 0 && i % 36 == 0)
                text += '\n';
            uint32_t cp = ascii(rng) == 0 ? 'a' + (uint32_t)i % 26 : code(rng);
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 'x';
            text += test::utf8_of(cp);
        }
        testing::internal::CaptureStdout();
        int drawn = ren_render_text(text.c_str(), 0, 0, 500, 500, 20);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(drawn, 0);
        EXPECT_EQ(out.find("glError"), std::string::npos) << out;
        Picture got = test::read_back_buffer(500, 500);
        ::testing::AssertionResult same = same_picture(got, compose(text.c_str(), 500, 500),
                                                       "churn-" + std::to_string(frame));
        EXPECT_TRUE(same) << "frame " << frame;
        failed += !same;
    }
}

}  // namespace

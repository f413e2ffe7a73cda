// What reaches the screen: the back buffer after a draw, pixel for pixel, against a picture
// composed on the CPU from the atlas and the glyph records with the same blend.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "font.hpp"
#include "gl_support.hpp"
#include "ren_private.hpp"
#include "utf8.hpp"

#include <cmath>
#include <random>

namespace {

using test::Picture;
using test::Renderer;

const char program_text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

// The shader's text colour and the clear colour as the 8-bit buffer holds it.
const float text_rgb[3] = {1.0f, 1.0f, 1.0f};
const int background = 76;

// The picture the renderer must produce for str at (0, 0): each glyph's cell image blended in
// text order at the pen, which moves by the advance and one cell height per line feed. Reads the
// records through the font module, so every glyph must already be in the atlas.
Picture compose(const char *str, int w, int h)
{
    Picture p{w, h, std::vector<unsigned char>((size_t)w * h * 3, background)};
    std::vector<float> acc((size_t)w * h * 3, background / 255.0f);
    const font_atlas *f = ren.font;
    int gx = 0, gy = 0;
    for (size_t off = 0;;) {
        uint32_t cp = 0;
        size_t n = utf8_decode(str + off, SIZE_MAX, &cp);
        if (n == 0 || cp == 0)
            break;
        off += n;
        if (cp == '\n') {
            gx = 0;
            gy += (int)f->glyph_max_h;
            continue;
        }
        if (cp == '\r') {
            gx = 0;
            continue;
        }
        if (cp < 32 || cp == 127)
            continue;
        int updated = 0;
        const font_glyph *g = font_get_glyph_texture(ren.font, cp, &updated);
        EXPECT_EQ(updated, 0) << "U+" << std::hex << cp << " should be in the atlas already";
        font_glyph c = *g;
        for (int j = 0; j < (int)c.h; j++) {
            for (int i = 0; i < (int)c.w; i++) {
                int x = gx + (int)c.x + i, y = gy + (int)c.y + j;
                if (x < 0 || y < 0 || x >= w || y >= h)
                    continue;
                float a = f->atlas[(size_t)(c.v + j) * f->width + c.u + i] / 255.0f;
                for (int k = 0; k < 3; k++) {
                    float &d = acc[((size_t)y * w + x) * 3 + k];
                    // The buffer holds 8 bits between fragments, so round after each blend.
                    d = std::round((text_rgb[k] * a + d * (1 - a)) * 255.0f) / 255.0f;
                }
            }
        }
        gx += (int)c.a;
    }
    for (size_t i = 0; i < acc.size(); i++)
        p.rgb[i] = (unsigned char)std::lround(acc[i] * 255.0f);
    return p;
}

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

TEST_F(Screen, ProgramTextMatchesTheCpuPictureExactly)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_render_text(program_text, 0, 0, 100, 100, 12), 0);
    Picture got = test::read_back_buffer(500, 500);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("glError"), std::string::npos) << out;
    Picture want = compose(program_text, 500, 500);
    EXPECT_TRUE(same_picture(got, want, "program-text"));
    // Guard against two blank pictures agreeing.
    int ink = 0;
    for (unsigned char v : got.rgb)
        ink += v > 200;
    EXPECT_GT(ink, 300);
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
            char buf[4];
            int len = cp < 0x800 ? 2 : 3;
            if (cp < 0x80) {
                buf[0] = (char)cp, len = 1;
            } else if (len == 2) {
                buf[0] = (char)(0xC0 | cp >> 6), buf[1] = (char)(0x80 | (cp & 0x3F));
            } else {
                buf[0] = (char)(0xE0 | cp >> 12), buf[1] = (char)(0x80 | (cp >> 6 & 0x3F));
                buf[2] = (char)(0x80 | (cp & 0x3F));
            }
            text.append(buf, (size_t)len);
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

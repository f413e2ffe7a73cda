// The real program in a temporary run folder on the X display, driven from outside as a person
// would: drawing, resizing, closing, the atlas image and the start-up failures.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "compose.hpp"
#include "program_support.hpp"

#include <optional>

namespace {

using namespace std::chrono_literals;
using test::background;
using test::bounded;
using test::Picture;
using test::program_text;
using test::Program;
using test::screenshot;
using test::shell;

// The screenshot at the new size shows the old picture in the corner and background elsewhere.
bool whole_window_redrawn(const Picture &now, const Picture &first)
{
    for (int y = 0; y < now.h; y++)
        for (int x = 0; x < now.w; x++)
            for (int k = 0; k < 3; k++) {
                // A pixel inside the old size is compared with the first picture, any other with
                // the background. Going from 500 x 500 to 800 x 600, (499, 499) must match the old
                // picture and (500, 10) must be background. A picture without pixels passes, so
                // the caller checks the size first.
                int want = x < first.w && y < first.h ? first.at(x, y)[k] : background;
                if (now.at(x, y)[k] != want)
                    return false;
            }
    return true;
}

// The program's output is judged only after it has exited, when no further line can be added to
// it.
TEST_F(Program, DrawsResizesAndClosesCleanly)
{
    start();
    std::string wid = drawn_window();
    ASSERT_FALSE(wid.empty()) << "no drawn window; stdout:\n" << out() << "stderr:\n" << err();
    Picture first = screenshot(wid);
    ASSERT_EQ(first.w, 500);
    ASSERT_EQ(first.h, 500);
    // The last pixel of both axes, then the first. The resized window is later compared with this
    // picture, so its corners are checked on their own here.
    EXPECT_EQ(first.at(499, 499)[0], background);
    EXPECT_EQ(first.at(0, 0)[0], background);

    std::string size_out = shell(bounded + "xdotool windowsize --sync " + wid + " 800 600 2>&1");
    Picture now;
    bool redrawn = false;
    // The new size can be in place before the new frame is, so screenshots are retaken until one
    // matches or 20 seconds pass. The pause sits in the loop's step and therefore follows each
    // attempt, a successful one too.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !redrawn && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
        now = screenshot(wid);
        redrawn = now.w == 800 && now.h == 600 && whole_window_redrawn(now, first);
    }
    EXPECT_TRUE(redrawn) << "after the resize: " << now.w << " x " << now.h << " " << size_out;
    // On a timeout the last screenshot is kept for inspection, provided it has pixels. The file is
    // a binary PPM: a text header with width, height and the maximum 255, then the raw RGB bytes.
    if (!redrawn && now.w > 0) {
        std::string path = testing::TempDir() + "textrender-resized.ppm";
        FILE *f = fopen(path.c_str(), "wb");
        if (f) {
            fprintf(f, "P6\n%d %d\n255\n", now.w, now.h);
            fwrite(now.rgb.data(), 1, now.rgb.size(), f);
            fclose(f);
        }
        ADD_FAILURE() << "screenshot saved as " << path;
    }

    EXPECT_EQ(close_window(wid), 0);
    EXPECT_EQ(wait_exit(), 0) << "closing the window ends the program with status 0";

    const std::string frame = std::string("rendering text: ") + program_text + "\n";
    std::string o = out();
    EXPECT_EQ(o.compare(0, frame.size(), frame), 0) << o;
    // One line comes from the first draw and at least one more from the resize. The exact number
    // is left open, because a resize may cause several redraws.
    EXPECT_GE(o.size(), 2 * frame.size()) << "the resize drew again";
    // The length must be a whole number of lines before the pieces are compared one by one; the
    // loop stops at the first piece that differs.
    bool frames_only = o.size() % frame.size() == 0;
    for (size_t at = 0; frames_only && at < o.size(); at += frame.size())
        frames_only = o.compare(at, frame.size(), frame) == 0;
    EXPECT_TRUE(frames_only) << "nothing but the redraw lines, no GL error:\n" << o;
    EXPECT_EQ(err(), "");
}

TEST_F(Program, AtlasImageHoldsTheElevenNewGlyphs)
{
    start();
    std::string wid = drawn_window();
    ASSERT_FALSE(wid.empty()) << out() << err();
    EXPECT_EQ(close_window(wid), 0);
    EXPECT_EQ(wait_exit(), 0);

    int w = 0, h = 0, n = 0;
    // Asking for 0 channels keeps the file's own layout, so n tells how many it really has. The
    // cell arithmetic below counts one byte per pixel.
    unsigned char *px = stbi_load(dir.file("atlas.png").c_str(), &w, &h, &n, 0);
    ASSERT_NE(px, nullptr) << "./atlas.png is written";
    EXPECT_EQ(n, 1) << "greyscale";
    // The sheet is 128 cells wide and 4 high, 512 in all. The cell size is derived from the image,
    // so both divisions must come out even.
    ASSERT_EQ(w % 128, 0);
    ASSERT_EQ(h % 4, 0);
    int cw = w / 128, ch = h / 4;
    // Counts the non-zero pixels of one cell. Cell 130 lies in sheet row 130 / 128 = 1 and column
    // 130 % 128 = 2, so its top left pixel is (2 * cw, ch).
    auto cell_ink = [&](int cell) {
        int sum = 0;
        for (int y = 0; y < ch; y++)
            for (int x = 0; x < cw; x++)
                sum += px[(size_t)((cell / 128) * ch + y) * w + (cell % 128) * cw + x] > 0;
        return sum;
    };
    for (int cell = 1; cell < 95; cell++)  // '!' to '~'; cell 0 is the space
        EXPECT_GT(cell_ink(cell), 0) << "ASCII cell " << cell;
    for (int cell = 95; cell <= 105; cell++)
        EXPECT_GT(cell_ink(cell), 0) << "new glyph in cell " << cell;
    for (int cell = 106; cell < 512; cell++)
        EXPECT_EQ(cell_ink(cell), 0) << "cell " << cell << " is still empty";
    stbi_image_free(px);
}

// With a CFF font as "monospace.ttf" (Inconsolata), the window and "atlas.png" show exactly the
// glyphs stb_truetype rasterises from that font: the window as composed from them with the
// renderer's blend, the atlas cell for cell.
TEST_F(Program, CffFontDrawsAsStbDrawsIt)
{
    // The font must be in place before the start. Without overwrite_existing, copy_file reports an
    // error when the name is already taken.
    std::filesystem::copy_file(test::cff_sweep_font, dir.file("monospace.ttf"),
                               std::filesystem::copy_options::overwrite_existing);
    start();
    std::string wid = drawn_window();
    ASSERT_FALSE(wid.empty()) << out() << err();
    Picture shot = screenshot(wid);
    EXPECT_EQ(close_window(wid), 0);
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(out(), std::string("rendering text: ") + program_text + "\n");

    test::reference ref(20, test::cff_sweep_font);
    test::composer font{ref, {}};
    Picture want = font.compose(program_text, 500, 500);
    // These sizes are asserted because the loop below walks both pictures with one index, bounded
    // by the composed one.
    ASSERT_EQ(shot.w, 500);
    ASSERT_EQ(shot.h, 500);
    int differ = 0;
    // Steps over whole RGB triples, so a pixel counts once however many of its channels differ.
    for (size_t i = 0; i < want.rgb.size(); i += 3)
        differ += memcmp(&shot.rgb[i], &want.rgb[i], 3) != 0;
    EXPECT_EQ(differ, 0) << "pixels unlike the composed picture";

    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(dir.file("atlas.png").c_str(), &w, &h, &n, 1);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 128 * ref.cell_w);
    ASSERT_EQ(h, 4 * ref.cell_h);
    // Starts out all zero, so the final comparison also requires the cells without a glyph to be
    // blank.
    std::vector<unsigned char> atlas((size_t)w * h, 0);
    std::vector<uint32_t> codes = test::program_codes();
    for (size_t cell = 0; cell < codes.size(); cell++) {
        const test::reference::glyph &g = font.glyph(codes[cell]);
        // A cell's rows lie cell_w bytes apart in the glyph but w bytes apart in the sheet, hence
        // one copy per row. The offset has no term for the sheet row, so this holds for at most
        // 128 codes, all in the top row.
        for (int y = 0; y < ref.cell_h; y++)
            memcpy(&atlas[(size_t)y * w + cell * ref.cell_w], &g.cell[(size_t)y * ref.cell_w],
                   (size_t)ref.cell_w);
    }
    EXPECT_EQ(memcmp(px, atlas.data(), atlas.size()), 0) << "atlas.png holds stb's glyphs";
    stbi_image_free(px);
}

TEST_F(Program, ProgramWithoutViewsizeStartsAndSaysSo)
{
    // This shader has no viewsize and hard-codes a 500 x 500 window: position (0, 0) maps to (-1,
    // 1), the top left, and (500, 500) to (1, -1). The min() keeps texturesize in use, so that
    // uniform is not dropped as well.
    test::write_text(dir.file("font_vertshader.glsl"),
                     "#version 330\n"
                     "layout(location = 0) in vec2 pos;\n"
                     "layout(location = 1) in vec2 uv;\n"
                     "uniform ivec2 texturesize;\n"
                     "out vec2 texel;\n"
                     "void main() {\n"
                     "    texel = min(uv, vec2(texturesize));\n"
                     "    gl_Position = vec4(pos / vec2(250.0, -250.0) + vec2(-1.0, 1.0), 0.0, 1.0);\n"
                     "}\n");
    start();
    std::string wid = drawn_window();
    ASSERT_FALSE(wid.empty()) << out() << err();
    kill(pid, SIGTERM);  // also a way to quit
    EXPECT_EQ(wait_exit(), 0);
    std::string o = out();
    // rfind with position 0 can match only at the start, so the notice must be the very first
    // output, directly followed by the first draw.
    EXPECT_EQ(o.rfind("uniform viewsize was optimized away\nrendering text: ", 0), 0u) << o;
    EXPECT_EQ(o.find("glError"), std::string::npos) << o;
}

// Start-up failures: the message on each stream and the status.
struct FailureCase {
    const char *name;
    const char *file;                    // replaced or removed
    std::optional<std::string> content;  // none: removed
    const char *out;                     // standard output exactly
    const char *err_part;                // found in standard error
};

TEST_F(Program, StartUpFailuresReportAndExitOne)
{
    const std::string unifont = "/usr/share/fonts/truetype/unifont/unifont_sample.ttf";
    // The table below reads this font while it is being built, so its presence is checked
    // beforehand.
    ASSERT_TRUE(std::filesystem::exists(unifont)) << "the package fonts-unifont, in scripts/packages";
    const FailureCase cases[] = {
        {"missing font", "monospace.ttf", std::nullopt, "", "Cannot open file ./monospace.ttf"},
        {"text file as font", "monospace.ttf", "hello, I am not a font\n",
         "renderer init error: Font Error\n", ""},
        {"vertex shader syntax error", "font_vertshader.glsl", "#version 330\nvoid main() { oops }\n",
         "renderer init error: Failed to compile shaders\n", "Compile failure in vertex shader:\n"},
        {"a font of bitmaps alone", "monospace.ttf",
         test::read_text(unifont),
         "renderer init error: Font Error\n", ""},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what the previous case replaced or removed, so each case differs from a
        // working folder in one file only.
        test::fill_run_folder(dir);
        if (c.content)
            test::write_text(dir.file(c.file), *c.content);
        else
            std::filesystem::remove(dir.file(c.file));
        start();
        EXPECT_EQ(wait_exit(), 1);
        EXPECT_EQ(out(), c.out);
        EXPECT_NE(err().find(c.err_part), std::string::npos) << err();
    }
}

}  // namespace

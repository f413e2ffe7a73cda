// bench_lib — the library's frames in a hidden 1920 x 1080 window with a core-profile 3.3
// context, the delivered font at 12 px. Needs an X display (DISPLAY). Every timed GL iteration
// ends with glFinish. Counts go to standard error as "lib_<name>: key=value" lines.
//
//   - a full page of cached text (every line of the window filled with printable ASCII), one
//     frame, against its floor: the same vertices, already in the buffer, cleared and drawn in
//     one call with the same program;
//   - the page's layout alone (tr_text of every line, nothing drawn), per glyph;
//   - a page of 600 distinct glyphs, more than the atlas's cells, so every glyph misses every
//     frame, against its required work done with GL and stb_truetype directly: 600
//     rasterisations, 600 cell uploads and the same number of draws; and the parts of that work
//     alone (rasterisations, uploads), and the frame's glyph work without its draws.
#include "bench_util.hpp"
#include "codes.hpp"

#include "lib_main.hpp"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <string>
#include <vector>

namespace {

constexpr int W = BENCH_LIB_W, H = BENCH_LIB_H, SIZE = BENCH_LIB_SIZE;
const tr_color bg = {40, 44, 52, 255}, fg = {230, 230, 230, 255};
const tr_rect all = {0, 0, W, H};

// Lines that fill the window: printable ASCII in turn, as many columns as fit.
std::vector<std::string> full_page()
{
    std::vector<std::string> lines;
    int cols = W / tr_advance('M'), rows = H / tr_line_height();
    for (int r = 0, c = 0; r < rows; r++) {
        std::string s;
        for (int i = 0; i < cols; i++, c++)
            s += (char)(33 + c % 94);
        lines.push_back(s);
    }
    return lines;
}

size_t glyphs_of(const std::vector<std::string> &lines)
{
    size_t n = 0;
    for (const std::string &s : lines)
        n += s.size();
    return n;
}

void lay_out(const std::vector<std::string> &lines)
{
    for (size_t i = 0; i < lines.size(); i++)
        tr_text(lines[i].data(), lines[i].size(), 0, (int)i * tr_line_height(), fg, all);
}

void frame(const std::vector<std::string> &lines)
{
    tr_begin(W, H, bg);
    lay_out(lines);
    tr_end();
    glFinish();
}

void BM_lib_page(benchmark::State &state)
{
    static const std::vector<std::string> lines = full_page();
    for (auto _ : state)
        frame(lines);
    state.SetItemsProcessed(state.iterations() * (int64_t)glyphs_of(lines));
    fprintf(stderr, "lib_page: glyphs=%zu\n", glyphs_of(lines));
}
BENCHMARK(BM_lib_page)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page's vertices stay in the library's buffer after its one draw; the floor draws them again.
void BM_lib_page_floor(benchmark::State &state)
{
    static const std::vector<std::string> lines = full_page();
    frame(lines);
    GLsizei count = bench_last_count;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)glyphs_of(lines));
}
BENCHMARK(BM_lib_page_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_lib_layout(benchmark::State &state)
{
    static const std::vector<std::string> lines = full_page();
    for (auto _ : state) {
        tr_begin(W, H, bg);  // empties the pending quads
        long long t0 = bench_now_ns();
        lay_out(lines);
        state.SetIterationTime((double)(bench_now_ns() - t0) / 1e9);
    }
    tr_end();
    glFinish();
    state.SetItemsProcessed(state.iterations() * (int64_t)glyphs_of(lines));
}
BENCHMARK(BM_lib_layout)->Unit(benchmark::kMicrosecond)->UseManualTime();

// 600 codepoints the font has, from U+00A1 on, in lines of 100.
std::vector<uint32_t> distinct_codes(const stbtt_fontinfo &fi)
{
    std::vector<uint32_t> v;
    for (uint32_t cp = 0xA1; v.size() < 600; cp++)
        if (stbtt_FindGlyphIndex(&fi, (int)cp) != 0)
            v.push_back(cp);
    return v;
}

struct stb_font {
    std::vector<unsigned char> bytes;
    stbtt_fontinfo fi{};
    stb_font()
    {
        FILE *f = fopen(bench_lib_font().c_str(), "rb");
        if (!f)
            abort();
        fseek(f, 0, SEEK_END);
        bytes.resize((size_t)ftell(f));
        rewind(f);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size() || !stbtt_InitFont(&fi, bytes.data(), 0))
            abort();
        fclose(f);
    }
};

const stb_font &stb() { static const stb_font s; return s; }

std::vector<std::string> many_page()
{
    std::vector<std::string> lines(6);
    std::vector<uint32_t> codes = distinct_codes(stb().fi);
    for (size_t i = 0; i < codes.size(); i++)
        lines[i / 100] += bench_utf8(codes[i]);
    return lines;
}

void BM_lib_many(benchmark::State &state)
{
    static const std::vector<std::string> lines = many_page();
    frame(lines);
    uint64_t misses = tr_get_stats().misses;
    uint32_t draws = 0;
    for (auto _ : state) {
        frame(lines);
        draws = tr_get_stats().draws;
    }
    fprintf(stderr, "lib_many: misses=%.0f draws=%u\n",
            (double)(tr_get_stats().misses - misses) / (double)state.iterations(), draws);
}
BENCHMARK(BM_lib_many)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame's glyph work alone: the page measured outside a frame, so every glyph misses,
// is rasterised and its cell uploaded, and nothing is drawn.
void BM_lib_many_misses(benchmark::State &state)
{
    static const std::vector<std::string> lines = many_page();
    for (auto _ : state) {
        for (const std::string &s : lines)
            benchmark::DoNotOptimize(tr_text_width(s.data(), s.size()));
        glFinish();
    }
}
BENCHMARK(BM_lib_many_misses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The required work's parts, each for the 600 glyphs of the page. A glyph is rasterised into an
// image of its own box, the least stb_truetype can be asked to do.
void BM_lib_many_rasterise(benchmark::State &state)
{
    const stb_font &f = stb();
    std::vector<uint32_t> codes = distinct_codes(f.fi);
    float scale = stbtt_ScaleForPixelHeight(&f.fi, SIZE);
    std::vector<unsigned char> image(128 * 128);
    for (auto _ : state)
        for (uint32_t cp : codes) {
            int idx = stbtt_FindGlyphIndex(&f.fi, (int)cp), x0, y0, x1, y1;
            stbtt_GetGlyphBitmapBox(&f.fi, idx, scale, scale, &x0, &y0, &x1, &y1);
            stbtt_MakeGlyphBitmap(&f.fi, image.data(), x1 - x0, y1 - y0, x1 - x0, scale, scale, idx);
        }
}
BENCHMARK(BM_lib_many_rasterise)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_lib_many_uploads(benchmark::State &state)
{
    const int cw = tr_atlas_width() / 128, ch = tr_atlas_height() / 4;
    std::vector<unsigned char> cell((size_t)cw * ch, 128);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_RECTANGLE, t);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, tr_atlas_width(), tr_atlas_height(), 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state) {
        for (int i = 0; i < 600; i++)
            glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, i % 128 * cw, i / 128 % 4 * ch, cw, ch, GL_RED, GL_UNSIGNED_BYTE, cell.data());
        glFinish();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDeleteTextures(1, &t);
}
BENCHMARK(BM_lib_many_uploads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page's required work done the simplest way, with GL and stb_truetype directly, in as many
// draws as the library's frame makes: a clear, then per draw its share of the 600 glyphs
// rasterised (each into an image of its own box) and uploaded into a texture of the atlas's
// size, and one draw of its share of 3,600 vertices with the library's program. The vertices are
// the frame's last draw's, read back from its buffer and repeated, in a buffer of the floor's
// own with the same 12-byte layout (two shorts, two shorts, four normalised bytes).
void BM_lib_many_floor(benchmark::State &state)
{
    static const std::vector<std::string> lines = many_page();
    frame(lines);
    const int rounds = (int)tr_get_stats().draws;
    const GLsizei last = bench_last_count, count = 6 * 600;
    std::vector<unsigned char> got((size_t)last * 12), all((size_t)count * 12);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)got.size(), got.data());
    for (size_t i = 0; i < all.size(); i++)
        all[i] = got[i % got.size()];
    GLuint vao = 0, buf = 0, tex = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buf);
    glBindBuffer(GL_ARRAY_BUFFER, buf);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)all.size(), all.data(), GL_STATIC_DRAW);
    for (GLuint i = 0; i < 3; i++)
        glEnableVertexAttribArray(i);
    glVertexAttribPointer(0, 2, GL_SHORT, GL_FALSE, 12, (void *)0);
    glVertexAttribPointer(1, 2, GL_SHORT, GL_FALSE, 12, (void *)4);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 12, (void *)8);
    const int aw = tr_atlas_width(), ah = tr_atlas_height(), cw = aw / 128, ch = ah / 4;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_RECTANGLE, tex);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, aw, ah, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const stb_font &f = stb();
    const std::vector<uint32_t> codes = distinct_codes(f.fi);
    const float scale = stbtt_ScaleForPixelHeight(&f.fi, SIZE);
    std::vector<unsigned char> image(128 * 128);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int r = 0; r < rounds; r++) {
            int k0 = 600 * r / rounds, k1 = 600 * (r + 1) / rounds;
            for (int k = k0; k < k1; k++) {
                int idx = stbtt_FindGlyphIndex(&f.fi, (int)codes[(size_t)k]), x0, y0, x1, y1;
                stbtt_GetGlyphBitmapBox(&f.fi, idx, scale, scale, &x0, &y0, &x1, &y1);
                stbtt_MakeGlyphBitmap(&f.fi, image.data(), x1 - x0, y1 - y0, x1 - x0, scale, scale, idx);
                glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, k % 128 * cw, k / 128 % 4 * ch, x1 - x0, y1 - y0, GL_RED, GL_UNSIGNED_BYTE, image.data());
            }
            glDrawArrays(GL_TRIANGLES, 6 * k0, 6 * (k1 - k0));
        }
        glFinish();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDeleteTextures(1, &tex);
    glDeleteBuffers(1, &buf);
    glDeleteVertexArrays(1, &vao);
}
BENCHMARK(BM_lib_many_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return bench_lib_main(argc, argv, "bench_lib", nullptr, nullptr); }

// bench_lib — the library's frames in a hidden 1920 x 1080 window with a core-profile 3.3
// context, the delivered font at 12 px. Needs an X display (DISPLAY). Every timed GL iteration
// ends with glFinish. Counts go to standard error as "lib_<name>: key=value" lines.
//
//   - a full page of cached text (every line of the window filled with printable ASCII), one
//     frame, against its floor: the same vertices, already in the buffer, cleared and drawn in
//     one call with the same program, the two in turn (bench_pair);
//   - the page's layout alone (tr_text of every line, nothing drawn), per glyph;
//   - a page of 600 distinct glyphs, held by the atlas after its first frame, against its
//     required work done with GL directly (many_floor.hpp), in turn: the frame's own draws (and
//     a rasterisation and upload for any glyph it misses: none); and the page's first frame's
//     glyph work, 600 misses in a font just opened, nothing drawn, against 600 rasterisations and
//     600 uploads of their boxes done with stb_truetype and GL alone;
//   - a page of shaped scripts (the tests' table of lines from the Universal Declaration of Human
//     Rights, each in its own font, repeated to 60 lines), its layouts cached, against an ASCII page
//     in the delivered font with the same number of glyphs on each line, in turn;
//   - that page shaped cold: every line through the shaper with its faces freshly opened (their
//     HarfBuzz fonts made on first use), nothing cached, nothing drawn.
#include "bench_util.hpp"
#include "codes.hpp"

#include "lib_main.hpp"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "many_floor.hpp"

#include "face.hpp"
#include "shape.hpp"
#include "udhr_lines.hpp"

#include <array>
#include <map>
#include <memory>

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
    int cols = W / tr_advance(bench_engine, bench_font, BENCH_LIB_SIZE, 'M'), rows = H / tr_line_height(bench_engine, bench_font, BENCH_LIB_SIZE);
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
        tr_text(bench_engine, bench_font, BENCH_LIB_SIZE, lines[i].data(), lines[i].size(), 0, (int)i * tr_line_height(bench_engine, bench_font, BENCH_LIB_SIZE), fg, all);
}

void frame(const std::vector<std::string> &lines)
{
    tr_begin(bench_engine, W, H, bg);
    lay_out(lines);
    tr_end(bench_engine);
    glFinish();
}

// The page's vertices stay in the library's buffer after its one draw, the same every frame; the
// floor draws them again.
void BM_lib_page(benchmark::State &state)
{
    static const std::vector<std::string> lines = full_page();
    frame(lines);
    const GLsizei count = bench_last_count;
    bench_pair(state, "lib_page_pair", [&] { frame(lines); }, [&] {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_POINTS, 0, count);
        glFinish();
    });
    state.SetItemsProcessed(state.iterations() * (int64_t)glyphs_of(lines));
    fprintf(stderr, "lib_page: glyphs=%zu\n", glyphs_of(lines));
}
BENCHMARK(BM_lib_page)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_lib_layout(benchmark::State &state)
{
    static const std::vector<std::string> lines = full_page();
    for (auto _ : state) {
        tr_begin(bench_engine, W, H, bg);  // empties the pending quads
        long long t0 = bench_now_ns();
        lay_out(lines);
        state.SetIterationTime((double)(bench_now_ns() - t0) / 1e9);
    }
    tr_end(bench_engine);
    glFinish();
    state.SetItemsProcessed(state.iterations() * (int64_t)glyphs_of(lines));
}
BENCHMARK(BM_lib_layout)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The page's first frame in a font opened just before (outside the timing): every line laid out
// anew and its 94 glyphs rasterised, as at a program's first frame.
void BM_lib_page_first(benchmark::State &state)
{
    static const std::vector<std::string> lines = full_page();
    const std::string path = bench_lib_font();
    tr_font_options fo = {};
    fo.path = path.c_str();
    for (auto _ : state) {
        tr_font *f = tr_font_open(bench_engine, &fo, nullptr);
        const long long t0 = bench_now_ns();
        tr_begin(bench_engine, W, H, bg);
        for (size_t i = 0; i < lines.size(); i++)
            tr_text(bench_engine, f, SIZE, lines[i].data(), lines[i].size(), 0, (int)i * tr_line_height(bench_engine, f, SIZE), fg, all);
        tr_end(bench_engine);
        glFinish();
        state.SetIterationTime((double)(bench_now_ns() - t0) / 1e9);
        tr_font_close(bench_engine, f);
    }
}
BENCHMARK(BM_lib_page_first)->Unit(benchmark::kMillisecond)->UseManualTime();

const std::vector<std::string> &many_page()
{
    static const std::vector<std::string> lines = bench_many_page();
    return lines;
}

void BM_lib_many(benchmark::State &state)
{
    const std::vector<std::string> &lines = many_page();
    frame(lines);
    const uint64_t before = tr_get_stats(bench_engine).misses;
    bench_many_floor floor(bench_record([&] { frame(lines); }), {});
    if (tr_get_stats(bench_engine).misses != before)
        fprintf(stderr, "lib_many: the page missed glyphs after its first frame\n");
    const uint64_t misses = tr_get_stats(bench_engine).misses;
    uint32_t draws = 0;
    uint64_t frames = 0;
    bench_pair(state, "lib_many_pair", [&] {
        frame(lines);
        draws = tr_get_stats(bench_engine).draws;
        frames++;
    }, [&] { floor.run(); });
    fprintf(stderr, "lib_many: misses=%.0f draws=%u\n",
            (double)(tr_get_stats(bench_engine).misses - misses) / (double)frames, draws);
}
BENCHMARK(BM_lib_many)->Unit(benchmark::kMillisecond)->UseManualTime();

// The first frame's glyph work alone: the page measured in a font just opened, so every glyph
// misses, is rasterised and its box uploaded, and nothing is drawn; the font's opening and
// closing (which frees its room in the atlas) are not timed.
void BM_lib_many_misses(benchmark::State &state)
{
    const std::vector<std::string> &lines = many_page();
    const std::string path = bench_lib_font();
    tr_font_options fo = {};
    fo.path = path.c_str();
    for (auto _ : state) {
        tr_font *fresh = tr_font_open(bench_engine, &fo, nullptr);
        const long long t0 = bench_now_ns();
        for (const std::string &s : lines)
            benchmark::DoNotOptimize(tr_text_width(bench_engine, fresh, BENCH_LIB_SIZE, s.data(), s.size()));
        glFinish();
        state.SetIterationTime((double)(bench_now_ns() - t0) / 1e9);
        tr_font_close(bench_engine, fresh);
    }
}
BENCHMARK(BM_lib_many_misses)->Unit(benchmark::kMillisecond)->UseManualTime();

// The required work's parts, each for the 600 glyphs of the page. A glyph is rasterised into an
// image of its own box, the least stb_truetype can be asked to do.
void BM_lib_many_rasterise(benchmark::State &state)
{
    const bench_stb_font &f = bench_stb();
    const std::vector<uint32_t> codes = bench_many_codes();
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
    // Each of the 600 glyphs' own box, side by side in rows.
    const bench_stb_font &f = bench_stb();
    const float scale = stbtt_ScaleForPixelHeight(&f.fi, SIZE);
    std::vector<std::array<int, 2>> boxes;
    for (uint32_t cp : bench_many_codes()) {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBox(&f.fi, stbtt_FindGlyphIndex(&f.fi, (int)cp), scale, scale, &x0, &y0, &x1, &y1);
        boxes.push_back({x1 - x0, y1 - y0});
    }
    std::vector<unsigned char> cell((size_t)32 * 32, 128);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_RECTANGLE, t);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, tr_atlas_width(bench_engine), tr_atlas_height(bench_engine), 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state) {
        for (int i = 0; i < 600; i++)
            glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, i % 16 * 32, i / 16 % 16 * 32, boxes[(size_t)i][0], boxes[(size_t)i][1], GL_RED, GL_UNSIGNED_BYTE, cell.data());
        glFinish();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDeleteTextures(1, &t);
}
BENCHMARK(BM_lib_many_uploads)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the page of shaped scripts

constexpr int SCRIPT_LINES = 60;

// The faces of the table's fonts, opened afresh: the shaper's own view of the page.
struct script_faces {
    std::map<std::string, face *> by_path;
    script_faces()
    {
        for (const udhr_line &l : udhr_lines) {
            int r = 0;
            if (!by_path.count(l.font))
                by_path[l.font] = face_open(l.font, 0, &r);
        }
    }
    ~script_faces()
    {
        for (auto &p : by_path)
            face_close(p.second);
    }
};

uint32_t only_face(void *, uint32_t) { return 0; }

// The page's lines shaped: the number of glyphs of each.
size_t shape_page(script_faces &faces, shape_work *w, std::vector<size_t> *counts)
{
    size_t glyphs = 0;
    for (int i = 0; i < SCRIPT_LINES; i++) {
        const udhr_line &l = udhr_lines[(size_t)i % std::size(udhr_lines)];
        face *f = faces.by_path[l.font];
        const shape_request rq = {&f, 1, only_face, nullptr, 0, true};
        shape_layout out;
        shape_text(w, rq, l.text, strlen(l.text), &out);
        glyphs += out.glyphs.size();
        if (counts)
            counts->push_back(out.glyphs.size());
    }
    return glyphs;
}

struct script_page {
    std::vector<tr_font *> fonts;           // each line's
    std::vector<std::string> ascii;         // as many glyphs a line, printable ASCII
    size_t glyphs = 0;
    script_page()
    {
        std::map<std::string, tr_font *> open;
        for (const udhr_line &l : udhr_lines)
            if (!open.count(l.font)) {
                tr_font_options fo = {};
                fo.path = l.font;
                open[l.font] = tr_font_open(bench_engine, &fo, nullptr);
            }
        for (int i = 0; i < SCRIPT_LINES; i++)
            fonts.push_back(open[udhr_lines[(size_t)i % std::size(udhr_lines)].font]);
        script_faces faces;
        shape_work w;
        std::vector<size_t> counts;
        glyphs = shape_page(faces, &w, &counts);
        shape_work_free(&w);
        for (size_t i = 0, c = 0; i < counts.size(); i++) {
            std::string s;
            for (size_t k = 0; k < counts[i]; k++, c++)
                s += (char)(33 + c % 94);
            ascii.push_back(s);
        }
    }
};

void scripts_frame(const script_page &p)
{
    tr_begin(bench_engine, W, H, bg);
    for (int i = 0; i < SCRIPT_LINES; i++) {
        const udhr_line &l = udhr_lines[(size_t)i % std::size(udhr_lines)];
        if (p.fonts[(size_t)i])
            tr_text(bench_engine, p.fonts[(size_t)i], SIZE, l.text, strlen(l.text), 0, i * 18, fg, all);
    }
    tr_end(bench_engine);
    glFinish();
}

void ascii_frame(const script_page &p)
{
    tr_begin(bench_engine, W, H, bg);
    for (int i = 0; i < SCRIPT_LINES; i++)
        tr_text(bench_engine, bench_font, SIZE, p.ascii[(size_t)i].data(), p.ascii[(size_t)i].size(), 0, i * 18, fg, all);
    tr_end(bench_engine);
    glFinish();
}

// The shaped page against the ASCII page of as many glyphs, both cached, in turn.
void BM_lib_scripts_page(benchmark::State &state)
{
    static const script_page page;
    scripts_frame(page);
    ascii_frame(page);
    bench_pair(state, "lib_scripts_pair", [&] { scripts_frame(page); }, [&] { ascii_frame(page); });
    fprintf(stderr, "lib_scripts: glyphs=%zu lines=%d draws=%u\n", page.glyphs, SCRIPT_LINES, tr_get_stats(bench_engine).draws);
}
BENCHMARK(BM_lib_scripts_page)->Unit(benchmark::kMillisecond)->UseManualTime();

// Shaping the page cold: faces opened outside the timing, so each HarfBuzz font is made and its
// tables read inside it, as at a font's first line.
void BM_lib_shape_cold(benchmark::State &state)
{
    shape_work w;
    size_t glyphs = 0;
    for (auto _ : state) {
        auto faces = std::make_unique<script_faces>();
        const long long t0 = bench_now_ns();
        glyphs = shape_page(*faces, &w, nullptr);
        state.SetIterationTime((double)(bench_now_ns() - t0) / 1e9);
    }
    shape_work_free(&w);
    state.SetItemsProcessed(state.iterations() * (int64_t)glyphs);
}
BENCHMARK(BM_lib_shape_cold)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same with the faces' HarfBuzz fonts made before: the shaper's work for a page not seen
// before, in fonts already used.
void BM_lib_shape_new_lines(benchmark::State &state)
{
    script_faces faces;
    shape_work w;
    shape_page(faces, &w, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(shape_page(faces, &w, nullptr));
    shape_work_free(&w);
}
BENCHMARK(BM_lib_shape_new_lines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return bench_lib_main(argc, argv, "bench_lib", nullptr, nullptr); }

// bench_gl — the renderer's per-frame figures, on one renderer started with ren_init in a
// 500 x 500 window like the program's. Needs an X display (DISPLAY). Every timed iteration that
// makes GL calls ends with glFinish, so the software renderer's work is inside the figure.
//
//   - a bare frame (viewport, scissor, clear) against one ren_render_text of the program's text;
//   - 4,452 cached ASCII glyphs (42 lines of 106) per call, whole, layout only, upload + draw;
//   - the atlas's GL work: the texture's creation, one whole-atlas re-upload, the shader build
//     (alone, and with the first draw that makes the software renderer compile it);
//   - a one-glyph draw that hits the cache against one that misses (rasterise, insert,
//     whole-atlas upload, PNG rewrite). The misses recycle the cache's cells, so they run last.
//
// The renderer prints a line per draw on standard output; that goes to /dev/null here and the
// benchmark's own report to standard error (and to --benchmark_out).
#include "bench_util.hpp"
#include "codes.hpp"

#include "font.hpp"
#include "ren_private.hpp"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

const char TEXT[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";
constexpr int LINES = 42, COLUMNS = 106;

// 42 lines of 106 printable ASCII characters, the whole printable range in turn.
std::string big_text()
{
    std::string s;
    int c = 0;
    for (int l = 0; l < LINES; l++) {
        if (l)
            s += '\n';
        for (int i = 0; i < COLUMNS; i++, c++)
            s += (char)(32 + c % 95);
    }
    return s;
}

void BM_bare_frame(benchmark::State &state)
{
    for (auto _ : state) {
        glViewport(0, 0, ren.width, ren.height);
        glScissor(0, 0, ren.width, ren.height);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
}
BENCHMARK(BM_bare_frame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_redraw(benchmark::State &state)
{
    for (auto _ : state) {
        ren_render_text(TEXT, 0, 0, 100, 100, 12);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 31);
}
BENCHMARK(BM_redraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_text_draw(benchmark::State &state)
{
    static const std::string text = big_text();
    for (auto _ : state) {
        ren_render_text(text.c_str(), 0, 0, 100, 100, 12);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * LINES * COLUMNS);
}
BENCHMARK(BM_text_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Pushing the vertices only: no GL call is made while every glyph is cached.
void BM_text_layout(benchmark::State &state)
{
    static const std::string text = big_text();
    for (auto _ : state) {
        ren_layout_text(text.c_str(), 0, 0);
        vtstack_clear(&ren.font_stack);
    }
    state.SetItemsProcessed(state.iterations() * LINES * COLUMNS);
}
BENCHMARK(BM_text_layout)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_text_upload_draw(benchmark::State &state)
{
    static const std::string text = big_text();
    ren_layout_text(text.c_str(), 0, 0);
    if (ren.font_stack.idx != 6 * LINES * COLUMNS)
        state.SkipWithError("layout pushed an unexpected number of vertices");
    for (auto _ : state) {
        ren_draw_font_stack(true);
        glFinish();
    }
    vtstack_clear(&ren.font_stack);
    state.SetItemsProcessed(state.iterations() * LINES * COLUMNS);
}
BENCHMARK(BM_text_upload_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The start-up's first upload: creating the atlas texture from the pixels.
void BM_atlas_create(benchmark::State &state)
{
    for (auto _ : state) {
        GLuint t = ren_texturer_rect((const char *)ren.font->atlas, (int)ren.font->width,
                                     (int)ren.font->height, GL_LINEAR, GL_LINEAR);
        glFinish();
        state.PauseTiming();
        glDeleteTextures(1, &t);
        state.ResumeTiming();
    }
    glBindTexture(GL_TEXTURE_RECTANGLE, ren.font_texture);
}
BENCHMARK(BM_atlas_create)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One whole-atlas re-upload, the GL half of update_font_texture.
void BM_atlas_upload(benchmark::State &state)
{
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, (GLsizei)ren.font->width,
                        (GLsizei)ren.font->height, GL_RED, GL_UNSIGNED_BYTE, ren.font->atlas);
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)ren.font->width * ren.font->height);
}
BENCHMARK(BM_atlas_upload)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_shader_build(benchmark::State &state)
{
    for (auto _ : state) {
        GLuint p = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
        glFinish();
        state.PauseTiming();
        glDeleteProgram(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_shader_build)->Unit(benchmark::kMillisecond)->UseRealTime();

// The software renderer compiles a program's machine code at its first draw, not at the link:
// a new program of the same sources, then the program's text drawn once with it.
void BM_shader_build_first_draw(benchmark::State &state)
{
    const GLuint own = ren.font_prog;
    for (auto _ : state) {
        ren.font_prog = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
        ren_render_text(TEXT, 0, 0, 100, 100, 12);
        glFinish();
        state.PauseTiming();
        glDeleteProgram(ren.font_prog);
        ren.font_prog = own;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_shader_build_first_draw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_glyph_hit_draw(benchmark::State &state)
{
    for (auto _ : state) {
        ren_render_text("A", 0, 0, 100, 100, 12);
        glFinish();
    }
}
BENCHMARK(BM_glyph_hit_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One glyph the atlas does not hold, drawn: every iteration is a miss.
void BM_glyph_miss_draw(benchmark::State &state)
{
    static std::vector<std::string> texts;
    if (texts.empty())
        for (uint32_t c : bench_new_codes())
            texts.push_back(bench_utf8(c));
    static size_t i = 0;
    for (auto _ : state) {
        ren_render_text(texts[i++ % texts.size()].c_str(), 0, 0, 100, 100, 12);
        glFinish();
    }
}
BENCHMARK(BM_glyph_miss_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string dir = bench_run_folder(TEXTRENDER_RUN_DIR);
    if (dir.empty())
        return 1;
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) {
        perror("bench_gl: /dev/null");
        return 1;
    }
    close(null);

    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_Window *window = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (ren_init(window) != 0) {
        fprintf(stderr, "bench_gl: renderer init error: %s\n", ren_strerror());
        return 1;
    }
    fprintf(stderr, "gl_renderer: %s\ngl_version: %s\n", (const char *)glGetString(GL_RENDERER),
            (const char *)glGetString(GL_VERSION));
    ren_render_text(TEXT, 0, 0, 100, 100, 12);  // the program's first redraw: its glyphs are cached

    benchmark::ConsoleReporter display;
    display.SetOutputStream(&std::cerr);
    display.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&display);
    benchmark::Shutdown();

    ren_free();
    SDL_DestroyWindow(window);
    SDL_Quit();
    bench_run_folder_remove(dir);
    return 0;
}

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
#include "gl_main.hpp"

#include "font.hpp"
#include "ren_private.hpp"

namespace {

const char *const TEXT = bench_program_text;
constexpr int LINES = BENCH_LINES, COLUMNS = BENCH_COLUMNS;
std::string big_text() { return bench_big_text(); }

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
        ren_draw_font_stack();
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

int main(int argc, char **argv) { return bench_gl_main(argc, argv, "bench_gl", 500, 500); }

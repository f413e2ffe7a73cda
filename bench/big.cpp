// bench_big — throughput in a window that shows most of a long text: the 4,452 cached glyphs of
// bench_big_text (42 lines of 106) drawn in a 1024 x 1024 window, which shows all 42 lines
// (24 pixels each) and the first 102 columns of each (10-pixel advance), against its floor.
//
//   - the program: one ren_render_text of the text (layout, upload, one draw);
//   - the floor: the same vertices, laid out once and uploaded once into a buffer of its own,
//     drawn with the same shader program in one call after the same clear.
// Every iteration ends with glFinish.
#include "gl_main.hpp"

#include "font.hpp"
#include "ren_private.hpp"

namespace {

const int GLYPHS = BENCH_LINES * BENCH_COLUMNS;

void BM_big_text_draw(benchmark::State &state)
{
    static const std::string text = bench_big_text();
    for (auto _ : state) {
        ren_render_text(text.c_str(), 0, 0, 100, 100, 12);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * GLYPHS);
}
BENCHMARK(BM_big_text_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_big_text_floor(benchmark::State &state)
{
    static const std::string text = bench_big_text();
    ren_layout_text(text.c_str(), 0, 0);
    GLsizei count = ren.font_stack.idx;
    if (count != 6 * GLYPHS)
        state.SkipWithError("layout pushed an unexpected number of vertices");
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, count * (GLsizeiptr)sizeof(v_text), ren.font_stack.items, GL_STATIC_DRAW);
    vtstack_clear(&ren.font_stack);
    glUseProgram(ren.font_prog);
    glUniform2i(ren.viewsize_loc, ren.width, ren.height);
    glUniform2i(ren.texturesize_loc, (GLint)ren.font->width, (GLint)ren.font->height);
    glEnableVertexAttribArray(REN_VERTEX_IDX);
    glEnableVertexAttribArray(REN_UV_IDX);
    glVertexAttribPointer(REN_VERTEX_IDX, 2, GL_INT, GL_FALSE, sizeof(v_text), nullptr);
    glVertexAttribPointer(REN_UV_IDX, 2, GL_INT, GL_FALSE, sizeof(v_text), (void *)sizeof(vec2_i));
    glViewport(0, 0, ren.width, ren.height);
    glScissor(0, 0, ren.width, ren.height);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glFinish();
    }
    glDisableVertexAttribArray(REN_VERTEX_IDX);
    glDisableVertexAttribArray(REN_UV_IDX);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glDeleteBuffers(1, &buffer);
    state.SetItemsProcessed(state.iterations() * GLYPHS);
}
BENCHMARK(BM_big_text_floor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return bench_gl_main(argc, argv, "bench_big", 1024, 1024); }

// lib_main — what the library's benchmark programs (bench_lib, bench_view) share: a hidden
// 1920 x 1080 window with a core-profile 3.3 context, the library set up on the delivered font
// at 12 px, and a count of the vertices of the latest draw. Include it in one file a program.
//
// bench_lib_main(argc, argv, name, before, after_init): before (may be null) runs once the
// context exists and before the engine is made; after_init (may be null) gets the time of
// tr_create and tr_font_open in ns. Then
// the benchmarks run, reporting on standard error, and everything is torn down again.
//
// bench_pair(state, name, program, floor): a figure and its floor in turn, one of each an
// iteration, the order swapped every iteration (each callable ends with glFinish). A drift in
// the machine's speed, which moves two benchmarks run one after the other apart by a tenth on a
// shared machine, so hits both alike. The benchmark's time is the program's; the medians of both
// over every iteration of every repetition so far go to standard error as
// "<name>: program_us=.. floor_us=..", the last line holding them all.
#pragma once

#include "bench_util.hpp"

#include "textrender.hpp"

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

constexpr int BENCH_LIB_W = 1920, BENCH_LIB_H = 1080, BENCH_LIB_SIZE = 12;

inline GLsizei bench_last_count;  // the vertices of the latest glDrawArrays
constexpr size_t BENCH_VERTEX_BYTES = 16;  // the library's vertex, one point: box, texel, colour

// While bench_recording is set, every draw's vertices (16 bytes each, read from the buffer
// bound) and count are kept, in order: what a floor needs to draw a frame's very vertices.
struct bench_draws {
    std::vector<unsigned char> bytes;
    std::vector<GLsizei> counts;
};
inline bool bench_recording;
inline bench_draws bench_recorded;

// Takes the GL library's place for this program: notes the count and hands the call on.
extern "C" void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using fn = void(GLAPIENTRY *)(GLenum, GLint, GLsizei);
    static const fn real = (fn)dlsym(RTLD_NEXT, "glDrawArrays");
    bench_last_count = count;
    if (bench_recording && count > 0) {
        std::vector<unsigned char> &b = bench_recorded.bytes;
        const size_t at = b.size();
        b.resize(at + (size_t)count * BENCH_VERTEX_BYTES);
        glGetBufferSubData(GL_ARRAY_BUFFER, (GLintptr)((size_t)first * BENCH_VERTEX_BYTES),
                           (GLsizeiptr)((size_t)count * BENCH_VERTEX_BYTES), b.data() + at);
        bench_recorded.counts.push_back(count);
    }
    real(mode, first, count);
}

// The vertices of a frame's one draw, from the buffer bound now (the library's, after the frame).
inline std::vector<unsigned char> bench_last_vertices()
{
    std::vector<unsigned char> got((size_t)bench_last_count * BENCH_VERTEX_BYTES);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)got.size(), got.data());
    return got;
}

// The draws of one call of frame, recorded.
template <class Frame> bench_draws bench_record(Frame frame)
{
    bench_recorded = {};
    bench_recording = true;
    frame();
    bench_recording = false;
    return std::move(bench_recorded);
}

inline double bench_median_us(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) / 1000.0;
}

template <class Program, class Floor>
void bench_pair(benchmark::State &state, const char *name, Program program, Floor floor)
{
    static std::vector<double> program_ns, floor_ns;  // one pair of lists a benchmark
    bool program_first = true;
    for (auto _ : state) {
        long long t[3];
        t[0] = bench_now_ns();
        program_first ? program() : floor();
        t[1] = bench_now_ns();
        program_first ? floor() : program();
        t[2] = bench_now_ns();
        const double first = (double)(t[1] - t[0]), second = (double)(t[2] - t[1]);
        program_ns.push_back(program_first ? first : second);
        floor_ns.push_back(program_first ? second : first);
        state.SetIterationTime(program_ns.back() / 1e9);
        program_first = !program_first;
    }
    fprintf(stderr, "%s: program_us=%.1f floor_us=%.1f\n", name, bench_median_us(program_ns),
            bench_median_us(floor_ns));
}

inline std::string bench_lib_font() { return std::string(TEXTRENDER_RUN_DIR) + "/monospace.ttf"; }

// The engine and the delivered font the benchmarks draw with, made by bench_lib_main.
inline tr_engine *bench_engine;
inline tr_font *bench_font;

inline int bench_lib_main(int argc, char **argv, const char *name, void (*before)(),
                          void (*after_init)(long long init_ns))
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv) || SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window *w = SDL_CreateWindow(name, 0, 0, BENCH_LIB_W, BENCH_LIB_H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = w ? SDL_GL_CreateContext(w) : nullptr;
    if (gl && before)
        before();
    const std::string font = bench_lib_font();
    tr_font_options fo = {};
    fo.path = font.c_str();
    const long long t0 = bench_now_ns();
    int r = TR_GL;
    bench_engine = gl ? tr_create(nullptr, &r) : nullptr;
    bench_font = bench_engine ? tr_font_open(bench_engine, &fo, &r) : nullptr;
    if (!bench_font) {
        fprintf(stderr, "%s: %s\n", name, gl ? tr_strerror(r) : SDL_GetError());
        return 1;
    }
    if (after_init)
        after_init(bench_now_ns() - t0);
    benchmark::ConsoleReporter display(benchmark::ConsoleReporter::OO_Tabular);
    display.SetOutputStream(&std::cerr);
    display.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&display);
    benchmark::Shutdown();
    tr_destroy(bench_engine);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

// gl_main — the main of a benchmark program that times one renderer: ren_init in a w x h window
// like the program's, on a copy of the run folder, the program's first redraw drawn once so its
// glyphs are cached, then the benchmarks. Needs an X display (DISPLAY).
//
// The renderer prints a line per draw on standard output; that goes to /dev/null and the
// benchmark's own report to standard error (and to --benchmark_out), after two lines naming the
// GL renderer and version ("gl_renderer: ..", "gl_version: ..").
#pragma once

#include "bench_util.hpp"
#include "codes.hpp"

#include "ren.hpp"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <iostream>

// after, when given, runs once the benchmarks have reported, while the renderer still exists.
inline int bench_gl_main(int argc, char **argv, const char *name, int w, int h,
                         void (*after)() = nullptr)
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
        fprintf(stderr, "%s: /dev/null: %s\n", name, strerror(errno));
        return 1;
    }
    close(null);

    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_Window *window = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (ren_init(window) != 0) {
        fprintf(stderr, "%s: renderer init error: %s\n", name, ren_strerror());
        return 1;
    }
    fprintf(stderr, "gl_renderer: %s\ngl_version: %s\n", (const char *)glGetString(GL_RENDERER),
            (const char *)glGetString(GL_VERSION));
    ren_render_text(bench_program_text, 0, 0, 100, 100, 12);

    benchmark::ConsoleReporter display(benchmark::ConsoleReporter::OO_Tabular);  // no colour codes in the logs
    display.SetOutputStream(&std::cerr);
    display.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&display);
    benchmark::Shutdown();
    if (after)
        after();

    ren_free();
    SDL_DestroyWindow(window);
    SDL_Quit();
    bench_run_folder_remove(dir);
    return 0;
}

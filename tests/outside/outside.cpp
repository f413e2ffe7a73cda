// A program outside the tree, built against the installed library: one frame in a hidden window,
// a filled square and a line of text, then the square's colour read back. Prints "outside: ok"
// and exits 0; exits 77 when no window can be made (no display), 1 on any other failure.
#include <textrender.hpp>

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2 || SDL_Init(SDL_INIT_VIDEO) != 0)
        return argc != 2 ? 1 : 77;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window *w = SDL_CreateWindow("outside", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!gl)
        return 77;
    int r = TR_OK;
    tr_engine *e = tr_create(nullptr, &r);
    tr_font_options fo = {};
    fo.path = argv[1];
    tr_font *font = e ? tr_font_open(e, &fo, &r) : nullptr;
    if (!font) {
        fprintf(stderr, "outside: %s: %s\n", argv[1], tr_strerror(r));
        return 1;
    }
    const tr_rect all = {0, 0, 64, 64};
    tr_begin(e, 64, 64, {0, 0, 0, 255});
    tr_fill(e, {0, 0, 8, 8}, {10, 200, 30, 255}, all);
    tr_text(e, font, 12, "outside", 7, 0, 20, {255, 255, 255, 255}, all);
    int draws = tr_end(e);
    unsigned char px[4] = {};
    glReadPixels(2, 61, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    tr_destroy(e);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
    SDL_Quit();
    bool ok = draws == 1 && px[0] == 10 && px[1] == 200 && px[2] == 30;
    printf("outside: %s (draws %d, pixel %d %d %d)\n", ok ? "ok" : "wrong", draws, px[0], px[1], px[2]);
    return ok ? 0 : 1;
}

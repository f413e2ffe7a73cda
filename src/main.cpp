// The program: one resizable window that shows a fixed two-line text, redrawn when the window is
// exposed or resized. Takes no arguments; exits 0 when the window is closed, 1 when there is no
// display or the renderer cannot start.
#include "ren.hpp"
#include "util.hpp"

#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <err.h>

// Reaching no display, SDL falls back to a driver without a screen, where a window is seen by
// nobody: that is only worth running when asked for by name.
static bool display_missing()
{
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const char *driver = SDL_GetCurrentVideoDriver();
    bool screenless = driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"));
    return (!asked || !*asked) && screenless;
}

int main()
{
    init_std_streams();
    static const char text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

    // SDL's reason for a failed start goes to standard error; the null window that follows is
    // rejected by ren_init, which reports the failure as ever.
    SDL_Window *window = nullptr;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        warnx("SDL could not start: %s", SDL_GetError());
    } else if (display_missing()) {
        warnx("no display found: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) leads to one");
        return 1;
    } else {
        SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
        SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
        window = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
        if (!window)
            warnx("SDL could not create the window: %s", SDL_GetError());
    }
    if (ren_init(window) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }
    // An X server sends an expose event for the first frame; Wayland and the offscreen driver
    // send none (SDL 2.26), only that the window was shown.
    const bool draw_when_shown = strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0;

    // Block until something happens; draw only when the window shows new pixels or a new size.
    // A failed wait fills no event, so it ends the loop rather than re-handling the last one.
    SDL_Event ev;
    while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT) {
        if (ev.type != SDL_WINDOWEVENT)
            continue;
        bool redraw = false;
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            ren_update_viewport(ev.window.data1, ev.window.data2);
            redraw = true;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            redraw = true;
            break;
        case SDL_WINDOWEVENT_SHOWN:
            redraw = draw_when_shown;
            break;
        default:
            break;
        }
        if (redraw) {
            ren_render_text(text, 0, 0, 100, 100, 12);
            SDL_GL_SwapWindow(window);
        }
    }

    ren_free();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

#include "app.hpp"

#include "ren.hpp"

#include <cstring>

#include <err.h>

// Reaching no display, SDL falls back to a driver without a screen, where a window is seen by
// nobody: that is only worth running when asked for by name.
bool app_display_missing()
{
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const char *driver = SDL_GetCurrentVideoDriver();
    bool screenless = driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"));
    return (!asked || !*asked) && screenless;
}

void app_set_hints()
{
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
}

bool app_open(SDL_Window **window)
{
    *window = nullptr;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        warnx("SDL could not start: %s", SDL_GetError());
        return true;
    }
    if (app_display_missing()) {
        warnx("%s", app_no_display);
        return false;
    }
    app_set_hints();
    *window = SDL_CreateWindow(app_title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               APP_WIDTH, APP_HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (!*window)
        warnx("SDL could not create the window: %s", SDL_GetError());
    return true;
}

void app_loop(SDL_Window *window, const app_hooks *hooks)
{
    const app_hooks none = {nullptr, nullptr, nullptr};
    const app_hooks &h = hooks ? *hooks : none;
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
        if (!redraw)
            continue;
        if (h.before_draw)
            h.before_draw(h.ctx);
        ren_render_text(app_text, 0, 0, 100, 100, 12);
        SDL_GL_SwapWindow(window);
        if (h.after_swap && !h.after_swap(h.ctx))
            break;
    }
}

void app_close(SDL_Window *window)
{
    ren_free();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

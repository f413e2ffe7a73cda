#include "xdisplay.hpp"

#include <cstdio>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

static Display *display_of(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

static int lost(Display *d)
{
    const char *name = DisplayString(d);
    fprintf(stderr, "textview: X connection to %s broken (the X server ended or closed it)\n", name ? name : "?");
    _exit(1);
}

void xdisplay_exit_when_lost(SDL_Window *window)
{
    if (display_of(window))
        XSetIOErrorHandler(lost);
}

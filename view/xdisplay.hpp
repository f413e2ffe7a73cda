// xdisplay — what the viewer asks of an X server itself, past what SDL offers: a clean end when
// the server goes away.
#pragma once

#include <SDL.h>

// When the window's X connection breaks (the server ended or closed it), says so in one line on
// standard error and ends the process with status 1 at once. Xlib's own handler would exit
// through the static destructors and atexit handlers, with the viewer's threads still running
// and the GL driver tearing down over a dead connection. Nothing on other displays.
void xdisplay_exit_when_lost(SDL_Window *window);

// xdisplay — what the viewer asks of an X server itself, past what SDL offers: how much text its
// clipboard can take at once, and a clean end when the server goes away.
#pragma once

#include <SDL.h>

#include <cstddef>

// The most bytes of text SDL_SetClipboardText can hand this window's X server: SDL stores it
// with one request, and a longer one is an X error that ends the process. SIZE_MAX when the
// window is on no X server (Wayland passes the text through a pipe, of any length).
size_t xdisplay_clipboard_limit(SDL_Window *window);

// When the window's X connection breaks (the server ended or closed it), says so in one line on
// standard error and ends the process with status 1 at once. Xlib's own handler would exit
// through the static destructors and atexit handlers, with the viewer's threads still running
// and the GL driver tearing down over a dead connection. Nothing on other displays.
void xdisplay_exit_when_lost(SDL_Window *window);

// ren — the renderer: the OpenGL context, every GL object, text layout and drawing.
//
// Calling order: ren_init(window) once, on the thread that will draw; then any number of
// ren_update_viewport, ren_set_scissor and ren_render_text calls; ren_free once, while the window
// still exists. ren_init creates the GL context, loads the font "./monospace.ttf" at pixel height
// 20 into the glyph atlas, writes "./atlas.png", uploads the atlas and builds the shader program
// from "./font_vertshader.glsl" and "./font_fragshader.glsl", all from the working directory.
// The context may be a compatibility one, what SDL makes when no attribute asks otherwise, or a
// core-profile one (e.g. 3.3 asked for through SDL_GL_CONTEXT_PROFILE_MASK; before 3.2, a
// forward-compatible one): there the renderer binds a vertex array object of its own from
// ren_init to ren_free and leaves out the texture enables that the core profile lacks. Errors the GL recorded before ren_init's first
// call (SDL's and GLEW's own queries) are dropped, so every error line names its own call.
//
// Results: 0 on success, -1 on failure with the cause readable through ren_strerror(); ren_init
// returns GLEW's own (positive) code when GLEW fails, and -1 with "GLEW Error" when GLEW left the
// vertex array entry points of a core-profile context unloaded. GL errors never fail an
// operation: each GL call is checked and a raised error is printed as one line on standard output.
//
// ren_render_text prints "rendering text: <str>", lays str out from pen origin (x, y) as one quad
// per printable codepoint, clears the drawable and draws all quads in one call. Only a text that
// outruns the atlas (a new glyph takes a cell that quads already laid out show) is drawn in more
// calls, each later one over the earlier ones in text order; every glyph shows as if drawn alone.
// w, h and size do not limit or scale anything. The caller swaps the window's buffers.
//
// The vertex records that the GL reads directly from memory and the growable stacks that collect
// them over a frame are in ren_stack.hpp, included here.
#pragma once

#include "ren_stack.hpp"

#include <GL/glew.h>
#include <SDL.h>

struct font_atlas;

// The renderer state: one record for the process, all zero before ren_init.
struct ren_state {
    SDL_GLContext gl;
    font_atlas *font;       // owned from ren_init to ren_free
    GLuint font_texture;    // the atlas, bound to GL_TEXTURE_RECTANGLE of unit 0 for the whole run
    GLuint font_prog;
    GLuint box_prog;        // never built; stays 0
    GLuint font_buffer;
    GLint viewsize_loc;     // -1 when the program lacks the uniform
    GLint texturesize_loc;  // likewise
    vtstack font_stack;     // the quads of the text being drawn
    vcstack box_stack;      // created and freed, never filled
    int width, height;      // drawable size used by the next draw
    int s_x, s_y, s_w, s_h; // the rectangle last given to ren_set_scissor; limits nothing
};
extern ren_state ren;

int ren_init(SDL_Window *w);
int ren_update_viewport(int w, int h);       // stores the size only; always 0
int ren_set_scissor(int x, int y, int w, int h);  // stores the rectangle only; always 0
int ren_free();                              // always 0
int ren_render_text(const char *str, int x, int y, int w, int h, int size);
// The text of the most recent renderer failure, "Success" if there was none. Never null.
const char *ren_strerror();

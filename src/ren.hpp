// ren — the renderer: the OpenGL context, every GL object, text layout and drawing.
//
// Calling order: ren_init(window) once, on the thread that will draw; then any number of
// ren_update_viewport, ren_set_scissor and ren_render_text calls; ren_free once, while the window
// still exists. ren_init creates the GL context, loads the font "./monospace.ttf" at pixel height
// 20 into the glyph atlas, writes "./atlas.png", uploads the atlas and builds the shader program
// from "./font_vertshader.glsl" and "./font_fragshader.glsl", all from the working directory.
//
// Results: 0 on success, -1 on failure with the cause readable through ren_strerror(); ren_init
// returns GLEW's own (positive) code when GLEW fails. GL errors never fail an operation: each GL
// call is checked and a raised error is printed as one line on standard output.
//
// ren_render_text prints "rendering text: <str>", lays str out from pen origin (x, y) as one quad
// per printable codepoint, clears the drawable and draws all quads in one call. Only a text that
// outruns the atlas (a new glyph takes a cell that quads already laid out show) is drawn in more
// calls, each later one over the earlier ones in text order; every glyph shows as if drawn alone.
// w, h and size do not limit or scale anything. The caller swaps the window's buffers.
//
// This header also holds the vertex records that the GL reads directly from memory and the
// growable stacks that collect them over a frame.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <GL/glew.h>
#include <SDL.h>

struct font_atlas;

// A pair of ints, each reachable as a position (x, y) or a texel coordinate (u, v). Both views
// of a member are the same int, so reading either one is well defined with GCC and Clang.
struct vec2_i {
    union { int x; int u; };
    union { int y; int v; };
};

// One vertex of a textured glyph quad: window pixels, then atlas texels.
struct v_text {
    vec2_i pos;
    vec2_i uv;
};

// One coloured vertex; the colour encoding is not fixed, nothing draws these yet.
struct v_col {
    vec2_i pos;
    vec2_i col;
};

// The GL is told these sizes and offsets when it reads a vertex buffer.
static_assert(sizeof(vec2_i) == 8);
static_assert(sizeof(v_text) == 16 && offsetof(v_text, uv) == 8);
static_assert(sizeof(v_col) == 16 && offsetof(v_col, col) == 8);

// A growable array used as a stack. Elements 0 to idx - 1 are live and contiguous, so items and
// idx can be handed to the GL as one array; slots idx to size - 1 hold zeros or stale elements.
// Storage grows by a fixed step only when a push finds the stack full, and is never shrunk:
// clearing keeps it, so a frame that fits allocates nothing.
template <typename T>
struct vstack {
    T *items;  // realloc'd, null until the first growth
    int size;  // capacity in elements
    int idx;   // live elements; index of the next free slot
};

template <typename T>
vstack<T> vstack_init()
{
    return {nullptr, 0, 0};
}

// Adds step zeroed slots. On failure the stack is left as it was.
template <typename T>
int vstack_grow(vstack<T> *s, int step)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (!s || step < 1 || s->size > __INT_MAX__ - step)
        return -1;
    int count = s->size + step;
    T *items = (T *)realloc(s->items, (size_t)count * sizeof(T));
    if (!items)
        return -1;
    memset(items + s->size, 0, (size_t)step * sizeof(T));
    s->items = items;
    s->size = count;
    return 0;
}

template <typename T>
int vstack_push(vstack<T> *s, const T *e)
{
    if (!s || !e)
        return -1;
    if (s->idx >= s->size && vstack_grow(s, 8) != 0)
        return -1;
    s->items[s->idx++] = *e;
    return 0;
}

// The element pushed last, or an all-zero element when the stack is empty.
template <typename T>
T vstack_pop(vstack<T> *s)
{
    if (!s || s->idx == 0 || s->size == 0)
        return T{};
    return s->items[--s->idx];
}

template <typename T>
int vstack_clear(vstack<T> *s)
{
    if (!s)
        return -1;
    s->idx = 0;
    return 0;
}

// Releases the storage; the record must be set from vstack_init before it is used again.
template <typename T>
int vstack_free(vstack<T> *s)
{
    if (!s)
        return 0;
    vstack_clear(s);
    if (s->items)
        free(s->items);
    return 0;
}

using vtstack = vstack<v_text>;
using vcstack = vstack<v_col>;

inline vtstack vtstack_init() { return vstack_init<v_text>(); }
inline int vtstack_grow(vtstack *s, int step) { return vstack_grow(s, step); }
inline int vtstack_push(vtstack *s, const v_text *e) { return vstack_push(s, e); }
inline v_text vtstack_pop(vtstack *s) { return vstack_pop(s); }
inline int vtstack_clear(vtstack *s) { return vstack_clear(s); }
inline int vtstack_free(vtstack *s) { return vstack_free(s); }

inline vcstack vcstack_init() { return vstack_init<v_col>(); }
inline int vcstack_grow(vcstack *s, int step) { return vstack_grow(s, step); }
inline int vcstack_push(vcstack *s, const v_col *e) { return vstack_push(s, e); }
inline v_col vcstack_pop(vcstack *s) { return vstack_pop(s); }
inline int vcstack_clear(vcstack *s) { return vstack_clear(s); }
inline int vcstack_free(vcstack *s) { return vstack_free(s); }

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

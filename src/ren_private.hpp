// ren_private — the renderer's internal parts, shared by ren.cpp and the renderer's tests only.
//
// Error codes: every failing renderer operation stores one REN_ERR code in ren_errno right before
// it returns its failure value; a caller that fails because a callee failed keeps the callee's
// code. Nothing resets ren_errno. ren_err_msg[code] is the code's text.
//
// Checked GL call: GLCHK(glSomething(args)) makes the call, then reads glGetError once. A non-zero
// error prints one line on standard output,
//     (<file>:<line> <function>:<call text>) glError: 0x<hex> <name>
// with the bare source file name, the line of the macro (write the call on the same line), the
// enclosing function, the call as written with every white-space run reduced to one blank (the
// preprocessor's stringising does that), and the error's GL name. The call's result passes through
// unchanged and nothing else happens: GL errors never change control flow.
//
// Textures: ren_texture*(buf, w, h, upscale, downscale) create one texture from w x h texels of
// 8-bit data laid out with the GL's default 4-byte row alignment, upscale as magnification filter
// and downscale as minification filter, and leave it bound. 0 on failure (REN_INVAL, REN_TEXTURE).
//
// Shaders: ren_compile_program(vs_path, fs_path) builds a linked program from two source files;
// a stage that fails to compile or a program that fails to link prints the driver's log on
// standard error. 0 on failure. An unreadable file ends the process (see util.hpp).
#pragma once

#include "font.hpp"
#include "glcheck.hpp"
#include "ren.hpp"

#include <array>
#include <cstdint>

enum REN_ERR {
    REN_SUCCESS,
    REN_ERRNO,
    REN_INVAL,
    REN_VERTEX,
    REN_FRAGMENT,
    REN_PROGRAM,
    REN_COMPILE,
    REN_LINK,
    REN_TEXTURE,
    REN_CONTEXT,
    REN_GLEW,
    REN_FONT,
    REN_BUFFER,
    REN_UNIFORM,
    REN_ERR_COUNT
};

extern int ren_errno;
extern const char *const ren_err_msg[REN_ERR_COUNT];
// Indexed by GL error value; only 0x500, 0x501, 0x502 and 0x505 are named, the rest are null.
extern const std::array<const char *, 1286> glerr;

// Vertex attribute indices of the font shader.
enum { REN_VERTEX_IDX = 0, REN_UV_IDX = 1 };

// The GL's name for an error value; never null, never reads glerr out of its bounds.
const char *ren_gl_error_name(int error);

using ren_gl_site = gl_site;  // the call's file, line, function and text (glcheck.hpp)
// Reads glGetError once and prints the diagnostic line when it is non-zero.
void ren_gl_report(const ren_gl_site &site);

#define GLCHK(call) GL_CHECK_SITE(ren_gl_report, #call, call)

GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale);
GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale);
GLuint ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale);
GLuint ren_texturer_rect(const char *buf, int w, int h, int upscale, int downscale);

GLuint ren_compile_program(const char *vs_path, const char *fs_path);
GLuint shader_compile(const char *shader, GLuint type);
int shader_compile_error(GLuint shader);  // 0 if compiled, else -1 after printing the log
int shader_link_error(GLuint prog);       // 0 if linked, else -1 after printing the log

// Re-sends the whole atlas to its texture and rewrites "./atlas.png"; always 0.
int update_font_texture();
// Draws the whole text stack in one call, clearing the drawable first when clear is set (a
// text's first draw); always 0. Keeps the stack.
int ren_draw_font_stack(bool clear);

// Pushes the six vertices of glyph c's quad anchored at pen (gx, gy); returns the pen's next x.
int ren_push_glyph(vtstack *stack, const font_glyph *c, int gx, int gy);
// Lays str out from pen origin (x, y) onto ren.font_stack, which it empties first. When a new
// glyph is given an atlas cell that a quad on the stack samples, the stack is drawn (clearing the
// drawable on the first such draw) and emptied before the atlas upload, so every quad is drawn
// while its cell holds its glyph; the stack then holds the quads since the last draw. The number
// of draws made, 0 for any text that recycles no cell it has used; or -1 with the stack empty.
int ren_layout_text(const char *str, int x, int y);

// A glyph's record names its atlas cell by the cell's top-left texel (u, v) = (column * cell
// width, row * cell height). The layout needs that cell's index for every glyph, so the two
// divisions are done as multiplications by fixed-point reciprocals set once per text:
// floor(n * (floor(2^32 / d) + 1) / 2^32) is floor(n / d) whenever n * d < 2^32, and here n is
// below 128 cells of at most 128 texels and d at most 128.
struct ren_cell_index {
    uint64_t per_w, per_h;
};

inline ren_cell_index cell_index(const font_atlas *f)
{
    return {((uint64_t)1 << 32) / f->glyph_max_w + 1, ((uint64_t)1 << 32) / f->glyph_max_h + 1};
}

inline uint32_t cell_of(const ren_cell_index &ci, const font_glyph *c)
{
    uint32_t row = (uint32_t)(c->v * ci.per_h >> 32), column = (uint32_t)(c->u * ci.per_w >> 32);
    return row * FONT_COLUMNS + column;
}

// A set of atlas cells, one bit each.
struct ren_cells {
    uint64_t bits[FONT_CELLS / 64];
};

inline bool cells_has(const ren_cells *s, uint32_t n) { return s->bits[n / 64] >> (n % 64) & 1; }
inline void cells_add(ren_cells *s, uint32_t n) { s->bits[n / 64] |= (uint64_t)1 << (n % 64); }

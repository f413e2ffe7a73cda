// The renderer: GL context, error reporting, textures, shaders, text layout and drawing.
//
// Sections, in the order a start-up and a frame use them:
//   error texts and checked GL calls - the REN_ERR texts, the GL error names, the report line;
//   textures                         - the four texture kinds, the atlas is a rectangle one;
//   shaders                          - compile, link, their logs;
//   context and frame lifecycle      - ren_init (GLEW, the profile, fixed state, the font
//                                      pipeline), ren_free;
//   draw pass and atlas upload       - ren_draw_font_stack, update_font_texture;
//   text layout and drawing          - quads from glyph records, ren_render_text.
//
// Every GL call here goes through GLCHK except the status and log queries of a failed shader
// build, the two glUseProgram calls around the atlas re-upload and the glGetError reads that drop
// what the GL recorded before the renderer's first call. Long calls are written on one line so
// that the reported line is the one the call begins on with every compiler.
#include "ren_private.hpp"

#include "font.hpp"
#include "glcheck.hpp"
#include "utf8.hpp"
#include "util.hpp"

#include <cstdint>
#include <cstdio>

ren_state ren;
int ren_errno = REN_SUCCESS;

// Tunables: how many errors left over from context creation are read and dropped at most.
enum { REN_STALE_GL_ERRORS_MAX = 64 };

// What the context's profile adds to the renderer state: whether it is a core-profile context,
// and the vertex array object bound there from ren_init to ren_free (0 elsewhere).
static struct {
    bool core;
    GLuint vao;
} ren_profile;

const char *const ren_err_msg[REN_ERR_COUNT] = {
    "Success",
    "Look at errno",
    "Invalid or NULL arguments",
    "Failed to create opengl vertex shader",
    "Failed to create opengl fragment shader",
    "Failed to create opengl program",
    "Failed to compile shaders",
    "Failed to link shaders",
    "Failed to create texture",
    "Failed to create SDL OpenGL context",
    "GLEW Error",
    "Font Error",
    "Failed to create opengl buffer",
    "Failed to get uniform location",
};

static constexpr std::array<const char *, 1286> glerr_table()
{
    std::array<const char *, 1286> t{};
    t[0x500] = "GL_INVALID_ENUM";
    t[0x501] = "GL_INVALID_VALUE";
    t[0x502] = "GL_INVALID_OPERATION";
    t[0x505] = "GL_OUT_OF_MEMORY";
    return t;
}
const std::array<const char *, 1286> glerr = glerr_table();

const char *ren_strerror()
{
    uint64_t i = (uint64_t)(int64_t)ren_errno % REN_ERR_COUNT;
    return ren_err_msg[i];
}

// ---------------------------------------------------------------------------------------------
// Checked GL calls

const char *ren_gl_error_name(int error)
{
    if (error >= 0 && (size_t)error < glerr.size() && glerr[error])
        return glerr[error];
    return gl_error_name(error);  // the standard codes the table leaves out, and the rest
}

void ren_gl_report(const ren_gl_site &site)
{
    int error = (int)glGetError();
    if (error == 0)
        return;
    gl_print_error(site, error, ren_gl_error_name(error));
}

// ---------------------------------------------------------------------------------------------
// Textures. The four differ only in target, format and wrap mode; each spells its calls out so
// that a diagnostic line names the operation and the literal arguments.

GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    if (!buf || w < 1 || h < 1) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    GLCHK(glGenTextures(1, &t));
    if (t == 0) {
        ren_errno = REN_TEXTURE;
        return 0;
    }
    GLCHK(glBindTexture(GL_TEXTURE_2D, t));
    GLCHK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, buf));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, downscale));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, upscale));
    return t;
}

GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    if (!buf || w < 1 || h < 1) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    GLCHK(glGenTextures(1, &t));
    if (t == 0) {
        ren_errno = REN_TEXTURE;
        return 0;
    }
    GLCHK(glBindTexture(GL_TEXTURE_2D, t));
    GLCHK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, buf));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, downscale));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, upscale));
    return t;
}

GLuint ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    if (!buf || w < 1 || h < 1) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    GLCHK(glGenTextures(1, &t));
    if (t == 0) {
        ren_errno = REN_TEXTURE;
        return 0;
    }
    GLCHK(glBindTexture(GL_TEXTURE_2D, t));
    GLCHK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, buf));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, downscale));
    GLCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, upscale));
    return t;
}

GLuint ren_texturer_rect(const char *buf, int w, int h, int upscale, int downscale)
{
    if (!buf || w < 1 || h < 1) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    GLCHK(glGenTextures(1, &t));
    if (t == 0) {
        ren_errno = REN_TEXTURE;
        return 0;
    }
    GLCHK(glBindTexture(GL_TEXTURE_RECTANGLE, t));
    GLCHK(glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, buf));
    GLCHK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    GLCHK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    GLCHK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, downscale));
    GLCHK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, upscale));
    return t;
}

// ---------------------------------------------------------------------------------------------
// Shaders

static const char *shader_type_word(GLint type)
{
    switch (type) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    case GL_GEOMETRY_SHADER: return "geometry";
    default: return "unknown";
    }
}

int shader_compile_error(GLuint shader)
{
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status)
        return 0;
    GLint len = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
    if (len < 0)
        len = 0;
    char *log = (char *)emalloc((unsigned long)len + 1);
    log[0] = log[len] = '\0';  // an empty string when the driver has no log
    glGetShaderInfoLog(shader, len, NULL, log);
    GLint type = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    fprintf(stderr, "Compile failure in %s shader:\n%s\n", shader_type_word(type), log);
    efree(log);
    return -1;
}

int shader_link_error(GLuint prog)
{
    GLint status = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status)
        return 0;
    GLint len = 0;
    glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
    if (len < 0)
        len = 0;
    char *log = (char *)emalloc((unsigned long)len + 1);
    log[0] = log[len] = '\0';
    glGetProgramInfoLog(prog, len, NULL, log);
    fprintf(stderr, "Linker failure: %s\n", log);
    efree(log);
    return -1;
}

GLuint shader_compile(const char *shader, GLuint type)
{
    GLuint s = GLCHK(glCreateShader(type));
    if (s == 0) {
        ren_errno = REN_VERTEX;  // one code for both stages
        return 0;
    }
    GLCHK(glShaderSource(s, 1, &shader, NULL));
    GLCHK(glCompileShader(s));
    if (shader_compile_error(s) != 0) {
        ren_errno = REN_COMPILE;
        return 0;
    }
    return s;
}

GLuint ren_compile_program(const char *vs_path, const char *fs_path)
{
    if (!vs_path || !fs_path) {
        ren_errno = REN_INVAL;
        return 0;
    }
    char *str = NULL;
    dump_file(vs_path, &str, NULL);
    if (!str) {
        ren_errno = REN_ERRNO;
        return 0;
    }
    GLuint gl_vertshader = shader_compile(str, GL_VERTEX_SHADER);
    efree(str);
    if (gl_vertshader == 0)
        return 0;

    str = NULL;
    dump_file(fs_path, &str, NULL);
    if (!str) {
        ren_errno = REN_ERRNO;
        return 0;
    }
    GLuint gl_fragshader = shader_compile(str, GL_FRAGMENT_SHADER);
    efree(str);
    if (gl_fragshader == 0)
        return 0;

    GLuint prog = GLCHK(glCreateProgram());
    if (prog == 0) {
        ren_errno = REN_PROGRAM;
        return 0;
    }
    GLCHK(glAttachShader(prog, gl_vertshader));
    GLCHK(glAttachShader(prog, gl_fragshader));
    GLCHK(glLinkProgram(prog));
    if (shader_link_error(prog) != 0) {
        ren_errno = REN_LINK;
        return 0;
    }
    // The shader objects stay alive (undeleted) and go with the context.
    GLCHK(glDetachShader(prog, gl_vertshader));
    GLCHK(glDetachShader(prog, gl_fragshader));
    return prog;
}

// ---------------------------------------------------------------------------------------------
// Context and frame lifecycle

int ren_update_viewport(int w, int h)
{
    ren.width = w;
    ren.height = h;
    return 0;
}

int ren_set_scissor(int x, int y, int w, int h)
{
    ren.s_x = x;
    ren.s_y = y;
    ren.s_w = w;
    ren.s_h = h;
    return 0;
}

// Errors the GL recorded before the renderer's first call: SDL's own queries while it made the
// context, GLEW's while it loaded the entry points. Read and dropped, so that every reported line
// names the call that raised it. Bounded, since a lost or broken context may never report none.
static void drop_stale_gl_errors()
{
    for (int i = 0; i < REN_STALE_GL_ERRORS_MAX && glGetError() != GL_NO_ERROR; i++) {
    }
}

// Whether the context lacks what only the compatibility profile keeps: a core profile from 3.2
// on; before that, a 3.1 context without ARB_compatibility or a forward-compatible 3.0 one.
static bool context_is_core()
{
    GLint bits = 0;
    if (GLEW_VERSION_3_2) {
        GLCHK(glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &bits));
        return (bits & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    }
    if (GLEW_VERSION_3_1)
        return !GLEW_ARB_compatibility;
    if (GLEW_VERSION_3_0) {
        GLCHK(glGetIntegerv(GL_CONTEXT_FLAGS, &bits));
        return (bits & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0;
    }
    return false;
}

// A core-profile context has no default vertex array object, so one is bound for the whole run,
// and lacks the fixed-function texture enables. A compatibility context gets neither change.
static bool setup_core_profile()
{
    ren_profile = {};
    ren_profile.core = context_is_core();
    if (!ren_profile.core)
        return true;
    if (!glGenVertexArrays || !glBindVertexArray)  // GLEW did not load them
        return false;
    GLCHK(glGenVertexArrays(1, &ren_profile.vao));
    GLCHK(glBindVertexArray(ren_profile.vao));
    return true;
}

int ren_init(SDL_Window *w)
{
    if (!w) {
        ren_errno = REN_INVAL;
        return -1;
    }
    ren.gl = SDL_GL_CreateContext(w);
    if (!ren.gl) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    // With an EGL context (Wayland, X11 with EGL, SDL's offscreen driver) glewInit loads every
    // GL entry point and then fails in its GLX part alone; the renderer uses no GLX extension.
    // It comes before the fixed state, which depends on the context's profile.
    GLenum glew = glewInit();
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
        ren_errno = REN_GLEW;
        return (int)glew;
    }
    drop_stale_gl_errors();
    if (!setup_core_profile()) {
        ren_errno = REN_GLEW;
        return -1;
    }
    GLCHK(glEnable(GL_BLEND));
    GLCHK(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    GLCHK(glDisable(GL_CULL_FACE));
    GLCHK(glDisable(GL_DEPTH_TEST));
    GLCHK(glEnable(GL_SCISSOR_TEST));
    if (!ren_profile.core) {
        GLCHK(glEnable(GL_TEXTURE_2D));
        GLCHK(glEnable(GL_TEXTURE_RECTANGLE));
    }

    // The font pipeline: atlas, its image and texture, the program, the stacks and the buffer.
    ren.font = font_init();
    if (!ren.font) {
        ren_errno = REN_FONT;
        return -1;
    }
    if (font_load(ren.font, "./monospace.ttf", 20) != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    font_dump(ren.font, "./atlas.png");
    ren.font_texture = ren_texturer_rect((const char *)ren.font->atlas, (int)ren.font->width,
                                         (int)ren.font->height, GL_LINEAR, GL_LINEAR);
    if (ren.font_texture == 0)
        return -1;
    ren.font_prog = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
    if (ren.font_prog == 0)
        return -1;
    ren.font_stack = vtstack_init();
    ren.box_stack = vcstack_init();
    GLCHK(glGenBuffers(1, &ren.font_buffer));
    if (ren.font_buffer == 0) {
        ren_errno = REN_BUFFER;
        return -1;
    }
    ren.viewsize_loc = GLCHK(glGetUniformLocation(ren.font_prog, "viewsize"));
    if (ren.viewsize_loc == -1)
        printf("uniform %s was optimized away\n", "viewsize");
    ren.texturesize_loc = GLCHK(glGetUniformLocation(ren.font_prog, "texturesize"));
    if (ren.texturesize_loc == -1)
        printf("uniform %s was optimized away\n", "texturesize");

    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    ren_update_viewport(width, height);
    GLCHK(glClearColor(0.3f, 0.3f, 0.3f, 0.f));
    GLCHK(glClear(GL_COLOR_BUFFER_BIT));
    return 0;
}

int ren_free()
{
    GLCHK(glUseProgram(0));
    GLCHK(glBindBuffer(GL_ARRAY_BUFFER, 0));
    GLCHK(glDeleteTextures(1, &ren.font_texture));
    GLCHK(glDeleteBuffers(1, &ren.font_buffer));
    if (ren_profile.vao) {  // deleting the bound vertex array object unbinds it
        GLCHK(glDeleteVertexArrays(1, &ren_profile.vao));
        ren_profile.vao = 0;
    }
    SDL_GL_DeleteContext(ren.gl);
    vtstack_free(&ren.font_stack);
    vcstack_free(&ren.box_stack);
    font_free(ren.font);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Draw pass and atlas upload. A call text keeps the blank after "(" where the diagnostic line
// shows one, since the line prints the call as written.

int update_font_texture()
{
    glUseProgram(ren.font_prog);
    GLCHK(glTexSubImage2D( GL_TEXTURE_RECTANGLE, 0, 0, 0, ren.font->width, ren.font->height, GL_RED, GL_UNSIGNED_BYTE, ren.font->atlas));
    font_dump(ren.font, "./atlas.png");
    glUseProgram(0);
    return 0;
}

int ren_draw_font_stack(bool clear)
{
    GLCHK(glUseProgram(ren.font_prog));
    GLCHK(glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer));
    GLCHK(glViewport(0, 0, ren.width, ren.height));
    GLCHK(glScissor(0, 0, ren.width, ren.height));
    if (clear)
        GLCHK(glClear(GL_COLOR_BUFFER_BIT));
    GLCHK(glUniform2i(ren.viewsize_loc, ren.width, ren.height));
    GLCHK(glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height));
    GLCHK(glEnableVertexAttribArray(REN_VERTEX_IDX));
    GLCHK(glEnableVertexAttribArray(REN_UV_IDX));
    GLCHK(glVertexAttribPointer( REN_VERTEX_IDX, 2, GL_INT, GL_FALSE, sizeof(struct v_text), 0));
    GLCHK(glVertexAttribPointer( REN_UV_IDX, 2, GL_INT, GL_FALSE, sizeof(struct v_text), (void*)sizeof(vec2_i)));
    GLCHK(glBufferData( GL_ARRAY_BUFFER, ren.font_stack.idx*sizeof(struct v_text), ren.font_stack.items, GL_DYNAMIC_DRAW));
    GLCHK(glDrawArrays(GL_TRIANGLES, 0, ren.font_stack.idx));
    GLCHK(glDisableVertexAttribArray(REN_VERTEX_IDX));
    GLCHK(glDisableVertexAttribArray(REN_UV_IDX));
    GLCHK(glBindBuffer(GL_ARRAY_BUFFER, 0));
    GLCHK(glUseProgram(0));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Text layout

static v_text vertex(int x, int y, int u, int v)
{
    v_text e;
    e.pos.x = x;
    e.pos.y = y;
    e.uv.u = u;
    e.uv.v = v;
    return e;
}

int ren_push_glyph(vtstack *stack, const font_glyph *c, int gx, int gy)
{
    // Unsigned wrap-around turns a two's-complement offset into a signed move.
    int L = (int)((uint32_t)gx + c->x), R = (int)((uint32_t)L + c->w);
    int T = (int)((uint32_t)gy + c->y), B = (int)((uint32_t)T + c->h);
    int uL = (int)c->u, uR = (int)(c->u + c->w);
    int vT = (int)c->v, vB = (int)(c->v + c->h);
    // Two triangles sharing the bottom-left to top-right diagonal.
    const v_text quad[6] = {
        vertex(L, B, uL, vB), vertex(R, B, uR, vB), vertex(R, T, uR, vT),
        vertex(L, B, uL, vB), vertex(R, T, uR, vT), vertex(L, T, uL, vT),
    };
    for (const v_text &e : quad)
        vtstack_push(stack, &e);  // a vertex that finds no room is left out
    return (int)((uint32_t)gx + c->a);
}

static bool is_control(uint32_t cp) { return cp < 32 || cp == 127; }

int ren_layout_text(const char *str, int x, int y)
{
    vtstack_clear(&ren.font_stack);
    ren_cells sampled = {};  // the cells that the quads on the stack sample
    const ren_cell_index ci = cell_index(ren.font);
    int draws = 0;
    int gx = x, gy = y;
    size_t off = 0;
    for (;;) {
        uint32_t cp = 0;
        size_t ret = utf8_decode(str + off, SIZE_MAX, &cp);
        if (ret == 0 || cp == 0)
            break;
        if (!is_control(cp)) {
            int updated = 0;
            const font_glyph *g = font_get_glyph_texture(ren.font, cp, &updated);
            if (!g) {
                ren_errno = REN_FONT;
                vtstack_clear(&ren.font_stack);
                return -1;
            }
            const font_glyph c = *g;
            const uint32_t cell = cell_of(ci, &c);
            if (updated) {
                // The cache recycles cells, so the new glyph may have taken the cell of a glyph
                // laid out earlier in this walk. The texture shows that glyph until the upload
                // below: draw the quads that sample it first. Only the first draw clears.
                if (cells_has(&sampled, cell)) {
                    ren_draw_font_stack(draws++ == 0);
                    vtstack_clear(&ren.font_stack);
                    sampled = {};
                }
                // Upload before the quad exists, so no draw ever samples a cell the texture lacks.
                if (update_font_texture() != 0) {
                    ren_errno = REN_TEXTURE;
                    vtstack_clear(&ren.font_stack);
                    return -1;
                }
            }
            if (c.w != 0 && c.h != 0)  // a quad of no area samples nothing
                cells_add(&sampled, cell);
            gx = ren_push_glyph(&ren.font_stack, &c, gx, gy);
        }
        if (cp == '\r') {
            gx = x;
        } else if (cp == '\n') {
            gy = (int)((uint32_t)gy + ren.font->glyph_max_h);
            gx = x;
        }
        off += ret;
    }
    return draws;
}

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
    (void)size;  // glyphs always have the atlas's pixel height
    if (!str) {
        ren_errno = REN_INVAL;
        return -1;
    }
    printf("rendering text: %s\n", str);
    int drawn = ren_layout_text(str, x, y);
    if (drawn < 0)
        return -1;
    ren_set_scissor(x, y, w, h);
    ren_draw_font_stack(drawn == 0);
    vtstack_clear(&ren.font_stack);
    return 0;
}

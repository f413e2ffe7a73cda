// The library: set-up from options, measurement, and frames of clipped, coloured text and
// rectangles drawn through one vertex buffer (textrender.hpp states the contract).
//
// Sections:
//   codes and state      - the result texts, the one state record, the vertex record;
//   fonts                - the face and its fallbacks, a codepoint's font and glyph;
//   GL objects           - the built-in shader pair, program, vertex array, buffer, texture;
//   program cache        - the built program's binary kept in a file for the next start;
//   set-up               - tr_prepare, tr_init, tr_free, tr_set_size;
//   glyphs and uploads   - a glyph for a codepoint, the draw that must precede a recycled shelf;
//   measurement          - advances, widths, hits;
//   frames               - clipped quads, tr_begin .. tr_end.
#include "textrender.hpp"

#include "atlas.hpp"
#include "face.hpp"
#include "file.hpp"
#include "glcheck.hpp"
#include "png.hpp"
#include "utf8.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// ---------------------------------------------------------------------------------------------
// Codes and state

static const char *const tr_err_msg[TR_ERR_COUNT] = {
    "success",
    "invalid argument",
    "the font file cannot be read",
    "a font collection without a face of that index",
    "a variable OpenType font (CFF2 outlines), which is not read",
    "not a font, or a damaged one",
    "no printable ASCII glyph has an outline (a bitmap-only font)",
    "the pixel height is outside 1 to 512",
    "the OpenGL set-up failed",
};
static_assert(TR_MAX_PIXEL_HEIGHT == 512);

const char *tr_strerror(int code)
{
    return code >= 0 && code < TR_ERR_COUNT ? tr_err_msg[code] : "unknown result code";
}

const char *tr_file_strerror(int result) { return result == 0 ? "success" : file_strerror(result); }

size_t tr_utf8_decode(const char *s, size_t len, uint32_t *cp) { return utf8_decode(s, len, cp); }

namespace {

// One vertex: drawable pixels, atlas texels (-1, -1 for a fill), 8-bit RGBA. Every quad is cut
// to the drawable, whose sides are at most TR_MAX_DRAWABLE, and the atlas is at most
// TR_ATLAS_MAX_SIDE texels a side, so 16 bits hold each coordinate; a small vertex is what a full
// page moves most.
struct tr_vertex {
    int16_t x, y, u, v;
    tr_color col;
};
static_assert(sizeof(tr_vertex) == 12 && offsetof(tr_vertex, u) == 4 && offsetof(tr_vertex, col) == 8);
static_assert(TR_MAX_DRAWABLE <= INT16_MAX && TR_ATLAS_MAX_SIDE <= INT16_MAX);

enum { TR_POS_IDX = 0, TR_UV_IDX = 1, TR_COL_IDX = 2 };

// Tunables: advances tr_advance remembers and glyphs the drawing remembers, by codepoint modulo
// these: a glyph drawn before costs a table read instead of the atlas's and the font's look-ups.
enum { TR_ADVANCE_MEMO = 1024, TR_GLYPH_MEMO = 1024 };

struct tr_advance_memo {
    uint32_t cp;  // 0: empty (a control character, never remembered)
    int advance;
};

// A glyph the atlas answered for cp, valid while its shelf has not been emptied since.
struct tr_glyph_memo {
    uint32_t cp;  // 0: empty
    uint32_t shelf, gen;
    atlas_glyph g;
};

// The frame's quads not yet drawn.
struct tr_verts {
    tr_vertex *items;
    size_t n, cap;
};

struct tr_state {
    bool prepared;         // GLEW, the program, the vertex array and buffer exist
    bool ready;
    bool in_frame;
    face *faces[1 + TR_MAX_FALLBACKS];  // the font, then its fallbacks that loaded
    int face_count;
    int fallback_results[TR_MAX_FALLBACKS];
    int fallback_count;
    int pixel_height, line_height, baseline;
    atlas glyphs;
    std::unordered_map<uint32_t, uint32_t> *fonts_of;  // codepoint: face << 24 | glyph index
    char *atlas_png;       // null: never written
    char *vs, *fs;         // the program's own sources, null for the built-in pair
    GLuint prog, vao, buffer, texture;
    int texture_w, texture_h;  // the texture's size, the atlas's when last sent
    GLsizeiptr buffer_bytes;   // the buffer's storage
    bool unpack_set;           // the unpack state is the atlas's, until the call ends
    GLint viewsize_loc, texturesize_loc, atlas_loc;
    tr_verts verts;
    bool atlas_sampled;        // a pending tr_atlas quad samples the whole atlas
    int view_w, view_h;
    uint32_t frame_draws;
    tr_stats stats;
    tr_advance_memo advances[TR_ADVANCE_MEMO];  // at the present size
    tr_glyph_memo glyph_memo[TR_GLYPH_MEMO];    // at the present size
    int atlas_png_error, program_cache_error;   // the last writes' results
};

tr_state tr;

}  // namespace

static char *copy_of(const char *text)
{
    if (!text)
        return nullptr;
    const size_t n = strlen(text) + 1;
    char *c = (char *)malloc(n);
    return c ? (char *)memcpy(c, text, n) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Fonts

// Opens the font and its fallbacks; a fallback that fails is skipped with its reason kept.
static int open_fonts(const tr_options *opt)
{
    int r = TR_OK;
    tr.faces[0] = face_open(opt->font_path, opt->face_index, &r);
    if (!tr.faces[0])
        return r;
    tr.face_count = 1;
    tr.fallback_count = opt->fallback_count < TR_MAX_FALLBACKS ? opt->fallback_count : TR_MAX_FALLBACKS;
    for (int i = 0; i < tr.fallback_count; i++) {
        face *f = face_open(opt->fallback_paths[i], 0, &tr.fallback_results[i]);
        if (f)
            tr.faces[tr.face_count++] = f;
    }
    return TR_OK;
}

static void close_fonts()
{
    for (int i = 0; i < tr.face_count; i++)
        face_close(tr.faces[i]);
    tr.face_count = 0;
}

// Every face at the new height, and the line's metrics from the font's box. False when the
// font's span is degenerate; a fallback whose span is is left out of the look-ups.
static bool set_heights(int px)
{
    if (!face_set_height(tr.faces[0], px))
        return false;
    for (int i = 1; i < tr.face_count; i++)
        if (!face_set_height(tr.faces[i], px)) {
            face_close(tr.faces[i]);
            tr.faces[i--] = tr.faces[--tr.face_count];
        }
    int top, bottom;
    face_box(tr.faces[0], &top, &bottom);
    if (top - bottom < 1)
        return false;
    tr.pixel_height = px;
    tr.line_height = top - bottom;
    tr.baseline = top;
    return true;
}

// The face and glyph index that draw cp: the first face that has it, else the font's
// missing-glyph shape. Remembered per codepoint.
static uint32_t font_of(uint32_t cp)
{
    auto it = tr.fonts_of->find(cp);
    if (it != tr.fonts_of->end())
        return it->second;
    uint32_t found = 0;
    for (int i = 0; i < tr.face_count; i++) {
        const int idx = face_glyph_index(tr.faces[i], cp);
        if (idx > 0) {
            found = (uint32_t)i << 24 | (uint32_t)idx;
            break;
        }
    }
    (*tr.fonts_of)[cp] = found;
    return found;
}

int tr_fallback_result(int i)
{
    return tr.ready && i >= 0 && i < tr.fallback_count ? tr.fallback_results[i] : TR_INVAL;
}

// ---------------------------------------------------------------------------------------------
// GL objects

static const char tr_vertex_glsl[] = R"(#version 330
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 col;
uniform ivec2 viewsize;
out vec2 texel;
flat out vec4 tint;
void main()
{
    vec2 ndc = pos / vec2(viewsize) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    texel = uv;
    tint = col;
}
)";

// A fill's texel coordinate is negative: full coverage, no texture read.
static const char tr_fragment_glsl[] = R"(#version 330
uniform sampler2DRect atlas;
in vec2 texel;
flat in vec4 tint;
out vec4 colour;
void main()
{
    float cover = texel.x < 0.0 ? 1.0 : texture(atlas, texel).r;
    colour = vec4(tint.rgb, tint.a * cover);
}
)";

// A stage's or a program's log on standard error, as the contract says a failed build prints.
static void print_log(GLuint object, bool program)
{
    GLint len = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    char *log = len > 0 ? (char *)malloc((size_t)len) : nullptr;
    if (!log)
        return;
    if (program)
        glGetProgramInfoLog(object, len, nullptr, log);
    else
        glGetShaderInfoLog(object, len, nullptr, log);
    fprintf(stderr, "%s\n", log);
    free(log);
}

static GLuint compile_stage(const char *source, GLenum type)
{
    GLuint sh = GL_CHECK(glCreateShader(type));
    if (!sh)
        return 0;
    GL_CHECK(glShaderSource(sh, 1, &source, nullptr));
    GL_CHECK(glCompileShader(sh));
    GLint ok = GL_FALSE;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        print_log(sh, false);
        GL_CHECK(glDeleteShader(sh));
        return 0;
    }
    return sh;
}

static GLuint build_program(const char *vs, const char *fs, bool retrievable)
{
    GLuint v = compile_stage(vs, GL_VERTEX_SHADER);
    GLuint f = v ? compile_stage(fs, GL_FRAGMENT_SHADER) : 0;
    GLuint prog = f ? GL_CHECK(glCreateProgram()) : 0;
    if (prog) {
        if (retrievable)
            GL_CHECK(glProgramParameteri(prog, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE));
        GL_CHECK(glAttachShader(prog, v));
        GL_CHECK(glAttachShader(prog, f));
        GL_CHECK(glLinkProgram(prog));
        GLint ok = GL_FALSE;
        glGetProgramiv(prog, GL_LINK_STATUS, &ok);
        if (!ok) {
            print_log(prog, true);
            GL_CHECK(glDeleteProgram(prog));
            prog = 0;
        }
    }
    if (v)
        GL_CHECK(glDeleteShader(v));
    if (f)
        GL_CHECK(glDeleteShader(f));
    return prog;
}

// The vertex array records the buffer and the three attributes once.
static void build_vertex_array()
{
    GL_CHECK(glGenVertexArrays(1, &tr.vao));
    GL_CHECK(glGenBuffers(1, &tr.buffer));
    GL_CHECK(glBindVertexArray(tr.vao));
    GL_CHECK(glBindBuffer(GL_ARRAY_BUFFER, tr.buffer));
    GL_CHECK(glEnableVertexAttribArray(TR_POS_IDX));
    GL_CHECK(glEnableVertexAttribArray(TR_UV_IDX));
    GL_CHECK(glEnableVertexAttribArray(TR_COL_IDX));
    GL_CHECK(glVertexAttribPointer(TR_POS_IDX, 2, GL_SHORT, GL_FALSE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, x)));
    GL_CHECK(glVertexAttribPointer(TR_UV_IDX, 2, GL_SHORT, GL_FALSE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, u)));
    GL_CHECK(glVertexAttribPointer(TR_COL_IDX, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, col)));
}

// The atlas texture anew at the atlas's size, all of it sent; it stays bound to unit 0. Every
// quad is 1:1 with its texels, so nearest and linear filtering read the same value; nearest is
// the smaller machine code for a software renderer to build and run.
static void unpack_done();

static bool build_texture()
{
    unpack_done();  // the whole image is read with the default row length
    if (tr.texture)
        GL_CHECK(glDeleteTextures(1, &tr.texture));
    tr.texture = 0;
    GL_CHECK(glActiveTexture(GL_TEXTURE0));
    GL_CHECK(glGenTextures(1, &tr.texture));
    if (!tr.texture)
        return false;
    GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, tr.texture));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    GL_CHECK(glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_R8, tr.glyphs.w, tr.glyphs.h, 0, GL_RED, GL_UNSIGNED_BYTE, tr.glyphs.pixels));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 4));
    tr.texture_w = tr.glyphs.w;
    tr.texture_h = tr.glyphs.h;
    tr.glyphs.dirty_y0 = tr.glyphs.dirty_y1 = 0;
    return true;
}

// The largest atlas side: the tunable's, or the driver's when that is less.
static int max_atlas_side()
{
    GLint driver = 0;
    GL_CHECK(glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &driver));
    return driver > 0 && driver < TR_ATLAS_MAX_SIDE ? (int)driver : (int)TR_ATLAS_MAX_SIDE;
}

// ---------------------------------------------------------------------------------------------
// Program cache
//
// The file: "TRPB", then five little-endian 32-bit words (layout version, binary format, the
// vertex source's length, the fragment source's, the binary's), then the two sources and the
// driver's binary. A program is taken from it only when both sources are the very bytes given
// and the driver lists the format and accepts the binary; the driver checks its own binaries
// (Mesa's carry a checksum and the driver's build), so a damaged or stale file costs one build.

enum { TR_CACHE_VERSION = 1, TR_CACHE_HEADER = 4 + 5 * 4 };

static uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put_le32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

static bool program_binaries() { return GLEW_VERSION_4_1 || GLEW_ARB_get_program_binary; }

static bool format_listed(GLenum format)
{
    GLint n = 0;
    GL_CHECK(glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &n));
    if (n <= 0 || n > 64)
        return false;
    GLint formats[64];
    GL_CHECK(glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats));
    for (GLint i = 0; i < n; i++)
        if ((GLenum)formats[i] == format)
            return true;
    return false;
}

// The program the file at path holds for these sources, or 0.
static GLuint cached_program(const char *path, const char *vs, const char *fs)
{
    struct stat st;
    char *file = nullptr;
    int len = 0;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > TR_PROGRAM_CACHE_MAX ||
        file_read(path, &file, &len) != 0)
        return 0;
    const unsigned char *b = (const unsigned char *)file;
    const uint64_t vs_len = strlen(vs), fs_len = strlen(fs);
    GLuint prog = 0;
    if (len >= TR_CACHE_HEADER && memcmp(b, "TRPB", 4) == 0 && le32(b + 4) == TR_CACHE_VERSION &&
        le32(b + 12) == vs_len && le32(b + 16) == fs_len &&
        (uint64_t)TR_CACHE_HEADER + vs_len + fs_len + le32(b + 20) == (uint64_t)len &&
        memcmp(b + TR_CACHE_HEADER, vs, vs_len) == 0 &&
        memcmp(b + TR_CACHE_HEADER + vs_len, fs, fs_len) == 0 && format_listed(le32(b + 8))) {
        prog = GL_CHECK(glCreateProgram());
        GL_CHECK(glProgramBinary(prog, le32(b + 8), b + TR_CACHE_HEADER + vs_len + fs_len,
                              (GLsizei)le32(b + 20)));
        GLint ok = GL_FALSE;
        GL_CHECK(glGetProgramiv(prog, GL_LINK_STATUS, &ok));
        if (!ok) {
            GL_CHECK(glDeleteProgram(prog));
            prog = 0;
        }
    }
    free(file);
    return prog;
}

// Keeps prog's binary at path for the next start; a failure only costs that start a build, and
// is kept in the statistics. Only a regular file, or nothing, at path is replaced.
static void cache_program(const char *path, GLuint prog, const char *vs, const char *fs)
{
    GLint bin_len = 0;
    GL_CHECK(glGetProgramiv(prog, GL_PROGRAM_BINARY_LENGTH, &bin_len));
    const size_t vs_len = strlen(vs), fs_len = strlen(fs);
    if (bin_len <= 0)
        return;
    const uint64_t total = (uint64_t)TR_CACHE_HEADER + vs_len + fs_len + (uint64_t)bin_len;
    if (total > TR_PROGRAM_CACHE_MAX)
        return;
    unsigned char *b = (unsigned char *)malloc((size_t)total);
    if (!b)
        return;
    GLsizei got = 0;
    GLenum format = 0;
    GL_CHECK(glGetProgramBinary(prog, bin_len, &got, &format, b + TR_CACHE_HEADER + vs_len + fs_len));
    if (got == bin_len) {
        memcpy(b, "TRPB", 4);
        const uint32_t words[5] = {TR_CACHE_VERSION, format, (uint32_t)vs_len, (uint32_t)fs_len,
                                   (uint32_t)got};
        for (int i = 0; i < 5; i++)
            put_le32(b + 4 + 4 * i, words[i]);
        memcpy(b + TR_CACHE_HEADER, vs, vs_len);
        memcpy(b + TR_CACHE_HEADER + vs_len, fs, fs_len);
        file_remove_stale_temps(path);
        tr.program_cache_error = file_replace_regular(path, b, (size_t)total);
    }
    free(b);
}

// ---------------------------------------------------------------------------------------------
// Set-up

static bool same_text(const char *a, const char *b) { return a == b || (a && b && !strcmp(a, b)); }

// Whether opt's shader fields name the sources the program was built from.
static bool same_sources(const tr_options *opt)
{
    return same_text(tr.vs, opt->vertex_source) && same_text(tr.fs, opt->fragment_source);
}

static void free_program()
{
    if (tr.prog)
        GL_CHECK(glDeleteProgram(tr.prog));
    tr.prog = 0;
    free(tr.vs), free(tr.fs);
    tr.vs = tr.fs = nullptr;
}

static bool build_own_program(const tr_options *opt)
{
    const bool own = !opt->vertex_source;
    const char *vs = own ? tr_vertex_glsl : opt->vertex_source;
    const char *fs = own ? tr_fragment_glsl : opt->fragment_source;
    const bool cached = opt->program_cache && program_binaries();
    tr.prog = cached ? cached_program(opt->program_cache, vs, fs) : 0;
    if (!tr.prog) {
        tr.prog = build_program(vs, fs, cached);
        if (!tr.prog)
            return false;
        if (cached)
            cache_program(opt->program_cache, tr.prog, vs, fs);
    }
    tr.vs = copy_of(opt->vertex_source);
    tr.fs = copy_of(opt->fragment_source);
    tr.viewsize_loc = GL_CHECK(glGetUniformLocation(tr.prog, "viewsize"));
    tr.texturesize_loc = GL_CHECK(glGetUniformLocation(tr.prog, "texturesize"));
    tr.atlas_loc = GL_CHECK(glGetUniformLocation(tr.prog, "atlas"));
    return true;
}

// What needs the context but not the font: GLEW, the program, the vertex array and buffer.
static int prepare_gl(const tr_options *opt)
{
    // GLEW 2 reads a core profile's extensions one by one, so its experimental mode is not
    // needed; that mode looks up every entry point GLEW knows, present or not, which costs a
    // software driver milliseconds of the first frame. A caller that set it keeps it.
    GLenum glew = glewInit();
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY)
        return TR_GL;
    // Errors left by the context's creation and GLEW's probing belong to no call of ours.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
    if (!GLEW_VERSION_3_3 || !build_own_program(opt))
        return TR_GL;
    build_vertex_array();
    tr.prepared = true;
    return tr.vao && tr.buffer ? TR_OK : TR_GL;
}

static int init_gl(const tr_options *opt)
{
    if (!tr.prepared)
        return prepare_gl(opt);
    if (same_sources(opt))
        return TR_OK;
    free_program();
    return build_own_program(opt) ? TR_OK : TR_GL;
}

static bool shader_fields_valid(const tr_options *opt)
{
    return opt && !opt->vertex_source == !opt->fragment_source;
}

static void write_atlas_png()
{
    if (tr.atlas_png)
        tr.atlas_png_error = png_write_gray(tr.atlas_png, tr.glyphs.pixels, tr.glyphs.w, tr.glyphs.h, tr.glyphs.w);
}

static const atlas_entry *glyph_lookup(uint32_t cp);

// A new atlas at the present height, its texture, fresh statistics and memories, and the
// printable ASCII glyphs rasterised into it; TR_FONT_EMPTY when none of '!' to '~' has pixels.
static int fill_atlas(int max_side)
{
    atlas_free(&tr.glyphs);
    tr.fonts_of->clear();
    memset(tr.advances, 0, sizeof tr.advances);
    memset(tr.glyph_memo, 0, sizeof tr.glyph_memo);
    tr.stats = {};
    int side = TR_ATLAS_FIRST_SIDE;
    while (side < 2 * tr.line_height && side < max_side)
        side *= 2;
    if (!atlas_init(&tr.glyphs, side, max_side) || !build_texture())
        return TR_GL;
    bool drawn = false;
    for (uint32_t cp = 32; cp <= 126; cp++) {
        const atlas_entry *e = glyph_lookup(cp);
        drawn = drawn || (cp > 32 && e && e->g.w > 0 && e->g.h > 0);
    }
    unpack_done();
    tr.stats = {};
    tr.stats.glyphs_in_use = (uint32_t)tr.glyphs.map.size();
    write_atlas_png();
    return drawn ? TR_OK : TR_FONT_EMPTY;
}

int tr_prepare(const tr_options *opt)
{
    if (tr.prepared || tr.ready || !shader_fields_valid(opt))
        return TR_INVAL;
    const int r = prepare_gl(opt);
    if (r != TR_OK) {
        tr.prepared = true;  // so that tr_free releases what was made
        tr_free();
    }
    return r;
}

static bool options_valid(const tr_options *opt)
{
    return shader_fields_valid(opt) && opt->font_path && opt->face_index >= 0 &&
           opt->fallback_count >= 0 && (opt->fallback_count == 0 || opt->fallback_paths) &&
           (opt->atlas_max_side == 0 || opt->atlas_max_side >= 64);
}

int tr_init(const tr_options *opt)
{
    if (tr.ready || !options_valid(opt))
        return TR_INVAL;
    if (opt->pixel_height < 1 || opt->pixel_height > TR_MAX_PIXEL_HEIGHT)
        return TR_FONT_SIZE;
    tr.fonts_of = new std::unordered_map<uint32_t, uint32_t>();
    int r = open_fonts(opt);
    if (r == TR_OK && !set_heights(opt->pixel_height))
        r = TR_FONT_DAMAGED;
    if (r == TR_OK)
        r = init_gl(opt);
    if (r == TR_OK) {
        tr.atlas_png = copy_of(opt->atlas_png);
        const int own = max_atlas_side();
        r = fill_atlas(opt->atlas_max_side > 0 && opt->atlas_max_side < own ? opt->atlas_max_side : own);
    }
    if (r != TR_OK) {
        tr.ready = true;  // so that tr_free releases what was made
        tr_free();
        return r;
    }
    tr.ready = true;
    return TR_OK;
}

void tr_free()
{
    if (!tr.ready && !tr.prepared)
        return;
    free_program();
    if (tr.texture)
        GL_CHECK(glDeleteTextures(1, &tr.texture));
    if (tr.buffer)
        GL_CHECK(glDeleteBuffers(1, &tr.buffer));
    if (tr.vao)
        GL_CHECK(glDeleteVertexArrays(1, &tr.vao));
    free(tr.verts.items);
    atlas_free(&tr.glyphs);
    close_fonts();
    delete tr.fonts_of;
    free(tr.atlas_png);
    tr = {};
}

int tr_set_size(int pixel_height)
{
    if (!tr.ready || tr.in_frame)
        return TR_INVAL;
    if (pixel_height < 1 || pixel_height > TR_MAX_PIXEL_HEIGHT)
        return TR_FONT_SIZE;
    const int before = tr.pixel_height;
    if (!set_heights(pixel_height)) {
        set_heights(before);
        return TR_FONT_SIZE;
    }
    const int r = fill_atlas(tr.glyphs.max_side);
    return r == TR_FONT_EMPTY ? TR_OK : r;  // a size at which ASCII is all blank still draws
}

// ---------------------------------------------------------------------------------------------
// Glyphs and uploads

static void flush()
{
    // A new batch even with nothing to draw: glyphs looked up but clipped away marked their
    // shelves too, and those may now be recycled.
    atlas_next_batch(&tr.glyphs);
    if (tr.verts.n == 0)
        return;
    // The buffer's storage is kept and only grows: new storage every draw costs a page's worth of
    // fresh memory in the driver each frame.
    GLsizeiptr bytes = (GLsizeiptr)tr.verts.n * (GLsizeiptr)sizeof(tr_vertex);
    if (bytes > tr.buffer_bytes) {
        GL_CHECK(glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)tr.verts.cap * (GLsizeiptr)sizeof(tr_vertex), nullptr, GL_STREAM_DRAW));
        tr.buffer_bytes = (GLsizeiptr)tr.verts.cap * (GLsizeiptr)sizeof(tr_vertex);
    }
    GL_CHECK(glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, tr.verts.items));
    GL_CHECK(glDrawArrays(GL_TRIANGLES, 0, (GLsizei)tr.verts.n));
    tr.frame_draws++;
    tr.verts.n = 0;
    tr.atlas_sampled = false;
}

// The unpack state that reads a rectangle of the atlas's pixels, set at a call's first upload
// and put back by unpack_done when the call ends.
static void unpack_atlas()
{
    if (tr.unpack_set)
        return;
    if (!tr.in_frame)
        GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, tr.texture));
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, tr.glyphs.w));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    tr.unpack_set = true;
}

// The GL's default unpack state again, after a call whose misses uploaded glyphs.
static void unpack_done()
{
    if (!tr.unpack_set)
        return;
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 4));
    tr.unpack_set = false;
}

static void send_rows(int y0, int y1)
{
    unpack_atlas();
    const uint8_t *p = tr.glyphs.pixels + (size_t)y0 * (size_t)tr.glyphs.w;
    GL_CHECK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, y0, tr.glyphs.w, y1 - y0, GL_RED, GL_UNSIGNED_BYTE, p));
}

// Sends a new glyph to the texture: a grown atlas whole, in a new texture; else the rows that
// recycling cleared, and the glyph's own box. With the atlas image kept, the image is rewritten.
static void upload(const atlas_glyph &g, bool grown)
{
    atlas *a = &tr.glyphs;
    if (grown || a->w != tr.texture_w || a->h != tr.texture_h) {
        unpack_done();
        build_texture();
        if (tr.in_frame)
            GL_CHECK(glUniform2i(tr.texturesize_loc, tr.texture_w, tr.texture_h));
    } else {
        if (a->dirty_y0 < a->dirty_y1)
            send_rows(a->dirty_y0, a->dirty_y1);
        a->dirty_y0 = a->dirty_y1 = 0;
        if (g.w > 0 && g.h > 0) {
            unpack_atlas();
            const uint8_t *box = a->pixels + (size_t)g.v * (size_t)a->w + (size_t)g.u;
            GL_CHECK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, g.u, g.v, g.w, g.h, GL_RED, GL_UNSIGNED_BYTE, box));
        }
    }
    write_atlas_png();
}

// Rasterises the glyph of key (face << 24 | index) into the atlas: room is found first, and when
// the only room is on shelves the pending quads sample, those are drawn first.
static const atlas_entry *rasterise(uint64_t key)
{
    if (tr.atlas_sampled)  // a pending view of the whole atlas shows it as it was
        flush();
    face *f = tr.faces[key >> 24];
    const int idx = (int)(key & 0xFFFFFF);
    const face_glyph m = face_measure(f, idx);
    const atlas_glyph g = {0, 0, m.w, m.h, m.x0, tr.baseline + m.y0, m.adv};
    atlas_entry *e = nullptr;
    int placed = atlas_place(&tr.glyphs, key, g, &e);
    if (placed == ATLAS_BUSY) {
        flush();
        placed = atlas_place(&tr.glyphs, key, g, &e);
    }
    if (placed == ATLAS_BUSY || !e)
        return nullptr;
    if (e->g.w > 0 && e->g.h > 0)
        face_rasterise(f, idx, m, tr.glyphs.pixels + (size_t)e->g.v * (size_t)tr.glyphs.w + (size_t)e->g.u, tr.glyphs.w);
    tr.stats.misses++;
    tr.stats.recycled = tr.glyphs.recycled;
    tr.stats.glyphs_in_use = (uint32_t)tr.glyphs.map.size();
    upload(e->g, placed == ATLAS_GROWN);
    return e;
}

// The atlas's record of cp's glyph, rasterising it on a miss; null only when there is no room
// even after drawing what is pending (a glyph larger than the atlas's whole image).
static const atlas_entry *glyph_lookup(uint32_t cp)
{
    const uint64_t key = font_of(cp);
    const atlas_entry *e = atlas_find(&tr.glyphs, key);
    return e ? e : rasterise(key);
}

// cp's glyph, valid until the next glyph is asked for. A remembered glyph whose shelf still holds
// it is marked as used by the present batch, as the atlas's own look-up would.
static inline const atlas_glyph *glyph_ref(uint32_t cp)
{
    tr_glyph_memo *m = &tr.glyph_memo[cp % TR_GLYPH_MEMO];
    if (m->cp == cp && atlas_holds(&tr.glyphs, m->shelf, m->gen)) {
        if (m->shelf != ATLAS_NO_SHELF)
            tr.glyphs.shelves[m->shelf].used = tr.glyphs.stamp;
        return &m->g;
    }
    const atlas_entry *e = glyph_lookup(cp);
    if (!e)
        return nullptr;
    const uint32_t gen = e->shelf == ATLAS_NO_SHELF ? 0 : tr.glyphs.shelves[e->shelf].gen;
    *m = {cp, e->shelf, gen, e->g};
    return &m->g;
}

static bool is_control(uint32_t cp) { return cp < 32 || cp == 127; }

// The next codepoint of s from *off, moving *off past it; false at the end.
static bool next_cp(const char *s, size_t len, size_t *off, uint32_t *cp)
{
    if (*off >= len)
        return false;
    if ((unsigned char)s[*off] < 0x80) {  // most text is ASCII: no call for it
        *cp = (unsigned char)s[(*off)++];
        return true;
    }
    size_t n = utf8_decode(s + *off, len - *off, cp);
    *off = n > len - *off ? len : *off + n;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Measurement

int tr_pixel_height() { return tr.ready ? tr.pixel_height : 0; }
int tr_line_height() { return tr.ready ? tr.line_height : 0; }
int tr_baseline() { return tr.ready ? tr.baseline : 0; }
int tr_atlas_width() { return tr.ready ? tr.glyphs.w : 0; }
int tr_atlas_height() { return tr.ready ? tr.glyphs.h : 0; }

static int advance_of(uint32_t cp)
{
    const atlas_glyph *g = is_control(cp) ? nullptr : glyph_ref(cp);
    return g ? g->a : 0;
}

int tr_advance(uint32_t codepoint)
{
    if (!tr.ready || is_control(codepoint))
        return 0;
    tr_advance_memo *m = &tr.advances[codepoint % TR_ADVANCE_MEMO];
    if (m->cp == codepoint)
        return m->advance;
    const atlas_glyph *g = glyph_ref(codepoint);
    const int advance = g ? g->a : 0;
    unpack_done();
    if (!g)
        return 0;
    *m = {codepoint, advance};
    return advance;
}

int tr_text_width(const char *s, size_t len)
{
    if (!tr.ready || !s)
        return 0;
    int w = 0;
    uint32_t cp;
    for (size_t off = 0; next_cp(s, len, &off, &cp);)
        w += advance_of(cp);
    unpack_done();
    return w;
}

size_t tr_hit(const char *s, size_t len, int x)
{
    if (!tr.ready || !s || x < 0)
        return 0;
    int pen = 0;
    uint32_t cp;
    size_t at = len;
    for (size_t off = 0, start = 0; next_cp(s, len, &off, &cp); start = off) {
        pen += advance_of(cp);
        if (x < pen) {
            at = start;
            break;
        }
    }
    unpack_done();
    return at;
}

// ---------------------------------------------------------------------------------------------
// Frames

// A quad of drawable rectangle (x0, y0)-(x1, y1) showing texels from (u, v), cut to clip; the
// texels move with the cut edges, so what stays is drawn exactly as uncut. False when nothing
// of it is left.
struct tr_quad {
    int x0, y0, x1, y1, u, v;
};

// start + len, held within int.
static int end_of(int start, int len)
{
    int64_t e = (int64_t)start + len;
    return e > INT32_MAX ? INT32_MAX : e < INT32_MIN ? INT32_MIN : (int)e;
}

// A clip rectangle by its edges, already cut to the drawable: set once per call, used per quad.
struct tr_box {
    int x0, y0, x1, y1;
};

static bool cut(tr_quad *q, const tr_box &clip)
{
    int x0 = q->x0 > clip.x0 ? q->x0 : clip.x0, y0 = q->y0 > clip.y0 ? q->y0 : clip.y0;
    int x1 = q->x1 < clip.x1 ? q->x1 : clip.x1, y1 = q->y1 < clip.y1 ? q->y1 : clip.y1;
    if (x0 >= x1 || y0 >= y1)
        return false;
    // Not empty, so each cut is less than the quad's side (taken in 64 bits: a side may start
    // near INT_MIN).
    *q = {x0, y0, x1, y1, q->u + (int)((int64_t)x0 - q->x0), q->v + (int)((int64_t)y0 - q->y0)};
    return true;
}

// clip's edges, cut to the frame's drawable.
static tr_box in_view(const tr_rect &clip)
{
    if (clip.w <= 0 || clip.h <= 0)
        return {0, 0, 0, 0};
    tr_quad q = {clip.x, clip.y, end_of(clip.x, clip.w), end_of(clip.y, clip.h), 0, 0};
    if (!cut(&q, {0, 0, tr.view_w, tr.view_h}))
        return {0, 0, 0, 0};
    return {q.x0, q.y0, q.x1, q.y1};
}

// Room for 6 more vertices; false when there is no memory for them.
static bool verts_room()
{
    if (tr.verts.cap - tr.verts.n >= 6)
        return true;
    const size_t cap = tr.verts.cap + 6 * 256 + tr.verts.cap / 2;
    tr_vertex *items = (tr_vertex *)realloc(tr.verts.items, cap * sizeof(tr_vertex));
    if (!items)
        return false;
    tr.verts.items = items;
    tr.verts.cap = cap;
    return true;
}

static inline void push_quad(const tr_quad &q, int u1, int v1, tr_color c)
{
    if (tr.verts.cap - tr.verts.n < 6 && !verts_room())
        return;  // no memory: the quad is left out
    tr_vertex *e = tr.verts.items + tr.verts.n;
    const int16_t x0 = (int16_t)q.x0, y0 = (int16_t)q.y0, x1 = (int16_t)q.x1, y1 = (int16_t)q.y1;
    const int16_t u0 = (int16_t)q.u, v0 = (int16_t)q.v, u = (int16_t)u1, v = (int16_t)v1;
    const tr_vertex lb = {x0, y1, u0, v, c}, rb = {x1, y1, u, v, c};
    const tr_vertex rt = {x1, y0, u, v0, c}, lt = {x0, y0, u0, v0, c};
    e[0] = lb, e[1] = rb, e[2] = rt, e[3] = lb, e[4] = rt, e[5] = lt;
    tr.verts.n += 6;
}

// A glyph's quad at pen (x, y), cut to clip.
static void push_glyph(const atlas_glyph &g, int x, int y, tr_color c, const tr_box &clip)
{
    int L = (int)((uint32_t)x + (uint32_t)g.x), T = (int)((uint32_t)y + (uint32_t)g.y);
    tr_quad q = {L, T, end_of(L, g.w), end_of(T, g.h), g.u, g.v};
    if (g.w == 0 || g.h == 0 || !cut(&q, clip))
        return;
    push_quad(q, q.u + (q.x1 - q.x0), q.v + (q.y1 - q.y0), c);
}

void tr_begin(int drawable_w, int drawable_h, tr_color clear)
{
    if (!tr.ready)
        return;
    tr.in_frame = true;
    tr.frame_draws = 0;
    tr.view_w = drawable_w < 0 ? 0 : drawable_w > TR_MAX_DRAWABLE ? TR_MAX_DRAWABLE : drawable_w;
    tr.view_h = drawable_h < 0 ? 0 : drawable_h > TR_MAX_DRAWABLE ? TR_MAX_DRAWABLE : drawable_h;
    tr.verts.n = 0;
    tr.atlas_sampled = false;
    atlas_next_batch(&tr.glyphs);
    GL_CHECK(glUseProgram(tr.prog));
    GL_CHECK(glBindVertexArray(tr.vao));
    GL_CHECK(glBindBuffer(GL_ARRAY_BUFFER, tr.buffer));
    GL_CHECK(glActiveTexture(GL_TEXTURE0));
    GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, tr.texture));
    GL_CHECK(glUniform1i(tr.atlas_loc, 0));
    GL_CHECK(glUniform2i(tr.viewsize_loc, tr.view_w, tr.view_h));  // the held size, as the clipping
    GL_CHECK(glUniform2i(tr.texturesize_loc, tr.texture_w, tr.texture_h));
    GL_CHECK(glEnable(GL_BLEND));
    GL_CHECK(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    GL_CHECK(glDisable(GL_SCISSOR_TEST));
    GL_CHECK(glDisable(GL_DEPTH_TEST));
    GL_CHECK(glDisable(GL_CULL_FACE));
    GL_CHECK(glViewport(0, 0, tr.view_w, tr.view_h));
    GL_CHECK(glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f));
    GL_CHECK(glClear(GL_COLOR_BUFFER_BIT));
}

int tr_text(const char *s, size_t len, int x, int y, tr_color c, tr_rect clip)
{
    if (!tr.ready || !s)
        return x;
    const tr_box seen = in_view(clip);
    uint32_t cp;
    for (size_t off = 0; next_cp(s, len, &off, &cp);) {
        const atlas_glyph *g = is_control(cp) ? nullptr : glyph_ref(cp);
        if (!g)
            continue;
        if (tr.in_frame)
            push_glyph(*g, x, y, c, seen);
        x = (int)((uint32_t)x + (uint32_t)g->a);
    }
    unpack_done();
    return x;
}

void tr_fill(tr_rect r, tr_color c, tr_rect clip)
{
    if (!tr.in_frame || r.w <= 0 || r.h <= 0)
        return;
    tr_quad q = {r.x, r.y, end_of(r.x, r.w), end_of(r.y, r.h), 0, 0};
    if (cut(&q, in_view(clip))) {
        q.u = q.v = -1;
        push_quad(q, -1, -1, c);
    }
}

void tr_atlas(int x, int y, tr_color c, tr_rect clip)
{
    if (!tr.in_frame)
        return;
    tr_quad q = {x, y, end_of(x, tr.glyphs.w), end_of(y, tr.glyphs.h), 0, 0};
    if (!cut(&q, in_view(clip)))
        return;
    push_quad(q, q.u + (q.x1 - q.x0), q.v + (q.y1 - q.y0), c);
    tr.atlas_sampled = true;
}

int tr_end()
{
    if (!tr.in_frame)
        return 0;
    flush();
    tr.in_frame = false;
    tr.stats.draws = tr.frame_draws;
    return (int)tr.frame_draws;
}

tr_stats tr_get_stats()
{
    tr_stats s = tr.stats;
    s.glyph_area = tr.glyphs.area;
    s.atlas_png_error = tr.atlas_png_error;
    s.program_cache_error = tr.program_cache_error;
    return s;
}

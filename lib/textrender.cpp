// The library: set-up from options, measurement, and frames of clipped, coloured text and
// rectangles drawn through one vertex buffer (textrender.hpp states the contract).
//
// Sections:
//   codes and state      - the result texts, the one state record, the vertex record;
//   font file            - reading it, telling the refused kinds apart;
//   GL objects           - the built-in shader pair, program, vertex array, buffer, texture;
//   program cache        - the built program's binary kept in a file for the next start;
//   set-up               - tr_prepare, tr_init, tr_free, tr_set_size;
//   glyphs and uploads   - a glyph for a codepoint, the draw that must precede a recycled cell;
//   measurement          - advances, widths, hits;
//   frames               - clipped quads, tr_begin .. tr_end.
#include "textrender.hpp"

#include "cache.hpp"
#include "font.hpp"
#include "ren_private.hpp"
#include "utf8.hpp"
#include "util.hpp"

#include <climits>
#include <cstring>
#include <sys/stat.h>

// ---------------------------------------------------------------------------------------------
// Codes and state

static const char *const tr_err_msg[TR_ERR_COUNT] = {
    "success",
    "invalid argument",
    "the font file cannot be read",
    "a font collection, which is not read",
    "a variable OpenType font (CFF2 outlines), which is not read",
    "not a font, or a damaged one",
    "no printable ASCII glyph has an outline (a bitmap-only font)",
    "the glyph cells would not fit at this pixel height",
    "the OpenGL set-up failed",
};
static_assert((int)TR_CELLS == (int)FONT_CELLS && (int)TR_MAX_CELL == (int)FONT_MAX_CELL);

const char *tr_strerror(int code)
{
    return code >= 0 && code < TR_ERR_COUNT ? tr_err_msg[code] : "unknown result code";
}

namespace {

// One vertex: drawable pixels, atlas texels (-1, -1 for a fill), 8-bit RGBA. Every quad is cut
// to the drawable, whose sides are at most TR_MAX_DRAWABLE, and the atlas is at most 16,384
// texels wide, so 16 bits hold each coordinate; a small vertex is what a full page moves most.
struct tr_vertex {
    int16_t x, y, u, v;
    tr_color col;
};
static_assert(sizeof(tr_vertex) == 12 && offsetof(tr_vertex, u) == 4 && offsetof(tr_vertex, col) == 8);
static_assert(TR_MAX_DRAWABLE <= INT16_MAX && FONT_COLUMNS * FONT_MAX_CELL <= INT16_MAX);

enum { TR_POS_IDX = 0, TR_UV_IDX = 1, TR_COL_IDX = 2 };

// Advances tr_advance remembers, by codepoint modulo this: a caller that measures every glyph
// before drawing it pays a table read, not a glyph lookup, and no miss for a glyph it measured
// before that has since lost its cell.
enum { TR_ADVANCE_MEMO = 1024 };

struct tr_advance_memo {
    uint32_t cp;  // 0: empty (a control character, never remembered)
    int advance;
};

// The glyph records the cache answered, by codepoint modulo this, with their cells. A record
// that still holds its codepoint is what the cache would answer again, so a glyph drawn before
// costs a table read and the cache's mark instead of the search through atlas, cache and map.
enum { TR_GLYPH_MEMO = 1024 };

struct tr_glyph_memo {
    const font_glyph *g;  // null: empty
    uint32_t cell, slot;  // the atlas cell it shows, the cache slot that holds it
};

struct tr_state {
    bool prepared;         // GLEW, the program, the vertex array and buffer exist
    bool ready;
    bool in_frame;
    font_atlas *font;
    char *atlas_png;       // null: never written
    char *vs, *fs;         // the program's own sources, null for the built-in pair
    GLuint prog, vao, buffer, texture;
    GLsizeiptr buffer_bytes;   // the buffer's storage
    bool unpack_set;           // the unpack state is a cell's, until the call ends
    GLint viewsize_loc, texturesize_loc, atlas_loc;
    vstack<tr_vertex> verts;   // the frame's quads not yet drawn
    ren_cells sampled;         // the cells those quads sample
    bool atlas_sampled;        // a pending tr_atlas quad samples every cell
    ren_cells filled;          // the cells that hold a glyph
    ren_cell_index ci;
    int view_w, view_h;
    uint32_t frame_draws;
    tr_stats stats;
    tr_advance_memo advances[TR_ADVANCE_MEMO];  // at the present size
    tr_glyph_memo glyphs[TR_GLYPH_MEMO];        // since the cache's last start
};

tr_state tr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Font file

static uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Whether the table directory of the file lists tag; records beyond the file are not read.
static bool has_table(const unsigned char *b, size_t len, const char *tag)
{
    if (len < 12)
        return false;
    size_t tables = (size_t)b[4] << 8 | b[5];
    for (size_t i = 0; i < tables && 12 + 16 * (i + 1) <= len; i++)
        if (memcmp(b + 12 + 16 * i, tag, 4) == 0)
            return true;
    return false;
}

// The kinds refused by their signature and directory before the font check.
static int font_kind(const unsigned char *b, size_t len)
{
    if (len >= 4 && be32(b) == 0x74746366)  // "ttcf"
        return TR_FONT_COLLECTION;
    if (len >= 4 && be32(b) == 0x4F54544F && has_table(b, len, "CFF2") && !has_table(b, len, "CFF "))
        return TR_FONT_CFF2;
    return TR_OK;
}

static int load_font(const char *path, int size)
{
    char *file = nullptr;
    int len = 0;
    if (read_file(path, &file, &len) != 0)
        return TR_FONT_FILE;
    int kind = font_kind((const unsigned char *)file, (size_t)len);
    if (kind != TR_OK) {
        efree(file);
        return kind;
    }
    tr.font = font_init();
    switch (font_load_whole(tr.font, file, len, size)) {
    case FONT_LOADED: return TR_OK;
    case FONT_BAD_SIZE: return TR_FONT_SIZE;
    case FONT_NO_OUTLINES: return TR_FONT_EMPTY;
    default: return TR_FONT_DAMAGED;
    }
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

static GLuint build_program(const char *vs, const char *fs, bool retrievable)
{
    GLuint v = shader_compile(vs, GL_VERTEX_SHADER);
    GLuint f = v ? shader_compile(fs, GL_FRAGMENT_SHADER) : 0;
    GLuint prog = f ? GLCHK(glCreateProgram()) : 0;
    if (prog) {
        if (retrievable)
            GLCHK(glProgramParameteri(prog, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE));
        GLCHK(glAttachShader(prog, v));
        GLCHK(glAttachShader(prog, f));
        GLCHK(glLinkProgram(prog));
        if (shader_link_error(prog) != 0) {
            GLCHK(glDeleteProgram(prog));
            prog = 0;
        }
    }
    if (v)
        GLCHK(glDeleteShader(v));
    if (f)
        GLCHK(glDeleteShader(f));
    return prog;
}

// The vertex array records the buffer and the three attributes once.
static void build_vertex_array()
{
    GLCHK(glGenVertexArrays(1, &tr.vao));
    GLCHK(glGenBuffers(1, &tr.buffer));
    GLCHK(glBindVertexArray(tr.vao));
    GLCHK(glBindBuffer(GL_ARRAY_BUFFER, tr.buffer));
    GLCHK(glEnableVertexAttribArray(TR_POS_IDX));
    GLCHK(glEnableVertexAttribArray(TR_UV_IDX));
    GLCHK(glEnableVertexAttribArray(TR_COL_IDX));
    GLCHK(glVertexAttribPointer(TR_POS_IDX, 2, GL_SHORT, GL_FALSE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, x)));
    GLCHK(glVertexAttribPointer(TR_UV_IDX, 2, GL_SHORT, GL_FALSE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, u)));
    GLCHK(glVertexAttribPointer(TR_COL_IDX, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, col)));
}

// The atlas texture anew, after set-up or a new size.
static bool build_texture()
{
    if (tr.texture)
        GLCHK(glDeleteTextures(1, &tr.texture));
    GLCHK(glActiveTexture(GL_TEXTURE0));
    // Every quad is 1:1 with its texels, so nearest and linear filtering read the same value;
    // nearest is the smaller machine code for a software renderer to build and run.
    tr.texture = ren_texturer_rect((const char *)tr.font->atlas, (int)tr.font->width,
                                   (int)tr.font->height, GL_NEAREST, GL_NEAREST);
    tr.ci = cell_index(tr.font);
    return tr.texture != 0;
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
    GLCHK(glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &n));
    if (n <= 0 || n > 64)
        return false;
    GLint formats[64];
    GLCHK(glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats));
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
        read_file(path, &file, &len) != 0)
        return 0;
    const unsigned char *b = (const unsigned char *)file;
    const uint64_t vs_len = strlen(vs), fs_len = strlen(fs);
    GLuint prog = 0;
    if (len >= TR_CACHE_HEADER && memcmp(b, "TRPB", 4) == 0 && le32(b + 4) == TR_CACHE_VERSION &&
        le32(b + 12) == vs_len && le32(b + 16) == fs_len &&
        (uint64_t)TR_CACHE_HEADER + vs_len + fs_len + le32(b + 20) == (uint64_t)len &&
        memcmp(b + TR_CACHE_HEADER, vs, vs_len) == 0 &&
        memcmp(b + TR_CACHE_HEADER + vs_len, fs, fs_len) == 0 && format_listed(le32(b + 8))) {
        prog = GLCHK(glCreateProgram());
        GLCHK(glProgramBinary(prog, le32(b + 8), b + TR_CACHE_HEADER + vs_len + fs_len,
                              (GLsizei)le32(b + 20)));
        GLint ok = GL_FALSE;
        GLCHK(glGetProgramiv(prog, GL_LINK_STATUS, &ok));
        if (!ok) {
            GLCHK(glDeleteProgram(prog));
            prog = 0;
        }
    }
    efree(file);
    return prog;
}

// Keeps prog's binary at path for the next start; a failure only costs that start a build.
static void cache_program(const char *path, GLuint prog, const char *vs, const char *fs)
{
    GLint bin_len = 0;
    GLCHK(glGetProgramiv(prog, GL_PROGRAM_BINARY_LENGTH, &bin_len));
    const size_t vs_len = strlen(vs), fs_len = strlen(fs);
    if (bin_len <= 0)
        return;
    const uint64_t total = (uint64_t)TR_CACHE_HEADER + vs_len + fs_len + (uint64_t)bin_len;
    if (total > TR_PROGRAM_CACHE_MAX)
        return;
    unsigned char *b = (unsigned char *)emalloc((unsigned long)total);
    GLsizei got = 0;
    GLenum format = 0;
    GLCHK(glGetProgramBinary(prog, bin_len, &got, &format, b + TR_CACHE_HEADER + vs_len + fs_len));
    if (got == bin_len) {
        memcpy(b, "TRPB", 4);
        const uint32_t words[5] = {TR_CACHE_VERSION, format, (uint32_t)vs_len, (uint32_t)fs_len,
                                   (uint32_t)got};
        for (int i = 0; i < 5; i++)
            put_le32(b + 4 + 4 * i, words[i]);
        memcpy(b + TR_CACHE_HEADER, vs, vs_len);
        memcpy(b + TR_CACHE_HEADER + vs_len, fs, fs_len);
        remove_stale_temps(path);
        replace_file(path, b, (size_t)total);
    }
    efree(b);
}

// ---------------------------------------------------------------------------------------------
// Set-up

// Fresh statistics; the set-up's glyphs, codes 32 to 126, hold cells 0 to 94.
static void reset_counts()
{
    tr.stats = {};
    tr.filled = {};
    memset(tr.advances, 0, sizeof tr.advances);
    memset(tr.glyphs, 0, sizeof tr.glyphs);
    // The printable ASCII glyphs a load rasterises, in whichever cells the cache gave them: after
    // a reload those are not the first ones, as the cache's marks live on.
    for (uint32_t code = 32; code <= 126; code++) {
        const font_glyph *g = cache_peek(code);
        const uint32_t cell = g ? cell_of(tr.ci, g) : (uint32_t)FONT_CELLS;
        if (cell < FONT_CELLS && !cells_has(&tr.filled, cell)) {
            cells_add(&tr.filled, cell);
            tr.stats.cells_in_use++;
        }
    }
}

static char *copy_of(const char *text)
{
    if (!text)
        return nullptr;
    const size_t n = strlen(text) + 1;
    return (char *)memcpy(emalloc(n), text, n);
}

static bool same_text(const char *a, const char *b) { return a == b || (a && b && !strcmp(a, b)); }

// Whether opt's shader fields name the sources the program was built from.
static bool same_sources(const tr_options *opt)
{
    return same_text(tr.vs, opt->vertex_source) && same_text(tr.fs, opt->fragment_source);
}

static void free_program()
{
    if (tr.prog)
        GLCHK(glDeleteProgram(tr.prog));
    tr.prog = 0;
    efree(tr.vs), efree(tr.fs);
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
    tr.viewsize_loc = GLCHK(glGetUniformLocation(tr.prog, "viewsize"));
    tr.texturesize_loc = GLCHK(glGetUniformLocation(tr.prog, "texturesize"));
    tr.atlas_loc = GLCHK(glGetUniformLocation(tr.prog, "atlas"));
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
    int r = TR_OK;
    if (!tr.prepared)
        r = prepare_gl(opt);
    else if (!same_sources(opt)) {
        free_program();
        r = build_own_program(opt) ? TR_OK : TR_GL;
    }
    if (r != TR_OK || !build_texture())
        return r != TR_OK ? r : TR_GL;
    tr.verts = vstack_init<tr_vertex>();
    return TR_OK;
}

static bool shader_fields_valid(const tr_options *opt)
{
    return opt && !opt->vertex_source == !opt->fragment_source;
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

int tr_init(const tr_options *opt)
{
    if (tr.ready || !shader_fields_valid(opt) || !opt->font_path || opt->pixel_height < 1)
        return TR_INVAL;
    int r = load_font(opt->font_path, opt->pixel_height);
    if (r == TR_OK)
        r = init_gl(opt);
    if (r != TR_OK) {
        tr.ready = true;  // so that tr_free releases what was made
        tr_free();
        return r;
    }
    if (opt->atlas_png) {
        tr.atlas_png = copy_of(opt->atlas_png);
        font_dump(tr.font, tr.atlas_png);
    }
    reset_counts();
    tr.ready = true;
    return TR_OK;
}

void tr_free()
{
    if (!tr.ready && !tr.prepared)
        return;
    free_program();
    if (tr.texture)
        GLCHK(glDeleteTextures(1, &tr.texture));
    if (tr.buffer)
        GLCHK(glDeleteBuffers(1, &tr.buffer));
    if (tr.vao)
        GLCHK(glDeleteVertexArrays(1, &tr.vao));
    vstack_free(&tr.verts);
    if (tr.font)
        font_free(tr.font);
    efree(tr.atlas_png);
    tr = {};
}

int tr_set_size(int pixel_height)
{
    if (!tr.ready || tr.in_frame || pixel_height < 1)
        return TR_INVAL;
    const int loaded = font_set_size(tr.font, pixel_height);
    memset(tr.glyphs, 0, sizeof tr.glyphs);  // the cache may have started afresh, even on failure
    if (loaded != FONT_LOADED)
        return TR_FONT_SIZE;
    if (!build_texture())
        return TR_GL;
    if (tr.atlas_png)
        font_dump(tr.font, tr.atlas_png);
    reset_counts();
    return TR_OK;
}

// ---------------------------------------------------------------------------------------------
// Glyphs and uploads

static void flush()
{
    if (tr.verts.idx == 0)
        return;
    // The buffer's storage is kept and only grows: new storage every draw costs a page's worth of
    // fresh memory in the driver each frame.
    GLsizeiptr bytes = (GLsizeiptr)tr.verts.idx * (GLsizeiptr)sizeof(tr_vertex);
    if (bytes > tr.buffer_bytes) {
        GLCHK(glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)tr.verts.size * (GLsizeiptr)sizeof(tr_vertex), nullptr, GL_STREAM_DRAW));
        tr.buffer_bytes = (GLsizeiptr)tr.verts.size * (GLsizeiptr)sizeof(tr_vertex);
    }
    GLCHK(glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, tr.verts.items));
    GLCHK(glDrawArrays(GL_TRIANGLES, 0, tr.verts.idx));
    tr.frame_draws++;
    vstack_clear(&tr.verts);
    tr.sampled = {};
    tr.atlas_sampled = false;
}

// Sends a new glyph's cell to the texture: only the cell, or, when the atlas image is kept, the
// whole atlas and the image as the program does. The unpack state a cell needs is set at the
// first upload of a call and put back by unpack_done when the call ends.
static void upload(const font_glyph &g)
{
    const font_atlas *f = tr.font;
    if (!tr.in_frame)
        GLCHK(glBindTexture(GL_TEXTURE_RECTANGLE, tr.texture));
    if (tr.atlas_png) {
        GLCHK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, f->width, f->height, GL_RED, GL_UNSIGNED_BYTE, f->atlas));
        font_dump(f, tr.atlas_png);
        return;
    }
    if (!tr.unpack_set) {
        GLCHK(glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)f->width));
        GLCHK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
        tr.unpack_set = true;
    }
    const uint8_t *cell = f->atlas + (size_t)g.v * f->width + g.u;
    GLCHK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, g.u, g.v, f->glyph_max_w, f->glyph_max_h, GL_RED, GL_UNSIGNED_BYTE, cell));
}

// The GL's default unpack state again, after a call whose misses uploaded cells.
static void unpack_done()
{
    if (!tr.unpack_set)
        return;
    GLCHK(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
    GLCHK(glPixelStorei(GL_UNPACK_ALIGNMENT, 4));
    tr.unpack_set = false;
}

// The atlas's record of cp, remembered with its cell. On a miss the quads pending on a cell the
// new glyph takes are drawn first, while the texture still shows their glyph; then the cell is
// uploaded.
static const font_glyph *glyph_lookup(uint32_t cp, tr_glyph_memo *m)
{
    int updated = 0;
    const font_glyph *g = font_get_glyph_texture(tr.font, cp, &updated);
    if (!g)
        return nullptr;
    const uint32_t cell = cell_of(tr.ci, g), slot = cache_slot(g);
    *m = slot < CACHE_SLOTS ? tr_glyph_memo{g, cell, slot} : tr_glyph_memo{};
    if (!updated)
        return g;
    tr.stats.misses++;
    if (cells_has(&tr.filled, cell)) {
        tr.stats.recycled++;
    } else {
        cells_add(&tr.filled, cell);
        tr.stats.cells_in_use++;
    }
    if (tr.atlas_sampled || cells_has(&tr.sampled, cell))
        flush();
    upload(*g);
    return g;
}

// The record of cp's glyph, valid until the next glyph is asked for, and its cell in *cell;
// null when there is none. A remembered record still holding cp is a cache hit: marked as one.
static inline const font_glyph *glyph_ref(uint32_t cp, uint32_t *cell)
{
    tr_glyph_memo *m = &tr.glyphs[cp % TR_GLYPH_MEMO];
    const font_glyph *g = m->g;
    if (g && g->codepoint == cp) {
        cache_mark(m->slot);
        *cell = m->cell;
        return g;
    }
    g = glyph_lookup(cp, m);
    if (g)
        *cell = cell_of(tr.ci, g);
    return g;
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

int tr_pixel_height() { return tr.ready ? tr.font->size : 0; }
int tr_line_height() { return tr.ready ? (int)tr.font->glyph_max_h : 0; }
int tr_baseline() { return tr.ready ? font_baseline(tr.font) : 0; }
int tr_atlas_width() { return tr.ready ? (int)tr.font->width : 0; }
int tr_atlas_height() { return tr.ready ? (int)tr.font->height : 0; }

static int advance_of(uint32_t cp)
{
    uint32_t cell;
    const font_glyph *g = is_control(cp) ? nullptr : glyph_ref(cp, &cell);
    return g ? (int)g->a : 0;
}

int tr_advance(uint32_t codepoint)
{
    if (!tr.ready || is_control(codepoint))
        return 0;
    tr_advance_memo *m = &tr.advances[codepoint % TR_ADVANCE_MEMO];
    if (m->cp == codepoint)
        return m->advance;
    uint32_t cell;
    const font_glyph *g = glyph_ref(codepoint, &cell);
    const int advance = g ? (int)g->a : 0;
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

static inline void push_quad(const tr_quad &q, int u1, int v1, tr_color c)
{
    if (tr.verts.idx > tr.verts.size - 6 && vstack_grow(&tr.verts, tr.verts.size + 6 * 256) != 0)
        return;  // no memory: the quad is left out
    tr_vertex *e = tr.verts.items + tr.verts.idx;
    const int16_t x0 = (int16_t)q.x0, y0 = (int16_t)q.y0, x1 = (int16_t)q.x1, y1 = (int16_t)q.y1;
    const int16_t u0 = (int16_t)q.u, v0 = (int16_t)q.v, u = (int16_t)u1, v = (int16_t)v1;
    const tr_vertex lb = {x0, y1, u0, v, c}, rb = {x1, y1, u, v, c};
    const tr_vertex rt = {x1, y0, u, v0, c}, lt = {x0, y0, u0, v0, c};
    e[0] = lb, e[1] = rb, e[2] = rt, e[3] = lb, e[4] = rt, e[5] = lt;
    tr.verts.idx += 6;
}

// A glyph's quad at pen (x, y), cut to clip; cell is the glyph's.
static void push_glyph(const font_glyph &g, uint32_t cell, int x, int y, tr_color c, const tr_box &clip)
{
    int L = (int)((uint32_t)x + g.x), T = (int)((uint32_t)y + g.y);
    tr_quad q = {L, T, end_of(L, (int)g.w), end_of(T, (int)g.h), (int)g.u, (int)g.v};
    if (g.w == 0 || g.h == 0 || !cut(&q, clip))
        return;
    push_quad(q, q.u + (q.x1 - q.x0), q.v + (q.y1 - q.y0), c);
    cells_add(&tr.sampled, cell);
}

void tr_begin(int drawable_w, int drawable_h, tr_color clear)
{
    if (!tr.ready)
        return;
    tr.in_frame = true;
    tr.frame_draws = 0;
    tr.view_w = drawable_w < 0 ? 0 : drawable_w > TR_MAX_DRAWABLE ? TR_MAX_DRAWABLE : drawable_w;
    tr.view_h = drawable_h < 0 ? 0 : drawable_h > TR_MAX_DRAWABLE ? TR_MAX_DRAWABLE : drawable_h;
    vstack_clear(&tr.verts);
    tr.sampled = {};
    tr.atlas_sampled = false;
    GLCHK(glUseProgram(tr.prog));
    GLCHK(glBindVertexArray(tr.vao));
    GLCHK(glBindBuffer(GL_ARRAY_BUFFER, tr.buffer));
    GLCHK(glActiveTexture(GL_TEXTURE0));
    GLCHK(glBindTexture(GL_TEXTURE_RECTANGLE, tr.texture));
    GLCHK(glUniform1i(tr.atlas_loc, 0));
    GLCHK(glUniform2i(tr.viewsize_loc, tr.view_w, tr.view_h));  // the held size, as the clipping
    GLCHK(glUniform2i(tr.texturesize_loc, (GLint)tr.font->width, (GLint)tr.font->height));
    GLCHK(glEnable(GL_BLEND));
    GLCHK(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    GLCHK(glDisable(GL_SCISSOR_TEST));
    GLCHK(glDisable(GL_DEPTH_TEST));
    GLCHK(glDisable(GL_CULL_FACE));
    GLCHK(glViewport(0, 0, tr.view_w, tr.view_h));
    GLCHK(glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f));
    GLCHK(glClear(GL_COLOR_BUFFER_BIT));
}

int tr_text(const char *s, size_t len, int x, int y, tr_color c, tr_rect clip)
{
    if (!tr.ready || !s)
        return x;
    const tr_box seen = in_view(clip);
    uint32_t cp, cell;
    for (size_t off = 0; next_cp(s, len, &off, &cp);) {
        const font_glyph *g = is_control(cp) ? nullptr : glyph_ref(cp, &cell);
        if (!g)
            continue;
        if (tr.in_frame)
            push_glyph(*g, cell, x, y, c, seen);
        x = (int)((uint32_t)x + g->a);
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
    tr_quad q = {x, y, end_of(x, (int)tr.font->width), end_of(y, (int)tr.font->height), 0, 0};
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

tr_stats tr_get_stats() { return tr.stats; }

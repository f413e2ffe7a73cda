// The engine: engines and fonts, measurement, and frames of clipped, coloured text and
// rectangles drawn through one vertex buffer (include/textrender.hpp states the contract).
//
// Sections (grep for "// ---- NAME"):
//   codes and records  - the result texts, the engine and font records, the vertex record;
//   fonts              - opening, a codepoint's face and glyph, a size's line metrics;
//   GL objects         - the built-in shader pair, program, vertex array, buffer, texture;
//   program cache      - the built program's binary kept in a file for the next start;
//   engines            - tr_create, tr_destroy;
//   glyphs and uploads - a glyph by face, index and phase, the draw that must precede a
//                        recycled shelf;
//   layouts            - a line shaped (or found in the cache) and placed at a pixel height;
//   measurement        - advances, widths, hits;
//   line breaking      - lines within a width at the Unicode line-breaking opportunities;
//   frames             - clipped quads, tr_begin .. tr_end.
#include "textrender.hpp"

#include "atlas.hpp"
#include "face.hpp"
#include "file.hpp"
#include "glcheck.hpp"
#include "png.hpp"
#include "shape.hpp"
#include "utf8.hpp"

#include <linebreak.h>

#include <climits>
#include <cmath>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unordered_map>

// ---- codes and records

static const char *const tr_err_msg[TR_ERR_COUNT] = {
#define TR_ERROR_TEXT(code, text) text,
    TR_ERRORS(TR_ERROR_TEXT)
#undef TR_ERROR_TEXT
};
static_assert(TR_MAX_PIXEL_HEIGHT == 512);  // the size code's text names it

const char *tr_strerror(int code)
{
    return code >= 0 && code < TR_ERR_COUNT ? tr_err_msg[code] : "unknown result code";
}

const char *tr_file_strerror(int result) { return result == 0 ? "success" : file_strerror(result); }

static_assert(TR_FILE_NOT_REGULAR == FILE_NOT_REGULAR);

int tr_file_replace(const char *path, const void *bytes, size_t len)
{
    file_remove_stale_temps(path);
    return file_replace_regular(path, (const unsigned char *)bytes, len);
}

size_t tr_utf8_decode(const char *s, size_t len, uint32_t *cp) { return utf8_decode(s, len, cp); }

namespace {

// One vertex, drawn as a point: a piece of a glyph or a fill, its drawable rectangle (x, y, w, h),
// the atlas texel at its top-left (-1, -1 for a fill; a colour glyph's row as -2 - v) and 8-bit
// RGBA. A software renderer sets up one point for what took two triangles and six vertices. Every
// piece is cut to the drawable, whose sides are at most TR_MAX_DRAWABLE, and the atlas is at most
// TR_ATLAS_MAX_SIDE texels a side, so 16 bits hold each coordinate.
struct tr_vertex {
    int16_t x, y, w, h, u, v;
    tr_color col;
};
static_assert(sizeof(tr_vertex) == 16 && offsetof(tr_vertex, u) == 8 && offsetof(tr_vertex, col) == 12);
static_assert(TR_MAX_DRAWABLE <= INT16_MAX && TR_ATLAS_MAX_SIDE <= INT16_MAX);

enum { TR_POS_IDX = 0, TR_UV_IDX = 1, TR_COL_IDX = 2 };

// Tunables: advances remembered by a hash of font, size and codepoint, glyphs by a hash of their
// atlas key, modulo these: a glyph drawn before costs a table read instead of the atlas's look-up.
enum { TR_ADVANCE_MEMO = 1024, TR_GLYPH_MEMO = 1024 };
// Bytes of text the line breaker takes at once: a longer text is broken in pieces of this size.
enum { TR_BREAK_PIECE = 1 << 24 };
// The colour atlas starts this wide and high (four bytes a texel) and grows as the other does, up
// to TR_COLOUR_MAX_SIDE (64 MB of texels), recycling its least used shelves from then on.
enum { TR_COLOUR_FIRST_SIDE = 256, TR_COLOUR_MAX_SIDE = 4096 };

struct tr_advance_memo {
    uint32_t cp;       // 0: empty (a control character, never remembered)
    uint16_t font, px;
    int advance;
};

// A glyph the atlas answered, valid while its shelf has not been emptied since.
struct tr_glyph_memo {
    uint64_t key;  // 0: empty (a font id is never 0)
    uint32_t shelf, gen;
    bool colour;   // held by the colour atlas
    atlas_glyph g;
};

// The frame's pieces not yet drawn, and the frame's largest point side: the driver's, and no more
// than the drawable's sides, so that every point's square fits in the drawable whole.
struct tr_verts {
    tr_vertex *items;
    size_t n, cap;
    int side;
};

// A linked program and its uniforms' locations (-1 for one it lacks).
struct tr_program {
    GLuint id;
    GLint viewsize, texturesize, atlas, colours;
};

// A size's line metrics, from the font's box.
struct tr_line {
    int height, baseline;  // 0, 0: not yet known, or a size the font cannot be drawn at
};

}  // namespace

struct tr_font {
    tr_engine *engine;
    uint16_t id;                       // in the engine's glyph keys and memories; never 0
    face *faces[1 + TR_MAX_FALLBACKS]; // the font, then its fallbacks that loaded
    int face_count;
    int fallback_results[TR_MAX_FALLBACKS];
    int fallback_count;
    std::unordered_map<uint32_t, uint32_t> faces_of;  // codepoint: face << 24 | glyph index
    void (*missing)(void *ctx, tr_font *f, uint32_t cp);
    void *missing_ctx;
    uint32_t ascii_faces[128];         // the same for ASCII, plus 1 (0: not yet known)
    tr_line lines[TR_MAX_PIXEL_HEIGHT + 1];
    bool fixed;                        // a monospace first face: whole-pixel advances
    bool layered;                      // some face has layered colour glyphs (COLR)
    bool ligatures;
    int direction;                     // TR_DIR_*
    tr_font *next;                     // the engine's list
};

struct tr_engine {
    char *atlas_png;       // null: never written
    // The built-in pair comes in two programs: text and fills alone, and the same with the colour
    // atlas's path, built when a colour glyph is first drawn. A fragment shader that branches on
    // every fragment for a path no fragment of the frame takes costs a software renderer its
    // time on each one, and its machine code to build at the first draw. A caller's own pair is
    // one program, both of these.
    tr_program plain, colour_prog;
    const tr_program *bound;   // the program of the frame's last draw (tr_begin: plain)
    bool own_pair;             // plain and colour_prog are the built-in pair's
    bool colour_pending;       // a pending quad is a colour glyph's
    GLuint vao, buffer, texture;
    int texture_w, texture_h;  // the texture's size, the atlas's when last sent
    GLsizeiptr buffer_bytes;   // the buffer's storage
    bool unpack_set;           // the unpack state is the atlas's, until the call ends
    GLuint colour_texture;     // colour glyphs, RGBA, on unit 1
    int colour_w, colour_h;    // its size, the colour atlas's when last sent
    bool in_frame;
    tr_verts verts;
    bool atlas_sampled;        // a pending tr_atlas quad samples the whole atlas
    int view_w, view_h;
    int point_most;            // the driver's largest point side, in whole pixels
    bool compatibility;        // a compatibility context, whose point smoothing is turned off
    uint32_t frame_draws;
    atlas glyphs;
    atlas colours;             // colour glyphs (emoji bitmaps), packed as the coverage ones
    tr_font *fonts;
    uint32_t fonts_opened;
    tr_stats stats;
    int atlas_png_error, program_cache_error;  // the last writes' results
    tr_advance_memo advances[TR_ADVANCE_MEMO];
    tr_glyph_memo glyph_memo[TR_GLYPH_MEMO];
    shape_work work;       // the shaper's scratch space
    shape_cache layouts;   // recent lines' layouts
    shape_layout scratch;  // a layout too long to keep
};

static char *copy_of(const char *text)
{
    if (!text)
        return nullptr;
    const size_t n = strlen(text) + 1;
    char *c = (char *)malloc(n);
    return c ? (char *)memcpy(c, text, n) : nullptr;
}

static bool px_ok(int px) { return px >= 1 && px <= TR_MAX_PIXEL_HEIGHT; }

// ---- fonts

static face *open_face(const tr_font_options *fo, int *r)
{
    if (fo->path)
        return face_open(fo->path, fo->face_index, r);
    return face_open_memory(fo->data, fo->size, fo->face_index, r);
}

static bool direction_valid(int d) { return d == TR_DIR_AUTO || d == TR_DIR_LTR || d == TR_DIR_RTL; }

static bool font_options_valid(const tr_font_options *fo)
{
    return fo && (fo->path || fo->data) && fo->face_index >= 0 && fo->fallback_count >= 0 &&
           (fo->fallback_count == 0 || fo->fallback_paths) && direction_valid(fo->direction);
}

static void free_font(tr_font *f)
{
    for (int i = 0; i < f->face_count; i++)
        face_close(f->faces[i]);
    delete f;
}

tr_font *tr_font_open(tr_engine *en, const tr_font_options *fo, int *result)
{
    int own;
    int *r = result ? result : &own;
    *r = TR_INVAL;
    if (!en || !font_options_valid(fo) || en->fonts_opened >= TR_MAX_FONTS)
        return nullptr;
    tr_font *f = new (std::nothrow) tr_font();
    if (!f) {
        *r = TR_NO_MEMORY;
        return nullptr;
    }
    f->faces[0] = open_face(fo, r);
    if (f->faces[0] && !face_has_outlines(f->faces[0]))
        *r = TR_FONT_EMPTY;
    if (*r != TR_OK) {
        free_font(f);
        return nullptr;
    }
    f->face_count = 1;
    f->fallback_count = fo->fallback_count < TR_MAX_FALLBACKS ? fo->fallback_count : TR_MAX_FALLBACKS;
    for (int i = 0; i < f->fallback_count; i++) {
        face *fb = face_open(fo->fallback_paths[i], 0, &f->fallback_results[i]);
        if (fb)
            f->faces[f->face_count++] = fb;
    }
    f->id = (uint16_t)++en->fonts_opened;
    f->fixed = face_fixed_pitch(f->faces[0]);
    for (int i = 0; i < f->face_count; i++)
        f->layered = f->layered || face_has_layers(f->faces[i]);
    f->ligatures = !fo->ligatures_off;
    f->direction = fo->direction;
    f->engine = en;
    f->missing = fo->missing;
    f->missing_ctx = fo->missing_ctx;
    f->next = en->fonts;
    en->fonts = f;
    return f;
}

static uint32_t face_of(tr_font *f, uint32_t cp);

int tr_fallback_result(const tr_font *f, int i)
{
    return f && i >= 0 && i < f->fallback_count ? f->fallback_results[i] : TR_INVAL;
}

bool tr_font_has(tr_font *f, uint32_t cp) { return f && face_of(f, cp) != 0; }

int tr_font_add_fallback(tr_font *f, const char *path, int face_index)
{
    if (!f || !path || f->face_count >= 1 + TR_MAX_FALLBACKS || f->engine->fonts_opened >= TR_MAX_FONTS)
        return TR_INVAL;
    int r = TR_OK;
    face *fb = face_open(path, face_index, &r);
    if (!fb)
        return r;
    f->faces[f->face_count++] = fb;
    f->layered = f->layered || face_has_layers(fb);
    // Codepoints none of the fonts had may be the new one's; the others keep their fonts. A new
    // id leaves every glyph remembered under the old one behind.
    for (auto it = f->faces_of.begin(); it != f->faces_of.end();)
        it = it->second == 0 ? f->faces_of.erase(it) : std::next(it);
    for (uint32_t &a : f->ascii_faces)
        a = a == 1 ? 0 : a;  // none had it: asked again
    atlas_forget(&f->engine->glyphs, f->id);
    atlas_forget(&f->engine->colours, f->id);
    shape_cache_forget(&f->engine->layouts, f->id);
    f->id = (uint16_t)++f->engine->fonts_opened;
    return TR_OK;
}

int tr_font_set_direction(tr_font *f, int direction)
{
    if (!f || !direction_valid(direction))
        return TR_INVAL;
    f->direction = direction;
    return TR_OK;
}

void tr_font_set_ligatures(tr_font *f, bool on)
{
    if (f)
        f->ligatures = on;
}

// Line metrics of f at px, from its font's box; found once a size.
static const tr_line &line_of(tr_font *f, int px)
{
    tr_line &l = f->lines[px];
    if (l.height == 0) {
        const float scale = face_scale(f->faces[0], px);
        int top = 0, bottom = 0;
        if (scale > 0)
            face_box(f->faces[0], scale, &top, &bottom);
        if (top - bottom >= 1)
            l = {top - bottom, top};
    }
    return l;
}

static uint32_t first_face_with(const tr_font *f, uint32_t cp)
{
    for (int i = 0; i < f->face_count; i++) {
        const int idx = face_glyph_index(f->faces[i], cp);
        if (idx > 0)
            return (uint32_t)i << 24 | (uint32_t)idx;
    }
    return 0;
}

// The face and glyph index that draw cp: the first face that has it, else the font's
// missing-glyph shape. Remembered per codepoint; the caller hears of a codepoint none has once.
static uint32_t face_of(tr_font *f, uint32_t cp)
{
    if (cp < 128 && f->ascii_faces[cp] != 0)  // most text: a table read
        return f->ascii_faces[cp] - 1;
    auto it = f->faces_of.find(cp);
    if (it != f->faces_of.end())
        return it->second;
    uint32_t found = first_face_with(f, cp);
    if (found == 0 && f->missing && cp >= 32) {
        f->missing(f->missing_ctx, f, cp);  // may add fallbacks
        found = first_face_with(f, cp);
    }
    f->faces_of[cp] = found;
    if (cp < 128)
        f->ascii_faces[cp] = found + 1;
    return found;
}

// A glyph's key in the atlas: font, face, pixel height, quarter-pixel phase and glyph index (a
// TrueType glyph index is below 65536).
static uint64_t key_of(const tr_font *f, int px, uint32_t face_glyph, int phase)
{
    return (uint64_t)f->id << 48 | (uint64_t)(face_glyph >> 24) << 40 | (uint64_t)px << 24 |
           (uint64_t)(phase & 3) << 22 | (face_glyph & 0x3FFFFF);
}

// ---- GL objects

// Each piece is one point: a square of the piece's longer side, at the piece's top-left corner or
// moved in from the drawable's right and bottom edges (the square, and so its centre, always lies
// in the drawable, where no driver clips a point away). The fragment stage keeps the piece's own
// pixels and reads each one's texel 1:1. Two flat varyings: the piece's edges, and the offset from
// a fragment's centre to its texel with the colour's four bytes as two 16-bit integers (a fill's
// offset puts x below 0, a colour glyph's y: 65536 below its row in the colour atlas).
static const char tr_vertex_glsl[] = R"(#version 330
layout(location = 0) in vec4 box;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 col;
uniform ivec2 viewsize;
flat out vec4 keep;
flat out vec4 texel;
void main()
{
    float side = max(box.z, box.w);
    vec2 view = vec2(viewsize);
    vec2 centre = min(box.xy, view - side) + 0.5 * side;
    vec2 ndc = centre / view * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    gl_PointSize = side;
    keep = vec4(box.xy, box.xy + box.zw);
    vec2 off = uv - box.xy;
    if (uv.x < 0.0)
        off.x = -65536.0;
    else if (uv.y < 0.0)
        off.y = -2.0 - uv.y - box.y - 65536.0;
    vec4 c = round(col * 255.0);
    texel = vec4(off, c.r * 256.0 + c.g, c.b * 256.0 + c.a);
}
)";

// A fragment's place in drawable pixels (y down), left out when outside its piece, and its tint.
#define TR_FRAGMENT_HEAD                                                                     \
    "uniform ivec2 viewsize;\n"                                                              \
    "flat in vec4 keep;\n"                                                                   \
    "flat in vec4 texel;\n"                                                                  \
    "out vec4 colour;\n"                                                                     \
    "void main()\n"                                                                          \
    "{\n"                                                                                    \
    "    vec2 p = vec2(gl_FragCoord.x, float(viewsize.y) - gl_FragCoord.y);\n"              \
    "    if (any(lessThan(p, keep.xy)) || any(greaterThan(p, keep.zw)))\n"                 \
    "        discard;\n"                                                                     \
    "    vec2 hi = floor(texel.zw * (1.0 / 256.0));\n"                                      \
    "    vec4 tint = vec4(hi.x, texel.z - hi.x * 256.0, hi.y, texel.w - hi.y * 256.0) * (1.0 / 255.0);\n" \
    "    vec2 t = p + texel.xy;\n"

static const char tr_fragment_glsl[] = "#version 330\n"
                                       "uniform sampler2DRect atlas;\n" TR_FRAGMENT_HEAD
                                       "    float cover = t.x < 0.0 ? 1.0 : texture(atlas, t).r;\n"
                                       "    colour = vec4(tint.rgb, tint.a * cover);\n"
                                       "}\n";

// The same, and a colour glyph drawn from the colour atlas in its own colours.
static const char tr_colour_fragment_glsl[] = "#version 330\n"
                                              "uniform sampler2DRect atlas;\n"
                                              "uniform sampler2DRect colours;\n" TR_FRAGMENT_HEAD
                                              "    if (t.x >= 0.0 && t.y < 0.0) {\n"
                                              "        vec4 c = texture(colours, vec2(t.x, t.y + 65536.0));\n"
                                              "        colour = vec4(c.rgb, c.a * tint.a);\n"
                                              "        return;\n"
                                              "    }\n"
                                              "    float cover = t.x < 0.0 ? 1.0 : texture(atlas, t).r;\n"
                                              "    colour = vec4(tint.rgb, tint.a * cover);\n"
                                              "}\n";
#undef TR_FRAGMENT_HEAD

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
static void build_vertex_array(tr_engine *en)
{
    GL_CHECK(glGenVertexArrays(1, &en->vao));
    GL_CHECK(glGenBuffers(1, &en->buffer));
    GL_CHECK(glBindVertexArray(en->vao));
    GL_CHECK(glBindBuffer(GL_ARRAY_BUFFER, en->buffer));
    GL_CHECK(glEnableVertexAttribArray(TR_POS_IDX));
    GL_CHECK(glEnableVertexAttribArray(TR_UV_IDX));
    GL_CHECK(glEnableVertexAttribArray(TR_COL_IDX));
    GL_CHECK(glVertexAttribPointer(TR_POS_IDX, 4, GL_SHORT, GL_FALSE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, x)));
    GL_CHECK(glVertexAttribPointer(TR_UV_IDX, 2, GL_SHORT, GL_FALSE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, u)));
    GL_CHECK(glVertexAttribPointer(TR_COL_IDX, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(tr_vertex), (void *)offsetof(tr_vertex, col)));
}

// The atlas texture anew at the atlas's size, all of it sent; it stays bound to unit 0. Every
// quad is 1:1 with its texels, so nearest and linear filtering read the same value; nearest is
// the smaller machine code for a software renderer to build and run.
static void unpack_done(tr_engine *en);

static bool build_texture(tr_engine *en)
{
    unpack_done(en);  // the whole image is read with the default row length
    if (en->texture)
        GL_CHECK(glDeleteTextures(1, &en->texture));
    en->texture = 0;
    GL_CHECK(glActiveTexture(GL_TEXTURE0));
    GL_CHECK(glGenTextures(1, &en->texture));
    if (!en->texture)
        return false;
    GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, en->texture));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    GL_CHECK(glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_R8, en->glyphs.w, en->glyphs.h, 0, GL_RED, GL_UNSIGNED_BYTE, en->glyphs.pixels));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 4));
    en->texture_w = en->glyphs.w;
    en->texture_h = en->glyphs.h;
    en->glyphs.dirty_y0 = en->glyphs.dirty_y1 = 0;
    return true;
}

// The colour atlas's texture anew at its size, all of it sent, bound to unit 1; unit 0 is left
// active.
static bool build_colour_texture(tr_engine *en)
{
    unpack_done(en);
    if (en->colour_texture)
        GL_CHECK(glDeleteTextures(1, &en->colour_texture));
    en->colour_texture = 0;
    GL_CHECK(glActiveTexture(GL_TEXTURE1));
    GL_CHECK(glGenTextures(1, &en->colour_texture));
    if (en->colour_texture) {
        GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, en->colour_texture));
        GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
        GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
        GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
        GL_CHECK(glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
        GL_CHECK(glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, en->colours.w, en->colours.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, en->colours.pixels));
    }
    GL_CHECK(glActiveTexture(GL_TEXTURE0));
    en->colour_w = en->colours.w;
    en->colour_h = en->colours.h;
    en->colours.dirty_y0 = en->colours.dirty_y1 = 0;
    return en->colour_texture != 0;
}

// The largest atlas side: the tunable's, or the driver's when that is less.
static int max_atlas_side()
{
    GLint driver = 0;
    GL_CHECK(glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &driver));
    return driver > 0 && driver < TR_ATLAS_MAX_SIDE ? (int)driver : (int)TR_ATLAS_MAX_SIDE;
}

// ---- program cache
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
static void cache_program(tr_engine *en, const char *path, GLuint prog, const char *vs, const char *fs)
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
        en->program_cache_error = file_replace_regular(path, b, (size_t)total);
    }
    free(b);
}

// ---- engines

static bool options_valid(const tr_options *opt)
{
    return (!opt->vertex_source || opt->fragment_source) &&
           (opt->atlas_max_side == 0 || opt->atlas_max_side >= 64);
}

static tr_program program_of(GLuint id)
{
    return {id, GL_CHECK(glGetUniformLocation(id, "viewsize")), GL_CHECK(glGetUniformLocation(id, "texturesize")),
            GL_CHECK(glGetUniformLocation(id, "atlas")), GL_CHECK(glGetUniformLocation(id, "colours"))};
}

// The program drawn with first: the built-in pair's plain one (kept in the program cache), or
// the caller's pair for everything.
static bool build_own_program(tr_engine *en, const tr_options *opt)
{
    en->own_pair = !opt->fragment_source;
    const char *vs = opt->vertex_source ? opt->vertex_source : tr_vertex_glsl;
    const char *fs = en->own_pair ? tr_fragment_glsl : opt->fragment_source;
    const bool cached = opt->program_cache && program_binaries();
    GLuint prog = cached ? cached_program(opt->program_cache, vs, fs) : 0;
    if (!prog) {
        prog = build_program(vs, fs, cached);
        if (!prog)
            return false;
        if (cached)
            cache_program(en, opt->program_cache, prog, vs, fs);
    }
    en->plain = program_of(prog);
    if (!en->own_pair)
        en->colour_prog = en->plain;
    return true;
}

// The program that draws colour glyphs, built at the first draw that needs it; a build that
// fails (its log printed) leaves the plain one, which draws such a glyph's box as coverage.
static const tr_program &colour_program(tr_engine *en)
{
    if (!en->colour_prog.id) {
        const GLuint id = build_program(tr_vertex_glsl, tr_colour_fragment_glsl, false);
        en->colour_prog = id ? program_of(id) : en->plain;
    }
    return en->colour_prog;
}

// The driver's largest point side in whole pixels, at least 1 (the least a driver may have).
static int largest_point()
{
    GLfloat sizes[2] = {1, 1};
    GL_CHECK(glGetFloatv(GL_POINT_SIZE_RANGE, sizes));
    const float cap = 4096;  // more than a piece ever needs: a drawable's side, in practice
    return sizes[1] >= cap ? (int)cap : sizes[1] >= 1 ? (int)sizes[1] : 1;
}

static int set_up(tr_engine *en, const tr_options *opt)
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
    if (!GLEW_VERSION_3_3 || !build_own_program(en, opt))
        return TR_GL;
    build_vertex_array(en);
    if (!en->vao || !en->buffer)
        return TR_GL;
    en->point_most = largest_point();
    GLint profile = 0;
    GL_CHECK(glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile));
    en->compatibility = !(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    const int driver = max_atlas_side();
    const int most = opt->atlas_max_side > 0 && opt->atlas_max_side < driver ? opt->atlas_max_side : driver;
    if (opt->atlas_png && !(en->atlas_png = copy_of(opt->atlas_png)))
        return TR_NO_MEMORY;
    if (!atlas_init(&en->glyphs, TR_ATLAS_FIRST_SIDE, most) ||
        !atlas_init(&en->colours, TR_COLOUR_FIRST_SIDE, most < TR_COLOUR_MAX_SIDE ? most : (int)TR_COLOUR_MAX_SIDE, 4))
        return TR_NO_MEMORY;
    return build_texture(en) && build_colour_texture(en) ? TR_OK : TR_GL;
}

tr_engine *tr_create(const tr_options *opt, int *result)
{
    int own;
    int *r = result ? result : &own;
    const tr_options none = {};
    if (!opt)
        opt = &none;
    *r = TR_INVAL;
    if (!options_valid(opt))
        return nullptr;
    tr_engine *en = new (std::nothrow) tr_engine();
    if (!en) {
        *r = TR_NO_MEMORY;
        return nullptr;
    }
    init_linebreak();  // libunibreak's tables, once (a second call does nothing new)
    en->glyphs.stamp = 1;
    *r = set_up(en, opt);
    if (*r != TR_OK) {
        tr_destroy(en);
        return nullptr;
    }
    return en;
}

void tr_destroy(tr_engine *en)
{
    if (!en)
        return;
    if (en->colour_prog.id && en->colour_prog.id != en->plain.id)
        GL_CHECK(glDeleteProgram(en->colour_prog.id));
    if (en->plain.id)
        GL_CHECK(glDeleteProgram(en->plain.id));
    if (en->texture)
        GL_CHECK(glDeleteTextures(1, &en->texture));
    if (en->colour_texture)
        GL_CHECK(glDeleteTextures(1, &en->colour_texture));
    if (en->buffer)
        GL_CHECK(glDeleteBuffers(1, &en->buffer));
    if (en->vao)
        GL_CHECK(glDeleteVertexArrays(1, &en->vao));
    while (tr_font *f = en->fonts) {
        en->fonts = f->next;
        free_font(f);
    }
    free(en->verts.items);
    shape_work_free(&en->work);
    atlas_free(&en->glyphs);
    atlas_free(&en->colours);
    free(en->atlas_png);
    delete en;
}

void tr_font_close(tr_engine *en, tr_font *f)
{
    if (!en || !f)
        return;
    for (tr_font **p = &en->fonts; *p; p = &(*p)->next)
        if (*p == f) {
            *p = f->next;
            break;
        }
    atlas_forget(&en->glyphs, f->id);
    atlas_forget(&en->colours, f->id);
    shape_cache_forget(&en->layouts, f->id);
    en->stats.glyphs_in_use = (uint32_t)(en->glyphs.map.size() + en->colours.map.size());
    free_font(f);
}

// ---- glyphs and uploads

// p in use, its uniforms set for the frame: samplers on units 0 and 1, the held drawable size
// (as the clipping has it), the atlas's size.
static void bind_program(tr_engine *en, const tr_program &p)
{
    GL_CHECK(glUseProgram(p.id));
    GL_CHECK(glUniform1i(p.colours, 1));
    GL_CHECK(glUniform1i(p.atlas, 0));
    GL_CHECK(glUniform2i(p.viewsize, en->view_w, en->view_h));
    GL_CHECK(glUniform2i(p.texturesize, en->texture_w, en->texture_h));
    en->bound = &p;
}

static void flush(tr_engine *en)
{
    // A new batch even with nothing to draw: glyphs looked up but clipped away marked their
    // shelves too, and those may now be recycled.
    atlas_next_batch(&en->glyphs);
    atlas_next_batch(&en->colours);
    if (en->verts.n == 0)
        return;
    // The buffer's storage is kept and only grows: new storage every draw costs a page's worth of
    // fresh memory in the driver each frame.
    GLsizeiptr bytes = (GLsizeiptr)en->verts.n * (GLsizeiptr)sizeof(tr_vertex);
    if (bytes > en->buffer_bytes) {
        GL_CHECK(glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)en->verts.cap * (GLsizeiptr)sizeof(tr_vertex), nullptr, GL_STREAM_DRAW));
        en->buffer_bytes = (GLsizeiptr)en->verts.cap * (GLsizeiptr)sizeof(tr_vertex);
    }
    GL_CHECK(glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, en->verts.items));
    const tr_program &p = en->colour_pending ? colour_program(en) : en->plain;
    if (&p != en->bound)
        bind_program(en, p);
    GL_CHECK(glDrawArrays(GL_POINTS, 0, (GLsizei)en->verts.n));
    en->frame_draws++;
    en->verts.n = 0;
    en->atlas_sampled = false;
    en->colour_pending = false;
}

// The unpack state that reads a rectangle of the atlas's pixels, set at a call's first upload
// and put back by unpack_done when the call ends.
static void unpack_atlas(tr_engine *en)
{
    if (en->unpack_set)
        return;
    if (!en->in_frame)
        GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, en->texture));
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, en->glyphs.w));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    en->unpack_set = true;
}

// The GL's default unpack state again, after a call whose misses uploaded glyphs.
static void unpack_done(tr_engine *en)
{
    if (!en->unpack_set)
        return;
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, 0));
    GL_CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 4));
    en->unpack_set = false;
}

static void write_atlas_png(tr_engine *en)
{
    if (en->atlas_png)
        en->atlas_png_error = png_write_gray(en->atlas_png, en->glyphs.pixels, en->glyphs.w, en->glyphs.h, en->glyphs.w);
}

// Sends a new glyph to the texture: a grown atlas whole, in a new texture; else the rows that
// recycling cleared, and the glyph's own box. With the atlas image kept, the image is rewritten.
static void upload(tr_engine *en, const atlas_glyph &g)
{
    atlas *a = &en->glyphs;
    if (a->w != en->texture_w || a->h != en->texture_h) {
        build_texture(en);
        if (en->in_frame)
            GL_CHECK(glUniform2i(en->bound->texturesize, en->texture_w, en->texture_h));
    } else {
        if (a->dirty_y0 < a->dirty_y1) {
            unpack_atlas(en);
            const uint8_t *rows = a->pixels + (size_t)a->dirty_y0 * (size_t)a->w;
            GL_CHECK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, a->dirty_y0, a->w, a->dirty_y1 - a->dirty_y0, GL_RED, GL_UNSIGNED_BYTE, rows));
        }
        a->dirty_y0 = a->dirty_y1 = 0;
        if (g.w > 0 && g.h > 0) {
            unpack_atlas(en);
            const uint8_t *box = a->pixels + (size_t)g.v * (size_t)a->w + (size_t)g.u;
            GL_CHECK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, g.u, g.v, g.w, g.h, GL_RED, GL_UNSIGNED_BYTE, box));
        }
    }
    write_atlas_png(en);
}

// Sends a new colour glyph to its texture: a grown colour atlas whole; else the rows recycling
// cleared and the glyph's own box.
static void upload_colour(tr_engine *en, const atlas_glyph &g)
{
    atlas *a = &en->colours;
    if (a->w != en->colour_w || a->h != en->colour_h) {
        build_colour_texture(en);
        return;
    }
    GL_CHECK(glActiveTexture(GL_TEXTURE1));
    if (!en->in_frame)
        GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, en->colour_texture));
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, a->w));
    if (a->dirty_y0 < a->dirty_y1) {
        const uint8_t *rows = a->pixels + (size_t)a->dirty_y0 * (size_t)a->w * 4;
        GL_CHECK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, a->dirty_y0, a->w, a->dirty_y1 - a->dirty_y0, GL_RGBA, GL_UNSIGNED_BYTE, rows));
    }
    a->dirty_y0 = a->dirty_y1 = 0;
    if (g.w > 0 && g.h > 0) {
        const uint8_t *box = a->pixels + ((size_t)g.v * (size_t)a->w + (size_t)g.u) * 4;
        GL_CHECK(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, g.u, g.v, g.w, g.h, GL_RGBA, GL_UNSIGNED_BYTE, box));
    }
    GL_CHECK(glPixelStorei(GL_UNPACK_ROW_LENGTH, en->unpack_set ? en->glyphs.w : 0));
    GL_CHECK(glActiveTexture(GL_TEXTURE0));
}

// Room in atlas a for g under key: when the only room is on shelves the pending quads sample,
// those are drawn first. Null only when the glyph does not fit even then.
static atlas_entry *place_glyph(tr_engine *en, atlas *a, uint64_t key, const atlas_glyph &g)
{
    atlas_entry *e = nullptr;
    int placed = atlas_place(a, key, g, &e);
    if (placed == ATLAS_BUSY) {
        flush(en);
        placed = atlas_place(a, key, g, &e);
    }
    return placed == ATLAS_BUSY ? nullptr : e;
}

// A miss counted, over both atlases.
static void count_miss(tr_engine *en)
{
    en->stats.misses++;
    en->stats.recycled = en->glyphs.recycled + en->colours.recycled;
    en->stats.glyphs_in_use = (uint32_t)(en->glyphs.map.size() + en->colours.map.size());
}

// A colour glyph into the colour atlas, as rasterise does for the coverage one: its PNG decoded
// and resized into its box; a PNG that does not decode leaves its box transparent.
static const atlas_entry *rasterise_colour(tr_engine *en, tr_font *f, int px, uint32_t fg, uint64_t key)
{
    face *fc = f->faces[fg >> 24];
    const int idx = (int)(fg & 0xFFFFFF);
    const float scale = face_scale(fc, px);
    const face_glyph m = scale > 0 ? face_measure(fc, idx, px, scale) : face_glyph{};
    const atlas_glyph g = {0, 0, m.w, m.h, m.x0, line_of(f, px).baseline + m.y0, m.adv};
    atlas_entry *e = place_glyph(en, &en->colours, key, g);
    if (!e)
        return nullptr;
    if (e->g.w > 0 && e->g.h > 0)
        face_rasterise_colour(fc, idx, m, en->colours.pixels + ((size_t)e->g.v * (size_t)en->colours.w + (size_t)e->g.u) * 4,
                              en->colours.w * 4);
    count_miss(en);
    upload_colour(en, e->g);
    return e;
}

// Rasterises the glyph of key into the atlas: room is found first, and when the only room is on
// shelves the pending quads sample, those are drawn first. Null only when a glyph does not fit
// even then.
static const atlas_entry *rasterise(tr_engine *en, tr_font *f, int px, uint32_t fg, int phase, uint64_t key)
{
    if (en->atlas_sampled)  // a pending view of the whole atlas shows it as it was
        flush(en);
    face *fc = f->faces[fg >> 24];
    const int idx = (int)(fg & 0xFFFFFF);
    const float scale = face_scale(fc, px);
    const face_glyph m = scale > 0 ? face_measure(fc, idx, px, scale, phase) : face_glyph{};
    const atlas_glyph g = {0, 0, m.w, m.h, m.x0, line_of(f, px).baseline + m.y0, m.adv};
    atlas_entry *e = place_glyph(en, &en->glyphs, key, g);
    if (!e)
        return nullptr;
    if (e->g.w > 0 && e->g.h > 0)
        face_rasterise(fc, idx, scale, m, en->glyphs.pixels + (size_t)e->g.v * (size_t)en->glyphs.w + (size_t)e->g.u, en->glyphs.w, phase);
    count_miss(en);
    upload(en, e->g);
    return e;
}

static inline size_t memo_slot(const tr_font *f, int px, uint32_t cp, size_t n)
{
    return (cp * 2654435761u ^ (uint32_t)px * 40503u ^ (uint32_t)f->id * 7919u) % n;
}

// The glyph fg (face << 24 | glyph index) of f at px and phase, as remembered, valid until the
// next glyph is asked for. A remembered glyph whose shelf still holds it is marked as used by the
// present batch, as the atlas's own look-up would.
static inline const tr_glyph_memo *glyph_memo_of(tr_engine *en, tr_font *f, int px, uint32_t fg, int phase,
                                                 bool colour)
{
    const uint64_t key = key_of(f, px, fg, phase);
    tr_glyph_memo *m = &en->glyph_memo[(key * 0x9E3779B97F4A7C15ull) >> 54];
    static_assert(TR_GLYPH_MEMO == 1024);
    atlas *a = colour ? &en->colours : &en->glyphs;
    if (m->key == key && m->colour == colour && atlas_holds(a, m->shelf, m->gen)) {
        if (m->shelf != ATLAS_NO_SHELF)
            a->shelves[m->shelf].used = a->stamp;
        return m;
    }
    const atlas_entry *e = atlas_find(a, key);
    if (!e)
        e = colour ? rasterise_colour(en, f, px, fg, key) : rasterise(en, f, px, fg, phase, key);
    if (!e)
        return nullptr;
    const uint32_t gen = e->shelf == ATLAS_NO_SHELF ? 0 : a->shelves[e->shelf].gen;
    *m = {key, e->shelf, gen, colour, e->g};
    return m;
}

static inline const atlas_glyph *glyph_ref(tr_engine *en, tr_font *f, int px, uint32_t fg, int phase,
                                           bool colour = false)
{
    const tr_glyph_memo *m = glyph_memo_of(en, f, px, fg, phase, colour);
    return m ? &m->g : nullptr;
}

// A placed glyph of a layout: the place its layout kept while the shelf still holds it (marked as
// used, as a look-up would), else looked up and kept there; null when it cannot be had.
static inline const atlas_glyph *placed_glyph(tr_engine *en, tr_font *f, int px, const shape_placed &p, atlas_ref *r)
{
    atlas *a = p.colour ? &en->colours : &en->glyphs;
    if (r->shelf != ATLAS_UNKNOWN_SHELF && atlas_holds(a, r->shelf, r->gen)) {
        if (r->shelf != ATLAS_NO_SHELF)
            a->shelves[r->shelf].used = a->stamp;
        return &r->g;
    }
    const tr_glyph_memo *m = glyph_memo_of(en, f, px, p.glyph, p.phase, p.colour);
    if (!m)
        return nullptr;
    *r = {m->g, m->shelf, m->gen};
    return &r->g;
}

static bool is_control(uint32_t cp) { return cp < 32 || cp == 127; }

// The next codepoint of s from *off, moving *off past it; false at the end.
static bool next_cp(const char *s, size_t len, size_t *off, uint32_t *cp)
{
    if (*off >= len)
        return false;
    if ((unsigned char)s[*off] < 0x80) {
        *cp = (unsigned char)s[(*off)++];
        return true;
    }
    size_t n = utf8_decode(s + *off, len - *off, cp);
    *off = n > len - *off ? len : *off + n;
    return true;
}

// ---- layouts

struct tr_box;
static void push_glyph(tr_verts *v, const atlas_glyph &g, int x, int y, tr_color c, const tr_box &clip,
                       bool colour);

static uint32_t face_of_cb(void *ctx, uint32_t cp) { return face_of((tr_font *)ctx, cp) >> 24; }

// The cache's name for f's layouts: its id, its ligature switch and its direction.
static uint32_t layout_key(const tr_font *f)
{
    return (uint32_t)f->id << 8 | (f->ligatures ? 4u : 0u) | (uint32_t)f->direction;
}

// s shaped by f's faces: from the cache, or shaped now and kept. Valid until the next call that
// shapes; null when out of memory.
static shape_layout *layout_of(tr_engine *en, tr_font *f, const char *s, size_t len)
{
    uint32_t fk = layout_key(f);
    uint64_t h = shape_hash(fk, s, len);
    if (shape_layout *kept = shape_cache_find(&en->layouts, h, fk, s, len))
        return kept;
    // Every codepoint's face first, so that a fallback the caller adds for a missing one is in
    // place before shaping starts; the font's id, and so the cache's name for it, may have moved.
    uint32_t cp;
    for (size_t off = 0; next_cp(s, len, &off, &cp);)
        face_of(f, cp);
    if (layout_key(f) != fk) {
        fk = layout_key(f);
        h = shape_hash(fk, s, len);
        if (shape_layout *kept = shape_cache_find(&en->layouts, h, fk, s, len))
            return kept;
    }
    const shape_request rq = {f->faces, f->face_count, face_of_cb, f, f->direction, f->ligatures};
    shape_layout fresh;
    if (!shape_text(&en->work, rq, s, len, &fresh))
        return nullptr;
    en->stats.lines_shaped++;
    if (shape_layout *kept = shape_cache_put(&en->layouts, h, fk, s, len, &fresh))
        return kept;
    en->scratch = std::move(fresh);
    return &en->scratch;
}

// units font units at scale in 64ths of a pixel, held to 2^36 pixels either way so that no sum
// of a line's glyphs overflows.
static int64_t to64(int32_t units, float scale)
{
    const long v = std::lround((double)units * (double)scale * 64.0);
    const long most = 1L << 42;
    return v > most ? most : v < -most ? -most : v;
}

static int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// The layout's glyphs at pixel height px, by the rule the public header states: a proportional
// font's pen in 64ths of a pixel, each glyph at its nearest quarter pixel; a monospace font's at
// whole pixels, each advance truncated as stb_truetype's is.
static void place(tr_font *f, int px, shape_layout *l)
{
    if (l->placed_px == px && l->placed.size() == l->glyphs.size() && l->drawn.size() == l->placed.size())
        return;
    float scales[1 + TR_MAX_FALLBACKS];
    for (int i = 0; i < f->face_count; i++)
        scales[i] = face_scale(f->faces[i], px);
    l->placed.resize(l->glyphs.size());
    int64_t pen = 0;
    for (size_t i = 0; i < l->glyphs.size(); i++) {
        const shape_glyph &g = l->glyphs[i];
        const uint32_t fi = g.face < (uint32_t)f->face_count ? g.face : 0;
        const float scale = scales[fi];
        int64_t adv, x64;
        int phase = 0;
        const bool colour = face_is_colour(f->faces[fi]);
        if (colour) {  // a bitmap has no phases: the nearest pixel
            adv = f->fixed ? 64 * (int64_t)clamp32((int64_t)((float)g.advance * scale)) : to64(g.advance, scale);
            x64 = 64 * ((pen + to64(g.x_offset, scale) + 32) >> 6);
        } else if (f->fixed) {
            adv = 64 * (int64_t)clamp32((int64_t)((float)g.advance * scale));
            x64 = pen + 64 * ((to64(g.x_offset, scale) + 32) >> 6);
        } else {
            adv = to64(g.advance, scale);
            const int64_t q = (pen + to64(g.x_offset, scale) + 8) >> 4;  // quarter pixels, nearest
            phase = (int)(q & 3);
            x64 = (q >> 2) * 64;
        }
        const int32_t y = clamp32(-((to64(g.y_offset, scale) + 32) >> 6));
        l->placed[i] = {pen, clamp32(adv), clamp32(x64 >> 6), y, fi << 24 | (g.glyph & 0xFFFF), g.cluster,
                        (uint8_t)phase, colour};
        pen += adv;
    }
    l->drawn.assign(l->placed.size(), {{}, ATLAS_UNKNOWN_SHELF, 0});
    l->width64 = pen;
    l->placed_px = px;
}

// The pen's whole move over a layout, rounded to the nearest pixel.
static int width_of(const shape_layout *l) { return clamp32((l->width64 + 32) >> 6); }

// ---- measurement

// Whether f can be measured and drawn at px by en.
static bool usable(const tr_engine *en, tr_font *f, int px)
{
    return en && f && px_ok(px) && line_of(f, px).height > 0;
}

int tr_line_height(tr_engine *en, tr_font *f, int px) { return usable(en, f, px) ? line_of(f, px).height : 0; }
int tr_baseline(tr_engine *en, tr_font *f, int px) { return usable(en, f, px) ? line_of(f, px).baseline : 0; }
int tr_atlas_width(const tr_engine *en) { return en ? en->glyphs.w : 0; }
int tr_atlas_height(const tr_engine *en) { return en ? en->glyphs.h : 0; }

int tr_advance(tr_engine *en, tr_font *f, int px, uint32_t codepoint)
{
    if (!usable(en, f, px) || is_control(codepoint))
        return 0;
    tr_advance_memo *m = &en->advances[memo_slot(f, px, codepoint, TR_ADVANCE_MEMO)];
    if (m->cp == codepoint && m->font == f->id && m->px == px)
        return m->advance;
    const uint32_t fg = face_of(f, codepoint);
    const atlas_glyph *g = glyph_ref(en, f, px, fg, 0, face_is_colour(f->faces[fg >> 24]));
    const int advance = g ? g->a : 0;
    unpack_done(en);
    if (!g)
        return 0;
    *m = {codepoint, f->id, (uint16_t)px, advance};
    return advance;
}

// Lays s out from pen (x, y): each glyph found in the atlas (rasterised on a miss) and, within a
// frame, its quad pushed; returns the pen's end. Measuring takes this path too, so that it finds
// the glyphs a later draw needs.
static int lay_out(tr_engine *en, tr_font *f, int px, const char *s, size_t len, int x, int y, tr_color c,
                   const tr_box *seen)
{
    shape_layout *l = layout_of(en, f, s, len);
    if (!l)
        return x;
    place(f, px, l);
    for (size_t i = 0; i < l->placed.size(); i++) {
        const shape_placed &p = l->placed[i];
        const atlas_glyph *g = placed_glyph(en, f, px, p, &l->drawn[i]);
        if (g && seen)
            push_glyph(&en->verts, *g, (int)((uint32_t)x + (uint32_t)p.x), (int)((uint32_t)y + (uint32_t)p.y), c, *seen,
                       p.colour);
        if (g && seen && p.colour)
            en->colour_pending = true;
    }
    unpack_done(en);
    return (int)((uint32_t)x + (uint32_t)width_of(l));
}

// lay_out for a font with layered colour glyphs (COLR), kept apart so that other fonts' loop stays
// as it was: a glyph with layers is each layer's
// outline at the glyph's place and phase, bottom first, in its palette colour (its alpha times the
// text's) or the text's own; a layer without a palette entry is not drawn.
[[gnu::noinline]] static int lay_out_layered(tr_engine *en, tr_font *f, int px, const char *s, size_t len, int x, int y,
                                            tr_color c,
                                            const tr_box *seen)
{
    shape_layout *l = layout_of(en, f, s, len);
    if (!l)
        return x;
    place(f, px, l);
    face_layer layers[TR_COLOUR_LAYERS_MAX];
    for (const shape_placed &p : l->placed) {
        const int n = p.colour ? 0 : face_colour_layers(f->faces[p.glyph >> 24], (int)(p.glyph & 0xFFFFFF), layers,
                                                        TR_COLOUR_LAYERS_MAX);
        const int gx = (int)((uint32_t)x + (uint32_t)p.x), gy = (int)((uint32_t)y + (uint32_t)p.y);
        for (int i = 0; i < n; i++) {
            if (layers[i].missing)
                continue;
            const atlas_glyph *g = glyph_ref(en, f, px, (p.glyph & 0xFF000000u) | (uint32_t)layers[i].glyph, p.phase);
            const tr_color lc = layers[i].foreground ? c : tr_color{layers[i].r, layers[i].g, layers[i].b,
                                                                    (uint8_t)((layers[i].a * c.a + 127) / 255)};
            if (g && seen)
                push_glyph(&en->verts, *g, gx, gy, lc, *seen, false);
        }
        if (n > 0)
            continue;
        const atlas_glyph *g = glyph_ref(en, f, px, p.glyph, p.phase, p.colour);
        if (g && seen)
            push_glyph(&en->verts, *g, gx, gy, c, *seen, p.colour);
    }
    unpack_done(en);
    return (int)((uint32_t)x + (uint32_t)width_of(l));
}

int tr_text_width(tr_engine *en, tr_font *f, int px, const char *s, size_t len)
{
    if (!usable(en, f, px) || !s)
        return 0;
    return f->layered ? lay_out_layered(en, f, px, s, len, 0, 0, {}, nullptr) : lay_out(en, f, px, s, len, 0, 0, {}, nullptr);
}

size_t tr_hit(tr_engine *en, tr_font *f, int px, const char *s, size_t len, int x)
{
    if (!usable(en, f, px) || !s)
        return 0;
    shape_layout *l = layout_of(en, f, s, len);
    if (!l)
        return 0;
    place(f, px, l);
    const size_t before = l->rtl ? len : 0, after = l->rtl ? 0 : len;
    if (x < 0)
        return before;
    const int64_t at = (int64_t)x * 64 + 32;  // the column's middle
    for (const shape_placed &p : l->placed)
        if (p.adv64 > 0 && at >= p.pen64 && at < p.pen64 + p.adv64)
            return p.cluster;
    return at >= l->width64 ? after : before;
}

// ---- line breaking

// The pen's move over s alone, shaped afresh and not kept (a candidate line), in 64ths.
static int64_t width64_uncached(tr_engine *en, tr_font *f, int px, const char *s, size_t len)
{
    const shape_request rq = {f->faces, f->face_count, face_of_cb, f, f->direction, f->ligatures};
    shape_layout l;
    if (!shape_text(&en->work, rq, s, len, &l))
        return 0;
    place(f, px, &l);
    return l.width64;
}

// What the breaker knows of each byte offset b of the text: whether a line may end there (a
// cluster's start, the end, or beside a control character) and how (libunibreak's answer for
// the codepoint before), and the pen's move over the clusters before it.
struct tr_breaks {
    std::vector<uint8_t> boundary;  // 1: a line may end here without splitting a cluster
    std::vector<char> rule;         // LINEBREAK_* for a break at b (NOBREAK inside a codepoint)
    std::vector<int64_t> pre;       // 64ths of a pixel from the text's start to b
};

static void find_breaks(const shape_layout &l, const char *s, size_t len, tr_breaks *b)
{
    b->boundary.assign(len + 1, 0);
    b->rule.assign(len + 1, LINEBREAK_NOBREAK);
    b->pre.assign(len + 1, 0);
    for (const shape_placed &p : l.placed)  // each cluster's advance, summed below
        if (p.cluster < len) {
            b->pre[p.cluster + 1] += p.adv64;
            b->boundary[p.cluster] = 1;
        }
    // The codepoints as the engine reads them (an invalid byte is U+FFFD), for libunibreak.
    std::vector<utf32_t> cps;
    std::vector<size_t> after;
    uint32_t cp;
    for (size_t off = 0; next_cp(s, len, &off, &cp);) {
        const size_t start = after.empty() ? 0 : after.back();
        if (is_control(cp))
            b->boundary[start] = b->boundary[off] = 1;
        cps.push_back(cp);
        after.push_back(off);
    }
    b->boundary[0] = b->boundary[len] = 1;
    std::vector<char> rules(cps.size());
    set_linebreaks_utf32(cps.data(), cps.size(), nullptr, rules.data());
    for (size_t i = 0; i < cps.size(); i++)
        b->rule[after[i]] = rules[i];
    for (size_t i = 0; i < len; i++)
        b->pre[i + 1] += b->pre[i];
}

// Whether s[a..p) fits: its width without the spaces and control characters that end it.
static bool fits(const tr_breaks &b, const char *s, size_t a, size_t p, int64_t width64)
{
    size_t q = p;
    while (q > a && ((unsigned char)s[q - 1] == ' ' || (unsigned char)s[q - 1] < 32))
        q--;
    return b.pre[q] - b.pre[a] <= width64;
}

static size_t trimmed(const char *s, size_t a, size_t p)
{
    while (p > a && ((unsigned char)s[p - 1] == ' ' || (unsigned char)s[p - 1] < 32))
        p--;
    return p;
}

// The end of the line that starts at a: the last opportunity that fits, checked against the
// line shaped alone; else as many whole clusters as fit (at least one).
static size_t line_end(tr_engine *en, tr_font *f, int px, const char *s, size_t len, const tr_breaks &b,
                       size_t a, int64_t width64)
{
    std::vector<size_t> fitting;  // the opportunities that fit by the paragraph's advances
    for (size_t p = a + 1; p <= len; p++) {
        if (!b.boundary[p])
            continue;
        // Past the width at a visible cluster: no later end can fit either (a word longer than
        // the line stops here, not at the text's end).
        const unsigned char last = (unsigned char)s[p - 1];
        if (last != ' ' && last >= 32 && b.pre[p] - b.pre[a] > width64)
            break;
        if (b.rule[p] != LINEBREAK_ALLOWBREAK && b.rule[p] != LINEBREAK_MUSTBREAK && p != len)
            continue;
        if (!fits(b, s, a, p, width64))
            break;
        fitting.push_back(p);
        if (b.rule[p] == LINEBREAK_MUSTBREAK)
            break;
    }
    // Shaping the line alone may move it (a kern or a join across the break): the last that fits
    // shaped so, or the first.
    while (fitting.size() > 1 &&
           width64_uncached(en, f, px, s + a, trimmed(s, a, fitting.back()) - a) > width64)
        fitting.pop_back();
    if (!fitting.empty())
        return fitting.back();
    size_t end = 0;
    for (size_t p = a + 1; p <= len; p++) {
        if (!b.boundary[p])
            continue;
        if (end != 0 && !fits(b, s, a, p, width64))
            break;
        end = p;
    }
    return end;
}

// Lines of one piece of text, s[0, len), their ends offset by base; false when out of memory.
static bool break_piece(tr_engine *en, tr_font *f, int px, const char *s, size_t len, int64_t width64, size_t base,
                        size_t *ends, size_t max_lines, size_t *lines)
{
    shape_layout *l = layout_of(en, f, s, len);
    if (!l)
        return false;
    place(f, px, l);
    tr_breaks b;
    try {
        find_breaks(*l, s, len, &b);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (size_t a = 0; a < len; (*lines)++) {
        const size_t end = line_end(en, f, px, s, len, b, a, width64);
        if (*lines < max_lines)
            ends[*lines] = base + end;
        a = end > a ? end : len;
    }
    return true;
}

size_t tr_break_lines(tr_engine *en, tr_font *f, int px, const char *s, size_t len, int width, size_t *ends,
                      size_t max_lines)
{
    if (!usable(en, f, px) || !s || len == 0 || (max_lines > 0 && !ends))
        return 0;
    const int64_t width64 = (int64_t)(width > 0 ? width : 0) * 64;
    size_t lines = 0;
    // A very long text is broken a piece at a time (each piece ends before a UTF-8 lead byte), so
    // the breaker's tables stay within some hundred megabytes.
    for (size_t at = 0; at < len;) {
        size_t n = len - at < (size_t)TR_BREAK_PIECE ? len - at : (size_t)TR_BREAK_PIECE;
        while (at + n < len && n > 1 && ((unsigned char)s[at + n] & 0xC0) == 0x80)
            n--;
        if (!break_piece(en, f, px, s + at, n, width64, at, ends, max_lines, &lines))
            break;
        at += n;
    }
    unpack_done(en);
    return lines;
}

// ---- frames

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
static tr_box in_view(const tr_engine *en, const tr_rect &clip)
{
    if (clip.w <= 0 || clip.h <= 0)
        return {0, 0, 0, 0};
    tr_quad q = {clip.x, clip.y, end_of(clip.x, clip.w), end_of(clip.y, clip.h), 0, 0};
    if (!cut(&q, {0, 0, en->view_w, en->view_h}))
        return {0, 0, 0, 0};
    return {q.x0, q.y0, q.x1, q.y1};
}

// Room for n more vertices; false when there is no memory for them.
static bool verts_room(tr_verts *v, size_t n)
{
    if (v->cap - v->n >= n)
        return true;
    const size_t cap = v->cap + n + 1024 + v->cap / 2;
    tr_vertex *items = (tr_vertex *)realloc(v->items, cap * sizeof(tr_vertex));
    if (!items)
        return false;
    v->items = items;
    v->cap = cap;
    return true;
}

// What a quad's texels are: none (a fill), coverage, or a colour glyph's.
enum tr_texels { TR_FILL, TR_COVERAGE, TR_COLOUR };

// The most a piece may run along one side: the frame's point side, and at most twice its other
// side (or 32), so that a thin fill is not shaded as squares many times its area.
static inline int piece_limit(int side, int other)
{
    const int most = other < 16 ? 32 : 2 * other;
    return most < side ? most : side;
}

static inline void push_piece(tr_verts *v, int x, int y, int w, int h, int u, int t, tr_color c)
{
    v->items[v->n++] = {(int16_t)x, (int16_t)y, (int16_t)w, (int16_t)h, (int16_t)u, (int16_t)t, c};
}

// A piece's texel as the vertex stage takes it: (-1, -1) for a fill, row v as -2 - v for a colour
// glyph.
static inline int texel_column(tr_texels kind, int u) { return kind == TR_FILL ? -1 : u; }
static inline int texel_row(tr_texels kind, int v) { return kind == TR_FILL ? -1 : kind == TR_COLOUR ? -2 - v : v; }

// A quad larger or thinner than a piece may be, as a grid of even pieces; its texels start at
// (q.u, q.v).
static void push_pieces(tr_verts *v, const tr_quad &q, tr_texels kind, tr_color c, int lw, int lh)
{
    const int w = q.x1 - q.x0, h = q.y1 - q.y0;
    if (lw < 1 || lh < 1)
        return;
    const int cols = (w + lw - 1) / lw, rows = (h + lh - 1) / lh;
    if (!verts_room(v, (size_t)cols * (size_t)rows))
        return;  // no memory: the quad is left out
    for (int r = 0; r < rows; r++) {
        const int y0 = (int)((int64_t)h * r / rows), y1 = (int)((int64_t)h * (r + 1) / rows);
        for (int k = 0; k < cols; k++) {
            const int x0 = (int)((int64_t)w * k / cols), x1 = (int)((int64_t)w * (k + 1) / cols);
            push_piece(v, q.x0 + x0, q.y0 + y0, x1 - x0, y1 - y0, texel_column(kind, q.u + x0),
                       texel_row(kind, q.v + y0), c);
        }
    }
}

// A quad, already cut, as points: one for a glyph's box (nearly always, and with no division),
// else a grid of pieces.
static inline void push_quad(tr_verts *v, const tr_quad &q, tr_texels kind, tr_color c)
{
    const int w = q.x1 - q.x0, h = q.y1 - q.y0;
    const int lw = piece_limit(v->side, h), lh = piece_limit(v->side, w);
    if (w <= lw && h <= lh && (v->n < v->cap || verts_room(v, 1))) {
        push_piece(v, q.x0, q.y0, w, h, texel_column(kind, q.u), texel_row(kind, q.v), c);
        return;
    }
    push_pieces(v, q, kind, c, lw, lh);
}

// A glyph's quad at pen (x, y), cut to clip.
static void push_glyph(tr_verts *v, const atlas_glyph &g, int x, int y, tr_color c, const tr_box &clip,
                       bool colour)
{
    int L = (int)((uint32_t)x + (uint32_t)g.x), T = (int)((uint32_t)y + (uint32_t)g.y);
    tr_quad q = {L, T, end_of(L, g.w), end_of(T, g.h), g.u, g.v};
    if (g.w == 0 || g.h == 0 || !cut(&q, clip))
        return;
    push_quad(v, q, colour ? TR_COLOUR : TR_COVERAGE, c);
}

void tr_begin(tr_engine *en, int drawable_w, int drawable_h, tr_color clear)
{
    if (!en)
        return;
    en->in_frame = true;
    en->frame_draws = 0;
    en->view_w = drawable_w < 0 ? 0 : drawable_w > TR_MAX_DRAWABLE ? TR_MAX_DRAWABLE : drawable_w;
    en->view_h = drawable_h < 0 ? 0 : drawable_h > TR_MAX_DRAWABLE ? TR_MAX_DRAWABLE : drawable_h;
    en->verts.n = 0;
    en->verts.side = en->point_most;
    if (en->verts.side > en->view_w)
        en->verts.side = en->view_w;
    if (en->verts.side > en->view_h)
        en->verts.side = en->view_h;
    en->atlas_sampled = false;
    atlas_next_batch(&en->glyphs);
    atlas_next_batch(&en->colours);
    en->colour_pending = false;
    GL_CHECK(glBindVertexArray(en->vao));
    GL_CHECK(glBindBuffer(GL_ARRAY_BUFFER, en->buffer));
    GL_CHECK(glActiveTexture(GL_TEXTURE1));
    GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, en->colour_texture));
    GL_CHECK(glActiveTexture(GL_TEXTURE0));
    GL_CHECK(glBindTexture(GL_TEXTURE_RECTANGLE, en->texture));
    bind_program(en, en->plain);
    GL_CHECK(glEnable(GL_BLEND));
    GL_CHECK(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    GL_CHECK(glDisable(GL_SCISSOR_TEST));
    GL_CHECK(glDisable(GL_DEPTH_TEST));
    GL_CHECK(glDisable(GL_CULL_FACE));
    GL_CHECK(glEnable(GL_PROGRAM_POINT_SIZE));
    if (en->compatibility)
        GL_CHECK(glDisable(GL_POINT_SMOOTH));
    GL_CHECK(glViewport(0, 0, en->view_w, en->view_h));
    GL_CHECK(glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f));
    GL_CHECK(glClear(GL_COLOR_BUFFER_BIT));
}

int tr_text(tr_engine *en, tr_font *f, int px, const char *s, size_t len, int x, int y, tr_color c,
            tr_rect clip)
{
    if (!usable(en, f, px) || !s)
        return x;
    const tr_box seen = in_view(en, clip);
    return f->layered ? lay_out_layered(en, f, px, s, len, x, y, c, en->in_frame ? &seen : nullptr)
                      : lay_out(en, f, px, s, len, x, y, c, en->in_frame ? &seen : nullptr);
}

void tr_fill(tr_engine *en, tr_rect r, tr_color c, tr_rect clip)
{
    if (!en || !en->in_frame || r.w <= 0 || r.h <= 0)
        return;
    tr_quad q = {r.x, r.y, end_of(r.x, r.w), end_of(r.y, r.h), 0, 0};
    if (cut(&q, in_view(en, clip))) {
        push_quad(&en->verts, q, TR_FILL, c);
    }
}

void tr_atlas(tr_engine *en, int x, int y, tr_color c, tr_rect clip)
{
    if (!en || !en->in_frame)
        return;
    tr_quad q = {x, y, end_of(x, en->glyphs.w), end_of(y, en->glyphs.h), 0, 0};
    if (!cut(&q, in_view(en, clip)))
        return;
    push_quad(&en->verts, q, TR_COVERAGE, c);
    en->atlas_sampled = true;
}

int tr_end(tr_engine *en)
{
    if (!en || !en->in_frame)
        return 0;
    flush(en);
    en->in_frame = false;
    en->stats.draws = en->frame_draws;
    return (int)en->frame_draws;
}

tr_stats tr_get_stats(const tr_engine *en)
{
    if (!en)
        return {};
    tr_stats s = en->stats;
    s.layouts_kept = (uint32_t)en->layouts.lru.size();
    s.glyph_area = en->glyphs.area + en->colours.area;
    s.atlas_png_error = en->atlas_png_error;
    s.program_cache_error = en->program_cache_error;
    return s;
}

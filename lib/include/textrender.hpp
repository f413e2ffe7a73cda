// textrender — the text-rendering engine as a library. Fonts are objects: any number open at
// once, from a file or from memory, a single font or any face of a collection, each with an
// ordered list of fallback fonts, each drawn at any pixel height from 1 to 512, several fonts and
// sizes in the same frame. Text is shaped: HarfBuzz places each run's glyphs (kerning, marks,
// ligatures, contextual and Indic forms) and FriBidi orders each line's runs by the Unicode
// bidirectional algorithm, right-to-left scripts right to left. Their glyphs are packed by their own boxes into one atlas per engine
// that grows up to a limit and then recycles the glyphs used least recently; text and filled
// rectangles are drawn in submission order, each in a colour and clipped to a rectangle, through
// one vertex buffer, in one draw call per frame when the frame's glyphs fit the atlas.
//
// Sections (grep for "// ---- NAME"): context and threads; coordinates; shaping; result codes;
// engines; fonts; measurement; drawing; statistics; UTF-8; the shader interface; limits and
// tunables; non-goals.
//
// ---- context and threads
// The caller creates an OpenGL 3.3 (or later) context, core or compatibility profile, and makes
// it current before tr_create; every call on that engine is made on one thread with that context
// current. An engine holds all of its state: any number of engines may live in one process, each
// with its own context (each created, used and destroyed with its own context current). A font
// belongs to the engine that opened it. tr_create initialises GLEW (2.0 or later, which loads a
// core profile fully without its experimental mode) and drops GL errors left over from the
// context's creation. The engine binds a vertex array object of its own and uses no
// fixed-function state, so both profiles draw the same pixels. A frame leaves these states as it
// sets them: blending on (source alpha, one minus source alpha), program point size on (and, in
// a compatibility context, point smoothing off), scissor, depth and cull tests off, its program,
// vertex array, buffer and textures (the coverage atlas on unit 0, the colour atlas on unit 1;
// unit 0 active) bound.
//
// ---- coordinates
// Drawable pixels, origin at the top-left, x right, y down. A text's y is its line's top; its
// baseline is tr_baseline() below that. A glyph's box is 1:1 with its atlas texels, so every
// pixel drawn is the glyph's own rasterisation blended over what lies below.
//
// ---- shaping
// A text given to tr_text, tr_text_width or tr_hit is one line, of which the first 64 MiB are
// shaped (the rest is left out). Its codepoints (control
// characters left out) are split into runs where the face changes (each codepoint takes the first
// of the font and its fallbacks whose character map has it; a mark, joiner or variation selector
// stays with the face of the character before it when that face has it), where the script changes
// (spaces, digits and punctuation take the script before them) and where the bidi level changes.
// The paragraph's direction is the font's (tr_font_options.direction): by default that of the
// first strong character, as the algorithm's rule P2 has it. Each run is shaped by HarfBuzz in its
// own direction and script with the rest of the line as context, with the font's default features;
// ligatures_off turns off 'liga', 'clig' and 'calt'. The runs are placed left to right in visual
// order from the pen. A line's shaping is kept (the last 2,048 lines, by text, font,
// ligature switch and direction), so a page drawn again is not shaped again.
//
// Placement, at pixel height px: each face's scale is stb_truetype's for px (font units to
// pixels), and HarfBuzz's advances and offsets are in font units. For a proportional font (the
// first face's printable ASCII glyphs do not all advance alike) the pen moves in 64ths of a pixel,
// each advance rounded to the nearest 64th; a glyph's x is the pen plus its x offset (rounded to a
// 64th), rounded to the nearest quarter pixel: its whole part the column of the glyph's origin, its
// quarter the phase at which stb_truetype rasterises it (shift_x of 0, 0.25, 0.5 or 0.75), each
// phase of a glyph its own atlas entry. For a monospace font every advance is a whole pixel,
// truncated as stb_truetype's (int)(advance * scale), and x offsets are rounded to whole pixels,
// so a grid of cells stays whole and every glyph is drawn at phase 0. A glyph's y offset is rounded
// to whole pixels. A line's width is its pen's end rounded to the nearest pixel.
//
// Colour glyphs: a font of colour bitmaps without outlines (CBDT/CBLC, such as Noto Color Emoji,
// or sbix, strikes of PNGs, the largest strike read) is read by HarfBuzz alone, as a fallback or a
// font of its own; HarfBuzz checks its tables, and each glyph's data against them (a 'dupe' of a
// dupe followed a few times at most). Its scale is px over its ascent less its descent
// (HarfBuzz's); a glyph's box is HarfBuzz's extents at that scale, rounded outward; its PNG
// (hb_ot_color_glyph_reference_png) is decoded by stb_image and resized to the box by
// stb_image_resize (stbir_resize_uint8), and drawn in its own colours (alpha times the text's
// alpha) at whole pixels, the pen's nearest, from a second atlas of RGBA texels, in the same
// frame and draw as the text around it. A PNG that does not decode, or claims more than 1024
// pixels a side, draws nothing and keeps its advance. A character followed by U+FE0F takes the
// first colour font that has it; sequences (ZWJ, skin tones, flags, keycaps) are the font's own
// substitutions. Layered colour glyphs (COLR version 0, colours from CPAL's first palette) in an
// outline font: a glyph with layers is drawn as them instead of its own outline, bottom first
// (at most 64), each layer's outline at the glyph's place and phase in its palette colour, the
// colour's alpha times the text's (rounded, (a * alpha + 127) / 255), or in the text's colour for
// entry 0xFFFF; a layer whose entry is past the palette, or whose glyph is past the font's, is
// left out.
//
// Output: no line of its own. Each GL call is checked: an error it raises is printed as one line
// on standard output, "(<file>:<line> <function>:<call>) glError: 0x<hex> <name>", and changes
// nothing else. A shader that fails to build prints the driver's log on standard error. Nothing
// is written unless opt.atlas_png or opt.program_cache names a file, and a write that fails is
// reported in tr_get_stats, never printed.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- result codes
// Result codes and their texts, in one list (tr_strerror).
#define TR_ERRORS(X)                                                                            \
    X(TR_OK, "success")                                                                         \
    X(TR_INVAL, "invalid argument")                                                             \
    X(TR_FONT_FILE, "the font file cannot be read")                                             \
    X(TR_FONT_COLLECTION, "a font collection without a face of that index")                     \
    X(TR_FONT_CFF2, "a variable OpenType font (CFF2 outlines), which is not read")              \
    X(TR_FONT_DAMAGED, "not a font, or a damaged one")                                          \
    X(TR_FONT_EMPTY, "no printable ASCII glyph has an outline (a bitmap-only font)")            \
    X(TR_FONT_SIZE, "the pixel height is outside 1 to 512")                                     \
    X(TR_GL, "the OpenGL set-up failed")                                                        \
    X(TR_NO_MEMORY, "out of memory")

enum TR_ERR {
#define TR_ERROR_CODE(code, text) code,
    TR_ERRORS(TR_ERROR_CODE)
#undef TR_ERROR_CODE
    TR_ERR_COUNT
};
const char *tr_strerror(int code);  // never null; an unknown code has a text too

// ---- engines
struct tr_engine;  // one per GL context: the program, the buffer, the atlas, the statistics

struct tr_options {
    const char *vertex_source;    // GLSL source text; null: the built-in vertex stage
    const char *fragment_source;  // null: the built-in pair (a vertex stage without one is
                                  // TR_INVAL); see the shader interface
    const char *atlas_png;        // null: never written; else the atlas image, rewritten whole
                                  // at every new glyph (slow: for looking at the atlas)
    const char *program_cache;    // null: none; else a file that keeps the built shader program
                                  // (the driver's binary, with its sources) for the next start,
                                  // which then needs no shader compiler; where the driver has no
                                  // program binaries, not used. Replaced whole, never followed;
                                  // anything but a regular file there is left alone
    int atlas_max_side;           // 0: TR_ATLAS_MAX_SIDE; else a smaller largest atlas side
                                  // (at least 64), for a caller that keeps its memory small
};

// A new engine on the current context, or null with the reason in *result (TR_INVAL, TR_GL,
// TR_NO_MEMORY); result may be null. opt may be null: the built-in shaders, nothing written.
tr_engine *tr_create(const tr_options *opt, int *result);
void tr_destroy(tr_engine *e);  // its fonts too; null is ignored

// ---- fonts
struct tr_font;  // a face and its fallbacks, opened by one engine

struct tr_font_options {
    const char *path;             // the font file; or null, and then:
    const unsigned char *data;    // the font's bytes (copied), size of them
    size_t size;
    int face_index;               // the face of a collection (0 for a single font)
    const char *const *fallback_paths;  // fonts asked, in order, for a codepoint the font lacks
    int fallback_count;           // (face 0 of each); one that cannot be read or fails the
                                  // checks is skipped, and tr_fallback_result tells why
    // Called once for each codepoint that none of the font's fonts has, when it is first drawn
    // or measured (may be null): it may add a fallback with tr_font_add_fallback, and the
    // codepoint is looked up again in the new list.
    void (*missing)(void *ctx, tr_font *f, uint32_t cp);
    void *missing_ctx;
    bool ligatures_off;           // no 'liga', 'clig' or 'calt' (ligatures on: the default)
    int direction;                // the paragraph direction of every line: TR_DIR_*
};
enum {
    TR_DIR_AUTO = 0,  // from the first strong character (left to right when there is none)
    TR_DIR_LTR = 1,
    TR_DIR_RTL = 2,
};

// The font, or null with the reason in *result (may be null): TR_INVAL, TR_FONT_FILE,
// TR_FONT_COLLECTION, TR_FONT_CFF2, TR_FONT_DAMAGED, TR_FONT_EMPTY, TR_NO_MEMORY.
tr_font *tr_font_open(tr_engine *e, const tr_font_options *fo, int *result);
// Closes the font; its glyphs leave the atlas. Not within a frame that drew with it.
void tr_font_close(tr_engine *e, tr_font *f);
// TR_OK when fallback font i was loaded, else why it was skipped; TR_INVAL past the list.
int tr_fallback_result(const tr_font *f, int i);
// Whether the font or one of its fallbacks has a glyph for cp (a caller that finds its fallbacks
// lazily asks this first).
bool tr_font_has(tr_font *f, uint32_t cp);
// Adds face face_index of the file at path to the end of f's fallbacks: TR_OK, or why not
// (TR_INVAL when the list is full). Codepoints that none of f's fonts had are looked up again.
int tr_font_add_fallback(tr_font *f, const char *path, int face_index);
// The paragraph direction of f's lines from now on: TR_OK, or TR_INVAL for a direction that is
// none of TR_DIR_*.
int tr_font_set_direction(tr_font *f, int direction);
// Ligatures (and contextual alternates) on or off for f's lines from now on.
void tr_font_set_ligatures(tr_font *f, bool on);

// ---- measurement
// At pixel height px of font f; a px outside 1..TR_MAX_PIXEL_HEIGHT measures 0 and draws
// nothing. Texts are UTF-8; an invalid byte counts as U+FFFD. Control characters (below 32, and
// 127, line feeds included) take no room. Widths and hits follow the shaped line (see shaping).
// Measuring may rasterise glyphs (an atlas miss); tr_advance remembers what it answered, so a
// codepoint it measured before costs a table read.
int tr_line_height(tr_engine *e, tr_font *f, int px);  // line top to the next: the font's box
int tr_baseline(tr_engine *e, tr_font *f, int px);     // line top to baseline
// The pen's move over cp's glyph alone, unshaped (its advance truncated to whole pixels).
int tr_advance(tr_engine *e, tr_font *f, int px, uint32_t codepoint);
int tr_text_width(tr_engine *e, tr_font *f, int px, const char *s, size_t len);
// The byte offset in s of the first byte of the cluster whose glyph's advance covers the middle
// of pixel column x, the line drawn from 0: a whole cluster (a base and its marks, a ligature's
// letters) is one offset. Left of the line: 0 for a left-to-right paragraph, len for a
// right-to-left one; at or past its end: len, or 0 for a right-to-left paragraph.
size_t tr_hit(tr_engine *e, tr_font *f, int px, const char *s, size_t len, int x);
// Breaks s into lines no wider than width pixels, shaped as tr_text shapes them: each line ends
// at a line-breaking opportunity of the Unicode line breaking algorithm (libunibreak), the last
// one from which the line, shaped alone, fits; a line feed (or other mandatory break) always ends
// one. Spaces and control characters that end a line stay on it but take no room. A line with no
// opportunity that fits (a word longer than width) ends after as many whole clusters as fit, at
// least one; a line never ends inside a cluster. Writes the byte offset of each line's end (the
// next line's start) into ends, at most max_lines of them, and returns the number of lines
// (more than max_lines when ends was too short; 0 for an empty text). A text of more than 16 MiB
// is broken 16 MiB at a time, each piece ending before a UTF-8 lead byte.
size_t tr_break_lines(tr_engine *e, tr_font *f, int px, const char *s, size_t len, int width, size_t *ends,
                      size_t max_lines);

// ---- drawing
// One frame: tr_begin, any mix of tr_text, tr_fill and tr_atlas, then tr_end; the caller swaps
// buffers. Everything is drawn in submission order, later over earlier. Clipping is exact: the
// quads are cut on the CPU, positions and texels together.
struct tr_color { uint8_t r, g, b, a; };
struct tr_rect { int x, y, w, h; };  // w or h of 0 or less: empty

// Starts a frame over a drawable of w x h pixels: sets the viewport and clears to clear. Nothing
// is drawn outside the drawable.
void tr_begin(tr_engine *e, int drawable_w, int drawable_h, tr_color clear);
// Lays s out on one line from pen (x, y) in colour c, clipped to clip; returns the pen's x after
// it. Invalid bytes draw U+FFFD; control characters are skipped without moving the pen. Each
// codepoint takes the first font of f and its fallbacks that has it, at the same pixel height and
// on f's baseline; f's missing-glyph shape when none has it. The line is shaped and ordered as the
// shaping section says, its runs left to right from x in visual order. Glyphs are whole.
int tr_text(tr_engine *e, tr_font *f, int px, const char *s, size_t len, int x, int y, tr_color c,
            tr_rect clip);
void tr_fill(tr_engine *e, tr_rect r, tr_color c, tr_rect clip);
// The live atlas texture, 1:1, its coverage in colour c, top-left corner at (x, y). Its size
// changes as the atlas grows.
void tr_atlas(tr_engine *e, int x, int y, tr_color c, tr_rect clip);
int tr_atlas_width(const tr_engine *e);   // the atlas texture's size in texels
int tr_atlas_height(const tr_engine *e);
// Draws what is pending; returns the frame's draw calls (0 for a frame with nothing to draw).
int tr_end(tr_engine *e);

// ---- statistics
struct tr_stats {
    uint32_t glyphs_in_use;  // glyphs the atlases hold (coverage and colour)
    uint64_t misses;         // glyphs rasterised since tr_create
    uint64_t recycled;       // glyphs dropped to make room for others
    uint32_t draws;          // draw calls made by the last finished frame (tr_begin .. tr_end)
    uint64_t glyph_area;     // pixels of the boxes of the glyphs the atlases hold
    int atlas_png_error;     // 0, or why the last atlas image write failed (tr_file_strerror)
    int program_cache_error; // 0, or why the last program cache write failed
    uint64_t lines_shaped;   // lines shaped since tr_create (each a miss of the layout cache)
    uint32_t layouts_kept;   // lines whose layouts the cache holds
};
tr_stats tr_get_stats(const tr_engine *e);
// The text for a write's result in tr_stats: the errno's text, or "not a regular file".
const char *tr_file_strerror(int result);
// Writes a whole file as the engine writes its own (the atlas image, the program cache): to a new
// hidden file beside path, renamed over it, so a reader or a run after a crash sees the old file
// or the new one, never a part; a folder, FIFO, device or symbolic link at path is left alone.
// The hidden files of writers killed before their rename are removed first. 0, or a result for
// tr_file_strerror (an errno, or TR_FILE_NOT_REGULAR).
inline constexpr int TR_FILE_NOT_REGULAR = -1;
int tr_file_replace(const char *path, const void *bytes, size_t len);

// ---- UTF-8
// As the engine reads it: the codepoint of the sequence at s (at most len bytes) in *cp (when cp
// is not null) and the number of bytes it stands for, which is more than len when the sequence is
// cut short. An invalid sequence is U+FFFD (TR_UTF8_INVALID); it never reads past a byte that
// ends the sequence, so a zero-terminated string may be walked with len = SIZE_MAX.
inline constexpr uint32_t TR_UTF8_INVALID = 0xFFFD;
size_t tr_utf8_decode(const char *s, size_t len, uint32_t *cp);

// ---- the shader interface
// Everything is drawn as points (GL_POINTS, program point size on): each point a piece of a glyph's
// box or of a fill, 1:1 with its texels. The built-in vertex stage places each piece's square and
// hands the fragment stage two flat varyings; a caller's fragment stage (GLSL 330 or later) may
// go with it (vertex_source null) and declare them:
//   flat in vec4 keep: the piece's edges x0, y0, x1, y1 in drawable pixels (y down); a fragment
//     of the square whose centre p = (gl_FragCoord.x, viewsize.y - gl_FragCoord.y) lies outside
//     is the caller's to discard;
//   flat in vec4 texel: xy the offset from p to the fragment's texel (p + xy; its x below 0 for a
//     fill, its y below 0 for a colour glyph, whose texel is (x, y + 65536) in "colours"); zw the
//     colour's bytes as r * 256 + g and b * 256 + a.
// A caller's own vertex stage takes:
//   in vec4 attribute 0: the piece's x, y, width and height in drawable pixels (integers; no side
//     larger than the driver's largest point or the drawable's sides);
//   in vec2 attribute 1: the atlas texel at the piece's top-left (integers; both -1 for a fill; a
//     colour glyph's y below 0: its texel is (x, -2 - y) in "colours");
//   in vec4 attribute 2: colour, normalised from 8-bit RGBA;
// and sets gl_PointSize to a square that covers the piece and lies in the drawable.
// Uniforms: ivec2 "viewsize": the drawable size; ivec2 "texturesize": the atlas size;
//   sampler2DRect "atlas": unit 0, coverage in the red channel (nearest filtering, 1:1);
//   sampler2DRect "colours": unit 1, the colour glyphs' RGBA texels.
// The built-in pair outputs the colour with its alpha times the coverage (1 for a fill), and a
// colour glyph's texel with its alpha times the vertex colour's alpha.

// ---- limits and tunables
enum {
    TR_MAX_PIXEL_HEIGHT = 512,   // the largest pixel height
    TR_ATLAS_FIRST_SIDE = 512,   // the atlas starts this wide and high
    TR_ATLAS_MAX_SIDE = 8192,    // it grows up to this side, or the driver's, whichever is less
    TR_MAX_DRAWABLE = 16384,     // a drawable's side at most; tr_begin holds larger sizes here
    TR_PROGRAM_CACHE_MAX = 1 << 24,  // bytes of a program cache file at most, read or written
    TR_MAX_FALLBACKS = 64,       // fallback fonts of one font at most
    TR_MAX_FONTS = 65535,        // fonts one engine opens over its life at most
};

// ---- non-goals
// For now: colour glyphs other than CBDT's and sbix's PNGs and COLR's first version (COLR's
// gradients and transforms, SVG), vertical text, subpixel y
// positions, hinting, CFF2 and WOFF fonts;
// hyphenation and dictionary word breaks (Thai, Lao, Khmer without spaces break by clusters). Process-wide settings are the
// caller's: on a software renderer, which allocates and frees megabytes of scene every frame,
// raising glibc's mmap and trim thresholds (mallopt) keeps that memory from being faulted in
// anew each frame; textview does so.

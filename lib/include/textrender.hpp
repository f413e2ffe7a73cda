// textrender — the text-rendering engine as a library: a font (a face of a file or a collection)
// with an ordered list of fallback fonts, at any pixel height from 1 to 512, its glyphs packed by
// their own boxes into an atlas that grows up to a limit and then recycles the glyphs used least
// recently; text and filled rectangles drawn in submission order, each in a colour and clipped to
// a rectangle, through one vertex buffer, in one draw call per frame when the frame's glyphs fit
// the atlas.
//
// Sections: context and threads; coordinates; result codes; set-up; measurement; drawing;
// statistics; the shader interface; limits and tunables; non-goals.
//
// Context. The caller creates an OpenGL 3.3 (or later) context, core or compatibility profile,
// and makes it current before tr_prepare or tr_init; every call is made on that thread with that
// context current. Set-up initialises GLEW (2.0 or later, which loads a core profile fully
// without its experimental mode) and drops GL errors left over from the context's creation.
// The library binds a vertex array object of its own and uses no fixed-function state, so both
// profiles draw the same pixels. A frame leaves these states as it sets them: blending on
// (source alpha, one minus source alpha), scissor, depth and cull tests off, its program,
// vertex array, buffer and texture (unit 0) bound.
//
// One library instance per process: tr_init once, tr_free once; tr_init may be called again
// after tr_free.
//
// Coordinates: drawable pixels, origin at the top-left, x right, y down. A text's y is its line's
// top; its baseline is tr_baseline() below that. Glyph quads are 1:1 with atlas texels, so every
// pixel drawn is the glyph's own rasterisation blended over what lies below.
//
// Output: no "rendering text" line or any other line of its own. Each GL call is checked: an
// error it raises is printed as one line on standard output, "(<file>:<line> <function>:<call>)
// glError: 0x<hex> <name>", and changes nothing else. A shader that fails to build prints the
// driver's log on standard error. Nothing is written unless opt.atlas_png or opt.program_cache
// names a file, and a write that fails is reported in tr_get_stats, never printed.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Result codes and their texts, in one list (tr_strerror).
enum TR_ERR {
    TR_OK,
    TR_INVAL,           // a null or out-of-range argument, or a call out of order
    TR_FONT_FILE,       // the font file cannot be read (missing, folder, FIFO, unreadable)
    TR_FONT_COLLECTION, // a collection ("ttcf") with no face of that index, or a damaged header
    TR_FONT_CFF2,       // variable OpenType with CFF2 outlines: not read
    TR_FONT_DAMAGED,    // not a font, or damaged: a structure fails its bounds check
    TR_FONT_EMPTY,      // no printable ASCII glyph has an outline (bitmap-only fonts)
    TR_FONT_SIZE,       // a pixel height outside 1..TR_MAX_PIXEL_HEIGHT
    TR_GL,              // GLEW, the shaders, the texture or the buffers could not be set up
    TR_ERR_COUNT
};
const char *tr_strerror(int code);  // never null; an unknown code has a text too

// ---------------------------------------------------------------------------------------------
// Set-up
struct tr_options {
    const char *font_path;        // required; TrueType (glyf) or what the font check accepts
    int pixel_height;             // 1 to TR_MAX_PIXEL_HEIGHT
    const char *vertex_source;    // GLSL source text; null for both: the built-in pair
    const char *fragment_source;  // (one null and not the other is TR_INVAL)
    const char *atlas_png;        // null: never written, and a new glyph uploads only its box;
                                  // else rewritten whole at set-up and at every new glyph
    const char *program_cache;    // null: none; else a file that keeps the built shader program
                                  // (the driver's binary, with its sources) for the next start,
                                  // which then needs no shader compiler; where the driver has no
                                  // program binaries, not used. Replaced whole, never followed;
                                  // anything but a regular file there is left alone
    int face_index;               // the face of a collection (0 for a single font)
    const char *const *fallback_paths;  // fonts asked, in order, for a codepoint the font lacks
    int fallback_count;           // (face 0 of each); one that cannot be read or fails the
                                  // checks is skipped, and tr_fallback_result tells why
    int atlas_max_side;           // 0: TR_ATLAS_MAX_SIDE; else a smaller largest atlas side
                                  // (at least 64), for a caller that keeps its memory small
};

// TR_OK, or a code; on failure nothing is left set up and the call may be repeated.
int tr_init(const tr_options *opt);
// Optional, before tr_init: the part of it that needs the context but not the font (GLEW, the
// shader program from opt's shader and program cache fields, the vertex array and buffer; the
// other fields are not read). A caller that looks its font up by name can run that lookup on another thread
// meanwhile. tr_init then builds only what is left, and the program again only when its shader
// sources differ. TR_OK, or a code (TR_INVAL when set up or prepared); on failure nothing is left.
int tr_prepare(const tr_options *opt);
void tr_free();  // releases everything, a tr_prepare's too; harmless when not set up
// Reloads the atlas at a new pixel height: the glyph cache and statistics start afresh.
// On failure (TR_INVAL, TR_FONT_SIZE) the previous size stays in force.
int tr_set_size(int pixel_height);
// TR_OK when fallback font i was loaded, else why it was skipped; TR_INVAL past the list.
int tr_fallback_result(int i);

// ---------------------------------------------------------------------------------------------
// Measurement. Texts are UTF-8; an invalid byte counts as U+FFFD. Control characters (below 32,
// and 127, line feeds included) take no room. Measuring may rasterise glyphs (an atlas miss);
// tr_advance remembers what it answered at this size, so a codepoint it measured before costs a
// table read, and no miss.
int tr_pixel_height();                // the height loaded at
int tr_line_height();                 // pixels from one line's top to the next: the font's box
int tr_baseline();                    // line top to baseline
int tr_advance(uint32_t codepoint);   // the pen's move for one codepoint
int tr_text_width(const char *s, size_t len);  // the pen's move over s
// The byte offset in s of the glyph whose advance covers pixel column x, the pen starting at 0:
// 0 when x < 0, len when x is at or past the end.
size_t tr_hit(const char *s, size_t len, int x);

// ---------------------------------------------------------------------------------------------
// Drawing. One frame: tr_begin, any mix of tr_text, tr_fill and tr_atlas, then tr_end; the
// caller swaps buffers. Everything is drawn in submission order, later over earlier. Clipping
// is exact: the quads are cut on the CPU, positions and texels together.
struct tr_color { uint8_t r, g, b, a; };
struct tr_rect { int x, y, w, h; };  // w or h of 0 or less: empty

// Starts a frame over a drawable of w x h pixels: sets the viewport and clears to clear. Nothing
// is drawn outside the drawable.
void tr_begin(int drawable_w, int drawable_h, tr_color clear);
// Lays s out on one line from pen (x, y) in colour c, clipped to clip; returns the pen's x after
// it. Invalid bytes draw U+FFFD; control characters are skipped without moving the pen. Each
// codepoint takes the first font of the font and its fallbacks that has it, at the same pixel
// height and baseline; the font's missing-glyph shape when none has it. Glyphs are whole.
int tr_text(const char *s, size_t len, int x, int y, tr_color c, tr_rect clip);
void tr_fill(tr_rect r, tr_color c, tr_rect clip);
// The live atlas texture, 1:1, its coverage in colour c, top-left corner at (x, y). Its size
// changes as the atlas grows.
void tr_atlas(int x, int y, tr_color c, tr_rect clip);
int tr_atlas_width();   // the atlas texture's size in texels
int tr_atlas_height();
// Draws what is pending; returns the frame's draw calls (0 for a frame with nothing to draw).
int tr_end();

// ---------------------------------------------------------------------------------------------
// Statistics
struct tr_stats {
    uint32_t glyphs_in_use;  // glyphs the atlas holds
    uint64_t misses;         // glyphs rasterised since tr_init or the last tr_set_size
    uint64_t recycled;       // glyphs dropped to make room for others
    uint32_t draws;          // draw calls made by the last finished frame (tr_begin .. tr_end)
    uint64_t glyph_area;     // pixels of the boxes of the glyphs the atlas holds
    int atlas_png_error;     // 0, or why the last atlas image write failed (tr_file_strerror)
    int program_cache_error; // 0, or why the last program cache write failed
};
tr_stats tr_get_stats();
// The text for a write's result in tr_stats: the errno's text, or "not a regular file".
const char *tr_file_strerror(int result);

// ---------------------------------------------------------------------------------------------
// UTF-8, as the engine reads it: the codepoint of the sequence at s (at most len bytes) in *cp
// (when cp is not null) and the number of bytes it stands for, which is more than len when the
// sequence is cut short. An invalid sequence is U+FFFD (TR_UTF8_INVALID); it never reads past a
// byte that ends the sequence, so a zero-terminated string may be walked with len = SIZE_MAX.
inline constexpr uint32_t TR_UTF8_INVALID = 0xFFFD;
size_t tr_utf8_decode(const char *s, size_t len, uint32_t *cp);

// ---------------------------------------------------------------------------------------------
// The shader interface, for a caller's own pair (GLSL 330 or later):
//   in vec2 attribute 0: position in drawable pixels (integers);
//   in vec2 attribute 1: atlas texel coordinate (integers; both -1 for a filled rectangle);
//   in vec4 attribute 2: colour, normalised from 8-bit RGBA;
//   uniform ivec2 "viewsize": the drawable size; uniform ivec2 "texturesize": the atlas size;
//   uniform sampler2DRect "atlas": unit 0, coverage in the red channel (nearest filtering, 1:1).
// The built-in pair outputs the colour with its alpha times the coverage (1 for a fill).

// ---------------------------------------------------------------------------------------------
// Limits and tunables, in one place.
enum {
    TR_MAX_PIXEL_HEIGHT = 512,   // the largest pixel height
    TR_ATLAS_FIRST_SIDE = 512,   // the atlas starts this wide and high (more for a large font)
    TR_ATLAS_MAX_SIDE = 8192,    // it grows up to this side, or the driver's, whichever is less
    TR_MAX_DRAWABLE = 16384,     // a drawable's side at most; tr_begin holds larger sizes here
    TR_PROGRAM_CACHE_MAX = 1 << 24,  // bytes of a program cache file at most, read or written
    TR_MAX_FALLBACKS = 64,       // fallback fonts at most
};

// Non-goals (for now): shaping, kerning, right-to-left text, several sizes in one frame, subpixel
// positions, colour glyphs, CFF2 and WOFF fonts. One glyph per codepoint, at integer pixels. Process-wide settings
// are the caller's: on a software renderer, which allocates and frees megabytes of scene every
// frame, raising glibc's mmap and trim thresholds (mallopt) keeps that memory from being faulted
// in anew each frame; textview does so.

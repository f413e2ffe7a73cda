// face — the engine's fonts: one face of a font file (a single font or a collection's face),
// checked by the core's sfnt checks before stb_truetype reads a byte of it, and its glyphs
// measured and rasterised at a pixel height, and HarfBuzz's font over the same bytes for shaping.
// Private to the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hb.h>

struct face;  // opaque: the file's bytes and stb_truetype's record of the face

// A glyph's box and metrics at a scale, in pixels: x0, y0 its box's top-left relative to the pen
// on the baseline (y down), w x h its image, adv the pen's move. drawable is false for a glyph
// whose outline cannot be read safely: it has no image and keeps its advance.
struct face_glyph {
    int x0, y0, w, h, adv;
    bool drawable;
};

// A face of the file at path, or of the bytes given (copied). *result is TR_OK or a TR_ERR code
// (textrender.hpp): the file cannot be read, a collection without that face, CFF2, damaged.
face *face_open(const char *path, int index, int *result);
face *face_open_memory(const unsigned char *bytes, size_t len, int index, int *result);
void face_close(face *f);

// The scale from font units to pixels at pixel height px; 0 when the face's vertical span is
// degenerate.
float face_scale(const face *f, int px);
// The font's box at scale, rounded outward as stb rounds each glyph's box: top is the box's top
// above the baseline, bottom its bottom below (both in pixels, y up).
void face_box(const face *f, float scale, int *top, int *bottom);
// The glyph index of codepoint cp, 0 when the face has none.
int face_glyph_index(const face *f, uint32_t cp);
// The box and metrics of glyph idx at pixel height px (scale its face_scale), its outline moved
// right by phase quarters of a pixel (0 to 3); the outline is checked once and the answer kept
// while the glyph is asked for at the same height.
face_glyph face_measure(face *f, int idx, int px, float scale, int phase = 0);
// Rasterises glyph idx as measured (g, at the same phase) into g.w x g.h pixels at out, rows
// stride bytes apart.
void face_rasterise(const face *f, int idx, float scale, const face_glyph &g, uint8_t *out, int stride,
                    int phase = 0);
// Whether the face draws colour bitmaps (CBDT/CBLC or sbix, read by HarfBuzz) instead of outlines. Its
// glyphs are measured by face_measure too (a box scaled from HarfBuzz's extents, no phases) and
// drawn by face_rasterise_colour.
bool face_is_colour(const face *f);
// A colour face's glyph idx as measured (g): its PNG decoded and resized to g.w x g.h RGBA pixels
// at out, rows stride bytes apart; false when the PNG does not decode (out is left alone).
bool face_rasterise_colour(const face *f, int idx, const face_glyph &g, uint8_t *out, int stride);
// The largest side of a colour glyph's PNG that is decoded; a larger one has no image.
enum { TR_COLOUR_GLYPH_MAX = 1024 };
// A layer of a layered colour glyph (COLR version 0, colours from CPAL's first palette): a glyph of
// the same face, drawn in r, g, b, a, or in the text's colour when foreground; not drawn at all
// when its palette entry is missing or its glyph is past the face's glyphs.
struct face_layer {
    int glyph;
    uint8_t r, g, b, a;
    bool foreground, missing;
};
// The most layers of one glyph that are drawn; the rest of a longer list are left out.
enum { TR_COLOUR_LAYERS_MAX = 64 };
// The layers of glyph idx of an outline face with a COLR table, bottom first, at most max of them
// (and TR_COLOUR_LAYERS_MAX) in out; 0 for a glyph without layers, drawn as its own outline.
// HarfBuzz checks the tables.
int face_colour_layers(face *f, int idx, face_layer *out, int max);
// Whether some glyph of the face may have layers (an outline face with a COLR table).
bool face_has_layers(face *f);
// Whether every printable ASCII glyph the face has advances the pen alike (a monospace font).
bool face_fixed_pitch(const face *f);
// HarfBuzz's font over the face's bytes and face index, in font units (no hinting), made at the
// first call; null when HarfBuzz cannot make one (out of memory). The face owns it.
hb_font_t *face_hb(face *f);
// Glyph idx's advance in font units (hmtx; HarfBuzz's for a colour face).
int face_advance_units(const face *f, int idx);
// Whether HarfBuzz, shaping a left-to-right Latin run of printable ASCII in this face with the
// default features (ligatures on or off), can do nothing but map and advance: no lookup of the
// plan takes an ASCII glyph as input and there is no legacy 'kern' table. Found once each way.
bool face_ascii_plain(face *f, bool ligatures);
// The face's units per em as HarfBuzz reads them (its glyph positions are in these units).
int face_units(face *f);
// Whether some printable ASCII glyph from '!' to '~' has an outline with pixels at 20 px: a font
// whose pictures are all bitmaps, or whose outlines are all empty, would draw nothing.
bool face_has_outlines(face *f);

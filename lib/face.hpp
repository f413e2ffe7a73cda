// face — the engine's fonts: one face of a font file (a single font or a collection's face),
// checked by the core's sfnt checks before stb_truetype reads a byte of it, and its glyphs
// measured and rasterised at a pixel height. Private to the engine.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Sets the pixel height the next calls measure and rasterise at; false when the face's vertical
// span is degenerate. Forgets which glyphs were checked at the previous height.
bool face_set_height(face *f, int pixel_height);
// The font's box at the present height, rounded outward as stb rounds each glyph's box: top is
// the box's top above the baseline, bottom its bottom below (both in pixels, y up).
void face_box(const face *f, int *top, int *bottom);
// The glyph index of codepoint cp, 0 when the face has none.
int face_glyph_index(const face *f, uint32_t cp);
// The box and metrics of glyph idx at the present height; the outline is checked once a height.
face_glyph face_measure(face *f, int idx);
// Rasterises glyph idx as measured (g) into w x h pixels at out, rows stride bytes apart.
void face_rasterise(face *f, int idx, const face_glyph &g, uint8_t *out, int stride);

// sfnt — bounds checks of a TrueType or OpenType file for what the font module asks stb_truetype
// to read.
//
// stb_truetype trusts its input; these checks walk the same structures first, in 64-bit
// arithmetic, so a damaged or hostile file is refused instead of read out of bounds, and a glyph
// that would crash, hang or overflow the rasteriser is reported before stb touches its outline.
// They choose what stb chooses: the first directory record of a tag, and the last character-map
// record stb understands (Unicode platform, or Microsoft with the BMP or full Unicode encoding).
//
// sfnt_font_ok covers what stbtt_InitFont, stbtt_ScaleForPixelHeight, stbtt_GetFontVMetrics,
// stbtt_GetFontBoundingBox, stbtt_FindGlyphIndex and stbtt_GetGlyphHMetrics read:
//   - the signature: TrueType outlines (0x00010000 or "true") or CFF outlines ("OTTO");
//     collections ("ttcf", which stbtt_InitFont cannot read at offset 0: see sfnt_face_ok), WOFF
//     and WOFF2 are refused;
//   - every directory record inside the file;
//   - cmap, head, hhea, hmtx and maxp present and large enough, the head magic,
//     1 <= h-metrics <= glyph count, glyph count >= 1;
//   - TrueType: glyf and loca present, loca large enough, index-to-loc format 0 or 1;
//   - "OTTO": no glyf (stb would read it instead) and a "CFF " table that passes cff_font_ok
//     (cff.hpp); a font with only a CFF2 table, which stb does not read, has none and is refused;
//   - the character map stb picks: format 0, 4, 6, 12 or 13, every read of every lookup inside
//     the cmap table, every glyph index it can yield below the glyph count.
// It does not check the vertical span (ascent - descent) or the cell size: the font module does.
//
// sfnt_glyph_ok covers what stbtt_GetGlyphBitmapBoxSubpixel and stbtt_MakeGlyphBitmapSubpixel
// read and compute for one glyph at one scale. For a CFF font it runs the glyph's charstring with
// cff_glyph_shape (cff.hpp) and holds what stb builds to the vertex and pixel limits below. For a
// TrueType glyph (components included):
//   - loca offsets non-decreasing and inside glyf, a 10-byte header for a non-empty glyph;
//   - contours, instructions, flags and coordinates inside the glyph's own bytes, and no contour
//     that starts off-curve on the glyph's last point (stb would read past its vertex array);
//   - composites: XY offsets only, component ids below the glyph count, no cycle, depth <= 8,
//     <= 256 components in all, every transformed coordinate inside 16 bits;
//   - at most 4096 vertices, every scaled coordinate within 1024 pixels of the pen, and no
//     outline above the glyph box's top row when that row is 0 (the rasteriser asserts there).
// It parses the table directory again on every call and allocates nothing.
//
// Both take the file's bytes and length; a null pointer is refused.
#pragma once

#include <cstddef>

// True when the file's directory, tables and character map can be read safely.
bool sfnt_font_ok(const unsigned char *data, size_t len);
// True when glyph index glyph (with its components) can be rasterised safely at scale.
bool sfnt_glyph_ok(const unsigned char *data, size_t len, int glyph, float scale);

// Collections ("ttcf"): each face has a table directory of its own at an offset the header gives,
// and its tables' offsets count from the file's start (faces may share tables). The two checks
// above read the face at offset 0; these read the face whose directory starts at byte face.
bool sfnt_face_ok(const unsigned char *data, size_t len, size_t face);
bool sfnt_face_glyph_ok(const unsigned char *data, size_t len, size_t face, int glyph, float scale);
// The number of faces: 1 for a single font (whatever its signature), the header's count for a
// collection whose offset list lies inside the file (at most 65,536), 0 for a damaged header or
// a file shorter than any header.
int sfnt_faces(const unsigned char *data, size_t len);
// The offset of face index's directory, checked to lie inside the file with room for its header;
// false for an index past the count or a damaged header. The face itself is checked by
// sfnt_face_ok.
bool sfnt_face_offset(const unsigned char *data, size_t len, int index, size_t *offset);

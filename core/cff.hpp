// cff — bounds checks of an OpenType font's CFF table for what the font module asks stb_truetype
// to read.
//
// stb_truetype reads a CFF table through a buffer it gives 512 MB, not the table's length, and
// trusts every count, offset and operand in it. These checks walk the same structures first with
// stb's own rules, bounded by the table and in 64-bit arithmetic, so a damaged or hostile table is
// refused where stb would assert or read past it, and a glyph whose charstring would do so is
// reported before stb runs it.
//
// cff_font_ok covers what stbtt_InitFont reads of the table:
//   - the header: major version 1 (a CFF2 table is laid out otherwise), its size inside the table;
//   - the Name, Top DICT, String and Global Subrs INDEXes: count, offset size 1 to 4, offsets
//     starting at 1, non-decreasing, the data inside the table; at least one Top DICT;
//   - the Top DICT operators stb reads: CharStrings, CharstringType (2 only), Private (size and
//     offset), FDArray and FDSelect; every operand stb skips or reads well formed;
//   - the Private DICT's Subrs INDEX, and the CharStrings INDEX (at least one charstring);
//   - for a CID-keyed font: the FDArray INDEX, each font DICT's Private DICT and Subrs INDEX, and
//     FDSelect format 0 or 3 inside the table with every font DICT number below the FDArray count.
//
// cff_glyph_shape covers what stbtt_GetGlyphBitmapBoxSubpixel (through stbtt_GetGlyphBox) and
// stbtt_MakeGlyphBitmapSubpixel (through stbtt_GetGlyphShape) read for one glyph: it runs the
// glyph's Type 2 charstring as stbtt__run_charstring does, with its 48-entry argument stack, its
// subroutine depth of 10, the subroutine biases 107, 1131 and 32768, hint mask bytes counted from
// the stems seen, its four flex operators and endchar, and for a CID-keyed font the FDSelect
// lookup of the glyph's local subroutines. Every read lies inside the charstring's or the
// subroutine's bytes; every coordinate stb converts to an integer fits a 16-bit vertex; the walk
// gives up after CFF_MAX_STEPS operators and operands (subroutine calls can repeat work without
// bound). It reports the vertex count and the box stb computes, which the caller holds to its
// limits. A charstring stb would give up on is refused too: stb draws such a glyph empty.
//
// Both take the CFF table's bytes and length (inside the file: the caller checks the directory)
// and allocate nothing. cff_font_ok parses the table anew. cff_glyph_shape keeps its last parse of
// a table in a file-level record with a copy of every byte that parse read, and uses it for the
// next glyph only when the same table's bytes still match the copy; so nothing it has not
// compared is trusted, and a glyph costs a fraction of its rasterisation. One thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// What stb builds from one glyph's charstring: the number of vertices and the box of every point
// and control point, in font units.
struct cff_shape {
    uint32_t vertices;
    int32_t x0, y0, x1, y1;
};

// True when the table's structures can be read safely by stbtt_InitFont and the glyph lookups.
bool cff_font_ok(const unsigned char *table, size_t len);
// True when glyph's charstring can be run safely; *out is then what stb builds from it.
bool cff_glyph_shape(const unsigned char *table, size_t len, int glyph, cff_shape *out);

// sfnt — bounds checks of a TrueType file for what the font module asks stb_truetype to read.
//
// stb_truetype trusts its input; these checks walk the same structures first, in 64-bit
// arithmetic, so a damaged or hostile file is refused instead of read out of bounds.
#pragma once

#include <cstddef>

// True when the file's directory, tables and character map can be read safely.
bool sfnt_font_ok(const unsigned char *data, size_t len);
// True when glyph index glyph (with its components) can be rasterised safely at scale.
bool sfnt_glyph_ok(const unsigned char *data, size_t len, int glyph, float scale);

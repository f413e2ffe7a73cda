#include "sfnt.hpp"

// Placeholder until the checks land: accepts every file.
bool sfnt_font_ok(const unsigned char *, size_t) { return true; }
bool sfnt_glyph_ok(const unsigned char *, size_t, int, float) { return true; }

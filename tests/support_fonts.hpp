// Font surgery for the tests: read the delivered font, patch its tables, swap glyphs, and load the
// result through the font module the way the program does.
//
// Offsets are byte offsets into the file; multi-byte values are big-endian as in the file.
// replace_glyphs writes a new glyf and a long-format loca at the end of the file and points the
// directory at them, so a replacement glyph may be any size. load_bytes writes the bytes to a
// scratch file in the working directory, calls font_load at pixel height 20 and, when it succeeds,
// font_get_glyph_texture for each code; the records are copied out before font_free.
#pragma once

#include "font.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

using font_bytes = std::vector<unsigned char>;

font_bytes read_bytes(const std::string &path);
void write_bytes(const std::string &path, const font_bytes &bytes);
font_bytes delivered_font();

uint32_t get16(const font_bytes &f, size_t at);
uint32_t get32(const font_bytes &f, size_t at);
void put16(font_bytes &f, size_t at, uint32_t v);
void put32(font_bytes &f, size_t at, uint32_t v);

// A directory record: where the record is, and the table's offset and length. record is 0 when
// the tag is absent (the first record sits at 12).
struct table_ref {
    size_t record, off, len;
};
table_ref find_table(const font_bytes &f, const char *tag);
void set_table(font_bytes &f, const char *tag, size_t off, size_t len);

int num_glyphs(const font_bytes &f);
// A glyph's bytes as loca gives them.
font_bytes glyph_bytes(const font_bytes &f, int glyph);
font_bytes replace_glyphs(const font_bytes &f, const std::vector<std::pair<int, font_bytes>> &glyphs);
// f with every entry of loca zeroed: each glyph's outline is empty, the rest of the font intact.
font_bytes without_outlines(const font_bytes &f);

// A simple glyph from raw parts: contour end points, instruction length (the instructions are
// zeros), then the flag and coordinate bytes exactly as given.
font_bytes simple_glyph(const int16_t box[4], const std::vector<uint16_t> &end_pts,
                        const std::vector<uint8_t> &flags_and_coords, uint16_t ins_len = 0);
// One component of a composite glyph: flags as stored (ARGS_ARE_XY_VALUES etc.; MORE_COMPONENTS
// is set by composite_glyph), the component id, the two arguments (words when flags & 1, else
// bytes) and 0, 1, 2 or 4 F2Dot14 words as the flags ask.
struct component {
    uint16_t flags, glyph;
    int16_t arg1, arg2;
    std::vector<int16_t> scale;
};
font_bytes composite_glyph(const int16_t box[4], const std::vector<component> &parts);

// The OpenType fonts with CFF outlines ("OTTO") that the font packages of scripts/packages
// install, sorted; and Inconsolata's, the one the damage sweeps start from.
std::vector<std::string> cff_fonts();
inline const char cff_sweep_font[] = "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf";

// A hang ends the test process with the case it was on, rather than at CTest's timeout: watch
// arms an alarm of the given seconds that prints "hung on case: <what>" and exits with status 3;
// unwatch disarms it.
void watch(const std::string &what, unsigned seconds);
void unwatch();

// The 106 codes the program draws: printable ASCII and the accented text.
std::vector<uint32_t> program_codes();

struct load_result {
    int status;                     // font_load's result
    uint32_t cell_w, cell_h;
    std::vector<font_glyph> glyphs;  // one per code asked for; codepoint 0 for a null result
};
load_result load_bytes(const font_bytes &f, const std::vector<uint32_t> &codes);

}  // namespace test

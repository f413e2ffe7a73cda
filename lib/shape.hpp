// shape — a line of UTF-8 text as shaped glyphs in visual order: the codepoints split into runs
// of one face (the first of the font's faces that has the codepoint), one script and one bidi
// level (FriBidi, the Unicode bidirectional algorithm), each run shaped by HarfBuzz in its own
// direction, and the runs placed in visual order. Positions are in each face's font units, so a
// layout serves every pixel height. Also the engine's cache of layouts, by text, font and
// features. Private to the engine; it knows nothing of GL, and of the atlas only the record of a
// glyph's place that a layout carries for the engine (it neither reads nor writes it).
#pragma once

#include "atlas.hpp"
#include "face.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

// Marks (and joiners) in a row shaped together at most; more start a new run. Bytes of a line
// shaped at most; the rest of a longer line is left out.
enum { SHAPE_MAX_MARKS = 64, SHAPE_MAX_BYTES = 1 << 26 };

// Paragraph directions (the public header's TR_DIR_* have these values).
enum { SHAPE_DIR_AUTO = 0, SHAPE_DIR_LTR = 1, SHAPE_DIR_RTL = 2 };

// One glyph in visual order: its face (an index into the faces given) and glyph index, the pen's
// move and its offset from the pen in that face's font units (y up, as HarfBuzz gives it), and
// the byte offset in the text of the first byte of its cluster.
struct shape_glyph {
    uint32_t face, glyph;
    int32_t advance, x_offset, y_offset;
    uint32_t cluster;
};

// A glyph placed at one pixel height (the engine's own record, kept with the layout): its pen
// and the pen's move in 64ths of a pixel from the line's start, its column and quarter phase, its
// row offset from the baseline (y down), face << 24 | glyph index, and its cluster's byte offset.
struct shape_placed {
    int64_t pen64;
    int32_t adv64;
    int32_t x, y;
    uint32_t glyph;
    uint32_t cluster;
    uint8_t phase;
    bool colour;  // from a colour face: drawn from the colour atlas
};

struct shape_layout {
    std::vector<shape_glyph> glyphs;
    bool rtl = false;  // the paragraph's direction
    // The engine's placement at one pixel height, made when first drawn at it.
    int placed_px = 0;
    std::vector<shape_placed> placed;
    // The engine's: each placed glyph's atlas place as last found, so a line drawn again reads
    // its glyphs in order instead of looking each up.
    std::vector<atlas_ref> drawn;
    int64_t width64 = 0;
};

// The face of a codepoint: the index of the first face that has it, or 0 (the first face's
// missing glyph) when none has it. Given by the engine, which remembers its answers.
typedef uint32_t (*shape_face_of)(void *ctx, uint32_t cp);

struct shape_request {
    face *const *faces;
    int face_count;
    shape_face_of face_of;
    void *ctx;
    int direction;   // SHAPE_DIR_*
    bool ligatures;  // the font's ligature and contextual-alternate features, or none of them
};

// Scratch space reused from line to line: HarfBuzz's buffer and the per-codepoint arrays.
struct shape_work {
    hb_buffer_t *buf = nullptr;
    std::vector<uint32_t> cps, offsets, faces;
    std::vector<hb_script_t> scripts;
    std::vector<uint32_t> types, brackets;
    std::vector<int8_t> levels;
    std::vector<int> map;
};
void shape_work_free(shape_work *w);

// The layout of s (len bytes, at most SHAPE_MAX_BYTES of them) into *out. Invalid UTF-8 is
// U+FFFD; control characters (below 32, and 127) are left out. False only when out of memory
// (out is then empty).
bool shape_text(shape_work *w, const shape_request &rq, const char *s, size_t len, shape_layout *out);

// ---- the cache: the layouts of recent lines, the least recently used dropped first.
enum {
    SHAPE_CACHE_LINES = 2048,       // lines kept at most
    SHAPE_CACHE_GLYPHS = 1 << 18,   // glyphs kept at most, over all lines
    SHAPE_CACHE_LONGEST = 1 << 15,  // a line of more glyphs is shaped every time, not kept
};

struct shape_cache_entry {
    uint64_t hash;
    uint32_t font;  // the engine's font id and features, together
    std::string text;
    shape_layout layout;
};

struct shape_cache {
    std::list<shape_cache_entry> lru;  // most recent first
    std::unordered_map<uint64_t, std::list<shape_cache_entry>::iterator> by_hash;
    size_t glyphs = 0;
    uint64_t hits = 0, misses = 0;
};

uint64_t shape_hash(uint32_t font, const char *s, size_t len);
// The layout kept for (font, s), moved to the front; null when none is.
shape_layout *shape_cache_find(shape_cache *c, uint64_t hash, uint32_t font, const char *s, size_t len);
// Keeps layout (moved in) for (font, s); returns where it now lives, or null when it is not kept
// (too long, or out of memory), in which case layout is left as it was.
shape_layout *shape_cache_put(shape_cache *c, uint64_t hash, uint32_t font, const char *s, size_t len,
                              shape_layout *layout);
// Forgets every layout of font (a closed font, or one with a new fallback).
void shape_cache_forget(shape_cache *c, uint32_t font_id);

// atlas — the engine's glyph atlas: glyph images packed by their own boxes into one coverage
// image that grows, and recycles the glyphs used least recently once it may grow no more.
// Private to the engine; it knows nothing of GL or fonts (textrender.cpp sends the pixels).
//
// Packing: shelves, rows of one height class (a glyph's height rounded up to a multiple of
// ATLAS_CLASS), filled left to right. Recycling is by shelf: when the image is at its largest
// side and no shelf has room, the shelf used least recently, of a fitting height, is emptied and
// its glyphs forgotten. A shelf used by the batch of quads being built (its mark is the present
// stamp) is never emptied: atlas_place answers ATLAS_BUSY, the caller draws that batch and starts
// a new one (atlas_next_batch), and then every shelf may be emptied.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

// Tunables: shelf heights are multiples of this.
enum { ATLAS_CLASS = 4 };
inline constexpr uint32_t ATLAS_NO_SHELF = UINT32_MAX;  // a glyph with no image

// A glyph in the atlas, in pixels: its image's top-left texel (u, v) and size, its box's left
// relative to the pen and its top relative to the line's top, and its advance.
struct atlas_glyph {
    int32_t u, v, w, h, x, y, a;
};

// A glyph's place as a caller last found it, kept with the caller's own records: valid while
// atlas_holds(shelf, gen); ATLAS_UNKNOWN_SHELF before it is first found.
struct atlas_ref {
    atlas_glyph g;
    uint32_t shelf, gen;
};
inline constexpr uint32_t ATLAS_UNKNOWN_SHELF = UINT32_MAX - 1;

struct atlas_entry {
    atlas_glyph g;
    uint32_t shelf;  // ATLAS_NO_SHELF for no image
};

struct atlas_shelf {
    int y, h, x;                // top row, height, the first free column
    uint64_t used;              // the stamp of the last batch that drew from it
    uint32_t gen;               // new at each emptying: a remembered glyph of an older one is gone
    std::vector<uint64_t> keys; // the glyphs on it
};

struct atlas {
    int w, h, max_side;
    int bpp;          // bytes a texel: 1 (coverage) or 4 (RGBA colour glyphs)
    uint8_t *pixels;  // w x h texels of bpp bytes, row 0 first
    std::vector<atlas_shelf> shelves;
    int bottom;       // the first row no shelf holds
    std::unordered_map<uint64_t, atlas_entry> map;
    uint64_t stamp;   // the present batch
    uint64_t area;    // pixels of the boxes of the glyphs held
    uint64_t recycled;
    int dirty_y0, dirty_y1;  // rows cleared since the caller last sent them (empty: y0 >= y1)
    uint32_t gens;           // generations handed out: every shelf's, past and present, differs
};

enum ATLAS_PLACE {
    ATLAS_PLACED,   // *out holds the new glyph's place; its pixels are the caller's to fill
    ATLAS_GROWN,    // as ATLAS_PLACED, and the image has a new size: send it whole
    ATLAS_BUSY,     // every shelf that could take it is used by the present batch
    ATLAS_TOO_BIG,  // larger than the largest image: kept with no image
};

// An empty atlas of side x side (no more than max_side) of bpp bytes a texel; false when out of
// memory.
bool atlas_init(atlas *a, int side, int max_side, int bpp = 1);
void atlas_free(atlas *a);
// The glyph of key, or null; a found glyph marks its shelf as used by the present batch.
const atlas_entry *atlas_find(atlas *a, uint64_t key);
// Finds room for a w x h image for key (which must not be held) and records it with g's metrics;
// *out points at the record, valid until the next atlas_place.
int atlas_place(atlas *a, uint64_t key, const atlas_glyph &g, atlas_entry **out);
// The quads built so far have been drawn: a new batch begins.
inline void atlas_next_batch(atlas *a) { a->stamp++; }
// Whether a remembered glyph on shelf s of generation gen is still there.
inline bool atlas_holds(const atlas *a, uint32_t s, uint32_t gen)
{
    return s == ATLAS_NO_SHELF || (s < a->shelves.size() && a->shelves[s].gen == gen);
}
// Forgets every glyph whose key's top 16 bits are font (a closed font's); a shelf left empty is
// room again at once (but for one the present batch uses), the others as they are recycled.
void atlas_forget(atlas *a, uint16_t font);

// cache — which atlas cell holds which codepoint's glyph, for the font atlas.
//
// 512 slots; slot x keeps the font_glyph record of the glyph drawn into atlas cell x. One cache
// exists per process, held in module-level state that is all zero at program start.
//
// Recency instead of reference counts: every search hit and every insert marks its slot, and
// every 256th mark (counted from program start) first clears all marks. A slot whose glyph was
// not asked for since the last clear is free again. At most 256 marks are ever set, so
// cache_get always finds a free slot, never above 256.
//
// Order: cache_init, then any mix of search, get and insert, then cache_destroy. Only
// cache_init and cache_destroy touch the map; marks, the counter and the slots live on.
//
// Returned records point into the slot array: they stay valid for the life of the process but
// change when the slot is given to another glyph, so copy what you need. Not thread-safe.
#pragma once

#include "font.hpp"

#include <cstdint>

// The slot count, which is also the atlas's cell count, and the number of marks after which
// all marks are cleared; the second bounds the slots in use, so cache_get returns at most it.
enum { CACHE_SLOTS = 512, CACHE_CLEAR_PERIOD = 256 };

// Creates the codepoint map (512 buckets).
void cache_init();
// Releases the codepoint map. A second call, or one without cache_init, does nothing.
void cache_destroy();
// The record of the slot holding code's glyph, marking that slot; null on a miss (never
// inserted, or its slot since given to another glyph), which marks nothing.
const font_glyph *cache_search(uint32_t code);
// The record cache_search would return, marking nothing: a look that changes no recycling.
const font_glyph *cache_peek(uint32_t code);
// The lowest unmarked slot; 512 if every slot is marked. Changes nothing.
uint32_t cache_get();
// Marks slot x, copies *g into it and maps g->codepoint to it. Null, changing nothing, when
// slot x is marked, x is 512 or more, or g->codepoint is 0 (the map's empty key). When the map
// has no room for a new codepoint it is rebuilt from the codepoints the slots hold now, so any
// number of distinct codepoints can pass through the cache.
const font_glyph *cache_insert(const font_glyph *g, uint32_t x);

// The slot of record g, one that cache_search or cache_insert returned; 512 for any other
// pointer.
uint32_t cache_slot(const font_glyph *g);

// The marks, here so that cache_mark is inlined into a caller's glyph loop; only cache_mark and
// this module's functions change them.
struct cache_recency {
    uint64_t bits[CACHE_SLOTS / 64];  // set bit = slot in use
    int32_t cycles;                   // marks made so far, mod CACHE_CLEAR_PERIOD
};
extern cache_recency cache_marks;

// Marks slot x (below 512) as a hit on it does. For a caller that keeps the records it was
// given since cache_init and checks that one still holds its codepoint before it uses it:
// while it does, it is the record cache_search would find (a codepoint moves to another slot
// only by a miss, which it cannot have while its slot holds it), so a hit costs no search.
// Every CACHE_CLEAR_PERIOD-th mark wipes all marks before setting its own, which bounds the set
// bits by that period.
inline void cache_mark(uint32_t x)
{
    cache_marks.cycles = (cache_marks.cycles + 1) % CACHE_CLEAR_PERIOD;
    if (cache_marks.cycles == 0)
        for (uint64_t &w : cache_marks.bits)
            w = 0;
    cache_marks.bits[x / 64] |= (uint64_t)1 << (x % 64);
}

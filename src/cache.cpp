#include "cache.hpp"

#include "hash.hpp"

enum { CACHE_BUCKETS = 512 };

static hm_ref *hash_table;                // codepoint -> &cache_array[slot]
static font_glyph cache_array[CACHE_SLOTS];
cache_recency cache_marks;

static bool is_marked(uint32_t x) { return cache_marks.bits[x / 64] >> (x % 64) & 1; }


// An entry is live while the slot it names still holds its codepoint.
static bool is_live(const hm_entry *e)
{
    return e->code != 0 && ((const font_glyph *)e->data)->codepoint == e->code;
}

// Map entries are never removed, so a long run fills the map with codepoints whose slots were
// reused long ago. Start a new map with just the live entries (at most one per slot).
static void rebuild_map()
{
    hm_ref *old = hash_table;
    hash_table = hm_create(CACHE_BUCKETS);
    for (uint32_t i = 0; i < old->size; i++)
        if (is_live(&old->bucket[i]))
            hm_insert(hash_table, &old->bucket[i]);
    hm_destroy(old);
}

void cache_init() { hash_table = hm_create(CACHE_BUCKETS); }

void cache_destroy()
{
    hm_destroy(hash_table);
    hash_table = nullptr;
}

// The slot record that holds code's glyph now, or null.
static font_glyph *find(uint32_t code)
{
    hm_entry *e = hm_search(hash_table, code);
    if (!e)
        return nullptr;
    font_glyph *g = (font_glyph *)e->data;
    return g->codepoint == code ? g : nullptr;
}

const font_glyph *cache_search(uint32_t code)
{
    font_glyph *g = find(code);
    if (g)
        cache_mark((uint32_t)(g - cache_array));
    return g;
}

uint32_t cache_slot(const font_glyph *g)
{
    const uintptr_t d = (uintptr_t)g - (uintptr_t)cache_array;
    return d < sizeof cache_array && d % sizeof *cache_array == 0 ? (uint32_t)(d / sizeof *cache_array)
                                                                  : (uint32_t)CACHE_SLOTS;
}

const font_glyph *cache_peek(uint32_t code) { return find(code); }

uint32_t cache_get()
{
    for (uint32_t x = 0; x < CACHE_SLOTS; x++)
        if (!is_marked(x))
            return x;
    return CACHE_SLOTS;
}

const font_glyph *cache_insert(const font_glyph *g, uint32_t x)
{
    if (x >= CACHE_SLOTS || g->codepoint == 0 || is_marked(x))
        return nullptr;
    cache_mark(x);
    cache_array[x] = *g;
    hm_entry e = {g->codepoint, &cache_array[x]};
    if (!hm_insert(hash_table, &e)) {
        rebuild_map();
        if (!hm_insert(hash_table, &e))
            return nullptr;
    }
    return &cache_array[x];
}

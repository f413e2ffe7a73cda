#include "atlas.hpp"

#include <cstdlib>
#include <cstring>

bool atlas_init(atlas *a, int side, int max_side, int bpp)
{
    *a = {};
    a->max_side = max_side;
    a->bpp = bpp;
    a->w = a->h = side < max_side ? side : max_side;
    a->pixels = (uint8_t *)calloc((size_t)a->w * (size_t)a->h, (size_t)bpp);
    a->stamp = 1;
    return a->pixels != nullptr;
}

void atlas_free(atlas *a)
{
    free(a->pixels);
    *a = {};
}

const atlas_entry *atlas_find(atlas *a, uint64_t key)
{
    auto it = a->map.find(key);
    if (it == a->map.end())
        return nullptr;
    if (it->second.shelf != ATLAS_NO_SHELF)
        a->shelves[it->second.shelf].used = a->stamp;
    return &it->second;
}

static int class_of(int h) { return (h + ATLAS_CLASS - 1) / ATLAS_CLASS * ATLAS_CLASS; }

// A shelf of exactly this class with room for w, the fullest first: fewer shelves stay open.
static int shelf_with_room(const atlas *a, int cls, int w)
{
    int best = -1;
    for (size_t i = 0; i < a->shelves.size(); i++) {
        const atlas_shelf &s = a->shelves[i];
        if (s.h == cls && a->w - s.x >= w && (best < 0 || s.x > a->shelves[(size_t)best].x))
            best = (int)i;
    }
    return best;
}

// Twice the side that is smaller (the height first), up to the largest; false at the largest or
// out of memory. Rows keep their places, so every glyph keeps its texels.
static bool grow(atlas *a)
{
    const bool taller = a->h <= a->w && a->h < a->max_side;
    if (!taller && a->w >= a->max_side)
        return false;
    const int w = taller ? a->w : (a->w * 2 < a->max_side ? a->w * 2 : a->max_side);
    const int h = taller ? (a->h * 2 < a->max_side ? a->h * 2 : a->max_side) : a->h;
    const size_t bpp = (size_t)a->bpp;
    uint8_t *p = (uint8_t *)calloc((size_t)w * (size_t)h, bpp);
    if (!p)
        return false;
    for (int y = 0; y < a->h; y++)
        memcpy(p + (size_t)y * (size_t)w * bpp, a->pixels + (size_t)y * (size_t)a->w * bpp, (size_t)a->w * bpp);
    free(a->pixels);
    a->pixels = p;
    a->w = w, a->h = h;
    return true;
}

// Forgets the glyphs of shelf i and clears its pixels, so the atlas image shows what it holds.
static void empty_shelf(atlas *a, size_t i)
{
    atlas_shelf &s = a->shelves[i];
    for (uint64_t key : s.keys) {
        auto it = a->map.find(key);
        if (it != a->map.end()) {
            a->area -= (uint64_t)it->second.g.w * (uint64_t)it->second.g.h;
            a->map.erase(it);
            a->recycled++;
        }
    }
    s.keys.clear();
    s.x = 0;
    s.gen = ++a->gens;
    for (int y = s.y; y < s.y + s.h; y++)
        memset(a->pixels + (size_t)y * (size_t)a->w * (size_t)a->bpp, 0, (size_t)a->w * (size_t)a->bpp);
    const bool none = a->dirty_y0 >= a->dirty_y1;
    a->dirty_y0 = none || s.y < a->dirty_y0 ? s.y : a->dirty_y0;
    a->dirty_y1 = none || s.y + s.h > a->dirty_y1 ? s.y + s.h : a->dirty_y1;
}

// The shelf used least recently of a height that takes cls, not used by the present batch; -1
// when none is, and *busy tells whether one would have been but for the present batch.
static int least_used(const atlas *a, int cls, bool *busy)
{
    int best = -1;
    *busy = false;
    for (size_t i = 0; i < a->shelves.size(); i++) {
        const atlas_shelf &s = a->shelves[i];
        if (s.h < cls || s.h > 2 * cls)  // a much taller shelf would waste most of itself
            continue;
        if (s.used == a->stamp) {
            *busy = true;
            continue;
        }
        if (best < 0 || s.used < a->shelves[(size_t)best].used)
            best = (int)i;
    }
    return best;
}

// No shelf fits and none may be emptied: everything not in the present batch goes, and the
// shelves start again from the top.
static bool start_afresh(atlas *a)
{
    for (const atlas_shelf &s : a->shelves)
        if (s.used == a->stamp)
            return false;
    for (size_t i = 0; i < a->shelves.size(); i++)
        empty_shelf(a, i);
    a->shelves.clear();
    a->bottom = 0;
    return true;
}

// A shelf for a w x cls image: one with room, a new one, a larger image, or an emptied one.
static int find_shelf(atlas *a, int w, int cls, bool *grown, bool *busy)
{
    *busy = false;
    for (;;) {
        int s = shelf_with_room(a, cls, w);
        if (s >= 0)
            return s;
        if (a->h - a->bottom >= cls && a->w >= w) {
            a->shelves.push_back({a->bottom, cls, 0, 0, ++a->gens, {}});
            a->bottom += cls;
            return (int)a->shelves.size() - 1;
        }
        if (grow(a)) {
            *grown = true;
            continue;
        }
        s = least_used(a, cls, busy);
        if (s >= 0) {
            empty_shelf(a, (size_t)s);  // it keeps its height
            return s;
        }
        if (*busy || !start_afresh(a)) {
            *busy = true;
            return -1;
        }
    }
}

int atlas_place(atlas *a, uint64_t key, const atlas_glyph &g, atlas_entry **out)
{
    atlas_entry e = {g, ATLAS_NO_SHELF};
    bool grown = false;
    if (g.w > a->max_side || g.h > a->max_side) {
        e.g.w = e.g.h = 0;
        *out = &(a->map[key] = e);
        return ATLAS_TOO_BIG;
    }
    if (g.w > 0 && g.h > 0) {
        bool busy;
        const int s = find_shelf(a, g.w, class_of(g.h), &grown, &busy);
        if (s < 0)
            return ATLAS_BUSY;
        atlas_shelf &sh = a->shelves[(size_t)s];
        e.g.u = sh.x, e.g.v = sh.y;
        e.shelf = (uint32_t)s;
        sh.x += g.w;
        sh.used = a->stamp;
        sh.keys.push_back(key);
        a->area += (uint64_t)g.w * (uint64_t)g.h;
    }
    *out = &(a->map[key] = e);
    return grown ? ATLAS_GROWN : ATLAS_PLACED;
}

void atlas_forget(atlas *a, uint16_t font)
{
    for (auto it = a->map.begin(); it != a->map.end();) {
        if ((uint16_t)(it->first >> 48) == font) {
            a->area -= (uint64_t)it->second.g.w * (uint64_t)it->second.g.h;
            it = a->map.erase(it);
        } else {
            ++it;
        }
    }
    // A shelf left with none of its glyphs is room again; one the present batch drew from keeps
    // its pixels until the next batch, as the quads still to be drawn may sample them.
    for (size_t i = 0; i < a->shelves.size(); i++) {
        atlas_shelf &s = a->shelves[i];
        bool live = false;
        for (uint64_t key : s.keys)
            live = live || a->map.count(key);
        if (!live && s.used != a->stamp && !s.keys.empty()) {
            const uint64_t recycled = a->recycled;
            empty_shelf(a, i);
            a->recycled = recycled;  // nothing was dropped to make room
        }
    }
}

#include "shape.hpp"

#include "utf8.hpp"

#include <fribidi.h>

#include <cstring>
#include <new>

void shape_work_free(shape_work *w)
{
    if (w->buf)
        hb_buffer_destroy(w->buf);
    *w = shape_work();
}

// The codepoints of s and the byte offset of each, control characters left out.
static void decode(shape_work *w, const char *s, size_t len)
{
    w->cps.clear();
    w->offsets.clear();
    for (size_t off = 0; off < len;) {
        uint32_t cp;
        size_t n = 1;
        if ((unsigned char)s[off] < 0x80) {
            cp = (unsigned char)s[off];
        } else {
            n = utf8_decode(s + off, len - off, &cp);
            if (n > len - off)
                n = len - off;
        }
        if (cp >= 32 && cp != 127) {
            w->cps.push_back(cp);
            w->offsets.push_back((uint32_t)off);
        }
        off += n;
    }
}

// Characters that belong to the cluster before them: marks, joiners and variation selectors.
static bool continues_cluster(hb_unicode_funcs_t *uf, uint32_t cp)
{
    if (cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF))
        return true;
    const hb_unicode_general_category_t gc = hb_unicode_general_category(uf, cp);
    return gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

static bool default_ignorable(uint32_t cp)
{
    return cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Each codepoint's face: the first that has it; a mark or joiner stays in its base's face when
// that face has it (or it is invisible anyway), so a cluster is shaped as one.
static void assign_faces(shape_work *w, const shape_request &rq, hb_unicode_funcs_t *uf)
{
    const size_t n = w->cps.size();
    w->faces.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint32_t cp = w->cps[i];
        if (i > 0 && cp >= 0x300 && continues_cluster(uf, cp)) {  // no mark or joiner below U+0300
            face *prev = rq.faces[w->faces[i - 1]];
            if (default_ignorable(cp) || face_glyph_index(prev, cp) > 0) {
                w->faces[i] = w->faces[i - 1];
                continue;
            }
        }
        uint32_t f = rq.face_of(rq.ctx, cp);
        // A character asked for in emoji presentation (followed by U+FE0F) takes the first colour
        // face that has it, when the face found first draws outlines.
        if (i + 1 < n && w->cps[i + 1] == 0xFE0F && f < (uint32_t)rq.face_count && !face_is_colour(rq.faces[f]))
            for (int k = 0; k < rq.face_count; k++)
                if (face_is_colour(rq.faces[k]) && face_glyph_index(rq.faces[k], cp) > 0) {
                    f = (uint32_t)k;
                    break;
                }
        w->faces[i] = f < (uint32_t)rq.face_count ? f : 0;
    }
}

static bool real_script(hb_script_t s)
{
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

// Each codepoint's script; common and inherited characters (spaces, digits, punctuation, marks)
// take the script before them, or at the line's start the first one after them.
static void assign_scripts(shape_work *w, hb_unicode_funcs_t *uf)
{
    const size_t n = w->cps.size();
    w->scripts.resize(n);
    hb_script_t last = HB_SCRIPT_COMMON;
    size_t pending = 0;  // codepoints from here on wait for a script
    for (size_t i = 0; i < n; i++) {
        const uint32_t cp = w->cps[i];
        const bool letter = (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
        hb_script_t s = cp < 128 ? (letter ? HB_SCRIPT_LATIN : HB_SCRIPT_COMMON) : hb_unicode_script(uf, cp);
        if (real_script(s)) {
            if (!real_script(last))
                for (size_t j = pending; j < i; j++)
                    w->scripts[j] = s;
            last = s;
        } else if (!real_script(last)) {
            continue;  // filled once a script comes
        }
        w->scripts[i] = last;
        pending = i + 1;
    }
    for (size_t j = pending; j < n; j++)
        w->scripts[j] = last;
}

// Whether the line needs the bidirectional algorithm at all: any right-to-left letter or
// directional control. Without one, and without a right-to-left paragraph, every level is 0.
static bool needs_bidi(const shape_work *w)
{
    for (uint32_t cp : w->cps) {
        if (cp < 0x590)
            continue;
        const FriBidiCharType t = fribidi_get_bidi_type(cp);
        if (FRIBIDI_IS_RTL(t) || FRIBIDI_IS_ARABIC(t) || FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t))
            return true;
    }
    return false;
}

// Levels of the line's codepoints (after the line rules: trailing spaces at the paragraph's
// level) and the visual order map; false when out of memory.
static bool run_bidi(shape_work *w, int direction, bool *rtl)
{
    const size_t n = w->cps.size();
    w->levels.assign(n, 0);
    w->map.resize(n);
    for (size_t i = 0; i < n; i++)
        w->map[i] = (int)i;
    *rtl = direction == SHAPE_DIR_RTL;
    if (n == 0 || (!*rtl && !needs_bidi(w)))
        return true;
    w->types.resize(n);
    w->brackets.resize(n);
    const FriBidiChar *text = (const FriBidiChar *)w->cps.data();
    FriBidiCharType *types = (FriBidiCharType *)w->types.data();
    FriBidiBracketType *brackets = (FriBidiBracketType *)w->brackets.data();
    FriBidiLevel *levels = (FriBidiLevel *)w->levels.data();
    fribidi_get_bidi_types(text, (FriBidiStrIndex)n, types);
    fribidi_get_bracket_types(text, (FriBidiStrIndex)n, types, brackets);
    FriBidiParType par = direction == SHAPE_DIR_RTL ? FRIBIDI_PAR_RTL : direction == SHAPE_DIR_LTR ? FRIBIDI_PAR_LTR : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types, brackets, (FriBidiStrIndex)n, &par, levels) == 0)
        return false;
    *rtl = FRIBIDI_IS_RTL(par);
    if (fribidi_reorder_line(0, types, (FriBidiStrIndex)n, 0, par, levels, nullptr, w->map.data()) == 0)
        return false;
    return true;
}

static_assert(sizeof(FriBidiChar) == sizeof(uint32_t) && sizeof(FriBidiCharType) == sizeof(uint32_t) &&
              sizeof(FriBidiBracketType) == sizeof(uint32_t) && sizeof(FriBidiLevel) == sizeof(int8_t) &&
              sizeof(FriBidiStrIndex) == sizeof(int));

struct run {
    size_t start, len;
};

// Shapes codepoints [r.start, r.start + r.len) with the whole line as context, appending the
// glyphs in visual order.
static bool ascii_run(const shape_work *w, const run &r)
{
    for (size_t i = r.start; i < r.start + r.len; i++)
        if (w->cps[i] >= 127)
            return false;
    return true;
}

static bool shape_run(shape_work *w, const shape_request &rq, const run &r, shape_layout *out)
{
    face *fc = rq.faces[w->faces[r.start]];
    const bool rtl = w->levels[r.start] & 1;
    // Most text: a left-to-right run of ASCII in a face none of whose lookups touch it, which
    // HarfBuzz would only map and advance; done here, a table read a codepoint.
    if (!rtl && ascii_run(w, r) && face_ascii_plain(fc, rq.ligatures)) {
        for (size_t i = r.start; i < r.start + r.len; i++) {
            const int g = face_glyph_index(fc, w->cps[i]);
            out->glyphs.push_back({w->faces[r.start], (uint32_t)g, face_advance_units(fc, g), 0, 0, w->offsets[i]});
        }
        return true;
    }
    hb_font_t *font = face_hb(fc);
    hb_buffer_t *b = w->buf;
    hb_buffer_clear_contents(b);
    hb_buffer_add_codepoints(b, w->cps.data(), (int)w->cps.size(), (unsigned)r.start, (int)r.len);
    hb_buffer_set_direction(b, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(b, w->scripts[r.start]);
    unsigned flags = HB_BUFFER_FLAG_DEFAULT;
    if (r.start == 0)
        flags |= HB_BUFFER_FLAG_BOT;
    if (r.start + r.len == w->cps.size())
        flags |= HB_BUFFER_FLAG_EOT;
    hb_buffer_set_flags(b, (hb_buffer_flags_t)flags);
    static const hb_feature_t no_ligatures[] = {
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    unsigned count = 0;
    if (font) {
        hb_shape(font, b, rq.ligatures ? nullptr : no_ligatures, rq.ligatures ? 0 : 3);
        count = hb_buffer_get_length(b);
    }
    if (!hb_buffer_allocation_successful(b))
        return false;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, nullptr);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, nullptr);
    if (!font || !info || !pos) {  // no shaper for the face: its missing glyph per codepoint
        for (size_t i = 0; i < r.len; i++)
            out->glyphs.push_back({w->faces[r.start], 0, 0, 0, 0, w->offsets[r.start + i]});
        return true;
    }
    for (unsigned i = 0; i < count; i++) {
        const uint32_t c = info[i].cluster < w->offsets.size() ? info[i].cluster : (uint32_t)r.start;
        out->glyphs.push_back({w->faces[r.start], info[i].codepoint, pos[i].x_advance, pos[i].x_offset,
                               pos[i].y_offset, w->offsets[c]});
    }
    return true;
}

static bool shape_all(shape_work *w, const shape_request &rq, const char *s, size_t len, shape_layout *out)
{
    hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
    decode(w, s, len);
    const size_t n = w->cps.size();
    if (n == 0)
        return true;
    if (!w->buf) {
        w->buf = hb_buffer_create();
        if (!hb_buffer_allocation_successful(w->buf))
            return false;
    }
    assign_faces(w, rq, uf);
    assign_scripts(w, uf);
    if (!run_bidi(w, rq.direction, &out->rtl))
        return false;
    // Runs in logical order: a new one where the face, the script or the level changes, and after
    // every SHAPE_MAX_MARKS marks in a row: HarfBuzz looks back over a cluster's marks for each
    // mark, so a run of a hundred thousand would cost their square. (Unicode's stream-safe text
    // has at most 30 in a row.)
    std::vector<run> runs;
    std::vector<uint32_t> run_of(n);
    size_t marks = 0;
    for (size_t i = 0; i < n; i++) {
        marks = w->cps[i] >= 0x300 && continues_cluster(uf, w->cps[i]) ? marks + 1 : 0;
        if (i == 0 || w->faces[i] != w->faces[i - 1] || w->scripts[i] != w->scripts[i - 1] ||
            w->levels[i] != w->levels[i - 1] || (marks > 0 && marks % SHAPE_MAX_MARKS == 0))
            runs.push_back({i, 0});
        runs.back().len++;
        run_of[i] = (uint32_t)runs.size() - 1;
    }
    // Visual order: the runs as the reordered line meets them.
    out->glyphs.reserve(n);
    uint32_t last = UINT32_MAX;
    for (size_t v = 0; v < n; v++) {
        const size_t logical = (size_t)w->map[v] < n ? (size_t)w->map[v] : 0;
        const uint32_t r = run_of[logical];
        if (r == last)
            continue;
        last = r;
        if (!shape_run(w, rq, runs[r], out))
            return false;
    }
    return true;
}

bool shape_text(shape_work *w, const shape_request &rq, const char *s, size_t len, shape_layout *out)
{
    *out = shape_layout();
    if (len > SHAPE_MAX_BYTES)  // HarfBuzz and FriBidi count in int: the rest is left out
        len = SHAPE_MAX_BYTES;
    try {
        if (shape_all(w, rq, s, len, out))
            return true;
    } catch (const std::bad_alloc &) {
    }
    *out = shape_layout();
    return false;
}

// ---- the cache

uint64_t shape_hash(uint32_t font, const char *s, size_t len)
{
    // Eight bytes a step, each mixed by a multiply and a rotation: fast for the lines of a page.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ ((uint64_t)font << 32) ^ len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t v;
        memcpy(&v, s + i, 8);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    memcpy(&tail, s + i, len - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

shape_layout *shape_cache_find(shape_cache *c, uint64_t hash, uint32_t font, const char *s, size_t len)
{
    auto it = c->by_hash.find(hash);
    if (it == c->by_hash.end()) {
        c->misses++;
        return nullptr;
    }
    shape_cache_entry &e = *it->second;
    if (e.font != font || e.text.size() != len || memcmp(e.text.data(), s, len) != 0) {
        c->misses++;
        return nullptr;
    }
    if (it->second != c->lru.begin())
        c->lru.splice(c->lru.begin(), c->lru, it->second);
    c->hits++;
    return &e.layout;
}

static void drop(shape_cache *c, std::list<shape_cache_entry>::iterator it)
{
    c->glyphs -= it->layout.glyphs.size();
    c->by_hash.erase(it->hash);
    c->lru.erase(it);
}

shape_layout *shape_cache_put(shape_cache *c, uint64_t hash, uint32_t font, const char *s, size_t len,
                              shape_layout *layout)
{
    if (layout->glyphs.size() > SHAPE_CACHE_LONGEST)
        return nullptr;
    try {
        auto old = c->by_hash.find(hash);
        if (old != c->by_hash.end())  // another text of the same hash: the newer wins
            drop(c, old->second);
        while (!c->lru.empty() &&
               (c->lru.size() >= SHAPE_CACHE_LINES || c->glyphs + layout->glyphs.size() > SHAPE_CACHE_GLYPHS))
            drop(c, std::prev(c->lru.end()));
        c->lru.push_front({hash, font, std::string(s, len), shape_layout()});
        c->by_hash[hash] = c->lru.begin();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    shape_cache_entry &e = c->lru.front();
    e.layout = std::move(*layout);
    c->glyphs += e.layout.glyphs.size();
    return &e.layout;
}

void shape_cache_forget(shape_cache *c, uint32_t font_id)
{
    for (auto it = c->lru.begin(); it != c->lru.end();) {
        auto next = std::next(it);
        if (it->font >> 8 == font_id)
            drop(c, it);
        it = next;
    }
}

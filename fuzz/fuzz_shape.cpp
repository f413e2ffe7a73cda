// Fuzz target: the shaping entry (lib/shape.hpp) without GL. The first byte chooses the paragraph
// direction and the ligature switch; the rest is a line of text, shaped with a fixed list of real
// fonts (Latin, Arabic, Hebrew, Devanagari, the delivered monospace font), or, when the first
// byte's top bit is set, with a font made of the input itself: two bytes of length, that many
// bytes of font file, the rest text. Every glyph must name a face given and a cluster inside the
// text, and the layout cache must give back what it was given.
#include "face.hpp"
#include "fuzz_common.hpp"
#include "shape.hpp"
#include "textrender.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct fonts {
    std::vector<face *> faces;
    fonts()
    {
        static const char *const paths[] = {
            "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
            "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
            "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
            "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
            "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
        };
        for (const char *p : paths) {
            int r = 0;
            if (face *f = face_open(p, 0, &r))
                faces.push_back(f);
        }
    }
    ~fonts()  // at exit, before the leak check
    {
        for (face *f : faces)
            face_close(f);
    }
};

struct work {
    shape_work w;
    ~work() { shape_work_free(&w); }
};

struct lookup {
    face *const *faces;
    int count;
};

uint32_t first_face(void *ctx, uint32_t cp)
{
    const lookup *l = (const lookup *)ctx;
    for (int i = 0; i < l->count; i++)
        if (face_glyph_index(l->faces[i], cp) > 0)
            return (uint32_t)i;
    return 0;
}

void shape_and_check(face *const *faces, int count, int direction, bool ligatures, const char *s, size_t len)
{
    static work scratch;
    static shape_cache cache;
    lookup l = {faces, count};
    const shape_request rq = {faces, count, first_face, &l, direction, ligatures};
    shape_layout out;
    if (!shape_text(&scratch.w, rq, s, len, &out))
        return;
    for (const shape_glyph &g : out.glyphs) {
        FUZZ_CHECK(g.face < (uint32_t)count);
        FUZZ_CHECK(g.cluster < len);
    }
    const size_t n = out.glyphs.size();
    const uint32_t key = (uint32_t)direction | (ligatures ? 4u : 0u);
    const uint64_t h = shape_hash(key, s, len);
    if (shape_cache_put(&cache, h, key, s, len, &out)) {
        const shape_layout *kept = shape_cache_find(&cache, h, key, s, len);
        FUZZ_CHECK(kept && kept->glyphs.size() == n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fonts real;
    if (size < 1 || real.faces.empty())
        return 0;
    const int direction = data[0] % 3;
    const bool ligatures = data[0] & 4;
    if (!(data[0] & 0x80)) {
        shape_and_check(real.faces.data(), (int)real.faces.size(), direction, ligatures, (const char *)data + 1, size - 1);
        return 0;
    }
    if (size < 3)
        return 0;
    const size_t font_len = (size_t)data[1] << 8 | data[2];
    if (font_len > size - 3)
        return 0;
    int r = 0;
    face *own = face_open_memory(data + 3, font_len, 0, &r);
    if (!own)
        return 0;
    face *const list[2] = {own, real.faces[0]};
    shape_and_check(list, 2, direction, ligatures, (const char *)data + 3 + font_len, size - 3 - font_len);
    face_close(own);
    return 0;
}

// Fuzz target: the input as the engine's font file, a single font or a collection, from memory:
// every face the header names (at most four) is opened, and each face that opens is measured and
// rasterised, at three pixel heights, for printable ASCII and a few codepoints of other scripts
// and emoji; a face of colour bitmaps has each glyph's PNG decoded and resized, a layered colour
// glyph (COLR) each of its layers rasterised. Every image is
// written into a buffer of exactly its box, so AddressSanitizer sees a glyph that outgrows its
// measure. A refused face is fine.
#include "face.hpp"
#include "fuzz_common.hpp"
#include "textrender.hpp"

#include <cstdint>
#include <vector>

namespace {

// A layered colour glyph's layers (COLR), each measured and rasterised as an outline glyph.
void draw_layers(face *f, int idx, int px, float scale)
{
    face_layer layers[TR_COLOUR_LAYERS_MAX];
    const int n = face_colour_layers(f, idx, layers, TR_COLOUR_LAYERS_MAX);
    FUZZ_CHECK(n >= 0 && n <= TR_COLOUR_LAYERS_MAX);
    for (int i = 0; i < n; i++) {
        if (layers[i].missing)
            continue;
        const face_glyph g = face_measure(f, layers[i].glyph, px, scale);
        if (!g.drawable || g.w == 0 || g.h == 0)
            continue;
        FUZZ_CHECK(g.w <= 2100 && g.h <= 2100);
        std::vector<uint8_t> image((size_t)g.w * (size_t)g.h);
        face_rasterise(f, layers[i].glyph, scale, g, image.data(), g.w);
    }
}

void draw_face(face *f)
{
    static const uint32_t others[] = {0xE9, 0x3A9, 0x416, 0x5D0, 0x4E2D, 0xAC00, 0xFFFD, 0x10FFFF, 0x1F600, 0x1F44D};
    std::vector<uint32_t> codes;
    for (uint32_t c = 32; c < 127; c++)
        codes.push_back(c);
    codes.insert(codes.end(), std::begin(others), std::end(others));
    for (int px : {1, 20, 97}) {
        const float scale = face_scale(f, px);
        if (scale <= 0)
            continue;
        int top = 0, bottom = 0;
        face_box(f, scale, &top, &bottom);
        for (uint32_t cp : codes) {
            const int idx = face_glyph_index(f, cp);
            draw_layers(f, idx, px, scale);
            const face_glyph g = face_measure(f, idx, px, scale);
            FUZZ_CHECK(g.w >= 0 && g.h >= 0);
            if (!g.drawable || g.w == 0 || g.h == 0)
                continue;
            // The checks hold every drawn coordinate within 1024 pixels of the pen (a colour
            // glyph's box within 4096).
            if (face_is_colour(f)) {
                FUZZ_CHECK(g.w <= 8192 && g.h <= 8192);
                std::vector<uint8_t> rgba((size_t)g.w * (size_t)g.h * 4);
                (void)face_rasterise_colour(f, idx, g, rgba.data(), g.w * 4);
                continue;
            }
            FUZZ_CHECK(g.w <= 2100 && g.h <= 2100);
            std::vector<uint8_t> image((size_t)g.w * (size_t)g.h);
            face_rasterise(f, idx, scale, g, image.data(), g.w);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int index = 0; index < 4; index++) {
        int r = -1;
        face *f = face_open_memory(data, size, index, &r);
        FUZZ_CHECK((f != nullptr) == (r == TR_OK));
        if (!f)
            continue;
        (void)face_has_outlines(f);
        draw_face(f);
        face_close(f);
    }
    return 0;
}

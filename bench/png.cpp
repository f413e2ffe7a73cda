// bench_png — the twelve atlas PNG writes of start-up, cold against warm, in one fresh process.
//
// Loads the atlas as the renderer's start-up leaves it (the font at pixel height 20 and the
// program text's 11 new glyphs), then times twelve writes of "./atlas.png" with font_dump, the
// first twelve of the process (cold), and at once twelve more (warm). Prints one line,
//     cold_ns=<twelve cold writes> warm_ns=<twelve warm writes>
// Run from a folder that holds "./monospace.ttf"; the harness runs it many times and compares
// the two sets run by run.
#include "bench_util.hpp"
#include "codes.hpp"

#include "font.hpp"

namespace {

long long twelve_writes(const font_atlas *a)
{
    long long t0 = bench_now_ns();
    for (int i = 0; i < 12; i++)
        font_dump(a, "./atlas.png");
    return bench_now_ns() - t0;
}

}  // namespace

int main()
{
    font_atlas *a = font_init();
    if (font_load(a, "./monospace.ttf", 20) != 0) {
        fprintf(stderr, "bench_png: cannot load ./monospace.ttf\n");
        return 1;
    }
    for (uint32_t c : bench_text_codes)
        font_get_glyph_texture(a, c, nullptr);
    long long cold = twelve_writes(a);
    long long warm = twelve_writes(a);
    printf("cold_ns=%lld warm_ns=%lld\n", cold, warm);
    font_free(a);
    return 0;
}

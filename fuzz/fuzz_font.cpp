// Fuzz target: the input as a font file, loaded at the program's pixel height and asked for
// every glyph the program draws.
//
// font_load reads a path, so each input is written to one temporary file per process. A font
// that loads must then give a record for the 95 printable ASCII codes it rasterised and for the
// eleven other characters of the program's text, each inside its cell and the atlas; every
// atlas byte is read so AddressSanitizer sees a short buffer. A refused font (-1) is fine.
#include "font.hpp"
#include "fuzz_common.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

std::string temp_path;

void remove_temp() { unlink(temp_path.c_str()); }

bool write_all(int fd, const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return false;
    while (size) {
        ssize_t n = write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

int temp_fd = -1;

void check_glyph(const font_atlas *atlas, uint32_t code)
{
    int updated = -1;
    const font_glyph *g = font_get_glyph_texture((font_atlas *)atlas, code, &updated);
    FUZZ_CHECK(g != nullptr);
    FUZZ_CHECK(updated == 0 || updated == 1);
    FUZZ_CHECK(g->codepoint == code);
    FUZZ_CHECK(g->w <= atlas->glyph_max_w && g->h <= atlas->glyph_max_h);
    FUZZ_CHECK(g->u % atlas->glyph_max_w == 0 && g->v % atlas->glyph_max_h == 0);
    FUZZ_CHECK(g->u + atlas->glyph_max_w <= atlas->width);
    FUZZ_CHECK(g->v + atlas->glyph_max_h <= atlas->height);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-font-XXXXXX";
    temp_fd = mkstemp(tmpl.data());
    if (temp_fd < 0) {
        perror("mkstemp");
        exit(1);
    }
    temp_path = tmpl;
    atexit(remove_temp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(write_all(temp_fd, data, size));
    font_atlas *atlas = font_init();
    if (font_load(atlas, temp_path.c_str(), 20) == 0) {
        FUZZ_CHECK(atlas->glyph_max_w >= 1 && atlas->glyph_max_w <= 128);
        FUZZ_CHECK(atlas->glyph_max_h >= 1 && atlas->glyph_max_h <= 128);
        FUZZ_CHECK(atlas->width == 128 * atlas->glyph_max_w);
        FUZZ_CHECK(atlas->height == 4 * atlas->glyph_max_h);
        for (uint32_t code = 32; code <= 126; code++)
            check_glyph(atlas, code);
        static const uint32_t others[] = {0xF2, 0xE7, 0xE0, 0xB0, 0xF9, 0xA7,
                                          0xAC, 0xB3, 0xBC, 0xA3, 0xEC};
        for (uint32_t code : others)
            check_glyph(atlas, code);
        unsigned sum = 0;
        for (size_t i = 0, n = (size_t)atlas->width * atlas->height; i < n; i++)
            sum += atlas->atlas[i];
        volatile unsigned sink = sum;
        (void)sink;
    }
    font_free(atlas);
    return 0;
}

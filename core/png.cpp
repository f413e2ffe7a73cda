#include "png.hpp"

#include "file.hpp"

#include <cerrno>

// stb_image_write is compiled into this file alone, its functions private to it.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

int png_write_gray(const char *path, const uint8_t *pixels, int w, int h, int stride)
{
    if (!path || !pixels || w < 1 || h < 1 || stride < w)
        return EINVAL;
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem(pixels, stride, w, h, 1, &len);
    const int r = png ? file_replace_regular(path, png, (size_t)len) : ENOMEM;
    STBIW_FREE(png);
    return r;
}

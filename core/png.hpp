// png — the atlas image writer: an 8-bit greyscale image written whole as a PNG file.
//
// The bytes are stb_image_write's at its default settings; the file is replaced whole through
// file_replace_regular (file.hpp), so a reader sees the old image or the new one, and nothing but
// a regular file at path is ever replaced. Prints nothing.
#pragma once

#include <cstdint>

// Writes w x h pixels, rows stride bytes apart, to path. 0, or the file module's result (an
// errno, ENOMEM when the image cannot be encoded, FILE_NOT_REGULAR).
int png_write_gray(const char *path, const uint8_t *pixels, int w, int h, int stride);

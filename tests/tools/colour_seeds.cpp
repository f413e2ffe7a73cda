// Writes the colour fonts of tests/colour_fonts.hpp (the sbix font and every hostile variant,
// sbix-<variant>, and the small layered ones, colr-<variant>) into a folder, one file each: the
// face fuzz target's committed seeds in
// fuzz/corpus/face/ are these, made anew with
//   build/tests/colour_seeds fuzz/corpus/face
#include "colour_fonts.hpp"

#include <cstdio>
#include <string>

static bool write_file(const std::string &path, const colour_fonts::bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: colour_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write_file(dir + "/sbix-good", colour_fonts::sbix_font(colour_fonts::good_glyphs(), colour_fonts::good_ppem));
    for (const colour_fonts::variant &v : colour_fonts::hostile_variants())
        ok = write_file(dir + "/sbix-" + v.name, v.font) && ok;
    for (const auto &[name, font] : colour_fonts::colr_seeds())
        ok = write_file(dir + "/" + name, font) && ok;
    if (!ok)
        perror(dir.c_str());
    return ok ? 0 : 1;
}

// Writes the seed corpus of the font target into a folder: each font whole and cut short at a
// few lengths (inside the header, the table directory, the tables), as "<name>-<length>".
//   make_font_seeds FOLDER FONT...
// The build gives it the delivered TrueType font and the CFF fonts of a few Debian packages.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static bool write_cuts(const char *font_path, const std::string &folder)
{
    std::ifstream in(font_path, std::ios::binary);
    std::vector<char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.empty()) {
        fprintf(stderr, "cannot read %s\n", font_path);
        return false;
    }
    std::string name = std::filesystem::path(font_path).stem().string();
    const size_t cuts[] = {0, 12, 100, 400, 4096, font.size() / 3, font.size() / 2, font.size()};
    for (size_t n : cuts) {
        if (n > font.size())
            continue;
        std::string path = folder + "/" + name + "-" + std::to_string(n);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(font.data(), (std::streamsize)n);
        if (!out) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s FOLDER FONT...\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    for (int i = 2; i < argc; i++)
        if (!write_cuts(argv[i], argv[1]))
            return 1;
    return 0;
}

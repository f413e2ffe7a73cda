// Writes the seed corpus of the font target into a folder: the delivered font whole and cut
// short at a few lengths (inside the header, the table directory, the tables).
//   make_font_seeds FONT FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FONT FOLDER\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.empty()) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::filesystem::create_directories(argv[2]);
    const size_t cuts[] = {0, 12, 100, 400, 4096, font.size() / 3, font.size() / 2, font.size()};
    for (size_t n : cuts) {
        if (n > font.size())
            continue;
        std::string path = std::string(argv[2]) + "/font-" + std::to_string(n);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(font.data(), (std::streamsize)n);
        if (!out) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

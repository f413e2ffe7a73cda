// Runs a fuzz target over files and folders named on the command line, without libFuzzer:
// the regression check of the saved corpus in the ordinary (and sanitized) test build.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool run_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", p.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exactly sized copy, so a read past the input is caught as it would be under libFuzzer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    if (!bytes.empty())
        memcpy(exact.get(), bytes.data(), bytes.size());
    printf("%s (%zu bytes)\n", p.c_str(), bytes.size());
    fflush(stdout);
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return true;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    namespace fs = std::filesystem;
    int files = 0;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            std::vector<fs::path> list;
            for (const auto &e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file())
                    list.push_back(e.path());
            std::sort(list.begin(), list.end());
            for (const auto &p : list)
                files += run_file(p) ? 1 : -1000;
        } else {
            files += run_file(argv[i]) ? 1 : -1000;
        }
    }
    if (files <= 0) {
        fprintf(stderr, "no input replayed\n");
        return 1;
    }
    printf("%d inputs replayed\n", files);
    return 0;
}

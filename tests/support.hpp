// Shared by the tests: where the build put things, and a scratch folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include <stdlib.h>

namespace test {

// The run folder: the program and its three data files.
inline std::string run_dir() { return TEXTRENDER_RUN_DIR; }
inline std::string source_dir() { return TEXTRENDER_SOURCE_DIR; }
// The delivered font, as copied into the run folder.
inline std::string font_path() { return run_dir() + "/monospace.ttf"; }

// A fresh directory under the system's temp folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "textrender-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// One codepoint below U+10000 as UTF-8.
inline std::string utf8_of(uint32_t cp)
{
    if (cp < 0x80)
        return std::string(1, (char)cp);
    if (cp < 0x800)
        return {(char)(0xC0 | cp >> 6), (char)(0x80 | (cp & 0x3F))};
    return {(char)(0xE0 | cp >> 12), (char)(0x80 | (cp >> 6 & 0x3F)), (char)(0x80 | (cp & 0x3F))};
}

// The names of the entries of folder dir.
inline std::set<std::string> folder_names(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace test

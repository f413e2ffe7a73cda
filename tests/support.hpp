// Shared by the tests: where the build put things.
#pragma once

#include <string>

namespace test {

// The run folder: the program and its three data files.
inline std::string run_dir() { return TEXTRENDER_RUN_DIR; }
inline std::string source_dir() { return TEXTRENDER_SOURCE_DIR; }
// The delivered font, as copied into the run folder.
inline std::string font_path() { return run_dir() + "/monospace.ttf"; }

}  // namespace test

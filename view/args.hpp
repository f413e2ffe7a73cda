// args — the command line of textview.
//
//   textview [OPTIONS] [FILE...]
//     --font PATH|NAME   a font file, or a fontconfig pattern ("monospace", "DejaVu Sans Mono:bold");
//                        default "monospace", always fontconfig's. A value holding a '/' is
//                        always a path.
//     --size PX          the text's pixel height, 1..ARGS_SIZE_MAX (default ARGS_SIZE_DEFAULT),
//                        before the display's scale
//     -N, --line-numbers each line's number in a gutter on the left
//     --wrap[=MODE]      wrap long lines to the window's width: "on" (the default, at clusters),
//                        "words" (at the last break opportunity), "off"
//     -S, --chop-long-lines  long lines cut at the window's edge, as less -S (the same as --wrap=off)
//     --search RE        start at the first match of RE (a Perl-compatible regular expression)
//     --filter RE        start in the filter view of the lines that match RE
//     --literal          RE (and what is typed at the prompts) is plain text, no expression
//     --encoding NAME    the text's encoding, any name iconv knows (checked by the viewer, not here)
//     -h, --help         print the usage and stop
//     --version          print the version and stop
//   "--opt=value" works as well as "--opt value"; "--" ends the options; FILE "-" is standard input.
//   Several FILEs are shown one at a time (the first at start); at most ARGS_FILES_MAX.
//
// args_parse fills *out and returns ARGS_OK, or an ARGS_ERR code with one line for the user in
// out->message (which names the argument). It reads nothing and opens nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr int ARGS_SIZE_DEFAULT = 16;
inline constexpr int ARGS_SIZE_MAX = 512;
inline constexpr size_t ARGS_FILES_MAX = 1 << 16;

enum ARGS_ERR { ARGS_OK, ARGS_UNKNOWN, ARGS_MISSING_VALUE, ARGS_BAD_SIZE, ARGS_EXTRA_FILE, ARGS_BAD_WRAP };

struct args_result {
    std::string font = "monospace";
    bool font_given = false;  // without --font, font is fontconfig's name whatever files exist here
    int size = ARGS_SIZE_DEFAULT;
    bool size_given = false;  // --size was given: it wins over the kept size
    std::string file;      // the first of files; empty: none given
    std::vector<std::string> files;  // every FILE, in order
    bool line_numbers = false;
    bool wrap_given = false;  // --wrap or -S: it wins over the kept mode
    int wrap = 0;          // WRAP_MODE (wrap.hpp): 0 off, 1 at clusters, 2 at words
    std::string search, filter;  // empty: none
    bool literal = false;
    std::string encoding;  // empty: UTF-8, or what the file's first bytes say
    bool help = false, version = false;
    std::string message;   // the line for the user when parsing failed
};

int args_parse(int argc, const char *const *argv, args_result *out);
const char *args_usage();  // the --help text

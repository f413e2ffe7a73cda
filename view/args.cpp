/*
 * Walks the argument list once, left to right, and turns it into an args_result, stopping at the
 * first argument it can't accept. Each argument is tried against the known options in turn; what
 * matches none is an error if it begins with a dash and a FILE otherwise. Options with a required
 * value go through take_value, which may consume the following argument too. Errors leave through
 * fail, which pairs the returned code with the user's message.
 */
#include "args.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// What was parsed before the error stays in *out, so the returned code alone tells whether the
// result is complete.
static int fail(args_result *out, int code, const std::string &line)
{
    out->message = line;
    return code;
}

// A whole decimal number in 1..ARGS_SIZE_MAX, or 0.
static int size_value(const char *s)
{
    // strtol would skip leading blanks and accept a sign, so " 12" and "+12" are turned away here.
    if (!*s || *s < '0' || *s > '9')
        return 0;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it; an older error would otherwise reject a
    // good number.
    errno = 0;
    long v = strtol(s, &end, 10);
    // "12px" stops at the p, and 0 and 513 are out of range: all give 0.
    if (errno || *end || v < 1 || v > ARGS_SIZE_MAX)
        return 0;
    return (int)v;
}

// An option that takes a value: from "--opt=value" or from the next argument.
static bool take_value(int argc, const char *const *argv, int *i, const char *name,
                       const char **value)
{
    const char *a = argv[*i];
    size_t n = strlen(name);
    // The name must end the argument or be followed by '=', so "--sizes" is not taken for
    // "--size".
    if (strncmp(a, name, n) != 0 || (a[n] != '\0' && a[n] != '='))
        return false;
    // "--font=" gives an empty value, while null means that no argument follows. The next argument
    // is taken even when it starts with a dash: "--search -N" looks for "-N". Advancing *i moves
    // the caller's loop past the value.
    if (a[n] == '=')
        *value = a + n + 1;
    else if (*i + 1 < argc)
        *value = argv[++*i];
    else
        *value = nullptr;
    return true;
}

int args_parse(int argc, const char *const *argv, args_result *out)
{
    *out = args_result{};
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i], *v = nullptr;
        if (options && !strcmp(a, "--")) {
            options = false;
        } else if (options && (!strcmp(a, "--help") || !strcmp(a, "-h"))) {
            // Parsing goes on, so a bad argument after --help still makes the call fail.
            out->help = true;
        } else if (options && (!strcmp(a, "--line-numbers") || !strcmp(a, "-N"))) {
            out->line_numbers = true;
        } else if (options && (!strcmp(a, "--chop-long-lines") || !strcmp(a, "-S"))) {
            // -S and --wrap write the same field, so the later one on the command line wins.
            out->wrap = 0, out->wrap_given = true;
        } else if (options && (!strcmp(a, "--wrap") || !strncmp(a, "--wrap=", 7))) {
            // Its value only after '=': "--wrap FILE" keeps FILE a file.
            const char *mode = a[6] == '=' ? a + 7 : "on";
            out->wrap_given = true;
            out->wrap = !strcmp(mode, "on") ? 1 : !strcmp(mode, "words") || !strcmp(mode, "word") ? 2
                        : !strcmp(mode, "off")                                               ? 0 : -1;
            if (out->wrap < 0)
                return fail(out, ARGS_BAD_WRAP, std::string("--wrap '") + mode + "': not on, words or off");
        } else if (options && !strcmp(a, "--version")) {
            out->version = true;
        } else if (options && take_value(argc, argv, &i, "--font", &v)) {
            if (!v || !*v)
                return fail(out, ARGS_MISSING_VALUE, "--font needs a font file or a fontconfig name");
            out->font = v, out->font_given = true;
        } else if (options && !strcmp(a, "--literal")) {
            out->literal = true;
        } else if (options && take_value(argc, argv, &i, "--search", &v)) {
            if (!v || !*v)
                return fail(out, ARGS_MISSING_VALUE, "--search needs a pattern");
            out->search = v;
        } else if (options && take_value(argc, argv, &i, "--filter", &v)) {
            if (!v || !*v)
                return fail(out, ARGS_MISSING_VALUE, "--filter needs a pattern");
            out->filter = v;
        } else if (options && take_value(argc, argv, &i, "--encoding", &v)) {
            if (!v || !*v)
                return fail(out, ARGS_MISSING_VALUE, "--encoding needs an encoding's name, such as latin1 or CP1251");
            out->encoding = v;
        } else if (options && take_value(argc, argv, &i, "--size", &v)) {
            // Only a null value counts as missing; "--size=" reaches size_value as an empty string
            // and is reported as a bad size.
            if (!v)
                return fail(out, ARGS_MISSING_VALUE, "--size needs a pixel height");
            out->size = size_value(v), out->size_given = true;
            if (!out->size)
                return fail(out, ARGS_BAD_SIZE, std::string("--size '") + v +
                            "': not a pixel height from 1 to " + std::to_string(ARGS_SIZE_MAX));
        } else if (options && a[0] == '-' && a[1] != '\0') {
            // A lone "-" passes on to the files, as does anything after "--". Joined short options
            // such as "-NS" end here.
            return fail(out, ARGS_UNKNOWN, std::string("unknown option '") + a + "' (see --help)");
        } else if (out->files.size() >= ARGS_FILES_MAX) {
            // Tested before adding, so 65536 files fit and the next is refused.
            return fail(out, ARGS_EXTRA_FILE, std::string("at most ") + std::to_string(ARGS_FILES_MAX) +
                        " FILEs: '" + a + "' is one too many");
        } else {
            if (out->files.empty())
                out->file = a;
            out->files.push_back(a);
        }
    }
    return ARGS_OK;
}

const char *args_usage()
{
    // The size limits are spelled out in this text and must be changed along with ARGS_SIZE_MAX
    // and ARGS_SIZE_DEFAULT.
    return "Usage: textview [OPTIONS] [FILE...]\n"
           "Shows FILE, or standard input when FILE is \"-\" or absent, in one font.\n"
           "Several FILEs are shown one at a time: :n and :p go to the next and previous.\n"
           "\n"
           "  --font PATH|NAME    a font file, or a fontconfig pattern such as \"monospace\"\n"
           "                      or \"DejaVu Sans Mono:bold\" (default: monospace)\n"
           "  --size PX           pixel height of the text, 1 to 512 (default 16)\n"
           "  -N, --line-numbers  each line's number in a gutter on the left\n"
           "  --wrap[=MODE]       wrap long lines to the window: on (at characters, the\n"
           "                      default MODE), words (at word breaks) or off\n"
           "  -S, --chop-long-lines  cut long lines at the window's edge (--wrap=off)\n"
           "  --search RE         start at the first match of RE, a Perl-compatible regular\n"
           "                      expression (smart case: with no capital, either case)\n"
           "  --filter RE         start with the filter view: only the lines that match RE\n"
           "  --literal           patterns are plain text, not regular expressions\n"
           "  --encoding NAME     the text's encoding, any that iconv knows (latin1, CP1251,\n"
           "                      GB18030, UTF-16LE ...); otherwise UTF-8, or UTF-16 when the\n"
           "                      file's first bytes say so\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n"
           "\n"
           "In the window, F1 lists the keys.\n";
}

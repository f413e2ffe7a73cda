#include "fontpick.hpp"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

static bool is_path(const std::string &spec)
{
    struct stat st;
    return spec.find('/') != std::string::npos || stat(spec.c_str(), &st) == 0;
}

// A configuration of its own, released after the one match, so that nothing of fontconfig's
// stays allocated for the rest of the run.
static bool match_in(FcConfig *cfg, const std::string &spec, std::string *out)
{
    FcPattern *pat = FcNameParse((const FcChar8 *)spec.c_str());
    if (!pat)
        return false;
    bool found = false;
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern *best = FcFontMatch(cfg, pat, &res);
    FcChar8 *file = nullptr;
    if (best && FcPatternGetString(best, FC_FILE, 0, &file) == FcResultMatch && file) {
        *out = (const char *)file;
        found = true;
    }
    if (best)
        FcPatternDestroy(best);
    FcPatternDestroy(pat);
    return found;
}

static bool match(const std::string &spec, std::string *out)
{
    FcConfig *cfg = FcInitLoadConfigAndFonts();
    if (!cfg)
        return false;
    bool found = match_in(cfg, spec, out);
    FcConfigDestroy(cfg);
    FcFini();
    return found;
}

bool fontpick_find(const std::string &spec, std::string *out)
{
    if (spec.empty())
        return false;
    if (is_path(spec)) {
        *out = spec;
        return true;
    }
    return match(spec, out);
}

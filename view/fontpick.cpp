#include "fontpick.hpp"

#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <utf8proc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>

static bool is_path(const std::string &spec)
{
    struct stat st;
    return spec.find('/') != std::string::npos || stat(spec.c_str(), &st) == 0;
}

// Generic names that every configuration maps to some family: matching them is no substitution.
static bool generic(const char *family)
{
    static const char *const names[] = {"monospace", "mono", "sans-serif", "sans", "serif",
                                        "system-ui", "emoji", "math", "cursive", "fantasy"};
    for (const char *n : names)
        if (!strcasecmp(family, n))
            return true;
    return false;
}

// The match's first family, and whether the pattern asked for a family the match has not.
static void family_of(FcPattern *asked, FcPattern *best, fontpick_lookup *l)
{
    FcChar8 *want = nullptr, *got = nullptr;
    if (FcPatternGetString(best, FC_FAMILY, 0, &got) == FcResultMatch && got)
        l->family = (const char *)got;
    if (FcPatternGetString(asked, FC_FAMILY, 0, &want) != FcResultMatch || !want || generic((const char *)want))
        return;
    for (int i = 0; FcPatternGetString(best, FC_FAMILY, i, &got) == FcResultMatch; i++)
        if (got && !strcasecmp((const char *)got, (const char *)want))
            return;
    l->substituted = true;
}

// A configuration of its own, released after the one match, so that nothing of fontconfig's
// stays allocated for the rest of the run.
static bool match_in(FcConfig *cfg, const std::string &spec, fontpick_lookup *l)
{
    FcPattern *pat = FcNameParse((const FcChar8 *)spec.c_str());
    if (!pat)
        return false;
    FcPattern *asked = FcPatternDuplicate(pat);
    bool found = false;
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern *best = FcFontMatch(cfg, pat, &res);
    FcChar8 *file = nullptr;
    if (best && FcPatternGetString(best, FC_FILE, 0, &file) == FcResultMatch && file) {
        l->file = (const char *)file;
        found = true;
        if (asked)
            family_of(asked, best, l);
    }
    if (best)
        FcPatternDestroy(best);
    if (asked)
        FcPatternDestroy(asked);
    FcPatternDestroy(pat);
    return found;
}

static bool match(const std::string &spec, fontpick_lookup *l)
{
    FcConfig *cfg = FcInitLoadConfigAndFonts();
    if (!cfg)
        return false;
    bool found = match_in(cfg, spec, l);
    FcConfigDestroy(cfg);
    FcFini();
    return found;
}

// The child's answer: the file's path, a zero byte, the match's family, a zero byte, '1' when the
// family asked for was substituted ('0' else), then the end of the pipe.
static void answer(int fd, const std::string &spec)
{
    fontpick_lookup l;
    if (!match(spec, &l))
        _exit(1);
    const std::string file = l.file + '\0' + l.family + '\0' + (l.substituted ? '1' : '0');
    for (size_t at = 0; at < file.size();) {
        const ssize_t n = write(fd, file.data() + at, file.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(1);
        at += (size_t)n;
    }
    _exit(0);
}

void fontpick_start(fontpick_lookup *l, const std::string &spec, bool name_only)
{
    *l = {};
    if (spec.empty() || (!name_only && is_path(spec))) {
        l->found = !spec.empty();
        l->file = spec;
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        l->pid = fork();
        if (l->pid == 0) {
            close(fds[0]);
            answer(fds[1], spec);
        }
        close(fds[1]);
        if (l->pid > 0) {
            l->fd = fds[0];
            return;
        }
        close(fds[0]);
    }
    l->found = match(spec, l);  // no process to be had: the lookup is made here and now
}

bool fontpick_finish(fontpick_lookup *l, std::string *out)
{
    if (l->fd >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(l->fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (l->file.size() < FONTPICK_MAX_PATH)
                l->file.append(buf, (size_t)n);
        }
        close(l->fd);
        int status = 0;
        while (waitpid(l->pid, &status, 0) < 0 && errno == EINTR) {
        }
        l->found = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !l->file.empty() &&
                   l->file.size() < FONTPICK_MAX_PATH;
        // file \0 family \0 flag: split, and nothing at all when the answer is not so made.
        const size_t a = l->file.find('\0'), b = a == std::string::npos ? a : l->file.find('\0', a + 1);
        if (l->found && b != std::string::npos && b + 2 == l->file.size()) {
            l->substituted = l->file[b + 1] == '1';
            l->family = l->file.substr(a + 1, b - a - 1);
            l->file.resize(a);
        } else {
            l->found = false;
        }
        l->fd = l->pid = -1;
    }
    if (l->found)
        *out = l->file;
    return l->found;
}

bool fontpick_find(const std::string &spec, std::string *out, bool name_only)
{
    fontpick_lookup l;
    fontpick_start(&l, spec, name_only);
    return fontpick_finish(&l, out);
}

// ---- fallback fonts

static bool load_sorted(fontpick_fallbacks *fb)
{
    FcConfig *cfg = FcInitLoadConfigAndFonts();
    FcPattern *pat = cfg ? FcNameParse((const FcChar8 *)fb->spec.c_str()) : nullptr;
    if (!pat) {
        if (cfg)
            FcConfigDestroy(cfg);
        return false;
    }
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    // Untrimmed: a font whose coverage an earlier one seems to give is kept, since that earlier
    // one may be refused (a colour bitmap font, say).
    fb->sorted = FcFontSort(cfg, pat, FcFalse, nullptr, &res);
    FcPatternDestroy(pat);
    fb->config = cfg;
    return fb->sorted != nullptr;
}

bool fontpick_emoji(uint32_t cp)
{
    if (cp == 0xFE0F || cp == 0x20E3 || (cp >= 0x1F1E6 && cp <= 0x1F1FF) || (cp >= 0x1F3FB && cp <= 0x1F3FF))
        return true;
    return utf8proc_get_property((utf8proc_int32_t)cp)->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC &&
           utf8proc_charwidth((utf8proc_int32_t)cp) == 2;
}

bool fontpick_maps(const std::string &file, int index, uint32_t cp)
{
    hb_blob_t *blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (!blob)
        return false;
    hb_face_t *face = hb_face_create(blob, (unsigned)index);
    hb_font_t *font = hb_font_create(face);
    hb_codepoint_t glyph = 0;
    const bool has = hb_font_get_nominal_glyph(font, cp, &glyph) && glyph != 0;
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return has;
}

// The first font of the sorted list that claims cp (colour ones only, with colour), was not
// offered before, and whose character map really has it: a character set that claims more than
// the font maps (a configuration's edit, a stale cache) would add a font that draws the box.
// U+FE0F asks for the colour form of the character before it, which the engine takes from a
// colour font among the fallbacks: asked for it, the first colour font is that font, whether
// its own map has U+FE0F or not.
static bool first_covering(fontpick_fallbacks *fb, uint32_t cp, bool colour, fontpick_face *out)
{
    FcFontSet *set = (FcFontSet *)fb->sorted;
    for (int i = 0; set && i < set->nfont; i++) {
        FcPattern *p = set->fonts[i];
        FcCharSet *cs = nullptr;
        FcChar8 *file = nullptr;
        FcBool is_colour = FcFalse;
        int index = 0;
        const bool any = colour && cp == 0xFE0F;
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) != FcResultMatch || (!any && !FcCharSetHasChar(cs, cp)) ||
            FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        if (colour && (FcPatternGetBool(p, FC_COLOR, 0, &is_colour) != FcResultMatch || !is_colour))
            continue;
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        std::string key = std::string((const char *)file) + '#' + std::to_string(index);
        if (std::find(fb->tried.begin(), fb->tried.end(), key) != fb->tried.end())
            continue;
        if (!any && !fontpick_maps((const char *)file, index, cp))
            continue;  // not refused for good: it may have the next codepoint asked for
        fb->tried.push_back(key);
        *out = {(const char *)file, index};
        return true;
    }
    return false;
}

bool fontpick_covering(fontpick_fallbacks *fb, uint32_t cp, fontpick_face *out)
{
    if (!fb->config && !load_sorted(fb))
        return false;
    return (fontpick_emoji(cp) && first_covering(fb, cp, true, out)) || first_covering(fb, cp, false, out);
}

void fontpick_fallbacks_free(fontpick_fallbacks *fb)
{
    if (fb->sorted)
        FcFontSetDestroy((FcFontSet *)fb->sorted);
    if (fb->config)
        FcConfigDestroy((FcConfig *)fb->config);
    fb->sorted = fb->config = nullptr;
}

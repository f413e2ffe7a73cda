/*
 * Resolves a font argument to a file path, at once or through a forked child. The child runs the
 * fontconfig match, writes the path into a pipe and tells success by its exit status; the parent
 * later reads the pipe to its end and reaps the child. Both halves share one fontpick_lookup,
 * whose fd says whether an answer is still due.
 */
#include "fontpick.hpp"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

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
    // The configuration's rules come first, then the defaults fill what is still unset;
    // FcFontMatch expects both done.
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern *best = FcFontMatch(cfg, pat, &res);
    FcChar8 *file = nullptr;
    // file points into best, so the path is copied out before best is destroyed.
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

// The child's answer: the file's path, its bytes as they are, then the end of the pipe.
static void answer(int fd, const std::string &spec)
{
    std::string file;
    if (!match(spec, &file))
        _exit(1);
    // A write may take only part of the path, so at advances by what went through.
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
    // An empty spec is answered here as not found, even with name_only, and no child is started.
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
        // While the parent held this end open, its read would never see the end of the pipe.
        close(fds[1]);
        if (l->pid > 0) {
            l->fd = fds[0];
            return;
        }
        close(fds[0]);
    }
    l->found = match(spec, &l->file);  // no process to be had: the lookup is made here and now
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
            // Past the limit the bytes are still read but dropped, so the child cannot block on a
            // full pipe while waitpid waits for it.
            if (l->file.size() < FONTPICK_MAX_PATH)
                l->file.append(buf, (size_t)n);
        }
        close(l->fd);
        int status = 0;
        while (waitpid(l->pid, &status, 0) < 0 && errno == EINTR) {
        }
        l->found = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !l->file.empty() &&
                   l->file.size() < FONTPICK_MAX_PATH;
        // A second call skips the pipe and gives the same answer.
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

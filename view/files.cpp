/*
 * Keeps an ordered list of distinct names with the position of the shown one, and completes paths
 * typed at a prompt. Names enter through files_add, which keeps the entries and the name index in
 * step. Probing stores a code and a reason line in an entry, and files_lines later takes the name
 * back off that line. Completion reads a folder on one Tab and keeps the matches in
 * files_completion, so that further Tabs go through them without reading it again.
 */
#include "files.hpp"

#include "doc.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

void files_init(files_list *l, const std::vector<std::string> &names)
{
    *l = files_list{};
    // The result is ignored, so names past FILES_MAX are dropped without a word.
    for (const std::string &n : names)
        files_add(l, n);
    // With no names standard input is shown, so current, which is 0 here, has an entry to point
    // at.
    if (l->entries.empty())
        files_add(l, "-");
}

size_t files_add(files_list *l, const std::string &name)
{
    // Looked up before the limit is checked, so a name already held is still found in a full list.
    if (const auto it = l->index.find(name); it != l->index.end())
        return it->second;
    if (l->entries.size() >= FILES_MAX)
        return SIZE_MAX;
    files_entry e;
    e.name = name;
    l->entries.push_back(std::move(e));
    // The index holds positions, so entries may only be appended: erasing or reordering them would
    // leave it pointing at the wrong names.
    l->index.emplace(name, l->entries.size() - 1);
    return l->entries.size() - 1;
}

bool files_step(const files_list &l, int direction, size_t *to)
{
    // Tested before the step because the indices are unsigned: 0 - 1 would wrap. On false *to is
    // left untouched.
    if (direction < 0 ? l.current == 0 : l.current + 1 >= l.entries.size())
        return false;
    *to = direction < 0 ? l.current - 1 : l.current + 1;
    return true;
}

std::string files_counter(const files_list &l)
{
    if (l.entries.size() < 2)
        return "";
    return "file " + std::to_string(l.current + 1) + "/" + std::to_string(l.entries.size());
}

std::string files_why(const std::string &name, const std::string &reason) { return "'" + name + "': " + reason; }

int files_probe(const std::string &name)
{
    if (name == "-")
        return DOC_OK;
    struct stat st;
    // ENOTDIR comes from a path such as "a.log/b" where a.log is a plain file, so it counts as
    // missing too.
    if (stat(name.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? DOC_MISSING : DOC_UNREADABLE;
    if (S_ISDIR(st.st_mode))
        return DOC_FOLDER;
    if (S_ISFIFO(st.st_mode))
        return DOC_FIFO;
    if (!S_ISREG(st.st_mode))
        return DOC_NOT_REGULAR;
    return access(name.c_str(), R_OK) == 0 ? DOC_OK : DOC_UNREADABLE;
}

void files_probe_all(files_list *l)
{
    for (files_entry &e : l->entries)
        if (e.error == FILES_UNTRIED) {
            // A name that probes well stays FILES_UNTRIED, since DOC_OK in an entry means that it
            // really opened; the next call probes it again.
            const int code = files_probe(e.name);
            if (code != DOC_OK)
                e.error = code, e.why = files_why(e.name, doc_strerror(code));
        }
}

std::vector<std::string> files_lines(const files_list &l)
{
    std::vector<std::string> out;
    out.reserve(l.entries.size());
    // Numbers are padded to the width of the largest: among 12 entries the third gets one space
    // before its "3".
    const size_t digits = std::to_string(l.entries.size()).size();
    for (size_t i = 0; i < l.entries.size(); i++) {
        const files_entry &e = l.entries[i];
        std::string n = std::to_string(i + 1);
        std::string line(i == l.current ? "*" : " ");
        line.append(digits - n.size(), ' ').append(n).append("  ").append(e.name == "-" ? "standard input" : e.name);
        // Above 0 leaves out both DOC_OK and FILES_UNTRIED, which is -1.
        if (e.error > 0) {  // the reason, without the name said just before it
            const std::string named = files_why(e.name, "");
            line += "  (" + (e.why.rfind(named, 0) == 0 ? e.why.substr(named.size()) : e.why) + ")";
        }
        out.push_back(std::move(line));
    }
    return out;
}

size_t files_list_top(size_t count, size_t pick, size_t rows, size_t top)
{
    // At least one row, or pick + 1 - rows below would put the top past the pick.
    rows = std::max<size_t>(rows, 1);
    if (count <= rows)
        return 0;
    pick = std::min(pick, count - 1);
    if (pick < top)
        top = pick;
    else if (pick >= top + rows)
        top = pick + 1 - rows;
    // Keeps the last page full when the list is shorter than top expects. With count 10, rows 4,
    // top 2 and pick 7, the top becomes 4 and rows 4 to 7 show; it can never pass 6.
    return std::min(top, count - rows);
}

// ---- completion --------------------------------------------------------------------------

std::string files_expand_home(const std::string &typed)
{
    if (typed.empty() || typed[0] != '~')
        return typed;
    const size_t slash = typed.find('/');
    // "~bob/x" splits into the user "bob" and the rest "/x", which keeps its slash.
    const std::string user = typed.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? "" : typed.substr(slash);
    const char *home = nullptr;
    if (user.empty()) {
        home = getenv("HOME");
        if (!home || !*home) {
            const passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
    } else if (const passwd *pw = getpwnam(user.c_str())) {
        home = pw->pw_dir;
    }
    if (!home || !*home)
        return typed;  // no such user: the name is a name
    std::string h = home;
    // The rest brings its own slash, so "/home/bob/" and "/x" join with one.
    if (h.size() > 1 && h.back() == '/' && !rest.empty())
        h.pop_back();
    return h + rest;
}

std::vector<std::string> files_matches(const std::string &typed)
{
    const size_t slash = typed.rfind('/');
    const std::string head = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? typed : typed.substr(slash + 1);
    // "~user" with no slash yet completes to the home's own folder, as a folder.
    if (head.empty() && !start.empty() && start[0] == '~') {
        // An unknown user comes back unexpanded, equal to start, and so has no completion.
        const std::string home = files_expand_home(start);
        struct stat st;
        if (home != start && stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return {start + "/"};
        return {};
    }
    // Only the folder to read is expanded; head goes into the results as typed. For "~/do" that is
    // "~/" and "do", which can give "~/docs/".
    const std::string folder = head.empty() ? "." : files_expand_home(head);
    std::vector<std::string> out;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return out;
    const bool hidden = !start.empty() && start[0] == '.';
    size_t seen = 0;
    // Skipped entries count as well, which bounds the time spent in a huge folder; matches beyond
    // the limit are not found.
    for (const dirent *e; seen < FILES_SCAN_MAX && (e = readdir(dir)) != nullptr; seen++) {
        const char *name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..") || (name[0] == '.' && !hidden))
            continue;
        if (strncmp(name, start.c_str(), start.size()) != 0)
            continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems give no type, and a link's type says nothing of its target, so stat
        // decides. It runs only for names that already match, and a dangling link counts as no
        // folder.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            const std::string path = (folder == "." && head.empty() ? "" : folder) + name;
            is_dir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back(head + name + (is_dir ? "/" : ""));
    }
    closedir(dir);
    // readdir gives no useful order; sorted, the matches come up in a predictable one.
    std::sort(out.begin(), out.end());
    return out;
}

std::string files_common_prefix(const std::vector<std::string> &names)
{
    if (names.empty())
        return "";
    size_t n = names[0].size();
    for (const std::string &s : names) {
        size_t i = 0;
        while (i < n && i < s.size() && s[i] == names[0][i])
            i++;
        n = i;
    }
    // Whole UTF-8 characters only: a cut inside one would show a broken character.
    while (n > 0 && n < names[0].size() && ((unsigned char)names[0][n] & 0xC0) == 0x80)
        n--;
    // For "é" (C3 A9) and "è" (C3 A8) the shared byte C3 is dropped, leaving an empty prefix.
    return names[0].substr(0, n);
}

size_t files_complete(files_completion *c, std::string *typed)
{
    // An edited prompt no longer equals shown and is looked up anew. With ab.log and ab.txt,
    // typing "a" gives "ab.", then "ab.log", "ab.txt" and "ab.log" again, as next wraps by the
    // modulo.
    if (!c->matches.empty() && !c->shown.empty() && *typed == c->shown && c->matches.size() > 1) {
        *typed = c->shown = c->matches[c->next++ % c->matches.size()];
        return c->matches.size();
    }
    c->matches = files_matches(*typed);
    c->next = 0;
    c->shown.clear();
    if (c->matches.empty())
        return 0;
    // One match is taken whole; several give their common prefix (what is typed when they agree
    // on nothing more, the names listed), and the next Tab goes through them.
    *typed = files_common_prefix(c->matches);
    // Left empty after a single match, so that the next Tab looks inside a folder just completed.
    c->shown = c->matches.size() > 1 ? *typed : "";
    return c->matches.size();
}

std::string files_match_names(const files_completion &c)
{
    std::string out;
    for (size_t i = 0; i < c.matches.size() && i < FILES_SHOWN_MATCHES; i++) {
        const std::string &m = c.matches[i];
        // A folder's closing slash is passed over when looking for the last part: "src/view/" is
        // searched back from the "w" and gives "view/".
        const size_t end = m.size() > 1 && m.back() == '/' ? m.size() - 1 : m.size();
        const size_t slash = m.rfind('/', end - 1);
        out += (out.empty() ? "" : "  ") + m.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    if (c.matches.size() > FILES_SHOWN_MATCHES)
        out += "  … " + std::to_string(c.matches.size() - FILES_SHOWN_MATCHES) + " more";
    return out;
}

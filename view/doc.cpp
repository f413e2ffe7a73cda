#include "doc.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *doc_strerror(int code)
{
#define DOC_TEXT(c, text) text,
    static const char *const texts[] = {DOC_ERRORS(DOC_TEXT)};
#undef DOC_TEXT
    if (code < 0 || code >= DOC_ERR_COUNT)
        return "unknown error";
    return texts[code];
}

static void index_lines(doc *d)
{
    d->starts.assign(1, 0);
    const char *b = d->bytes.data(), *end = b + d->bytes.size();
    for (const char *p = b; p < end;) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!nl || nl + 1 == end)
            break;
        d->starts.push_back((uint64_t)(nl + 1 - b));
        p = nl + 1;
    }
}

void doc_set_text(doc *d, const char *s, size_t len, const char *name)
{
    d->name = name;
    d->bytes.assign(s, s + len);
    index_lines(d);
}

int doc_read_fd(doc *d, int fd, const char *name)
{
    std::vector<char> bytes;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EISDIR ? DOC_FOLDER : DOC_UNREADABLE;
        if (n == 0)
            break;
        if (bytes.size() + (size_t)n > bytes.max_size() / 2)
            return DOC_TOO_BIG;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    d->name = name;
    d->bytes = std::move(bytes);
    index_lines(d);
    return DOC_OK;
}

static const char *last_part(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash && slash[1] ? slash + 1 : path;
}

int doc_open(doc *d, const char *path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can refuse it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? DOC_MISSING : DOC_UNREADABLE;
    struct stat st;
    int code = DOC_OK;
    if (fstat(fd, &st) != 0)
        code = DOC_UNREADABLE;
    else if (S_ISDIR(st.st_mode))
        code = DOC_FOLDER;
    else if (S_ISFIFO(st.st_mode))
        code = DOC_FIFO;
    else if (!S_ISREG(st.st_mode))
        code = DOC_NOT_REGULAR;
    if (code == DOC_OK) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        code = doc_read_fd(d, fd, last_part(path));
    }
    close(fd);
    return code;
}

uint64_t doc_size(const doc &d) { return d.bytes.size(); }
size_t doc_lines(const doc &d) { return d.starts.size(); }

uint64_t doc_line_start(const doc &d, size_t n)
{
    return n < d.starts.size() ? d.starts[n] : d.bytes.size();
}

doc_span doc_line(const doc &d, size_t n)
{
    uint64_t from = doc_line_start(d, n), to = doc_line_start(d, n + 1);
    if (to > from && d.bytes[to - 1] == '\n') {
        to--;
        if (to > from && d.bytes[to - 1] == '\r')
            to--;
    }
    return {d.bytes.data() + from, (size_t)(to - from)};
}

size_t doc_line_of(const doc &d, uint64_t pos)
{
    auto it = std::upper_bound(d.starts.begin(), d.starts.end(), pos);
    return (size_t)(it - d.starts.begin()) - 1;
}

doc_span doc_bytes(const doc &d, uint64_t from, uint64_t to)
{
    to = std::min<uint64_t>(to, d.bytes.size());
    from = std::min(from, to);
    return {d.bytes.data() + from, (size_t)(to - from)};
}

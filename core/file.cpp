#include "file.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Reading a file whole

// 0 when all of fd's len bytes are in buf, else an errno.
static int read_all(int fd, char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = read(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;  // shorter than fstat said: shrunk while read
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

int file_read(const char *path, char **buf, int *buf_len)
{
    if (!path || !buf || !buf_len)
        return EINVAL;
    *buf = nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int e = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL
                                        : st.st_size >= INT_MAX ? EFBIG : 0;
    char *bytes = nullptr;
    if (e == 0) {
        bytes = (char *)calloc((size_t)st.st_size + 1, 1);
        e = bytes ? read_all(fd, bytes, (size_t)st.st_size) : ENOMEM;
    }
    close(fd);
    if (e != 0) {
        free(bytes);
        return e;
    }
    *buf = bytes;
    *buf_len = (int)st.st_size;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Replacing a file whole

// Tunables: how many temporary names a writer tries before it gives up.
enum { REPLACE_TEMP_TRIES = 100 };

// A new file beside path for its replacement, named ".<name>.<pid>-<n>": writers in other
// processes never share one, and listings hide it. It is created as fopen(path, "wb") would
// create path, mode 0666 less the umask, but O_EXCL never opens a name that exists, so no link
// or FIFO planted there is followed. The descriptor, or -1 with errno set.
static int create_beside(const char *path, char (&tmp)[PATH_MAX])
{
    const char *slash = strrchr(path, '/');
    int dir_len = slash ? (int)(slash - path) + 1 : 0;
    for (int n = 0; n < REPLACE_TEMP_TRIES; n++) {
        int len = snprintf(tmp, sizeof tmp, "%.*s.%s.%ld-%d", dir_len, path, path + dir_len,
                           (long)getpid(), n);
        if (len < 0 || len >= (int)sizeof tmp) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)  // EEXIST: left by a killed process of the same pid
            return fd;
    }
    return -1;
}

// 0, or the errno of a failed write.
static int write_all(int fd, const unsigned char *bytes, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        bytes += n;
        len -= (size_t)n;
    }
    return 0;
}

// Replaces the file at path with the bytes as a whole: written to a new file beside it, then
// renamed over it, so a reader sees the old file or the new one, never a part. 0, or the errno of
// the step that failed; the new file is then removed and the old one stays. No fsync: the files
// written so (the atlas image, a cached program) are made anew when lost, and what readers need
// is the rename's atomicity, not survival of a power cut at the price of a disk flush per write.
int file_replace(const char *path, const unsigned char *bytes, size_t len)
{
    char tmp[PATH_MAX];
    int fd = create_beside(path, tmp);
    if (fd < 0)
        return errno;
    int e = write_all(fd, bytes, len);
    if (close(fd) != 0 && e == 0)
        e = errno;
    if (e == 0 && rename(tmp, path) != 0)
        e = errno;
    if (e != 0)
        unlink(tmp);
    return e;
}

// A decimal number as printf's %ld or %d writes a non-negative one, no sign and no leading zero,
// of at most max; p is moved past it. False, p unmoved, for anything else.
static bool read_decimal(const char *&p, long max, long *value)
{
    const char *q = p;
    long v = 0;
    for (; *q >= '0' && *q <= '9'; q++) {
        if (q > p && v == 0)  // a leading zero
            return false;
        if (v > (max - (*q - '0')) / 10)
            return false;
        v = v * 10 + (*q - '0');
    }
    if (q == p)
        return false;
    p = q;
    *value = v;
    return true;
}

// The writer's pid when entry is a name that create_beside makes for a file named base,
// ".<base>.<pid>-<n>"; 0 for any other name.
static pid_t temp_writer(const char *entry, const char *base)
{
    size_t len = strlen(base);
    if (entry[0] != '.' || strncmp(entry + 1, base, len) != 0 || entry[1 + len] != '.')
        return 0;
    const char *p = entry + len + 2;
    long pid = 0, n = 0;
    if (!read_decimal(p, INT_MAX, &pid) || pid == 0 || *p++ != '-')
        return 0;
    if (!read_decimal(p, REPLACE_TEMP_TRIES - 1, &n) || *p != '\0')
        return 0;
    return (pid_t)pid;
}

// Removes the temporary files beside path that writers killed before their rename left: only
// names of create_beside's pattern, and only where no process of that pid runs (kill says ESRCH).
// A live writer keeps its file, and so does a pid that another process has taken since or that
// may not be signalled (EPERM): such a file waits for a later start. Nothing is said on failure.
void file_remove_stale_temps(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    char dir[PATH_MAX] = ".";
    if (slash && snprintf(dir, sizeof dir, "%.*s", slash == path ? 1 : (int)(slash - path), path) >=
                     (int)sizeof dir)
        return;
    DIR *d = opendir(dir);
    if (!d)
        return;
    while (const dirent *e = readdir(d)) {
        pid_t pid = temp_writer(e->d_name, base);
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

int file_replace_regular(const char *path, const unsigned char *bytes, size_t len)
{
    struct stat st;
    if (!path)
        return EINVAL;
    // lstat: a link is refused as a link, never followed to whatever it names.
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return FILE_NOT_REGULAR;
    return file_replace(path, bytes, len);
}

const char *file_strerror(int result)
{
    return result == FILE_NOT_REGULAR ? "not a regular file" : strerror(result);
}

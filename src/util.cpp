#include "util.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const bit_rep[16] = {
    "0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
    "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111",
};

void init_std_streams()
{
    // open() takes the lowest free descriptor, and the ones below fd are open by then, so each
    // /dev/null lands exactly on the gap it fills.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            err(1, "Cannot open file %s", "/dev/null");
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
}

void *emalloc(unsigned long size)
{
    void *p = malloc(size);
    if (!p)
        err(1, "malloc() of size %lu", size);
    return p;
}

void *ecalloc(unsigned long nmemb, unsigned long size)
{
    void *p = calloc(nmemb, size);
    if (!p)
        err(1, "calloc() of size %lu, nmemb %lu", size, nmemb);
    return p;
}

void efree(void *ptr)
{
    if (ptr)
        free(ptr);
}

// The file at path as a stream for reading; anything but a regular file is refused. O_NONBLOCK
// keeps the open of a FIFO or a device from waiting for a writer or a line; for a regular file it
// changes nothing.
static FILE *open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        err(1, "Cannot open file %s", path);
    struct stat st;
    if (fstat(fd, &st) != 0)
        err(1, "Cannot open file %s", path);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        err(1, "File %s is not a regular file", path);
    }
    FILE *f = fdopen(fd, "r");
    if (!f)
        err(1, "Cannot open file %s", path);
    return f;
}

// Length of the open stream's file, from a seek to its end. Lengths are held as int, so a file
// of 2 GiB or more is refused rather than truncated.
static int stream_length(FILE *f, const char *path)
{
    off_t end = lseek(fileno(f), 0, SEEK_END);
    if (end > INT_MAX) {
        errno = EFBIG;
        err(1, "File %s is too large: %lld bytes, the limit is %d", path, (long long)end, INT_MAX);
    }
    return (int)end;
}

void dump_file(const char *path, char **buf, int *buf_len)
{
    if (!path) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    if (!buf) {
        errno = EINVAL;
        err(1, "No buffer specified");
    }
    int own_len;
    int *len = buf_len ? buf_len : &own_len;

    FILE *f = open_regular(path);
    *len = stream_length(f, path);
    rewind(f);
    if (*len == -1)
        err(1, "lseek() failed");

    size_t bytes = (size_t)*len + 1;
    *buf = (char *)emalloc(bytes);
    memset(*buf, 0, bytes);
    int got = (int)fread(*buf, 1, (size_t)*len, f);
    if (got != *len)
        err(1, "fread() returned short %s",
            ferror(f) ? "stream error" : feof(f) ? "EOF reached" : "unknown error");
    if (fclose(f) != 0)
        err(1, "Error closing file");
}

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

int read_file(const char *path, char **buf, int *buf_len)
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
        bytes = (char *)ecalloc((unsigned long)st.st_size + 1, 1);
        e = read_all(fd, bytes, (size_t)st.st_size);
    }
    close(fd);
    if (e != 0) {
        efree(bytes);
        return e;
    }
    *buf = bytes;
    *buf_len = (int)st.st_size;
    return 0;
}

void map_file(const unsigned char **str, int *size, const char *path)
{
    if (!path) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    FILE *f = open_regular(path);
    *size = stream_length(f, path);
    if (*size == -1)
        err(1, "lseek() failed");
    void *p = mmap(nullptr, (size_t)(long)*size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (p == MAP_FAILED)
        err(1, "mmap() failed");
    *str = (const unsigned char *)p;
    if (fclose(f) != 0)
        err(1, "Error closing file");
}

void print_byte(uint8_t byte)
{
    printf("%s%s", bit_rep[byte >> 4], bit_rep[byte & 15]);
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
int replace_file(const char *path, const unsigned char *bytes, size_t len)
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
void remove_stale_temps(const char *path)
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

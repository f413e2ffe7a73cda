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

#include "doc.hpp"
#include "unpack.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Section index: [codes] [the SIGBUS guard] [the store] [counting] [reading a stream]
// [a UTF-16 file on several threads]
// [opening] [lines] [changes]

// ---- [codes] -----------------------------------------------------------------------------

const char *doc_strerror(int code)
{
#define DOC_TEXT(c, text) text,
    static const char *const texts[] = {DOC_ERRORS(DOC_TEXT)};
#undef DOC_TEXT
    if (code < 0 || code >= DOC_ERR_COUNT)
        return "unknown error";
    return texts[code];
}

// ---- [the SIGBUS guard] ------------------------------------------------------------------

// The reserved ranges, read by the signal handler: a slot is a range while both ends are set.
inline constexpr int GUARD_SLOTS = 64;
static std::atomic<uintptr_t> guard_lo[GUARD_SLOTS], guard_hi[GUARD_SLOTS];
static struct sigaction guard_old;
static uintptr_t guard_page = 4096;
static std::once_flag guard_once;

// A read past a shrunken file's end: a page of zeros takes the lost page's place, and the read
// goes on. mmap is a plain system call here; nothing else is touched.
static void guard_handler(int sig, siginfo_t *si, void *uc)
{
    const uintptr_t a = (uintptr_t)si->si_addr;
    for (int i = 0; i < GUARD_SLOTS; i++) {
        const uintptr_t lo = guard_lo[i].load(), hi = guard_hi[i].load();
        if (lo && a >= lo && a < hi) {
            const uintptr_t page = a & ~(guard_page - 1);
            if (mmap((void *)page, guard_page, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
                return;
        }
    }
    // Not ours: whoever handled it before, or the default (the fault happens again).
    if ((guard_old.sa_flags & SA_SIGINFO) && guard_old.sa_sigaction)
        return guard_old.sa_sigaction(sig, si, uc);
    if (guard_old.sa_handler != SIG_DFL && guard_old.sa_handler != SIG_IGN && guard_old.sa_handler)
        return guard_old.sa_handler(sig);
    signal(sig, SIG_DFL);
}

static void guard_install()
{
    std::call_once(guard_once, [] {
        guard_page = (uintptr_t)sysconf(_SC_PAGESIZE);
        struct sigaction sa {};
        sa.sa_sigaction = guard_handler;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &guard_old);
    });
}

static int guard_add(const char *base, size_t len)
{
    for (int i = 0; i < GUARD_SLOTS; i++) {
        uintptr_t zero = 0;
        if (guard_lo[i].compare_exchange_strong(zero, (uintptr_t)base)) {
            guard_hi[i].store((uintptr_t)base + len);
            return i;
        }
    }
    return -1;
}

static void guard_remove(int slot)
{
    if (slot >= 0) {
        guard_hi[slot].store(0);
        guard_lo[slot].store(0);
    }
}

// ---- [the store] -------------------------------------------------------------------------

struct doc_store {
    std::string path;          // "" for standard input or a text
    int fd = -1;               // the file, or standard input's spill file
    dev_t dev = 0;
    ino_t ino = 0;
    char *base = nullptr;      // the reserved range
    size_t reserved = 0, mapped = 0;
    size_t spill_at = 0;       // where fd's first byte is mapped (a UTF-16 file's last spill file)
    int guard = -1;
    std::atomic<uint64_t> size{0};
    uint64_t seen = 0;         // the size the main thread last took
    bool truncated = false, rewritten = false;
    // A file's first bytes and its bytes up to seen, as the main thread last took them: a file
    // written anew in place (cp, a shell's >) keeps its name and inode but not these.
    std::string head, tail;

    // The index, and what the threads share, under m.
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> checks{0};   // checks[k]: line feeds before k * DOC_CHECK_BYTES
    std::atomic<uint64_t> counted{0}, lf{0};
    uint64_t generation = 0;           // a shrink restarts what the counter was doing
    std::atomic<bool> stop{false}, streaming{false};
    doc_wake_fn wake = nullptr;
    void *wake_ctx = nullptr;
    std::thread counter, reader;
    int stop_pipe[2] = {-1, -1};
    int in_fd = -1;                    // the stream being read
    bool own_in = false;               // in_fd was opened here (a file read as a stream)
    uint64_t limit = DOC_GROW_ROOM;    // the most a stream keeps (doc_stream_limit)
    // A file read through a decoder: its kind, how far into the file it is, and how it ended.
    // format names it (doc_format): set before the reading starts, or, for a stream whose first
    // bytes tell (sniff), by the reader once they have come, format_ready then true.
    int kind = UNPACK_PLAIN;
    std::string encoding;              // the text's, named by the user ("" for none)
    bool sniff = false;
    std::string format;
    std::atomic<bool> format_ready{false};
    unpacker_ptr unpack;
    std::vector<unsigned char> in;     // the file's bytes not yet decoded: [in_at, in_at + in_len)
    size_t in_at = 0, in_len = 0;
    bool in_end = false, unpack_done = false, starved = false;
    std::vector<char> out;             // decoded and not yet taken: [out_at, out_len)
    size_t out_at = 0, out_len = 0;
    std::atomic<uint64_t> in_done{0};
    uint64_t in_total = 0;
    std::atomic<int> end{DOC_END_OK};  // set before streaming goes false
    std::string end_reason;            // under m

    // The main thread's last line lookup, so a frame's lines in turn are found by walking on.
    size_t cache_line = 0;
    uint64_t cache_start = 0;

    ~doc_store();
};

static size_t page_size() { return (size_t)sysconf(_SC_PAGESIZE); }
static size_t page_round(uint64_t n) { return (size_t)((n + page_size() - 1) & ~(uint64_t)(page_size() - 1)); }

static bool store_reserve(doc_store *s, uint64_t len)
{
    s->reserved = page_round(len) + page_size();
    void *p = mmap(nullptr, s->reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        s->reserved = 0;
        return false;
    }
    s->base = (char *)p;
    guard_install();
    s->guard = guard_add(s->base, s->reserved);
    return true;
}

// Maps the file's first len bytes in place; a shorter file's lost pages become zeros.
static bool store_map(doc_store *s, uint64_t len)
{
    const size_t want = std::min(page_round(len), s->reserved - page_size());
    if (want > s->spill_at &&
        mmap(s->base + s->spill_at, want - s->spill_at, PROT_READ, MAP_SHARED | MAP_FIXED, s->fd, 0) == MAP_FAILED)
        return false;
    if (want < s->mapped)
        mmap(s->base + want, s->mapped - want, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    s->mapped = std::max(want, s->mapped);
    return true;
}

static void notify(doc_store *s)
{
    doc_wake_fn fn;
    void *ctx;
    {
        std::lock_guard<std::mutex> lock(s->m);
        fn = s->wake, ctx = s->wake_ctx;
    }
    s->cv.notify_all();
    if (fn)
        fn(ctx);
}

doc_store::~doc_store()
{
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    if (stop_pipe[1] >= 0)
        (void)!write(stop_pipe[1], "x", 1);
    if (reader.joinable())
        reader.join();
    if (counter.joinable())
        counter.join();
    for (int f : stop_pipe)
        if (f >= 0)
            close(f);
    if (own_in)
        close(in_fd);
    guard_remove(guard);
    if (base)
        munmap(base, reserved);
    if (fd >= 0)
        close(fd);
}

// ---- [counting] --------------------------------------------------------------------------

uint64_t doc_count_lf(const char *p, size_t n)
{
    uint64_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 64 <= n; i += 64) {
        const __m128i *q = (const __m128i *)(p + i);
        const unsigned a = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q), lf));
        const unsigned b = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + 1), lf));
        const unsigned c = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), lf));
        const unsigned d = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + 3), lf));
        count += (uint64_t)__builtin_popcountll((uint64_t)a | (uint64_t)b << 16 | (uint64_t)c << 32 |
                                                (uint64_t)d << 48);
    }
#endif
    for (; i < n; i++)
        count += p[i] == '\n';
    return count;
}

// The bytes [from, to), at most a stretch. A file is read with pread rather than through the
// mapping: a thread faulting in a gigabyte of pages holds up every mmap of the main thread (a
// window's start-up maps many libraries), which the first frame would wait for. Bytes a shrink
// took away read as zeros, as the mapping's would.
static const char *stretch(doc_store *s, uint64_t from, uint64_t to)
{
    if (s->path.empty())
        return s->base + from;
    static thread_local std::vector<char> buf(DOC_CHECK_BYTES);
    const size_t want = (size_t)(to - from);
    ssize_t got = pread(s->fd, buf.data(), want, (off_t)from);
    got = got < 0 ? 0 : got;
    memset(buf.data() + got, 0, want - (size_t)got);
    return buf.data();
}

// One stretch up to the next checkpoint; false when there is nothing to count.
static bool count_step(doc_store *s)
{
    uint64_t from, gen;
    {
        std::lock_guard<std::mutex> lock(s->m);
        from = s->counted, gen = s->generation;
    }
    const uint64_t size = s->size.load(std::memory_order_acquire);
    if (from >= size)
        return false;
    const uint64_t to = std::min(size, (from / DOC_CHECK_BYTES + 1) * DOC_CHECK_BYTES);
    const uint64_t n = doc_count_lf(stretch(s, from, to), (size_t)(to - from));
    std::lock_guard<std::mutex> lock(s->m);
    if (gen != s->generation)
        return true;
    s->lf += n;
    s->counted = to;
    if (to % DOC_CHECK_BYTES == 0) {
        // Room for the whole file's checkpoints at once, so the index holds no doubling's slack;
        // a file that grows past it gets half as much again.
        if (s->checks.size() == s->checks.capacity())
            s->checks.reserve(std::max<size_t>((size_t)(size / DOC_CHECK_BYTES) + 2,
                                               s->checks.size() + s->checks.size() / 2));
        s->checks.push_back(s->lf);
    }
    return true;
}

static void count_thread(doc_store *s)
{
    uint64_t last_wake = s->counted;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s->m);
            s->cv.wait(lock, [&] { return s->stop || s->counted < s->size.load(); });
            if (s->stop)
                return;
        }
        while (!s->stop && count_step(s))
            if (s->counted - last_wake >= DOC_WAKE_BYTES)
                break;
        last_wake = s->counted;
        notify(s);
    }
}

static void count_first(doc_store *s)
{
    while (s->counted < std::min<uint64_t>(s->size, DOC_SYNC_COUNT) && count_step(s)) {
    }
}

// ---- [reading a stream] ------------------------------------------------------------------

// An unlinked file for what does not fit in memory: O_TMPFILE, or a named one unlinked at once.
static int spill_file()
{
    const char *env = getenv("TMPDIR");
    const char *dirs[] = {env && *env ? env : "/var/tmp", "/var/tmp", "/tmp"};
    for (const char *dir : dirs) {
        int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        std::string name = std::string(dir) + "/textview-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(name.c_str());
            return fd;
        }
    }
    return -1;
}

static bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w, n -= (size_t)w;
    }
    return true;
}

inline constexpr ssize_t STREAM_WAITED = -2;  // stream_read's timeout passed with nothing read

// Waits for input or the stop, at most timeout_ms when that is not -1; returns what read
// returned (0: the end or the stop), or STREAM_WAITED.
static ssize_t stream_read(doc_store *s, char *to, size_t room, int timeout_ms = -1)
{
    for (;;) {
        struct pollfd p[2] = {{s->in_fd, POLLIN, 0}, {s->stop_pipe[0], POLLIN, 0}};
        const int ready = poll(p, 2, timeout_ms);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (s->stop)
            return 0;
        if (ready == 0)
            return STREAM_WAITED;
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(s->in_fd, to, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return n;
    }
}

static void source_stop(doc_store *s, int end, const char *reason = "")
{
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->end_reason = reason;
    }
    s->end = end;
    s->unpack_done = true;
}

// More of the file after what is left undecoded; false at the stop.
static bool source_fill(doc_store *s)
{
    memmove(s->in.data(), s->in.data() + s->in_at, s->in_len);
    s->in_at = 0;
    if (s->in_len == s->in.size()) {  // a decoder that takes nothing of a full buffer
        source_stop(s, DOC_END_DAMAGED, "no way on");
        return true;
    }
    const ssize_t n = stream_read(s, (char *)s->in.data() + s->in_len, s->in.size() - s->in_len);
    if (n == 0 && s->stop)
        return false;
    if (n < 0)
        source_stop(s, DOC_END_UNREADABLE);
    else if (n == 0)
        s->in_end = true;
    else
        s->in_len += (size_t)n, s->in_done += (uint64_t)n;
    return true;
}

// Up to room bytes of the text: as read, or as the decoder makes them from what is read.
// Returns 0 at the end, good or bad (s->end says which) and at the stop.
static ssize_t source_read(doc_store *s, char *to, size_t room)
{
    if (!s->unpack && s->in_len > 0) {  // a stream's first bytes, read to tell what it is
        const size_t n = std::min(room, s->in_len);
        memcpy(to, s->in.data() + s->in_at, n);
        s->in_at += n, s->in_len -= n;
        return (ssize_t)n;
    }
    if (!s->unpack)
        return stream_read(s, to, room);
    for (;;) {
        if (s->out_at < s->out_len) {
            const size_t n = std::min(room, s->out_len - s->out_at);
            memcpy(to, s->out.data() + s->out_at, n);
            s->out_at += n;
            return (ssize_t)n;
        }
        if (s->unpack_done || s->stop)
            return 0;
        if ((s->in_len == 0 || s->starved) && !s->in_end && (!source_fill(s) || s->unpack_done))
            return 0;
        // Room enough: decoded straight into the caller's buffer, not through out.
        const bool direct = room >= s->out.size();
        char *const dst = direct ? to : s->out.data();
        const size_t dst_room = direct ? room : s->out.size();
        unpack_io io{s->in.data() + s->in_at, s->in_len, s->in_end, dst, dst_room};
        const int st = unpack_step(s->unpack.get(), &io);
        const size_t took = s->in_len - io.in_len, made = dst_room - io.room;
        s->in_at += took, s->in_len = io.in_len;
        s->out_at = 0, s->out_len = direct ? 0 : made;
        s->starved = st == UNPACK_MORE && took == 0 && made == 0;
        if (st == UNPACK_END)
            s->unpack_done = true;
        else if (st != UNPACK_MORE)
            source_stop(s, st == UNPACK_TRUNCATED ? DOC_END_TRUNCATED : st == UNPACK_MEMORY ? DOC_END_MEMORY : DOC_END_DAMAGED,
                        unpack_reason(s->unpack.get()));
        else if (s->starved && s->in_end)  // a decoder with nothing more to give before its end
            source_stop(s, DOC_END_TRUNCATED);
        if (direct && made > 0)
            return (ssize_t)made;
    }
}

static std::string format_of(int kind, const std::string &encoding)
{
    if (encoding.empty())
        return unpack_name(kind);
    const bool packed = kind == UNPACK_GZIP || kind == UNPACK_XZ || kind == UNPACK_ZSTD;
    return packed ? std::string(unpack_name(kind)) + ", " + encoding : encoding;
}

inline constexpr int SNIFF_WAIT_MS = 200;  // a slow stream's first bytes wait no longer for more

// A stream's first bytes, to tell a compressed or UTF-16 one (or decode the encoding named):
// read until a magic's length has come, the end, or a short wait without more. They stay in
// s->in for the decoder, or for source_read to give out as they are.
static void stream_sniff(doc_store *s)
{
    s->in.resize(1 << 20);
    while (s->in_len < UNPACK_GUESS_BYTES && !s->in_end) {
        // The first bytes are waited for; then a magic's worth a little while; then what is there.
        const int wait = s->in_len == 0 ? -1 : s->in_len < UNPACK_SNIFF_BYTES ? SNIFF_WAIT_MS : 0;
        const ssize_t n = stream_read(s, (char *)s->in.data() + s->in_len, UNPACK_GUESS_BYTES - s->in_len, wait);
        if (n == STREAM_WAITED || n < 0)
            break;
        if (n == 0)
            s->in_end = true;
        s->in_len += (size_t)n, s->in_done += (uint64_t)n;
    }
    const int kind = unpack_sniff(s->in.data(), s->in_len);
    if (kind != UNPACK_PLAIN || !s->encoding.empty()) {
        s->unpack = unpack_new(kind, s->encoding.c_str());
        s->kind = kind;
        s->out.resize(1 << 20);
        if (!s->unpack)
            source_stop(s, DOC_END_UNREADABLE);
    }
    s->format = format_of(s->kind, s->encoding);
    s->format_ready.store(true, std::memory_order_release);
}

static void publish(doc_store *s, uint64_t size)
{
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->size.store(size, std::memory_order_release);
    }
    notify(s);
}

inline constexpr uint64_t SPILL_MAP_STEP = 256 << 20;  // the spill file's mapping runs ahead by

// The spill file mapped to cover len bytes: in steps, ahead of the file's end (a page past it is
// never read: readers stop at the size published), so a growing spill is seldom mapped anew.
static bool spill_map(doc_store *s, uint64_t len)
{
    return len <= s->mapped || store_map(s, (len + SPILL_MAP_STEP - 1) / SPILL_MAP_STEP * SPILL_MAP_STEP);
}

// ---- [a UTF-16 file on several threads] --------------------------------------------------

// A UTF-16 file (its size known, no encoding named) is decoded in blocks on several threads. A
// first pass measures each block's UTF-8 length, so every block has its exact place in the
// text; the blocks are shown in order as they are done. The text is kept in several spill files,
// one a block, each mapped at its place in the store's range: the kernel's page cache takes a
// lock of its own for each file, so writers to one file wait on each other where writers to
// several do not. A block's file starts at the page its text starts in, and the few bytes a
// block writes past the next block's first page boundary go to that block's file. The last unit
// or two (an odd byte, a high surrogate whose partner may yet come) and whatever the file grows
// by meanwhile are left to the reading thread's decoder, which goes on from there into the last
// spill file as for any stream.
inline constexpr uint64_t U16_BLOCK = DOC_UTF16_BLOCK;  // input bytes a block
inline constexpr uint64_t U16_MIN = 2 * U16_BLOCK;      // a smaller file is decoded by the reading thread alone
inline constexpr unsigned U16_THREADS = 8;
inline constexpr uint64_t U16_MOST_BLOCKS = 256;      // and spill files open at once: bigger blocks past 2 GiB
inline constexpr size_t U16_OUT = 1 << 20;          // a thread's buffer between decoding and writing
enum { U16_NO, U16_DONE, U16_FAILED };

struct u16_job {
    doc_store *s = nullptr;
    const unsigned char *in = nullptr;  // the file, mapped (and guarded against a shrink)
    std::vector<uint64_t> edge;         // block k: input [edge[k], edge[k + 1])
    std::vector<uint64_t> at;           // and its output [at[k], at[k + 1])
    std::vector<uint64_t> page;         // where block k's spill file starts in the output
    std::vector<int> fds;               // the spill files
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex m;                       // over the rest
    std::vector<uint64_t> made;         // a block's output once done, U16_PENDING until then
    std::vector<int> bad;               // and how it failed (DOC_END_OK: it did not)
    size_t shown = 0;                   // blocks published, in order
    uint64_t shown_bytes = 0;           // and the bytes published
    int end = DOC_END_OK;
};

inline constexpr uint64_t U16_PENDING = UINT64_MAX;

// fn over every block, on this thread and up to U16_THREADS - 1 more, until the stop or a failure.
template <class Fn> static void u16_each(u16_job *j, Fn fn)
{
    j->next = 0;
    const size_t blocks = j->edge.size() - 1;
    auto work = [&] {
        for (size_t k; !j->s->stop && !j->failed && (k = j->next++) < blocks;)
            fn(k);
    };
    std::vector<std::thread> helpers;
    const unsigned want = std::min<unsigned>(U16_THREADS, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned i = 1; i < want && i < blocks; i++) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // fewer threads, the same work
        }
    }
    work();
    for (std::thread &t : helpers)
        t.join();
}

// Block k done (made bytes, or failed with bad): the blocks done in order from the last shown
// are published. A block short of its length (the file changed under the reading) ends it there.
static void u16_done(u16_job *j, size_t k, uint64_t made, int bad)
{
    std::lock_guard<std::mutex> lock(j->m);
    j->made[k] = made, j->bad[k] = bad;
    const uint64_t before = j->shown_bytes;
    while (j->end == DOC_END_OK && j->shown + 1 < j->edge.size() && j->made[j->shown] != U16_PENDING) {
        const size_t b = j->shown;
        j->shown_bytes = std::max(j->shown_bytes, j->at[b] + j->made[b]);  // a retry writes its bytes again
        if (j->bad[b] != DOC_END_OK || j->shown_bytes != j->at[b + 1]) {
            j->end = j->bad[b] != DOC_END_OK ? j->bad[b] : DOC_END_UNREADABLE;
            j->failed = true;
            break;
        }
        j->shown++;
    }
    if (j->shown_bytes > before) {
        j->s->in_done = j->edge[j->shown];
        publish(j->s, j->shown_bytes);
    }
}

static bool pwrite_all(int fd, const char *p, size_t n, uint64_t at)
{
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, (off_t)at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w, n -= (size_t)w, at += (uint64_t)w;
    }
    return true;
}

// Output [pos, pos + n) of block k: into its own spill file, and past the next one's start into that.
static bool u16_put(u16_job *j, size_t k, uint64_t pos, const char *p, size_t n)
{
    const uint64_t next = k + 1 < j->page.size() ? j->page[k + 1] : UINT64_MAX;
    const size_t here = pos < next ? (size_t)std::min<uint64_t>(n, next - pos) : 0;
    return pwrite_all(j->fds[k], p, here, pos - j->page[k]) &&
           pwrite_all(j->fds[std::min(k + 1, j->fds.size() - 1)], p + here, n - here, pos + here - std::min(next, pos + here));
}

static void u16_decode(u16_job *j, size_t k)
{
    static thread_local std::vector<char> buf(U16_OUT);
    const unsigned char *in = j->in + j->edge[k];
    size_t left = (size_t)(j->edge[k + 1] - j->edge[k]);
    uint64_t pos = j->at[k];
    while (left > 0 && !j->s->stop) {
        // Within the block's place even when the file changed since it was measured.
        const size_t room = (size_t)std::min<uint64_t>(buf.size(), j->at[k + 1] - pos);
        size_t took;
        const size_t made = unpack_utf16_block(j->s->kind, in, left, buf.data(), room, &took);
        if (!u16_put(j, k, pos, buf.data(), made))
            return u16_done(j, k, pos - j->at[k], DOC_END_DISK);
        in += took, left -= took, pos += made;
        if (made == 0)
            break;
    }
    u16_done(j, k, pos - j->at[k], DOC_END_OK);
}

// The disk filled up while blocks after the first one missing held room: that room is given
// back and the blocks are written again in order on this thread, as far as the disk allows, so
// as much of the text is shown as one thread writing it in order would have shown.
static void u16_retry(u16_job *j)
{
    const size_t blocks = j->edge.size() - 1;
    for (size_t k = j->shown + 1; k < blocks; k++)
        (void)!ftruncate(j->fds[k], 0);
    j->end = DOC_END_OK, j->failed = false;
    for (size_t k = j->shown; k < blocks; k++)
        j->made[k] = U16_PENDING, j->bad[k] = DOC_END_OK;
    for (size_t k = j->shown; k < blocks && !j->failed && !j->s->stop; k++)
        u16_decode(j, k);
}

// The blocks' edges over the file's first n bytes, and what is left after them (the cut).
static void u16_edges(u16_job *j, uint64_t n)
{
    const int kind = j->s->kind;
    const uint64_t cut = unpack_utf16_edge(kind, j->in, (size_t)(n & ~(uint64_t)1));
    const bool mark = (kind == UNPACK_UTF16LE ? j->in[0] | j->in[1] << 8 : j->in[0] << 8 | j->in[1]) == 0xFEFF;
    j->edge.assign(1, mark ? 2 : 0);  // the byte-order mark is not text
    const uint64_t step = std::max<uint64_t>(U16_BLOCK, (n / U16_MOST_BLOCKS + 2) & ~(uint64_t)1);
    for (uint64_t e = step; e + step / 2 < cut; e += step)
        j->edge.push_back(unpack_utf16_edge(kind, j->in, (size_t)e));
    j->edge.push_back(cut);
}

// A spill file a block, each mapped at its page in the store; all but the last closed again
// once decoded (their mappings keep them). False, with nothing kept, when they cannot be made.
static bool u16_spill(doc_store *s, u16_job *j, uint64_t total)
{
    const size_t blocks = j->edge.size() - 1;
    for (size_t k = 0; k < blocks; k++) {
        j->page.push_back(k == 0 ? 0 : j->at[k] & ~(uint64_t)(page_size() - 1));
        const int fd = spill_file();
        if (fd < 0)
            break;
        j->fds.push_back(fd);
    }
    bool ok = j->fds.size() == blocks && page_round(total) <= s->reserved - page_size();
    for (size_t k = 0; ok && k < blocks; k++) {
        const uint64_t to = k + 1 < blocks ? j->page[k + 1] : page_round(total);
        ok = mmap(s->base + j->page[k], (size_t)(to - j->page[k]), PROT_READ, MAP_SHARED | MAP_FIXED, j->fds[k], 0) !=
             MAP_FAILED;
    }
    if (!ok) {  // the range as it was: memory for the first bytes, nothing past them
        mmap(s->base, DOC_SPILL_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (page_round(total) > DOC_SPILL_BYTES)
            mmap(s->base + DOC_SPILL_BYTES, page_round(total) - DOC_SPILL_BYTES, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        for (int fd : j->fds)
            close(fd);
        j->fds.clear();
        return false;
    }
    s->mapped = page_round(total);
    return true;
}

// U16_NO: nothing taken, the reading thread decodes it all; U16_DONE: *size bytes decoded and
// published, the rest to follow from the cut; U16_FAILED: the reading ends (s->end says why).
static int u16_parallel(doc_store *s, uint64_t *size, uint64_t limit)
{
    struct stat st;
    if ((s->kind != UNPACK_UTF16LE && s->kind != UNPACK_UTF16BE) || !s->encoding.empty() || s->sniff ||
        fstat(s->in_fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size < U16_MIN)
        return U16_NO;
    const uint64_t n = (uint64_t)st.st_size;
    void *in = mmap(nullptr, n, PROT_READ, MAP_SHARED, s->in_fd, 0);
    if (in == MAP_FAILED)
        return U16_NO;
    const int guard = guard_add((const char *)in, n);
    if (guard < 0) {
        munmap(in, n);
        return U16_NO;
    }
    u16_job j;
    j.s = s, j.in = (const unsigned char *)in;
    u16_edges(&j, n);
    const size_t blocks = j.edge.size() - 1;
    j.at.assign(blocks + 1, 0);
    u16_each(&j, [&](size_t k) {
        j.at[k + 1] = unpack_utf16_length(s->kind, j.in + j.edge[k], (size_t)(j.edge[k + 1] - j.edge[k]));
    });
    for (size_t k = 0; k < blocks; k++)
        j.at[k + 1] += j.at[k];
    const uint64_t total = j.at[blocks];
    int result = U16_NO;
    if (!s->stop && total > 0 && total <= limit && u16_spill(s, &j, total)) {
        j.made.assign(blocks, U16_PENDING), j.bad.assign(blocks, DOC_END_OK);
        u16_each(&j, [&](size_t k) { u16_decode(&j, k); });
        if (j.end == DOC_END_DISK)
            u16_retry(&j);
        result = j.failed || s->stop ? U16_FAILED : U16_DONE;
        *size = j.shown_bytes;
        s->end = j.end;
        for (size_t k = 0; k + 1 < blocks; k++)
            close(j.fds[k]);
        // The last file takes what follows, mapped from its own start on.
        s->fd = j.fds.back(), s->spill_at = j.page.back();
        lseek(s->fd, (off_t)(total - s->spill_at), SEEK_SET);
        lseek(s->in_fd, (off_t)j.edge[blocks], SEEK_SET);
        unpack_utf16_resume(s->unpack.get());
    }
    guard_remove(guard);
    munmap(in, n);
    return result;
}

// Into memory up to DOC_SPILL_BYTES; then the bytes so far go to the spill file, which is
// mapped over the same addresses (same bytes, so a reader sees no change), and the rest follows.
// At the limit it stops, and says so when there was more to come.
static void read_thread(doc_store *s)
{
    uint64_t size = 0;
    const uint64_t limit = std::min<uint64_t>(s->limit, s->reserved - page_size());
    const uint64_t in_memory = std::min<uint64_t>(DOC_SPILL_BYTES, limit);
    char probe;
    if (s->sniff && !s->stop)
        stream_sniff(s);
    const int several = u16_parallel(s, &size, limit);  // a UTF-16 file on several threads, first
    if (several == U16_FAILED)
        goto done;
    while (several == U16_NO && size < in_memory) {
        ssize_t n = source_read(s, s->base + size, (size_t)(in_memory - size));
        if (n <= 0)
            goto done;
        publish(s, size += (uint64_t)n);
    }
    if (size < limit) {
        if (several == U16_NO)
            s->fd = spill_file();
        if (several == U16_NO && (s->fd < 0 || !write_all(s->fd, s->base, (size_t)size) || !store_map(s, size))) {
            s->end = DOC_END_DISK;
            goto done;
        }
        std::vector<char> buf(4 << 20);
        for (ssize_t n; size < limit && (n = source_read(s, buf.data(), (size_t)std::min<uint64_t>(buf.size(), limit - size))) > 0;) {
            if (!write_all(s->fd, buf.data(), (size_t)n) || !spill_map(s, size + (uint64_t)n)) {
                s->end = DOC_END_DISK;
                goto done;
            }
            publish(s, size += (uint64_t)n);
        }
    }
    if (size == limit && source_read(s, &probe, 1) > 0)
        s->end = DOC_END_LIMIT;
done:
    s->streaming = false;
    notify(s);
}

// The file's bytes [at, at + len) as they are now; fewer where it ends.
static std::string file_bytes(const doc_store *s, uint64_t at, uint64_t len)
{
    std::string b((size_t)len, '\0');
    const ssize_t got = len ? pread(s->fd, b.data(), (size_t)len, (off_t)at) : 0;
    b.resize(got > 0 ? (size_t)got : 0);
    return b;
}

// The witnesses for the seen bytes. A head of the right length is the one just checked, so it
// is read again only when its length changes or a rewrite has cleared it.
static void take_witnesses(doc_store *s)
{
    const uint64_t n = std::min<uint64_t>(s->seen, DOC_WITNESS_BYTES);
    if (s->head.size() != n)
        s->head = file_bytes(s, 0, n);
    s->tail = file_bytes(s, s->seen - n, n);
}

// Whether the file, now size bytes long, no longer begins with the bytes the main thread saw, or
// no longer holds the ones it saw last where it saw them. An edit in the middle alone goes unseen.
static bool rewritten_since(const doc_store *s, uint64_t size)
{
    const uint64_t h = std::min<uint64_t>(s->head.size(), size);
    if (file_bytes(s, 0, h) != std::string_view(s->head).substr(0, (size_t)h))
        return true;
    return size >= s->seen && file_bytes(s, s->seen - s->tail.size(), s->tail.size()) != s->tail;
}

// ---- [opening] ---------------------------------------------------------------------------

static const char *last_part(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash && slash[1] ? slash + 1 : path;
}

void doc_set_text(doc *d, const char *s, size_t len, const char *name)
{
    auto st = std::make_shared<doc_store>();
    if (len > 0 && store_reserve(st.get(), len)) {
        mmap(st->base, page_round(len), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        memcpy(st->base, s, len);
        st->size = len;
    }
    while (count_step(st.get())) {
    }
    st->seen = st->size;
    d->name = name;
    d->store = std::move(st);
}

// own: the doc closes fd at its end (also when this fails). sniff: its first bytes say whether
// it needs a decoder (which the encoding named calls for in any case).
static int open_stream(doc *d, int fd, const char *name, int when, bool own, bool sniff, const char *encoding)
{
    auto st = std::make_shared<doc_store>();
    st->in_fd = fd, st->own_in = own;
    st->sniff = sniff, st->encoding = encoding ? encoding : "";
    if (!sniff)
        st->format_ready = true;  // plain
    if (!store_reserve(st.get(), DOC_GROW_ROOM) || pipe2(st->stop_pipe, O_CLOEXEC) != 0)
        return DOC_TOO_BIG;
    if (mmap(st->base, DOC_SPILL_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
        return DOC_TOO_BIG;
    st->streaming = true;
    d->name = name;
    d->store = std::move(st);
    if (when == DOC_COUNT_NOW)
        doc_stream_start(d);
    return DOC_OK;
}

static int open_decoded(doc *d, int fd, const char *name, int when, int kind, uint64_t size, const char *encoding)
{
    unpacker_ptr u = unpack_new(kind, encoding);
    if (!u) {
        close(fd);
        return DOC_UNREADABLE;
    }
    const int code = open_stream(d, fd, name, DOC_COUNT_LATER, true, false, nullptr);
    if (code != DOC_OK)
        return code;
    doc_store *s = d->store.get();
    s->kind = kind, s->unpack = std::move(u), s->in_total = size;
    s->encoding = encoding ? encoding : "";
    s->format = format_of(kind, s->encoding);
    s->in.resize(1 << 20), s->out.resize(1 << 20);
    if (when == DOC_COUNT_NOW)
        doc_stream_start(d);
    return DOC_OK;
}

int doc_stream_fd(doc *d, int fd, const char *name, int when, const char *encoding)
{
    return open_stream(d, fd, name, when, false, true, encoding);
}

void doc_stream_start(doc *d)
{
    doc_store *s = d->store.get();
    if (s && s->in_fd >= 0 && !s->counter.joinable()) {  // a stream whose threads wait
        s->counter = std::thread(count_thread, s);
        s->reader = std::thread(read_thread, s);
    }
}

int doc_read_fd(doc *d, int fd, const char *name)
{
    int code = doc_stream_fd(d, fd, name);
    if (code != DOC_OK)
        return code;
    doc_store *s = d->store.get();
    s->reader.join();
    std::unique_lock<std::mutex> lock(s->m);
    s->cv.wait(lock, [&] { return s->counted == s->size; });
    s->seen = s->size;
    return DOC_OK;
}

int doc_open(doc *d, const char *path, int when, const char *encoding)
{
    const bool named = encoding && *encoding;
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
    char probe;
    const ssize_t probed = code == DOC_OK ? pread(fd, &probe, 1, 0) : 0;
    if (probed < 0)  // a file that cannot be read
        code = DOC_UNREADABLE;
    // A size of 0 that reads bytes all the same (/proc's files make their text when read): it
    // is read as it comes, as standard input is.
    if (code == DOC_OK && st.st_size == 0 && probed == 1)
        return open_stream(d, fd, last_part(path), when, true, true, encoding);
    // Compressed, UTF-16 or in the encoding named: decoded as it is read, by the stream's reader.
    unsigned char magic[UNPACK_GUESS_BYTES];
    const ssize_t got = code == DOC_OK ? pread(fd, magic, sizeof magic, 0) : 0;
    const int kind = got > 0 ? unpack_sniff(magic, (size_t)got) : UNPACK_PLAIN;
    if (code == DOC_OK && (kind != UNPACK_PLAIN || named))
        return open_decoded(d, fd, last_part(path), when, kind, (uint64_t)st.st_size, encoding);
    auto s = std::make_shared<doc_store>();
    s->fd = fd;
    if (code == DOC_OK && !store_reserve(s.get(), (uint64_t)st.st_size + DOC_GROW_ROOM))
        code = DOC_TOO_BIG;
    if (code == DOC_OK && !store_map(s.get(), (uint64_t)st.st_size))
        code = DOC_UNREADABLE;
    if (code != DOC_OK)
        return code;  // s closes fd
    s->path = path;
    s->dev = st.st_dev, s->ino = st.st_ino;
    s->size = s->seen = (uint64_t)st.st_size;
    take_witnesses(s.get());
    count_first(s.get());
    d->name = last_part(path);
    d->store = std::move(s);
    if (when == DOC_COUNT_NOW)
        doc_count_start(d);
    return DOC_OK;
}

void doc_count_start(doc *d)
{
    doc_store *s = d->store.get();
    if (s && !s->path.empty() && !s->counter.joinable())  // a file doc_open opened, not counting yet
        s->counter = std::thread(count_thread, s);
}

void doc_close(doc *d) { d->store.reset(); }

void doc_set_wake(doc *d, doc_wake_fn fn, void *ctx)
{
    std::lock_guard<std::mutex> lock(d->store->m);
    d->store->wake = fn, d->store->wake_ctx = ctx;
}

// ---- [lines] -----------------------------------------------------------------------------

// The main thread's view of the size: what it last took, so a frame sees one text throughout.
uint64_t doc_size(const doc &d) { return d.store ? d.store->seen : 0; }
bool doc_counted(const doc &d) { return !d.store || (!d.store->streaming && d.store->counted >= d.store->seen); }
uint64_t doc_counted_bytes(const doc &d) { return d.store ? std::min(d.store->counted.load(), d.store->seen) : 0; }
bool doc_truncated(const doc &d) { return d.store && d.store->truncated; }
bool doc_rewritten(const doc &d) { return d.store && d.store->rewritten; }
bool doc_streaming(const doc &d) { return d.store && d.store->streaming; }
const char *doc_path(const doc &d) { return d.store ? d.store->path.c_str() : ""; }

void doc_stream_limit(doc *d, uint64_t bytes)
{
    if (d->store)
        d->store->limit = bytes;
}

const char *doc_format(const doc &d)
{
    return d.store && d.store->format_ready.load(std::memory_order_acquire) ? d.store->format.c_str() : "";
}
int doc_stream_end(const doc &d) { return d.store && !d.store->streaming ? d.store->end.load() : DOC_END_OK; }

static std::string byte_count(uint64_t n)
{
    char buf[48];
    if (n >= (1ull << 30) && n % (1ull << 30) == 0)
        snprintf(buf, sizeof buf, "%llu GiB", (unsigned long long)(n >> 30));
    else if (n >= (1ull << 20) && n % (1ull << 20) == 0)
        snprintf(buf, sizeof buf, "%llu MiB", (unsigned long long)(n >> 20));
    else
        snprintf(buf, sizeof buf, "%llu bytes", (unsigned long long)n);
    return buf;
}

std::string doc_stream_news(const doc &d)
{
    if (!d.store)
        return "";
    doc_store *s = d.store.get();
    std::string out = doc_format(d);
    if (s->streaming && s->in_total > 0)
        out += " " + std::to_string(std::min<uint64_t>(100, s->in_done * 100 / s->in_total)) + "%";  // a file grown since: 100
    else if (s->streaming && !out.empty() && s->in_done >= (1 << 20))  // a pipe's: how much has come
        out += " " + std::to_string(s->in_done >> 20) + " MiB read";
    if (s->streaming)
        return out;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(s->m);
        reason = s->end_reason;
    }
    const std::string shown = std::to_string(s->seen) + " bytes";
    const std::string what = out.empty() ? "the text" : out + " data";
    std::string bad;
    switch (s->end.load()) {
    case DOC_END_TRUNCATED: bad = what + " ends early (file truncated): shows the " + shown + " before"; break;
    case DOC_END_DAMAGED:
        bad = what + " is damaged" + (reason.empty() ? "" : " (" + reason + ")") + ": shows the " + shown + " before";
        break;
    case DOC_END_MEMORY: bad = what + " needs too much memory (" + reason + "): shows the " + shown + " before"; break;
    case DOC_END_LIMIT: bad = "stopped at the " + byte_count(s->seen) + " kept of a stream: shows those"; break;
    case DOC_END_DISK: bad = "no room to keep more on disk: shows the first " + shown; break;
    case DOC_END_UNREADABLE: bad = "could not be read further: shows the first " + shown; break;
    default: break;
    }
    return bad.empty() ? out : bad;
}

uint64_t doc_checkpoints(const doc &d, std::vector<uint64_t> *checks)
{
    checks->clear();
    if (!d.store)
        return 0;
    doc_store *s = d.store.get();
    std::lock_guard<std::mutex> lock(s->m);
    *checks = s->checks;
    // Within what the main thread sees, which is mapped: the count may have read on past it.
    return std::min({s->counted.load(), s->seen, (uint64_t)(s->checks.size() * DOC_CHECK_BYTES)});
}

static const char *base_of(const doc &d) { return d.store ? d.store->base : nullptr; }

static bool ends_with_lf(const doc &d)
{
    const uint64_t n = doc_size(d);
    return n > 0 && base_of(d)[n - 1] == '\n';
}

// Line feeds known: within what the main thread sees.
static uint64_t known_lf(const doc &d)
{
    if (!d.store)
        return 0;
    return d.store->counted <= d.store->seen ? d.store->lf.load() : doc_line_of(d, d.store->seen);
}

size_t doc_lines(const doc &d)
{
    return (size_t)(known_lf(d) + 1 - (doc_counted(d) && ends_with_lf(d) ? 1 : 0));
}

// The position just past the k-th line feed (k >= 1, k <= known_lf): found from the checkpoint
// before it and a scan of one stretch at most.
static uint64_t after_lf(const doc &d, uint64_t k)
{
    doc_store *s = d.store.get();
    size_t c;
    uint64_t before;
    {
        std::lock_guard<std::mutex> lock(s->m);
        auto it = std::lower_bound(s->checks.begin(), s->checks.end(), k);
        c = (size_t)(it - s->checks.begin()) - 1;
        before = s->checks[c];
    }
    const char *b = s->base, *end = b + doc_size(d);
    const char *p = b + c * DOC_CHECK_BYTES;
    for (; before < k; before++) {
        p = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!p)
            return doc_size(d);
        p++;
    }
    return (uint64_t)(p - b);
}

uint64_t doc_line_start(const doc &d, size_t n)
{
    if (n == 0 || !d.store)
        return 0;
    if (n >= doc_lines(d) && doc_counted(d))
        return doc_size(d);
    doc_store *s = d.store.get();
    // Walking on from the last lookup, over one stretch at most; else through the index.
    uint64_t at = UINT64_MAX;
    if (s->cache_line && n >= s->cache_line && n - s->cache_line <= 64) {
        const char *b = s->base, *p = b + s->cache_start;
        const char *end = b + std::min(doc_size(d), s->cache_start + DOC_CHECK_BYTES);
        size_t i = s->cache_line;
        for (; i < n && (p = (const char *)memchr(p, '\n', (size_t)(end - p))); i++)
            p++;
        if (i == n)
            at = (uint64_t)(p - b);
    }
    if (at == UINT64_MAX)
        at = after_lf(d, std::min<uint64_t>(n, known_lf(d)));
    s->cache_line = n, s->cache_start = at;
    return at;
}

static doc_span without_ending(const char *b, uint64_t from, uint64_t to)
{
    if (to > from && b[to - 1] == '\n') {
        to--;
        if (to > from && b[to - 1] == '\r')
            to--;
    }
    return {b + from, (size_t)(to - from)};
}

doc_span doc_line(const doc &d, size_t n)
{
    const uint64_t from = doc_line_start(d, n);
    uint64_t next;
    return doc_line_at(d, from, &next);
}

doc_span doc_line_at(const doc &d, uint64_t pos, uint64_t *next)
{
    const char *b = base_of(d);
    const uint64_t size = doc_size(d);
    pos = std::min(pos, size);
    if (!b) {
        *next = size;
        return {"", 0};
    }
    // A near line feed first; a far one through the index, which knows it without a scan.
    const uint64_t near = std::min(size, pos + 2 * DOC_CHECK_BYTES);
    const char *p = (const char *)memchr(b + pos, '\n', (size_t)(near - pos));
    uint64_t to;
    if (p)
        to = (uint64_t)(p - b) + 1;
    else if (near == size)
        to = size;
    else if (doc_line_of(d, pos) < known_lf(d))
        to = after_lf(d, doc_line_of(d, pos) + 1);
    else if (doc_counted(d))
        to = size;
    else  // past the count so far: the line as far as counted, for now
        to = std::max(near, doc_counted_bytes(d));
    *next = to;
    return without_ending(b, pos, to);
}

size_t doc_line_of(const doc &d, uint64_t pos)
{
    if (!d.store)
        return 0;
    doc_store *s = d.store.get();
    pos = std::min(pos, doc_counted_bytes(d));
    size_t c = (size_t)(pos / DOC_CHECK_BYTES);
    uint64_t before;
    {
        std::lock_guard<std::mutex> lock(s->m);
        c = std::min(c, s->checks.size() - 1);
        before = s->checks[c];
    }
    const uint64_t from = (uint64_t)c * DOC_CHECK_BYTES;
    const uint64_t line = before + doc_count_lf(s->base + from, (size_t)(pos - from));
    const uint64_t last = s->counted <= s->seen ? s->lf.load() : line;
    const size_t lines = (size_t)(last + 1 - (doc_counted(d) && ends_with_lf(d) ? 1 : 0));
    return (size_t)std::min<uint64_t>(line, lines - 1);
}

doc_span doc_bytes(const doc &d, uint64_t from, uint64_t to)
{
    to = std::min<uint64_t>(to, doc_size(d));
    from = std::min(from, to);
    const char *b = base_of(d);
    return {b ? b + from : "", (size_t)(to - from)};
}

uint64_t doc_back(const doc &d, size_t back)
{
    const char *b = base_of(d);
    uint64_t end = doc_size(d);
    if (!b || end == 0)
        return 0;
    if (b[end - 1] == '\n')
        end--;
    for (size_t i = 0;; i++) {
        const char *p = (const char *)memrchr(b, '\n', (size_t)end);
        if (!p)
            return 0;
        if (i == back)
            return (uint64_t)(p - b) + 1;
        end = (uint64_t)(p - b);
    }
}

size_t doc_index_bytes(const doc &d)
{
    if (!d.store)
        return 0;
    std::lock_guard<std::mutex> lock(d.store->m);
    return d.store->checks.capacity() * sizeof(uint64_t);
}

// ---- [changes] ---------------------------------------------------------------------------

// A shrink: the checkpoints past the new end go, and the count resumes from the last kept one.
static void index_cut(doc_store *s, uint64_t size)
{
    std::lock_guard<std::mutex> lock(s->m);
    s->size.store(size);
    if (s->counted > size) {
        const size_t k = (size_t)(size / DOC_CHECK_BYTES);
        s->checks.resize(k + 1);
        s->counted = (uint64_t)k * DOC_CHECK_BYTES;
        s->lf = s->checks[k];
        s->generation++;
    }
}

int doc_refresh(doc *d)
{
    doc_store *s = d->store.get();
    if (!s)
        return DOC_SAME;
    const uint64_t old = s->seen;
    int change = DOC_SAME;
    struct stat st, now;
    if (!s->path.empty() && fstat(s->fd, &st) == 0) {
        const uint64_t size = (uint64_t)st.st_size;
        if (rewritten_since(s, size)) {
            // Counted anew from the start, as a fresh open would.
            store_map(s, size);
            index_cut(s, 0);
            publish(s, size);
            s->rewritten = true;
            s->cache_line = 0;
            s->head.clear();
            change = DOC_SHRANK;
        } else if (size > old && store_map(s, size)) {
            publish(s, size);
        } else if (size < old) {
            store_map(s, size);
            index_cut(s, size);
            s->truncated = true;
            s->cache_line = 0;
            s->cv.notify_all();
        }
        if (stat(s->path.c_str(), &now) == 0 && (now.st_ino != s->ino || now.st_dev != s->dev))
            change = DOC_REPLACED;
    }
    s->seen = s->size.load(std::memory_order_acquire);
    if (!s->path.empty() && (s->seen != old || change == DOC_SHRANK))  // unchanged: still true
        take_witnesses(s);
    if (change == DOC_SAME && s->seen != old)
        change = s->seen > old ? DOC_GREW : DOC_SHRANK;
    return change;
}

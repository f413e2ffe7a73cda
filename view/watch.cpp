/*
 * Watches a file and its folder through inotify on a thread of its own. The thread sleeps in poll
 * on the inotify descriptor and a pipe; watch_stop writes to the pipe to end it. The pending flag,
 * set by the thread and cleared by watch_taken, limits the wakes.
 */
#include "watch.hpp"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

static void watch_thread(watch *w)
{
    char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        struct pollfd p[2] = {{w->fd, POLLIN, 0}, {w->stop_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        ssize_t n = (p[0].revents & POLLIN) ? read(w->fd, buf, sizeof buf) : 0;
        bool ours = false;
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
            // Events vary in size: a header, then len bytes of name, so each step adds both.
            const inotify_event *e = (const inotify_event *)(buf + at);
            // The folder's events count only for the file's own name.
            ours |= e->wd != w->dir_wd || (e->len && w->name == e->name);
            at += (ssize_t)sizeof(inotify_event) + e->len;
        }
        // exchange gives the old value, so only the change that finds pending clear calls wake.
        if (ours && !w->pending.exchange(true))
            w->wake(w->ctx);
    }
}

bool watch_start(watch *w, const std::string &path, watch_wake_fn wake, void *ctx)
{
    w->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (w->fd < 0 || pipe2(w->stop_pipe, O_CLOEXEC) != 0)
        return false;
    // The file itself, and its folder for a new file taking its name.
    const size_t slash = path.rfind('/');
    // "a.log" gives ".", "/a.log" gives "/", "/var/a.log" gives "/var".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (inotify_add_watch(w->fd, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF) < 0)
        return false;
    w->name = slash == std::string::npos ? path : path.substr(slash + 1);
    w->dir_wd = inotify_add_watch(w->fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    w->wake = wake, w->ctx = ctx;
    // Started last, since the thread reads the fields set above.
    w->thread = std::thread(watch_thread, w);
    return true;
}

void watch_taken(watch *w) { w->pending = false; }

void watch_stop(watch *w)
{
    if (w->thread.joinable()) {
        (void)!write(w->stop_pipe[1], "x", 1);
        w->thread.join();
    }
    // Closed after the join, as the thread polls them; the -1 lets a second call do nothing.
    for (int *f : {&w->fd, &w->stop_pipe[0], &w->stop_pipe[1]})
        if (*f >= 0)
            close(*f), *f = -1;
}

watch::~watch() { watch_stop(this); }

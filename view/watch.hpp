// watch — wakes the viewer when its file changes on disk: written to, cut shorter, or replaced
// by another file under its name (a rename over it, as editors and log rotation do).
//
// A thread blocks in inotify's read, so nothing runs between changes; on a change it calls the
// wake function, which only posts (the main thread then asks doc_refresh what changed). One
// wake stands for any number of changes until watch_taken says the main thread has looked.
#pragma once

#include <atomic>
#include <string>
#include <thread>

using watch_wake_fn = void (*)(void *ctx);

struct watch {
    int fd = -1, stop_pipe[2] = {-1, -1}, dir_wd = -1;
    std::string name;   // the file's name in its folder
    std::thread thread;
    std::atomic<bool> pending{false};
    watch_wake_fn wake = nullptr;
    void *ctx = nullptr;
    ~watch();  // watch_stop: a process that exits from anywhere never meets a running thread
};

bool watch_start(watch *w, const std::string &path, watch_wake_fn wake, void *ctx);
void watch_taken(watch *w);   // the main thread has looked: the next change wakes again
void watch_stop(watch *w);

#pragma once

// A worker thread that outlives its work: what a host's pool thread does after calling in.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs work on a thread of its own, then whileAlive on this thread while that thread, its work
// done, still lives; then lets it exit and joins it.
inline void RunOnLingeringWorker(const std::function<void()>& work, const std::function<void()>& whileAlive)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false, release = false;
    std::thread worker([&] {
        work();
        std::unique_lock<std::mutex> hold(lock);
        done = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return done; });
    }
    whileAlive();
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    changed.notify_all();
    worker.join();
}

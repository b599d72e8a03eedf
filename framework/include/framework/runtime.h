// The async runtime: worker threads for tasks, a blocking pool for blocking
// work, and posting work to the GUI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace shell {

// A fixed set of threads draining one queue. Jobs still queued when the pool
// is destroyed are dropped; running ones are joined.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Threads for blocking work, started as jobs come: a job that finds no idle
// thread gets a new one, up to `max_threads`; beyond that it waits its turn.
// A thread idle for `keep_alive` ends. Jobs still queued when the pool is
// destroyed are dropped; running ones are joined.
class BlockingPool {
public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> job);
    // Threads alive now, busy or idle.
    std::size_t threads() const;

private:
    void work();

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;      // waiting for a job and not yet handed one
    std::size_t notified_ = 0;  // handed a job, not yet awake
    bool stopping_ = false;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> ended_;  // retired threads, joined by the next post
};

// True on the thread that runs the GTK main loop.
bool on_gui_thread();
// Marks the calling thread as the GUI thread; called once by the application.
void set_gui_thread();

// Runs fn on the GUI thread and returns its result through a future. Called on
// the GUI thread itself, it runs fn at once (waiting would deadlock).
template <class F>
auto run_on_gui(F fn) -> std::future<std::invoke_result_t<F>>;

// Queues fn for the GUI thread without waiting.
void post_to_gui(std::function<void()> fn);

class Runtime {
public:
    Runtime();
    // Starts a detached task on a worker.
    void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
    // Starts blocking work on the blocking pool. Nobody waits for it: it
    // hands on its own result, so no worker is held while it waits.
    void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

private:
    // Workers go first at the end: a task may still hand work to the pool.
    BlockingPool blocking_;
    ThreadPool workers_;
};

template <class F>
auto run_on_gui(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto job = [promise, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    };
    if (on_gui_thread()) {
        job();
    } else {
        post_to_gui(std::move(job));
    }
    return future;
}

}  // namespace shell

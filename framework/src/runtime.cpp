#include "framework/runtime.h"

#include "framework/fatal.h"

#include <glib.h>

#include <algorithm>
#include <system_error>

namespace shell {

ThreadPool::ThreadPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(std::max<std::size_t>(1, max_threads)), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> all;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        for (auto& [id, thread] : threads_) all.push_back(std::move(thread));
        threads_.clear();
        for (auto& thread : ended_) all.push_back(std::move(thread));
        ended_.clear();
    }
    wake_.notify_all();
    // A dropped job may answer for itself as it goes; not under the lock.
    dropped.clear();
    for (auto& thread : all) thread.join();
}

void BlockingPool::post(std::function<void()> job) {
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            // Posted by a job still running while the pool goes: dropped like
            // the queued ones, outside the lock, as it may answer for itself.
            lock.unlock();
            job = nullptr;
            return;
        }
        queue_.push_back(std::move(job));
        ended.swap(ended_);
        if (idle_ > 0) {
            // Counted out at once, so the next job does not count on this thread too.
            --idle_;
            ++notified_;
            wake_.notify_one();
        } else if (threads_.size() < max_threads_) {
            try {
                std::thread thread([this] { work(); });
                const auto id = thread.get_id();
                threads_.emplace(id, std::move(thread));
            } catch (const std::system_error&) {
                // The job waits for a thread that is still there; with none
                // it would wait for ever.
                if (threads_.empty()) fatal("blocking pool: cannot start a thread");
            }
        }
    }
    for (auto& thread : ended) thread.join();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // its captures go before the next wait
            lock.lock();
            continue;
        }
        ++idle_;
        const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || notified_ > 0; });
        if (notified_ > 0) {
            --notified_;  // post took this thread out of idle_ already
            continue;
        }
        --idle_;
        if (stopping_) return;
        if (!woken) {
            // Idle too long: hand the handle to whoever joins next.
            auto self = threads_.extract(std::this_thread::get_id());
            ended_.push_back(std::move(self.mapped()));
            return;
        }
    }
}

namespace {
std::atomic<std::thread::id> gui_thread_id{};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::size_t worker_count() { return std::max(2u, std::min(8u, std::thread::hardware_concurrency())); }
}  // namespace

bool on_gui_thread() { return gui_thread_id.load() == std::this_thread::get_id(); }
void set_gui_thread() { gui_thread_id.store(std::this_thread::get_id()); }

void post_to_gui(std::function<void()> fn) {
    // Always queued, also from the GUI thread, so posted steps keep their order.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// Blocking work waits on locks, the network, the keyring and child processes
// (a password prompt may stay open for minutes), so the pool grows with the
// waiting jobs instead of making the next one queue behind them.
constexpr std::size_t kMaxBlockingThreads = 512;
constexpr std::chrono::seconds kBlockingKeepAlive{10};

Runtime::Runtime() : blocking_(kMaxBlockingThreads, kBlockingKeepAlive), workers_(worker_count()) {}

}  // namespace shell

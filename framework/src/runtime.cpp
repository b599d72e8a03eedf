#include "framework/runtime.h"

#include <glib.h>

#include <algorithm>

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

// Blocking work waits on files, the network and child processes, so it gets
// more threads than there are cores.
Runtime::Runtime() : workers_(worker_count()), blocking_(16) {}

}  // namespace shell

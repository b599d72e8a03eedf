// The blocking pool grows with the jobs that wait, keeps to its cap, lets
// idle threads go, and drops what is still queued when it ends; a command's
// blocking part answers exactly once, also when it throws.
#include "core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using shell::BlockingPool;

// A gate jobs wait at until it opens, counting who arrived.
class Gate {
public:
    // The arrival is counted before the wait, so a job held here already shows in arrived().
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        // Jobs and wait_arrived share one condition variable; waking a single waiter might pick
        // another job instead of the test.
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool wait_arrived(int n) {
        std::unique_lock lock(mutex_);
        // Gives up after 20 seconds and returns false, so a pool with too few threads fails the
        // test instead of hanging it.
        return changed_.wait_for(lock, 20s, [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // The gate does not close again, so jobs that arrive later pass straight through.
        open_ = true;
        changed_.notify_all();
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// Polls up to 2000 times with 10 ms between, about 20 seconds in all. The condition runs on the
// calling thread, so what it reads must be atomic or locked.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

TEST(BlockingPool, EveryWaitingJobGetsAThreadOfItsOwn) {
    // The arguments are the most threads the pool may have and how long an idle one is kept.
    BlockingPool pool(512, 10s);
    Gate gate;
    constexpr int kJobs = 40;  // far more than a fixed pool would have had
    for (int i = 0; i < kJobs; ++i) pool.post([&] { gate.arrive_and_wait(); });
    // Each job waits for all the others: only one thread each lets them all arrive.
    EXPECT_TRUE(gate.wait_arrived(kJobs)) << gate.arrived() << " of " << kJobs << " started";
    // Equality also rules out a pool that starts more threads than it has jobs.
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kJobs));
    gate.open();
}

TEST(BlockingPool, PastItsCapAJobWaitsForAThreadToComeFree) {
    BlockingPool pool(2, 10s);
    // Two gates let one thread come free while the other stays taken.
    Gate first, second;
    std::atomic<bool> first_done{false};
    std::atomic<bool> third_saw_first_done{false};
    std::atomic<bool> third_ran{false};
    pool.post([&] {
        first.arrive_and_wait();
        // Set before the job returns, and so before its thread can pick up the third job.
        first_done = true;
    });
    pool.post([&] { second.arrive_and_wait(); });
    pool.post([&] {
        // Records what held when this job started; a later look would also find true if it had run
        // too early.
        third_saw_first_done = first_done.load();
        third_ran = true;
    });
    ASSERT_TRUE(first.wait_arrived(1));
    ASSERT_TRUE(second.wait_arrived(1));
    // Three jobs are posted and two are held at their gates, yet the count stays at the cap.
    EXPECT_EQ(pool.threads(), 2u);
    first.open();
    ASSERT_TRUE(eventually([&] { return third_ran.load(); }));
    EXPECT_TRUE(third_saw_first_done) << "the third job ran while both threads were taken";
    second.open();
}

TEST(BlockingPool, IdleThreadsRetireAndNewOnesComeWhenNeeded) {
    // A 20 ms idle time lets the threads retire within the test.
    BlockingPool pool(8, 20ms);
    Gate gate;
    for (int i = 0; i < 4; ++i) pool.post([&] { gate.arrive_and_wait(); });
    // Four jobs at the gate mean four threads exist, so a later count of zero shows retirement and
    // not a slow start.
    ASSERT_TRUE(gate.wait_arrived(4));
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << pool.threads() << " threads stayed";
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(BlockingPool, JobsStillQueuedAtTheEndAreDroppedAndRunningOnesFinish) {
    // A single thread forces the second job to queue, and the pointer lets the test choose when
    // the pool ends.
    auto pool = std::make_unique<BlockingPool>(1, 10s);
    Gate gate;
    std::atomic<bool> running_finished{false};
    std::atomic<bool> queued_ran{false};
    std::atomic<bool> queued_dropped{false};
    struct OnDrop {
        std::atomic<bool>* flag;
        ~OnDrop() {
            if (flag) *flag = true;
        }
    };
    pool->post([&] {
        gate.arrive_and_wait();
        running_finished = true;
    });
    ASSERT_TRUE(gate.wait_arrived(1));
    // Built in place with new, because the destructor of a temporary would set the flag too early.
    std::shared_ptr<OnDrop> guard(new OnDrop{&queued_dropped});
    pool->post([&, guard] { queued_ran = true; });
    // Leaves the queued job as the only owner, so the flag rises when the pool discards that job.
    guard.reset();
    // Ending the pool waits for the running job, which is held until the gate opens below. Done on
    // this thread, it would never get that far.
    std::thread ending([&] { pool.reset(); });
    // Seen while the running job is still at the gate, so the queue is emptied before the pool
    // waits.
    ASSERT_TRUE(eventually([&] { return queued_dropped.load(); }));
    gate.open();
    ending.join();
    EXPECT_TRUE(running_finished);
    EXPECT_FALSE(queued_ran);
}

TEST(BlockingPool, AJobPostedWhileThePoolEndsIsDropped) {
    auto pool = std::make_unique<BlockingPool>(4, 10s);
    // The job needs its own pointer, since reset() empties the unique_ptr before it destroys the
    // pool. The pool lasts as long as the job because its destructor waits for it.
    BlockingPool* raw = pool.get();
    std::atomic<bool> started{false};
    std::atomic<bool> saw_the_end{false};
    std::atomic<bool> late_ran{false};
    std::atomic<bool> late_dropped{false};
    struct OnDrop {
        std::atomic<bool>* flag;
        ~OnDrop() { *flag = true; }
    };
    pool->post([&, raw] {
        started = true;
        // The ending pool gives up its threads at once, then waits for this job.
        saw_the_end = eventually([raw] { return raw->threads() == 0; });
        auto guard = std::make_shared<OnDrop>(&late_dropped);
        raw->post([&, guard] { late_ran = true; });
    });
    // The job must be running before the pool ends, or it would itself be dropped from the queue.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // Returns only once the running job is done, so the flags below need no polling.
    pool.reset();
    EXPECT_TRUE(saw_the_end);
    EXPECT_TRUE(late_dropped);
    EXPECT_FALSE(late_ran);
}

// Collects how a call was settled.
struct Settlements {
    // Answers come from a pool thread while the test reads, hence the lock.
    std::mutex mutex;
    std::vector<std::pair<bool, shell::json>> seen;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

// The resolver keeps a reference to out, so out must outlive the returned call.
std::shared_ptr<shell::Invoke> call_into(const std::shared_ptr<shell::AppCore>& core, Settlements& out) {
    return std::make_shared<shell::Invoke>(shell::Invoke{
        "cmd", shell::json::object(), shell::Window(core, "main"), shell::App(core), "main",
        shell::Resolver([&out](bool ok, shell::json value) {
            std::lock_guard lock(out.mutex);
            out.seen.emplace_back(ok, std::move(value));
        })});
}

TEST(BlockingPart, AnswersOnceWithItsResultOrItsTextWhenItThrows) {
    const struct {
        const char* name;
        std::function<shell::Answer()> work;
        bool ok;
        shell::json value;
    } cases[] = {
        {"result", [] { return shell::Answer(shell::json{{"exit", 0}}); }, true, shell::json{{"exit", 0}}},
        {"rejection", [] { return shell::Answer(std::unexpected("busy")); }, false, shell::json("busy")},
        {"throws", []() -> shell::Answer { throw std::runtime_error("lost"); }, false, shell::json("worker")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settlements settled;
        std::atomic<int> followed{0};
        {
            auto core = std::make_shared<shell::AppCore>();
            auto call = call_into(core, settled);
            // The call is moved away below; this weak pointer tells when its last owner has let
            // go.
            const std::weak_ptr<shell::Invoke> held = call;
            shell::settle_on_blocking_pool(std::move(call), shell::BlockingPart{c.work, "worker"},
                                           [&](shell::Invoke& invoke, const shell::Answer&) {
                                               // The follow-up must find the call already answered.
                                               EXPECT_TRUE(invoke.resolver.settled());
                                               ++followed;
                                           });
            // Until the job lets the call go, the core is not the test's to end.
            ASSERT_TRUE(eventually([&] { return held.expired(); }));
            EXPECT_EQ(followed, 1);
        }
        // Counted after the core and the call are gone, so a second answer given during their
        // teardown would show up too.
        ASSERT_EQ(settled.count(), 1u);
        EXPECT_EQ(settled.seen[0].first, c.ok);
        // For the throwing case this is "worker", the text given to BlockingPart, and not the
        // exception's own "lost".
        EXPECT_EQ(settled.seen[0].second, c.value);
    }
}

}  // namespace

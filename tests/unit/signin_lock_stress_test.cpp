// Eight processes incrementing one counter under the device lock: the lock's
// exclusive create is the only thing keeping their read-modify-write apart.
// And eight processes that start on a left-behind lock file, hold the lock for
// longer than the stale age, or end while holding it: never two holders at once.
#include "shared_signin/store.h"

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;

constexpr int kProcesses = 8;
constexpr int kIncrements = 200;

long read_counter(const std::filesystem::path& path) {
    std::ifstream in(path);
    long value = 0;
    in >> value;
    return value;
}

void write_counter(const std::filesystem::path& path, long value) {
    std::ofstream out(path, std::ios::trunc);
    out << value;
}

TEST(SigninLockStress, DISABLED_Worker) {
    const std::filesystem::path store = signin_test::env_or("SIGNIN_TEST_STORE", "");
    const auto counter = store.parent_path() / "counter";
    // Wait for the start signal so that all workers contend from the first round.
    while (!std::filesystem::exists(store.parent_path() / "go")) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < kIncrements; ++i) {
        // A long time-out: this test is about exclusion, not about waiting.
        auto lock = acquire_device_lock(store, 120, 0);
        ASSERT_TRUE(lock.has_value()) << lock.error().text;
        const long value = read_counter(counter);
        std::this_thread::yield();  // widen the window a lost update would need
        write_counter(counter, value + 1);
    }
}

TEST(SigninLockStress, EightProcessesCountExactly) {
    signin_test::TempDir dir;
    const auto store = dir.path() / "store";
    write_counter(dir.path() / "counter", 0);

    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = signin_test::spawn_self("SigninLockStress.DISABLED_Worker",
                                                  {{"SIGNIN_TEST_STORE", store.string()}});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    std::ofstream(dir.path() / "go") << "1";
    for (const pid_t pid : children) EXPECT_EQ(signin_test::wait_exit(pid), 0);

    EXPECT_EQ(read_counter(dir.path() / "counter"), kProcesses * kIncrements);
    EXPECT_FALSE(std::filesystem::exists(store / "device.lock"));
}

// The 20 s of the file contract shortened, so that long holds stay quick.
constexpr DeviceLockTiming kShortTiming{400ms, 50ms};
constexpr int kWaiters = 8;
constexpr int kRounds = 4;

void mark(int log, char what) {
    const std::string line = std::string(1, what) + " " + std::to_string(::getpid()) + "\n";
    // One short O_APPEND write: whole lines, in the order they happened.
    if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
}

bool crashes(int index) { return index == 1 || index == 6; }

// Runs in a forked child; never returns.
[[noreturn]] void waiter(const std::filesystem::path& store, const std::filesystem::path& log_path,
                         const std::filesystem::path& go, int index) {
    const int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0) ::_exit(2);
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(1ms);
    for (int round = 0; round < kRounds; ++round) {
        auto lock = acquire_device_lock(store, 60, 0, kShortTiming);
        if (!lock) ::_exit(1);
        mark(log, 'E');
        if (round == kRounds - 1 && crashes(index)) {
            mark(log, 'C');  // ends holding it: its file stays behind and goes stale
            ::_exit(0);
        }
        // Half the first holds outlast the stale age more than twice over.
        std::this_thread::sleep_for(round == 0 && index % 2 == 0 ? 1000ms : 5ms);
        mark(log, 'L');
    }
    ::_exit(0);
}

TEST(SigninLockStress, NeverTwoHoldersPastAStaleFileAndLongHolds) {
    signin_test::TempDir dir;
    const auto store = dir.path() / "store";
    const auto log = dir.path() / "holders";
    const auto go = dir.path() / "go";
    std::filesystem::create_directory(store);
    std::ofstream(log).close();
    {
        std::ofstream(store / "device.lock") << "999999\n";  // left behind by a crash
        std::filesystem::last_write_time(store / "device.lock",
                                         std::filesystem::file_time_type::clock::now() - 10s);
    }

    std::vector<pid_t> children;
    std::set<pid_t> crashed;
    for (int i = 0; i < kWaiters; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        if (pid == 0) waiter(store, log, go, i);
        children.push_back(pid);
        if (crashes(i)) crashed.insert(pid);
    }
    std::ofstream(go) << "1";
    for (const pid_t pid : children) EXPECT_EQ(signin_test::wait_exit(pid), 0);

    std::ifstream in(log);
    std::string what;
    pid_t pid = 0;
    pid_t holder = 0;
    int entries = 0;
    int line = 0;
    while (in >> what >> pid) {
        ++line;
        if (what == "E") {
            EXPECT_EQ(holder, 0) << "line " << line << ": " << pid << " entered while " << holder << " held";
            holder = pid;
            ++entries;
        } else {  // "L", or "C" for a holder that ended without releasing
            EXPECT_EQ(holder, pid) << "line " << line << ": " << pid << " left while " << holder << " held";
            holder = 0;
        }
    }
    EXPECT_EQ(entries, kWaiters * kRounds);
    EXPECT_EQ(holder, 0);
    // Nothing left behind but the file of a holder that ended holding it, and
    // nothing moved aside while breaking.
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        ASSERT_EQ(entry.path().filename(), "device.lock");
        std::ifstream lock_file(entry.path());
        pid_t left_by = 0;
        lock_file >> left_by;
        EXPECT_TRUE(crashed.count(left_by)) << left_by;
    }
}

}  // namespace

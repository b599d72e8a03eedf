// Eight processes incrementing one counter under the device lock: the lock's
// exclusive create is the only thing keeping their read-modify-write apart.
#include "shared_signin/store.h"

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace

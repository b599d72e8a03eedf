// The stamp of the last sign-out this process has seen: of the checks that
// race for one new marker only one acts, and a value the process took as seen
// before writing it acts nowhere.
#include "signin/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace {

using namespace vorla;

TEST(SigninStamp, OfChecksRacingForOneNewMarkerOnlyOneActs) {
    last_seen_signed_out_at = 0;
    constexpr int kThreads = 8, kRounds = 500;
    std::atomic<int> acted[kRounds] = {};
    std::barrier start(kThreads);
    std::vector<std::thread> checks;
    for (int t = 0; t < kThreads; ++t) {
        checks.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                if (take_newer_sign_out(1000 + round)) ++acted[round];
            }
        });
    }
    for (auto& check : checks) check.join();
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(acted[round].load(), 1) << round;
    EXPECT_EQ(last_seen_signed_out_at.load(), 1000 + kRounds - 1);
}

TEST(SigninStamp, AValueTakenAsSeenFirstIsNoNews) {
    last_seen_signed_out_at = 100;
    EXPECT_EQ(raise_last_seen(200), 100);
    EXPECT_FALSE(take_newer_sign_out(200));
    EXPECT_FALSE(take_newer_sign_out(150));
    EXPECT_EQ(raise_last_seen(150), 200);  // never lowers
    EXPECT_EQ(last_seen_signed_out_at.load(), 200);

    // A write that failed gives the value back, so the same value written
    // later by another program still counts...
    lower_last_seen(200, 100);
    EXPECT_TRUE(take_newer_sign_out(200));
    // ...but a newer sign-out seen meanwhile stays seen.
    EXPECT_EQ(raise_last_seen(300), 200);
    EXPECT_TRUE(take_newer_sign_out(400));
    lower_last_seen(300, 200);
    EXPECT_EQ(last_seen_signed_out_at.load(), 400);
}

}  // namespace

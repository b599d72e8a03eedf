// Holds the device lock of the sign-in store folder the environment names,
// as another program of the platform would, until it is sent SIGTERM.
// With --try it only tries, with every program's 3 s time-out, and prints
// "busy" or "taken" (releasing the lock at once).
#include "shared_signin/store.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
volatile std::sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    namespace ss = shared_signin;
    if (argc > 1 && std::strcmp(argv[1], "--try") == 0) {
        auto lock = ss::acquire_device_lock(ss::signin_store_dir(), ss::kLockTimeoutSecs, ss::kLockTimeoutNanos);
        std::puts(lock ? "taken" : "busy");
        return 0;
    }
    std::signal(SIGTERM, on_term);
    auto lock = ss::acquire_device_lock(ss::signin_store_dir(), 10, 0);
    if (!lock) {
        std::fprintf(stderr, "lock holder: %s\n", lock.error().text.c_str());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;  // the guard removes the lock file
}

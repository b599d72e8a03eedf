// Holds the device lock of the sign-in store folder the environment names,
// as another program of the platform would, until it is sent SIGTERM.
#include "shared_signin/store.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace {
volatile std::sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }
}  // namespace

int main() {
    std::signal(SIGTERM, on_term);
    auto lock = shared_signin::acquire_device_lock(shared_signin::signin_store_dir(), 10, 0);
    if (!lock) {
        std::fprintf(stderr, "lock holder: %s\n", lock.error().text.c_str());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;  // the guard removes the lock file
}

/*
 * Writes tagged lines to standard error and keeps one process-wide sign-out stamp in an atomic.
 * Threads move the stamp by compare-and-exchange, so no lock is needed and a raise or a take never
 * replaces a newer value with an older one.
 */
#include "signin/log.h"

#include <cstdio>
#include <string>

namespace vorla {

namespace ss = shared_signin;

std::atomic<ss::SignedOutAt> last_seen_signed_out_at{0};

void signin_log(std::string_view message) {
    // One write, so lines of concurrent workers never interleave.
    std::string line = "[vorla-signin] ";
    line.append(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

ss::SignedOutAt raise_last_seen(ss::SignedOutAt value) {
    ss::SignedOutAt seen = last_seen_signed_out_at.load();
    while (seen < value && !last_seen_signed_out_at.compare_exchange_weak(seen, value)) {
    }
    return seen;
}

void lower_last_seen(ss::SignedOutAt from, ss::SignedOutAt to) {
    (void)last_seen_signed_out_at.compare_exchange_strong(from, to);
}

bool take_newer_sign_out(ss::SignedOutAt stamp) {
    // A failed exchange reloads `seen`, so a caller that lost to an equal or newer stamp leaves
    // the loop with false.
    ss::SignedOutAt seen = last_seen_signed_out_at.load();
    while (stamp > seen) {
        if (last_seen_signed_out_at.compare_exchange_weak(seen, stamp)) return true;
    }
    return false;
}

}  // namespace vorla

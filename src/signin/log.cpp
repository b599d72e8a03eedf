#include "signin/log.h"

#include <cstdio>
#include <string>

namespace vorla {

std::atomic<shared_signin::SignedOutAt> last_seen_signed_out_at{0};

void signin_log(std::string_view message) {
    // One write, so lines of concurrent workers never interleave.
    std::string line = "[vorla-signin] ";
    line.append(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vorla

// The machine's load, printed beside every figure: these machines are shared.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// The 1, 5 and 15 minute load averages, as the kernel reports them.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace bench
